// SplatRenderer: setup of the splat attributes, programs and sort buffers, and the per-frame
// cull, sort and draw. GL state touched per frame: program, storage bindings (back to 0 after the cull),
// copy-buffer bindings, vertex array, and the depth write mask (restored after the draw).
#include "splat/splat_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <GL/glew.h>
#include <glm/gtc/quaternion.hpp>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/program.h"
#include "gl/vertex_array_object.h"
#include "splat/gaussian_cloud.h"
#include "splat/radix_sort.h"
#include "splat/subgroup_sort.h"

namespace
{

const uint32_t KEY_MAX = 0xFFFFFFFFu;
const uint32_t CULL_BLOCK_SIZE = 256;
const uint32_t CULL_MARK_WORDS_PER_BLOCK = CULL_BLOCK_SIZE / 32;

bool IsFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
        {
            return false;
        }
    }
    return true;
}

bool IsFinite(const glm::mat3& m)
{
    return IsFinite(&m[0][0], 9);
}

} // namespace

glm::mat3 SplatRenderer::Covariance(const GaussianRecord& g)
{
    glm::quat q = glm::normalize(glm::quat(g.rot[0], g.rot[1], g.rot[2], g.rot[3]));
    glm::mat3 r = glm::mat3_cast(q);
    glm::mat3 s(0.0f);
    s[0][0] = std::exp(g.scale[0]);
    s[1][1] = std::exp(g.scale[1]);
    s[2][2] = std::exp(g.scale[2]);
    return ((r * s) * s) * glm::transpose(r);
}

namespace
{

// Inputs that would make the shaders produce NaN positions or one screen-filling splat.
bool IsDrawable(const GaussianRecord& g, bool fullSH, const glm::mat3& covariance)
{
    const int uploadedRest = fullSH ? 45 : 3;
    bool finite = IsFinite(g.position, 3) && IsFinite(g.f_dc, 3) && !std::isnan(g.opacity) &&
                  IsFinite(g.scale, 3) && IsFinite(g.rot, 4) && IsFinite(covariance);
    if (!fullSH)
    {
        finite =
            finite && IsFinite(&g.f_rest[0], 3) && IsFinite(&g.f_rest[15], 3) && IsFinite(&g.f_rest[30], 3);
    }
    else
    {
        finite = finite && IsFinite(g.f_rest, uploadedRest);
    }
    if (!finite)
    {
        return false;
    }
    const float maxLogScale = std::log(SplatRenderer::MAX_STANDARD_DEVIATION);
    return g.scale[0] <= maxLogScale && g.scale[1] <= maxLogScale && g.scale[2] <= maxLogScale;
}

// Coefficient j (0 to 15) of colour channel c: band 0 from f_dc, the rest channel-major from f_rest.
float ShCoefficient(const GaussianRecord& g, int c, int j)
{
    return j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1];
}

glm::vec4 ShQuad(const GaussianRecord& g, int c, int m)
{
    return glm::vec4(ShCoefficient(g, c, 4 * m), ShCoefficient(g, c, 4 * m + 1),
                     ShCoefficient(g, c, 4 * m + 2), ShCoefficient(g, c, 4 * m + 3));
}

void BindStorage(GLuint binding, const std::shared_ptr<BufferObject>& buffer)
{
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->GlName());
}

// groups workgroups as a 2D grid within maxX per row.
void DispatchGrid(uint32_t groups, uint32_t maxX)
{
    const uint32_t x = std::min(groups, maxX);
    glDispatchCompute(x, (groups + x - 1) / x, 1);
}

uint32_t MaxWorkGroupCountX()
{
    GLint count = 65535;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &count);
    return uint32_t(std::max(count, 1));
}

} // namespace

SplatRenderer::SplatRenderer()
    : maxGroupsX(65535), visibleCount(0), srgbFramebuffer(false), fullSH(false), forceRgcSort(false),
      useSubgroupSort(false)
{
}

SplatRenderer::~SplatRenderer() = default;

bool SplatRenderer::SubgroupPathAvailable() const
{
    return SubgroupSorter::Available() && !forceRgcSort;
}

void SplatRenderer::LogSortPath() const
{
    Log::Info(useSubgroupSort ? "using multi_radixsort.glsl\n" : "using rgc::radix_sort\n");
}

bool SplatRenderer::Init(std::shared_ptr<GaussianCloud> gaussianCloud, bool srgbFramebufferIn, bool fullSHIn,
                         bool forceRgcSortIn)
{
    srgbFramebuffer = srgbFramebufferIn;
    fullSH = fullSHIn;
    forceRgcSort = forceRgcSortIn;

    splatProgram = std::make_shared<Program>();
    if (srgbFramebuffer || fullSH)
    {
        std::string defines;
        if (srgbFramebuffer)
        {
            defines += "#define FRAMEBUFFER_SRGB\n";
        }
        if (fullSH)
        {
            defines += "#define FULL_SH\n";
        }
        splatProgram->DefineMacro("DEFINES", defines);
    }
    if (!splatProgram->LoadVertexGeometryFragment("shader/splat_vert.glsl", "shader/splat_geom.glsl",
                                                  "shader/splat_frag.glsl"))
    {
        Log::Error("Error loading splat shaders!\n");
        return false;
    }

    cullProgram = std::make_shared<Program>();
    cullScatterProgram = std::make_shared<Program>();
    cullScatterProgram->DefineMacro("DEFINES", "#define SCATTER\n");
    cullScanProgram = std::make_shared<Program>();
    if (!cullProgram->LoadComputeShader("shader/splat_cull_compute.glsl") ||
        !cullScatterProgram->LoadComputeShader("shader/splat_cull_compute.glsl") ||
        !cullScanProgram->LoadComputeShader("shader/splat_scan_compute.glsl"))
    {
        Log::Error("Error loading pre-sort compute shader!\n");
        return false;
    }
    maxGroupsX = MaxWorkGroupCountX();

    useSubgroupSort = SubgroupPathAvailable();
    const uint32_t n = static_cast<uint32_t>(gaussianCloud->GetGaussians().size());
    if (useSubgroupSort)
    {
        subgroupSorter = std::make_shared<SubgroupSorter>();
        if (!subgroupSorter->Init(n))
        {
            return false;
        }
    }

    const std::vector<GaussianRecord>& gaussians = gaussianCloud->GetGaussians();
    if (n == 0)
    {
        // GL refuses zero-sized storage; with nothing to draw, Sort and Render do nothing.
        Log::Info("empty scene: no splats to draw\n");
        LogSortPath();
        return true;
    }

    BuildVertexData(gaussians);
    depthKeys.assign(n, 0);

    LogSortPath();
    keyBuffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, depthKeys, GL_DYNAMIC_STORAGE_BIT);
    valueBuffer =
        std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, splatIndices, GL_DYNAMIC_STORAGE_BIT);
    positionBuffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, splatPositions, 0);
    if (!useSubgroupSort)
    {
        // The sorter throws when its programs do not build; the viewer then ends with a logged error.
        try
        {
            sorter = std::make_shared<rgc::radix_sort::sorter>(n);
        }
        catch (const std::exception& e)
        {
            Log::Error("Error creating the GPU sorter: %s\n", e.what());
            return false;
        }
    }

    visibleCountData.assign(1, 0);
    visibleCountBuffer =
        std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, visibleCountData, GL_MAP_READ_BIT);
    const size_t blocks = (size_t(n) + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE;
    cullMarkBuffer =
        std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, blocks * CULL_MARK_WORDS_PER_BLOCK * 4, 0);
    blockOffsetBuffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, blocks * 4, 0);
    return true;
}

void SplatRenderer::BuildVertexData(const std::vector<GaussianRecord>& gaussians)
{
    splatVertexArray = std::make_shared<VertexArrayObject>();
    const size_t n = gaussians.size();
    const int bands = fullSH ? 4 : 1;

    // colorQuads[channel * 4 + m]: coefficients 4m to 4m + 3 of that channel.
    std::vector<std::vector<glm::vec4>> colorQuads(12);
    std::vector<glm::vec3> covColumns[3];
    splatPositions.reserve(n);
    for (int c = 0; c < 3; ++c)
    {
        for (int m = 0; m < bands; ++m)
        {
            colorQuads[c * 4 + m].reserve(n);
        }
        covColumns[c].reserve(n);
    }

    for (const GaussianRecord& g : gaussians)
    {
        const float alpha = 1.0f / (1.0f + std::exp(-g.opacity));
        glm::mat3 cov = Covariance(g);
        const bool drawable = IsDrawable(g, fullSH, cov);
        if (!drawable)
        {
            // Opacity 0 makes the presort skip it; zeros keep non-finite values off the GPU.
            cov = glm::mat3(0.0f);
        }
        const glm::vec3 centre =
            drawable ? glm::vec3(g.position[0], g.position[1], g.position[2]) : glm::vec3(0.0f);
        splatPositions.emplace_back(centre, drawable ? alpha : 0.0f);
        for (int c = 0; c < 3; ++c)
        {
            for (int m = 0; m < bands; ++m)
            {
                colorQuads[c * 4 + m].push_back(drawable ? ShQuad(g, c, m) : glm::vec4(0.0f));
            }
            covColumns[c].push_back(cov[c]);
        }
    }

    auto arrayBuffer = [](const auto& data)
    { return std::make_shared<BufferObject>(GL_ARRAY_BUFFER, data, 0); };
    std::vector<std::pair<const char*, std::shared_ptr<BufferObject>>> attributes;
    attributes.emplace_back("position", arrayBuffer(splatPositions));
    const char* channelNames[3] = {"r", "g", "b"};
    for (int c = 0; c < 3; ++c)
    {
        attributes.emplace_back(nullptr, arrayBuffer(colorQuads[c * 4]));
    }
    for (int c = 0; c < 3 && fullSH; ++c)
    {
        for (int m = 1; m < 4; ++m)
        {
            attributes.emplace_back(nullptr, arrayBuffer(colorQuads[c * 4 + m]));
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        attributes.emplace_back(nullptr, arrayBuffer(covColumns[c]));
    }

    splatIndices.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        splatIndices[i] = static_cast<uint32_t>(i);
    }
    auto indexBuffer =
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, splatIndices, GL_DYNAMIC_STORAGE_BIT);

    // Attribute names in the order the buffers were made.
    std::vector<std::string> names = {"position"};
    for (int c = 0; c < 3; ++c)
    {
        names.push_back(std::string(channelNames[c]) + "_sh0");
    }
    for (int c = 0; c < 3 && fullSH; ++c)
    {
        for (int m = 1; m < 4; ++m)
        {
            names.push_back(std::string(channelNames[c]) + "_sh" + std::to_string(m));
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        names.push_back("cov3_col" + std::to_string(c));
    }
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        splatVertexArray->AttachAttribute(splatProgram->AttribLocation(names[i]), attributes[i].second);
    }
    splatVertexArray->AttachIndexBuffer(indexBuffer);
}

void SplatRenderer::Sort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& /*viewport*/,
                         const glm::vec2& nearFar)
{
    if (splatPositions.empty())
    {
        visibleCount = 0;
        return;
    }
    const bool subgroupPath = SubgroupPathAvailable() && subgroupSorter;

    Presort(cameraMat, projMat, nearFar);

    if (subgroupPath)
    {
        subgroupSorter->Sort(keyBuffer->GlName(), valueBuffer->GlName(), visibleCount);
    }
    else
    {
        sorter->sort(keyBuffer->GlName(), valueBuffer->GlName(), visibleCount);
    }

    glBindBuffer(GL_COPY_READ_BUFFER, valueBuffer->GlName());
    glBindBuffer(GL_COPY_WRITE_BUFFER, splatVertexArray->IndexBuffer()->GlName());
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, GLsizeiptr(visibleCount) * 4);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void SplatRenderer::Presort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
{
    const uint32_t n = static_cast<uint32_t>(splatPositions.size());
    const uint32_t blocks = (n + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE;
    const glm::mat4 modelViewProj = projMat * glm::inverse(cameraMat);

    // Mark and count the kept splats of every block.
    cullProgram->Bind();
    cullProgram->SetUniform("modelViewProj", modelViewProj);
    cullProgram->SetUniform("blockCount", blocks);
    BindStorage(0, positionBuffer);
    BindStorage(1, cullMarkBuffer);
    BindStorage(2, blockOffsetBuffer);
    DispatchGrid(blocks, maxGroupsX);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // Counts to offsets, and the total.
    cullScanProgram->Bind();
    cullScanProgram->SetUniform("blockCount", blocks);
    BindStorage(3, visibleCountBuffer);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // Keys and indices to their slots.
    cullScatterProgram->Bind();
    cullScatterProgram->SetUniform("modelViewProj", modelViewProj);
    cullScatterProgram->SetUniform("nearFar", nearFar);
    cullScatterProgram->SetUniform("keyMax", KEY_MAX);
    cullScatterProgram->SetUniform("blockCount", blocks);
    BindStorage(4, keyBuffer);
    BindStorage(5, valueBuffer);
    DispatchGrid(blocks, maxGroupsX);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    for (GLuint binding = 0; binding <= 5; ++binding)
    {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    }

    visibleCountBuffer->Read(visibleCountData);
    visibleCount = visibleCountData[0];
}

void SplatRenderer::Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                           const glm::vec2& nearFar)
{
    if (!splatVertexArray)
    {
        return;
    }
    const glm::mat4 viewMat = glm::inverse(cameraMat);
    const glm::vec3 eye = glm::vec3(cameraMat[3]);

    splatProgram->Bind();
    splatProgram->SetUniform("viewMat", viewMat);
    splatProgram->SetUniform("projMat", projMat);
    splatProgram->SetUniform("viewport", viewport);
    splatProgram->SetUniform("projParams", glm::vec4(0.0f, nearFar.x, nearFar.y, 0.0f));
    splatProgram->SetUniform("eye", eye);

    // Splats are tested against the depth of what was drawn before them but must not write depth:
    // two splats whose depths round to the same value would otherwise hide one another.
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    glDepthMask(GL_FALSE);

    splatVertexArray->Bind();
    glDrawElements(GL_POINTS, GLsizei(visibleCount), GL_UNSIGNED_INT, nullptr);
    splatVertexArray->Unbind();

    glDepthMask(depthWrites);
}
