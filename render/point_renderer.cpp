// PointRenderer: presort (compute) + GPU radix sort + indexed point draw expanded into sprites by the
// geometry shader.
#include "render/point_renderer.h"

#include <algorithm>
#include <exception>

#include <GL/glew.h>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/compute_limits.h"
#include "gl/image.h"
#include "gl/math_helpers.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "gl/vertex_array_object.h"
#include "splat/point_cloud.h"
#include "splat/radix_sort.h"

namespace
{
const float POINT_SIZE = 0.02f;
// Points per workgroup assumed when Render sizes the presort dispatch; it has to agree with the
// local size the shader declares.
const uint32_t PRESORT_LOCAL_SIZE = 256;
} // namespace

PointRenderer::PointRenderer() = default;

PointRenderer::~PointRenderer() = default;

bool PointRenderer::Init(std::shared_ptr<PointCloud> pointCloud, bool srgbFramebufferIn)
{
    // Stored first because both the sprite image and BuildPointArrays depend on it further down.
    srgbFramebuffer = srgbFramebufferIn;

    Image spriteImage;
    if (!spriteImage.Load("texture/sphere.png"))
    {
        Log::Error("Error loading sphere.png\n");
        return false;
    }
    // Must be set before the Texture is constructed from the image on the lines below.
    spriteImage.srgbEncoded = srgbFramebuffer;
    Texture::Sampling sampling = {Texture::LinearMipmapLinear, Texture::Linear, Texture::ClampToEdge,
                                  Texture::ClampToEdge};
    spriteTexture = std::make_shared<Texture>(spriteImage, sampling);

    pointProgram = std::make_shared<Program>();
    if (!pointProgram->LoadVertexGeometryFragment("shader/point_vert.glsl", "shader/point_geom.glsl",
                                                  "shader/point_frag.glsl"))
    {
        Log::Error("Error loading point shaders!\n");
        return false;
    }

    presortProgram = std::make_shared<Program>();
    if (!presortProgram->LoadComputeShader("shader/presort_compute.glsl"))
    {
        Log::Error("Error loading point pre-sort compute shader!\n");
        return false;
    }

    // Needs the loaded pointProgram for its attribute locations, and fills pointPositions and
    // pointIndices, from which the storage buffers below take their contents and sizes.
    BuildPointArrays(pointCloud);

    // One key per point, so there is room even when the presort keeps the whole cloud. The zeros
    // only give the buffer its size.
    depthKeys.resize(pointPositions.size(), 0);
    keyBuffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, depthKeys, GL_DYNAMIC_STORAGE_BIT);
    valueBuffer =
        std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, pointIndices, GL_DYNAMIC_STORAGE_BIT);
    positionBuffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, pointPositions);

    // The sorter throws when its own programs do not build; that must end start-up with a message,
    // not an unhandled exception.
    try
    {
        // Sized for the full cloud, the largest count the presort can hand to sort().
        sorter = std::make_shared<rgc::radix_sort::sorter>(pointPositions.size());
    }
    catch (const std::exception& e)
    {
        Log::Error("Error creating the point sorter: %s\n", e.what());
        return false;
    }

    // Replaces whatever limit was set earlier, so LimitWorkgroupCount takes effect only when
    // called after Init.
    maxWorkgroups = MaxComputeWorkGroupCounts();

    // A single counter; Render resets it, lets the presort count into it and reads it back.
    visibleCountData.resize(1, 0);
    visibleCountBuffer = std::make_shared<BufferObject>(GL_ATOMIC_COUNTER_BUFFER, visibleCountData,
                                                        GL_DYNAMIC_STORAGE_BIT | GL_MAP_READ_BIT);
    return true;
}

void PointRenderer::LimitWorkgroupCount(uint32_t limit)
{
    maxWorkgroups = {limit, limit, MaxComputeWorkGroupCounts()[2]};
    // Before Init there is no sorter yet; afterwards the sorter gets the same limits as the
    // presort dispatch.
    if (sorter)
    {
        sorter->limit_workgroup_count(maxWorkgroups);
    }
}

void PointRenderer::BuildPointArrays(std::shared_ptr<PointCloud> pointCloud)
{
    pointVertexArray = std::make_shared<VertexArrayObject>();

    const std::vector<PointRecord>& points = pointCloud->GetPoints();
    std::vector<glm::vec4> colors;
    pointPositions.reserve(points.size());
    colors.reserve(points.size());
    for (const PointRecord& p : points)
    {
        // w is 1 so that the translation in the view matrix applies to the point.
        pointPositions.push_back(glm::vec4(p.position[0], p.position[1], p.position[2], 1.0f));
        // Channels go from 0..255 to 0..1, so 51 becomes 0.2; the points are given full alpha.
        colors.push_back(glm::vec4(p.color[0] / 255.0f, p.color[1] / 255.0f, p.color[2] / 255.0f, 1.0f));
    }
    if (srgbFramebuffer)
    {
        // The framebuffer's sRGB encoding then gives back the stored colour.
        for (glm::vec4& c : colors)
        {
            c = LinearFromSrgb(c);
        }
    }

    auto positionAttribBuffer = std::make_shared<BufferObject>(GL_ARRAY_BUFFER, pointPositions);
    auto colorAttribBuffer = std::make_shared<BufferObject>(GL_ARRAY_BUFFER, colors);

    // The identity order 0, 1, 2 and so on. It fills both the element buffer here and the sorter's
    // value buffer in Init, and gives them one entry per point.
    pointIndices.resize(points.size());
    for (size_t i = 0; i < pointIndices.size(); i++)
    {
        pointIndices[i] = (uint32_t)i;
    }
    // Large enough for every point; Render overwrites the front of it with the sorted indices of
    // the kept ones.
    auto indexBuffer =
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, pointIndices, GL_DYNAMIC_STORAGE_BIT);

    // The attributes stay in cloud order and are never rearranged: sorting changes only the
    // indices through which the draw fetches them.
    pointVertexArray->AttachAttribute(pointProgram->AttribLocation("position"), positionAttribBuffer);
    pointVertexArray->AttachAttribute(pointProgram->AttribLocation("color"), colorAttribBuffer);
    pointVertexArray->AttachIndexBuffer(indexBuffer);
}

void PointRenderer::Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                           const glm::vec2& /*nearFar*/)
{
    uint32_t n = (uint32_t)pointPositions.size();
    glm::mat4 viewMat = glm::inverse(cameraMat);

    presortProgram->Bind();
    presortProgram->SetUniform("modelViewProj", projMat * viewMat);

    // The count must start from zero for each view, or the previous view's points would be added
    // to this one's.
    visibleCountData[0] = 0;
    visibleCountBuffer->Update(visibleCountData);

    // The binding numbers 0, 1, 2 and 4 are a contract with the presort shader and have to change
    // together with it.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, positionBuffer->GlName());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, keyBuffer->GlName());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, valueBuffer->GlName());
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 4, visibleCountBuffer->GlName());

    // Rounded up so that a partly filled last group still runs: 257 points give (257 + 255) / 256
    // = 2 groups, 256 give 1 and an empty cloud gives 0.
    DispatchWorkgroups((n + PRESORT_LOCAL_SIZE - 1) / PRESORT_LOCAL_SIZE, maxWorkgroups);
    // The presort's writes to the keys and indices have to be visible before the sorter's shaders
    // use them.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT);

    // The one read-back of the frame: how many points the presort kept. The draw needs it, and with it
    // the sorter skips its dispatches for a count of 0 or 1.
    visibleCountBuffer->Read(visibleCountData);
    uint32_t count = visibleCountData[0];

    // Orders the first count keys and carries their indices along; entries beyond count do not
    // belong to this view.
    sorter->sort(keyBuffer->GlName(), valueBuffer->GlName(), count);

    // The sorted indices become the first count entries of the element buffer.
    glBindBuffer(GL_COPY_READ_BUFFER, valueBuffer->GlName());
    glBindBuffer(GL_COPY_WRITE_BUFFER, pointVertexArray->IndexBuffer()->GlName());
    // An index takes 4 bytes, so 1000 kept points copy 4000 bytes. What lies behind them is left
    // from earlier views and is not drawn.
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, (GLsizeiptr)count * 4);

    pointProgram->Bind();
    pointProgram->SetUniform("modelViewMat", viewMat);
    pointProgram->SetUniform("projMat", projMat);
    pointProgram->SetUniform("pointSize", POINT_SIZE);
    // viewport.z is the width and viewport.w the height, so this is height over width: 1080 / 1920
    // = 0.5625.
    pointProgram->SetUniform("invAspectRatio", 1.0f / (viewport.z / viewport.w));

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, spriteTexture->texture);
    pointProgram->SetUniform("colorTex", 0);

    pointVertexArray->Bind();
    // Draws the kept points alone, in sorted order, since blending sprites back to front depends
    // on the order of the indices.
    glDrawElements(GL_POINTS, (GLsizei)count, GL_UNSIGNED_INT, nullptr);
    pointVertexArray->Unbind();
}
