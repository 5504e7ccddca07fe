// SplatRenderer: setup of the splat buffers, programs and sort buffers, and the per-frame cull,
// sort, projection and draw. GL state touched per frame: program, storage bindings and the buffer
// textures of units 0 and 1 (back to 0 after each pass), vertex array, and the depth write mask
// (restored after the draw).
#include "splat/splat_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>

#include <GL/glew.h>
#include <glm/gtc/quaternion.hpp>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/buffer_texture.h"
#include "gl/compute_limits.h"
#include "gl/program.h"
#include "gl/vertex_array_object.h"
#include "splat/compact_record.h"
#include "splat/gaussian_cloud.h"
#include "splat/host_memory.h"
#include "splat/lod_cut.h"
#include "splat/out_of_memory.h"
#include "splat/parallel_for.h"
#include "splat/radix_sort.h"
#include "splat/splat_drawability.h"
#include "splat/subgroup_sort.h"

namespace
{

const uint32_t KEY_MAX = 0xFFFFFFFFu;
const uint32_t CULL_BLOCK_SIZE = 256;
const uint32_t CULL_MARK_WORDS_PER_BLOCK = CULL_BLOCK_SIZE / 32;
const uint32_t PROJECT_GROUP_SIZE = 256;
// Quads per instance of the pulled draw (as SPLATS_PER_INSTANCE in the vertex stage): 128 ran
// fastest.
const uint32_t SPLATS_PER_INSTANCE = 128;
const size_t QUAD_BYTES = 4 * sizeof(glm::vec4);
// A corner vertex is three vec4, a quad four of them.
const size_t CORNER_VERTEX_BYTES = 3 * sizeof(glm::vec4);
const size_t CORNER_QUAD_BYTES = 4 * CORNER_VERTEX_BYTES;
const uint32_t DEFAULT_CORNER_CHUNK_SPLATS = 1u << 20;
// Quads of the corner vertices' index pattern; longer chunks draw it again at a later base vertex.
const uint32_t CORNER_PATTERN_QUADS = 16384;
// Splats converted and uploaded at a time, so the CPU never holds a copy of the whole scene.
const size_t UPLOAD_CHUNK = 65536;
// Chunks of merged Gaussians converted at once on every core, then uploaded.
const size_t NODE_UPLOAD_PIECES = 8;
// Buffer textures the records may be split over (texture units 1 on); a scene needing more reads
// them from one storage buffer.
const uint64_t MAX_RECORD_PAGES = 8;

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

// Colour coefficient quads per channel for SH bands 0 to degree: 1, 4, 9 and 16 coefficients.
int ShQuadsPerChannel(int degree)
{
    return degree <= 1 ? 1 : degree == 2 ? 3 : 4;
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

// How far from its centre, in scene units along its largest axis, a Gaussian's alpha falls to
// 1/255: opacity * exp(-m^2 / 2) = 1/255 at m standard deviations.
float Reach(const GaussianRecord& g, float alpha)
{
    const float sigmas = alpha * 255.0f > 1.0f ? std::sqrt(2.0f * std::log(alpha * 255.0f)) : 0.0f;
    return sigmas * std::exp(std::max(g.scale[0], std::max(g.scale[1], g.scale[2])));
}

} // namespace

// The colour coefficients four at a time (bands 0 and 1 of r, g, b, then the further quads of r,
// of g, of b) and the covariance's three columns: 6 vec4 up to degree 1, 12 for 2, 15 for 3.
size_t SplatRenderer::RecordSize(int shDegree)
{
    return size_t(3 * ShQuadsPerChannel(shDegree) + 3);
}

size_t SplatRenderer::RecordBytes(RecordPrecision precision, int shDegree)
{
    return precision == RecordPrecision::Full ? RecordSize(shDegree) * sizeof(glm::vec4)
                                              : compactrecord::Words(shDegree) * sizeof(uint32_t);
}

namespace
{

// extra: the first covariance column's w (a merged Gaussian's wide-scale opacity, 0 for a splat).
void AppendRecord(const GaussianRecord& g, int shDegree, bool drawable, const glm::mat3& cov, float extra,
                  std::vector<glm::vec4>& out)
{
    for (int c = 0; c < 3; ++c)
    {
        out.push_back(drawable ? ShQuad(g, c, 0) : glm::vec4(0.0f));
    }
    for (int c = 0; c < 3; ++c)
    {
        for (int m = 1; m < ShQuadsPerChannel(shDegree); ++m)
        {
            out.push_back(drawable ? ShQuad(g, c, m) : glm::vec4(0.0f));
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        out.emplace_back(cov[c], c == 0 && drawable ? extra : 0.0f);
    }
}

void BindStorage(GLuint binding, const std::shared_ptr<BufferObject>& buffer)
{
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->GlName());
}

// Mesa's software rasterizers, whose vertex stage runs on the CPU thread that draws (also under
// zink on lavapipe, which names llvmpipe).
bool IsSoftwareRasterizer()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos;
}

// The quads of a chunk as the index pattern drawn at successive base vertices.
void SplitIntoPatternDraws(uint32_t quads, std::vector<int32_t>& counts, std::vector<const void*>& indices,
                           std::vector<int32_t>& bases)
{
    counts.clear();
    indices.clear();
    bases.clear();
    for (uint32_t first = 0; first < quads; first += CORNER_PATTERN_QUADS)
    {
        counts.push_back(int32_t(6 * std::min(CORNER_PATTERN_QUADS, quads - first)));
        indices.push_back(nullptr);
        bases.push_back(int32_t(4 * first));
    }
}

} // namespace

SplatRenderer::SplatRenderer()
    : splatCount(0), visibleCount(0), srgbFramebuffer(false), fullSH(false), shDegree(1), forceRgcSort(false),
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

void SplatRenderer::SetQuadFeed(QuadFeed feed, uint32_t cornerChunkSplatsIn)
{
    quadFeed = feed;
    cornerChunkSplats = cornerChunkSplatsIn;
}

int SplatRenderer::UploadShDegree(int fileShDegree, bool fullSH)
{
    // Bands the file does not have hold zeros, which add nothing: neither uploaded nor evaluated.
    return std::min(std::max(fileShDegree, 0), fullSH ? 3 : 1);
}

bool SplatRenderer::Init(std::shared_ptr<GaussianCloud> gaussianCloud, bool srgbFramebufferIn, bool fullSHIn,
                         bool forceRgcSortIn)
{
    const size_t n = gaussianCloud->GetGaussianCount();
    if (!Prepare(n, gaussianCloud->GetShDegree(), gaussianCloud->IsAntialiased(), srgbFramebufferIn, fullSHIn,
                 forceRgcSortIn))
    {
        return false;
    }
    if (n == 0)
    {
        return true;
    }
    if (!MakeBuffers(n, gaussianCloud.get()))
    {
        return false;
    }
    if (buildLevelOfDetail && !BuildLevelOfDetail(*gaussianCloud))
    {
        Log::Info("no level of detail: every splat is drawn\n");
    }
    std::vector<SplatHierarchy::Leaf>().swap(lodLeaves);
    SetDrawnCount(n);
    return true;
}

bool SplatRenderer::InitForUpload(size_t count, int fileShDegree, bool antialiased, bool srgbFramebufferIn,
                                  bool fullSHIn, bool forceRgcSortIn)
{
    if (!Prepare(count, fileShDegree, antialiased, srgbFramebufferIn, fullSHIn, forceRgcSortIn))
    {
        return false;
    }
    return count == 0 || MakeBuffers(count, nullptr);
}

bool SplatRenderer::Prepare(size_t count, int fileShDegree, bool antialiased, bool srgbFramebufferIn,
                            bool fullSHIn, bool forceRgcSortIn)
{
    srgbFramebuffer = srgbFramebufferIn;
    fullSH = fullSHIn;
    forceRgcSort = forceRgcSortIn;
    shDegree = UploadShDegree(fileShDegree, fullSH);
    if (quadFeed == QuadFeed::Auto)
    {
        quadFeed = IsSoftwareRasterizer() ? QuadFeed::CornerVertices : QuadFeed::PulledByVertexStage;
    }
    if (cornerChunkSplats == 0)
    {
        cornerChunkSplats = DEFAULT_CORNER_CHUNK_SPLATS;
    }
    const std::string cornerDefine = quadFeed == QuadFeed::CornerVertices ? "#define CORNER_VERTICES\n" : "";
    const uint32_t n = static_cast<uint32_t>(count);
    if (maxRecordTexels == 0)
    {
        maxRecordTexels = BufferTexture::MaxTexels();
    }
    // A record texel is a vec4 of floats (full precision) or a pair of words (compact).
    const bool compact = recordPrecision == RecordPrecision::Compact;
    const size_t recordTexels = RecordBytes(recordPrecision, shDegree) / (compact ? 8 : 16);
    // The records of a scene too large for one buffer texture go in pages of whole records, each a
    // texture: no GL addresses more texels through one, and llvmpipe cannot read a storage buffer past
    // 2 GB (it faults), which the records of some tens of millions of splats pass.
    const uint64_t pageSplats = maxRecordTexels / recordTexels;
    useRecordTexels = n > 0 && n <= maxRecordTexels && pageSplats > 0 &&
                      (n + pageSplats - 1) / pageSplats <= MAX_RECORD_PAGES;
    recordPageSplats = useRecordTexels ? std::min<uint64_t>(pageSplats, n) : std::max<uint64_t>(n, 1);
    recordPages = (n + recordPageSplats - 1) / recordPageSplats;
    const std::string recordDefine =
        std::string(useRecordTexels ? "#define RECORD_TEXELS\n#define RECORD_PAGES " +
                                          std::to_string(recordPages) + "\n#define RECORD_PAGE_TEXELS " +
                                          std::to_string(recordPageSplats * recordTexels) + "u\n"
                                    : "") +
        (compact ? "#define COMPACT_RECORDS\n" : "");

    splatProgram = std::make_shared<Program>();
    splatProgram->DefineMacro("DEFINES", cornerDefine);
    if (!splatProgram->LoadVertexFragment("shader/splat_vert.glsl", "shader/splat_frag.glsl"))
    {
        Log::Error("Error loading splat shaders!\n");
        return false;
    }
    // A scene trained with antialiasing keeps the weight the dilation would add (ANTIALIASED).
    const std::string antialiasDefine = antialiased ? "#define ANTIALIASED\n" : "";
    projectDefines = std::string(srgbFramebuffer ? "#define FRAMEBUFFER_SRGB\n" : "") + cornerDefine +
                     recordDefine + antialiasDefine + "#define SH_DEGREE " + std::to_string(shDegree) + "\n";
    for (std::shared_ptr<Program>& program : projectPrograms)
    {
        program.reset();
    }
    if (!MakeProjectProgram(shDegree, false))
    {
        return false;
    }
    drawnShDegree = shDegree;
    projectProgram = projectPrograms[shDegree];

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
    maxGroups = MaxComputeWorkGroupCounts();

    // A level-of-detail cut may draw a node beside its children while one fades into the other: room
    // for an eighth more entries than splats.
    // A scene smaller than both the budget and lodMinimumSplats draws faster as it is than through a cut.
    buildLevelOfDetail = n >= HierarchyFrom(lodBudget, lodMinimumSplats);
    sortCapacity = buildLevelOfDetail ? uint32_t(std::min<uint64_t>(uint64_t(n) + n / 8, 0xFFFFFFFFu)) : n;
    useSubgroupSort = SubgroupPathAvailable();
    if (useSubgroupSort)
    {
        subgroupSorter = std::make_shared<SubgroupSorter>();
        if (!subgroupSorter->Init(sortCapacity))
        {
            return false;
        }
    }

    splatCount = n;
    if (n == 0)
    {
        // GL refuses zero-sized storage; with nothing to draw, Sort and Render do nothing.
        NeverDrawnCount().Log(0);
        LogSortPath();
        return true;
    }
    LogSortPath();
    return true;
}

bool SplatRenderer::MakeBuffers(size_t n, const GaussianCloud* gaussians)
{
    const size_t blocks = (n + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE;
    const size_t recordBytes = RecordBytes(recordPrecision, shDegree);
    // Everything here grows with the scene: position, record, key, value, the sorter's two scratch
    // arrays, the cull's marks and block offsets, and the quads (one chunk of corner vertices).
    const size_t bytesPerSplat = sizeof(glm::vec4) + sizeof(float) + recordBytes;
    const size_t sorted = sortCapacity;
    const size_t quadBytes = quadFeed == QuadFeed::CornerVertices
                                 ? std::min<size_t>(sorted, cornerChunkSplats) * CORNER_QUAD_BYTES
                                 : sorted * QUAD_BYTES;
    const double bytes = double(n) * double(bytesPerSplat) + double(sorted) * 4.0 * sizeof(uint32_t) +
                         double(blocks) * 36.0 + double(quadBytes);
    gpuBytes = bytes;
    auto outOfMemory = [&](const char* what)
    {
        LogOutOfMemory("scene", n, "splats", bytes);
        Log::Error("the splat renderer could not allocate its %s\n", what);
        return false;
    };
    if (IsSoftwareRasterizer() && bytes > AvailableHostBytes())
    {
        // There the GPU copy is the process's own memory: one that cannot fit is refused before any
        // of it is made, as under a control group's limit the system would end the process while the
        // buffers fill.
        return outOfMemory("GPU buffers");
    }
    if (!useSubgroupSort)
    {
        // The sorter throws when its programs do not build; the viewer then ends with a logged error.
        try
        {
            sorter = std::make_shared<rgc::radix_sort::sorter>(sorted);
        }
        catch (const std::bad_alloc&)
        {
            return outOfMemory("host memory");
        }
        catch (const std::exception& e)
        {
            Log::Error("Error creating the GPU sorter: %s\n", e.what());
            return false;
        }
    }
    // GL reports storage it could not allocate as each buffer is made rather than by failing later;
    // the first refused one is named in the message.
    const char* refused = nullptr;
    size_t refusedBytes = 0;
    auto storage = [&](const char* what, size_t size, GLbitfield flags)
    {
        auto buffer = std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, size, flags);
        const GLenum error = glGetError();
        if (error == GL_OUT_OF_MEMORY && !refused)
        {
            refused = what;
            refusedBytes = size;
        }
        else if (error != GL_NO_ERROR && error != GL_OUT_OF_MEMORY)
        {
            Log::Warning("GL error 0x%x while making the splat %s buffer\n", error, what);
        }
        return buffer;
    };
    try
    {
        keyBuffer = storage("sort key", sorted * 4, 0);
        valueBuffer = storage("sort index", sorted * 4, 0);
        positionBuffer = storage("position", n * sizeof(glm::vec4), GL_DYNAMIC_STORAGE_BIT);
        reachBuffer = storage("reach", n * sizeof(float), GL_DYNAMIC_STORAGE_BIT);
        recordBuffers.clear();
        for (size_t first = 0; first < n; first += recordPageSplats)
        {
            recordBuffers.push_back(storage("record",
                                            std::min<size_t>(recordPageSplats, n - first) * recordBytes,
                                            GL_DYNAMIC_STORAGE_BIT));
        }
        quadBuffer = storage("quad", quadBytes, 0);
        cullMarkBuffer = storage("cull mark", blocks * CULL_MARK_WORDS_PER_BLOCK * 4, 0);
        blockOffsetBuffer = storage("block offset", blocks * 4, 0);
        visibleCountData.assign(1, 0);
        visibleCountBuffer =
            std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, visibleCountData, GL_MAP_READ_BIT);
        if (refused && bytes > AvailableHostBytes())
        {
            return outOfMemory("GPU buffers");
        }
        if (refused)
        {
            // The machine has the memory, but the GL will not make one buffer this large.
            Log::Error("the GPU could not allocate the %.2f GB splat %s buffer (scene of %llu splats)\n",
                       double(refusedBytes) / 1e9, refused, (unsigned long long)n);
            return false;
        }
        if (gaussians)
        {
            UploadSplats(*gaussians);
        }
        if (useRecordTexels)
        {
            positionTexture = std::make_shared<BufferTexture>(positionBuffer, GL_RGBA32F);
            recordTextures.clear();
            for (const std::shared_ptr<BufferObject>& page : recordBuffers)
            {
                recordTextures.push_back(std::make_shared<BufferTexture>(
                    page, recordPrecision == RecordPrecision::Compact ? GL_RG32UI : GL_RGBA32F));
            }
        }
        MakeQuadVertexArray();
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory("host memory");
    }
    return true;
}

void SplatRenderer::MakeQuadVertexArray()
{
    const bool corners = quadFeed == QuadFeed::CornerVertices;
    const uint32_t quads = corners ? CORNER_PATTERN_QUADS : SPLATS_PER_INSTANCE;
    std::vector<uint32_t> quadIndices;
    quadIndices.reserve(6 * quads);
    for (uint32_t q = 0; q < quads; ++q)
    {
        // The two triangles of a strip over corners 0, 1, 2, 3.
        for (uint32_t corner : {0u, 1u, 2u, 2u, 1u, 3u})
        {
            quadIndices.push_back(4 * q + corner);
        }
    }
    quadVertexArray = std::make_shared<VertexArrayObject>();
    quadVertexArray->AttachIndexBuffer(
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, quadIndices, 0));
    if (corners)
    {
        quadVertexArray->AttachInterleavedVec4s(quadBuffer, 3);
    }
}

void SplatRenderer::UploadArrays::Clear()
{
    positions.clear();
    reaches.clear();
    records.clear();
    compactRecords.clear();
}

const void* SplatRenderer::UploadArrays::RecordData() const
{
    return compactRecords.empty() ? static_cast<const void*>(records.data()) : compactRecords.data();
}

void SplatRenderer::Convert(const GaussianRecord* gaussians, size_t n, int shDegree,
                            RecordPrecision precision, const SplatHierarchy::Node* merged, UploadArrays& out,
                            SplatHierarchy::Leaf* leaves, NeverDrawnCount* neverDrawn)
{
    const bool compact = precision == RecordPrecision::Compact;
    // Of the colour coefficients only the uploaded ones count.
    const int uploadedRest = 4 * ShQuadsPerChannel(shDegree) - 1;
    for (size_t i = 0; i < n; ++i)
    {
        const GaussianRecord& g = gaussians[i];
        const float alpha = merged ? merged[i].alpha : 1.0f / (1.0f + std::exp(-g.opacity));
        glm::mat3 cov = Covariance(g);
        // Numbers that would make the shaders produce NaN positions or one screen-filling splat stay
        // off the GPU; too faint splats go up and are culled each frame.
        const NeverDrawn reason = WhyNeverDrawn(g, uploadedRest, cov, MAX_STANDARD_DEVIATION);
        if (neverDrawn)
        {
            neverDrawn->Add(reason);
        }
        const bool drawable =
            (reason == NeverDrawn::No || reason == NeverDrawn::NoOpacity) && !std::isnan(alpha);
        if (!drawable)
        {
            // Opacity 0 makes the cull skip it; zeros keep non-finite values off the GPU.
            cov = glm::mat3(0.0f);
        }
        const glm::vec3 centre =
            drawable ? glm::vec3(g.position[0], g.position[1], g.position[2]) : glm::vec3(0.0f);
        const float reach = drawable ? (merged ? merged[i].reach : Reach(g, alpha)) : 0.0f;
        const float extra = merged ? merged[i].wideAlpha : 0.0f;
        out.positions.emplace_back(centre, drawable ? alpha : 0.0f);
        out.reaches.push_back(reach);
        if (compact)
        {
            compactrecord::Append(g, shDegree, drawable, extra, out.compactRecords);
        }
        else
        {
            AppendRecord(g, shDegree, drawable, cov, extra, out.records);
        }
        if (leaves)
        {
            const float deviation = std::exp(std::max(g.scale[0], std::max(g.scale[1], g.scale[2])));
            leaves[i] = {centre, reach, drawable ? deviation : 0.0f, drawable && alpha >= minDrawnAlpha};
        }
    }
}

void SplatRenderer::ConvertForUpload(const GaussianRecord* gaussians, size_t n, int shDegree,
                                     RecordPrecision precision, bool withLeaves, UploadBlock& block)
{
    block.arrays.Clear();
    block.neverDrawn = NeverDrawnCount();
    block.leaves.resize(withLeaves ? n : 0);
    Convert(gaussians, n, shDegree, precision, nullptr, block.arrays,
            withLeaves ? block.leaves.data() : nullptr, &block.neverDrawn);
}

void SplatRenderer::Upload(size_t first, const UploadBlock& block)
{
    const size_t count = block.Count();
    const UploadArrays& arrays = block.arrays;
    positionBuffer->UpdateBytes(first * sizeof(glm::vec4), arrays.positions.data(),
                                count * sizeof(glm::vec4));
    reachBuffer->UpdateBytes(first * sizeof(float), arrays.reaches.data(), count * sizeof(float));
    const size_t recordBytes = RecordBytes(recordPrecision, shDegree);
    const uint8_t* records = static_cast<const uint8_t*>(arrays.RecordData());
    // A block may span two record pages.
    for (size_t done = 0; done < count;)
    {
        const size_t splat = first + done;
        const size_t page = splat / recordPageSplats;
        const size_t inPage = splat - page * recordPageSplats;
        const size_t n = std::min(count - done, recordPageSplats - inPage);
        recordBuffers[page]->UpdateBytes(inPage * recordBytes, records + done * recordBytes, n * recordBytes);
        done += n;
    }
    if (buildLevelOfDetail && block.leaves.size() == count)
    {
        // Room for every leaf is reserved, not filled: the pages are touched a block at a time, so
        // that the first splats are not held up by gigabytes of zeros (seconds under memory pressure).
        lodLeaves.reserve(splatCount);
        lodLeaves.resize(std::max(lodLeaves.size(), first + count));
        std::copy(block.leaves.begin(), block.leaves.end(), lodLeaves.begin() + std::ptrdiff_t(first));
    }
}

void SplatRenderer::SetDrawnCount(size_t count)
{
    // The cull reads whole blocks: a part of a block would take in splats not uploaded yet.
    const uint32_t drawn =
        count >= splatCount ? splatCount : uint32_t(count / CULL_BLOCK_SIZE * CULL_BLOCK_SIZE);
    if (drawn != drawnCount)
    {
        drawnCount = drawn;
        sortedView.valid = false;
        projectedView.valid = false;
    }
}

void SplatRenderer::UploadSplats(const GaussianCloud& gaussians)
{
    const size_t n = gaussians.GetGaussianCount();
    std::vector<GaussianRecord> chunk(std::min(n, UPLOAD_CHUNK));
    UploadBlock block;
    NeverDrawnCount neverDrawn;
    for (size_t first = 0; first < n; first += UPLOAD_CHUNK)
    {
        const size_t count = std::min(n - first, UPLOAD_CHUNK);
        gaussians.ReadGaussians(first, count, chunk.data());
        ConvertForUpload(chunk.data(), count, shDegree, recordPrecision, buildLevelOfDetail, block);
        neverDrawn.Add(block.neverDrawn);
        Upload(first, block);
    }
    neverDrawn.Log(n);
}

size_t SplatRenderer::NodeUploadBatch()
{
    return NODE_UPLOAD_PIECES * UPLOAD_CHUNK;
}

void SplatRenderer::UploadNodes(const SplatHierarchy& tree, size_t batch)
{
    const size_t recordBytes = RecordBytes(recordPrecision, shDegree);
    const size_t n = tree.NodeCount();
    // Pieces of a batch are read from the tree and converted on every core, then uploaded in turn.
    std::vector<UploadArrays> pieces(NODE_UPLOAD_PIECES);
    const size_t batchCount = std::min(n - batch, NodeUploadBatch());
    ParallelFor((batchCount + UPLOAD_CHUNK - 1) / UPLOAD_CHUNK, 1,
                [&](size_t a, size_t b)
                {
                    std::vector<SplatHierarchy::Node> nodes(UPLOAD_CHUNK);
                    std::vector<GaussianRecord> shapes(UPLOAD_CHUNK);
                    for (size_t piece = a; piece < b; ++piece)
                    {
                        const size_t first = batch + piece * UPLOAD_CHUNK;
                        const size_t count = std::min(n - first, UPLOAD_CHUNK);
                        tree.ReadNodes(first, count, nodes.data());
                        for (size_t i = 0; i < count; ++i)
                        {
                            shapes[i] = nodes[i].shape;
                        }
                        Convert(shapes.data(), count, shDegree, recordPrecision, nodes.data(), pieces[piece],
                                nullptr, nullptr);
                    }
                });
    for (size_t first = batch; first < batch + batchCount; first += UPLOAD_CHUNK)
    {
        const UploadArrays& arrays = pieces[(first - batch) / UPLOAD_CHUNK];
        const size_t count = arrays.positions.size();
        nodePositionBuffer->UpdateBytes(first * sizeof(glm::vec4), arrays.positions.data(),
                                        count * sizeof(glm::vec4));
        nodeReachBuffer->UpdateBytes(first * sizeof(float), arrays.reaches.data(), count * sizeof(float));
        nodeRecordBuffer->UpdateBytes(first * recordBytes, arrays.RecordData(), count * recordBytes);
    }
}

bool SplatRenderer::MakeProjectProgram(int degree, bool cut)
{
    auto program = std::make_shared<Program>();
    // The uploaded degree is evaluated without a define, so that its program is the one it always was.
    const std::string evaluated =
        degree < shDegree ? "#define EVAL_SH_DEGREE " + std::to_string(degree) + "\n" : "";
    program->DefineMacro("DEFINES", projectDefines + evaluated + (cut ? "#define LEVEL_OF_DETAIL\n" : ""));
    if (!program->LoadComputeShader("shader/splat_project_compute.glsl"))
    {
        Log::Error("Error loading splat projection compute shader!\n");
        return false;
    }
    if (useRecordTexels)
    {
        program->Bind();
        program->SetUniform("positionTexels", 0);
        for (size_t page = 0; page < recordPages; ++page)
        {
            program->SetUniform("recordTexels" + std::to_string(page), int(1 + page));
        }
        if (cut)
        {
            // The hierarchy's merged Gaussians after the record pages.
            program->SetUniform("nodePositionTexels", int(1 + recordPages));
            program->SetUniform("nodeRecordTexels", int(2 + recordPages));
        }
    }
    (cut ? cutProjectPrograms : projectPrograms)[degree] = program;
    return true;
}

int SplatRenderer::SetDrawnShDegree(int degree)
{
    degree = std::clamp(degree, 0, shDegree);
    if (degree == drawnShDegree || (!projectPrograms[degree] && !MakeProjectProgram(degree, false)))
    {
        return drawnShDegree;
    }
    drawnShDegree = degree;
    projectProgram = projectPrograms[degree];
    // The quads of the latest view hold the colours of the degree before.
    projectedView.valid = false;
    return drawnShDegree;
}

void SplatRenderer::Sort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                         const glm::vec2& nearFar)
{
    if (drawnCount == 0)
    {
        visibleCount = 0;
        return;
    }
    // The kept set and order depend on the view and on the splats drawn only.
    if (sortedView.Matches(cameraMat, projMat, viewport, nearFar))
    {
        return;
    }
    sortedView = {cameraMat, projMat, viewport, nearFar, true};
    projectedView.valid = false;
    cullViewportSize = glm::vec2(viewport.z, viewport.w);
    Presort(cameraMat, projMat, nearFar);
    if (SubgroupPathAvailable() && subgroupSorter)
    {
        subgroupSorter->Sort(keyBuffer->GlName(), valueBuffer->GlName(), visibleCount);
    }
    else
    {
        sorter->sort(keyBuffer->GlName(), valueBuffer->GlName(), visibleCount);
    }
}

void SplatRenderer::Presort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
{
    if (DrawsLevelOfDetail())
    {
        CutPresort(cameraMat, projMat, nearFar);
        return;
    }
    const uint32_t blocks = (drawnCount + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE;
    const glm::mat4 modelViewProj = projMat * glm::inverse(cameraMat);

    // Mark and count the kept splats of every block.
    cullProgram->Bind();
    cullProgram->SetUniform("modelViewProj", modelViewProj);
    cullProgram->SetUniform("blockCount", blocks);
    cullProgram->SetUniform("projTerms",
                            glm::vec4(projMat[0][0], projMat[1][1], projMat[2][0], projMat[2][1]));
    cullProgram->SetUniform("viewportSize", cullViewportSize);
    BindStorage(0, positionBuffer);
    BindStorage(6, reachBuffer);
    BindStorage(1, cullMarkBuffer);
    BindStorage(2, blockOffsetBuffer);
    DispatchWorkgroups(blocks, maxGroups);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    ScanAndScatter(*cullScatterProgram, blocks, modelViewProj, nearFar);
}

void SplatRenderer::ScanAndScatter(Program& scatterProgram, uint32_t blocks, const glm::mat4& modelViewProj,
                                   const glm::vec2& nearFar)
{
    // Counts to offsets, and the total.
    cullScanProgram->Bind();
    cullScanProgram->SetUniform("blockCount", blocks);
    BindStorage(3, visibleCountBuffer);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // Keys and indices to their slots.
    scatterProgram.Bind();
    scatterProgram.SetUniform("modelViewProj", modelViewProj);
    scatterProgram.SetUniform("nearFar", nearFar);
    scatterProgram.SetUniform("keyMax", KEY_MAX);
    scatterProgram.SetUniform("blockCount", blocks);
    BindStorage(4, keyBuffer);
    BindStorage(5, valueBuffer);
    if (&scatterProgram == cutScatterProgram.get())
    {
        // Only the blocks the cut listed hold kept entries.
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, lodCut->StateBuffer()->GlName());
        glDispatchComputeIndirect(LodCut::CullDispatchOffset);
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    }
    else
    {
        DispatchWorkgroups(blocks, maxGroups);
    }
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    for (GLuint binding = 0; binding <= 12; ++binding)
    {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    }

    visibleCountBuffer->Read(visibleCountData);
    visibleCount = visibleCountData[0];
}

void SplatRenderer::Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                           const glm::vec2& nearFar)
{
    if (!quadVertexArray)
    {
        return;
    }
    // Splats are tested against the depth of what was drawn before them but must not write depth:
    // two splats whose depths round to the same value would otherwise hide one another.
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    glDepthMask(GL_FALSE);
    if (quadFeed == QuadFeed::CornerVertices)
    {
        DrawCornerVertices(cameraMat, projMat, viewport, nearFar);
    }
    else
    {
        if (!projectedView.Matches(cameraMat, projMat, viewport, nearFar))
        {
            Project(cameraMat, projMat, viewport, nearFar, 0, visibleCount);
            projectedView = {cameraMat, projMat, viewport, nearFar, true};
        }
        DrawPulledQuads(viewport);
    }
    glDepthMask(depthWrites);
}

void SplatRenderer::DrawPulledQuads(const glm::vec4& viewport)
{
    splatProgram->Bind();
    splatProgram->SetUniform("viewport", viewport);
    splatProgram->SetUniform("splatCount", visibleCount);
    BindStorage(0, quadBuffer);
    quadVertexArray->Bind();
    const GLsizei instances = GLsizei((visibleCount + SPLATS_PER_INSTANCE - 1) / SPLATS_PER_INSTANCE);
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(6 * SPLATS_PER_INSTANCE), GL_UNSIGNED_INT, nullptr,
                            instances);
    quadVertexArray->Unbind();
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
}

void SplatRenderer::DrawCornerVertices(const glm::mat4& cameraMat, const glm::mat4& projMat,
                                       const glm::vec4& viewport, const glm::vec2& nearFar)
{
    // The buffer keeps a view's corners for the next frame only when one chunk holds them all.
    const bool oneChunk = visibleCount <= cornerChunkSplats;
    // Bound even when nothing is drawn, as for the pulled quads.
    splatProgram->Bind();
    for (uint64_t first = 0; first < visibleCount; first += cornerChunkSplats)
    {
        const uint32_t count = uint32_t(std::min<uint64_t>(cornerChunkSplats, visibleCount - first));
        if (!oneChunk || !projectedView.Matches(cameraMat, projMat, viewport, nearFar))
        {
            Project(cameraMat, projMat, viewport, nearFar, uint32_t(first), count);
            projectedView = {cameraMat, projMat, viewport, nearFar, oneChunk};
            splatProgram->Bind();
        }
        quadVertexArray->Bind();
        SplitIntoPatternDraws(count, cornerDrawCounts, cornerDrawIndices, cornerDrawBases);
        glMultiDrawElementsBaseVertex(GL_TRIANGLES, cornerDrawCounts.data(), GL_UNSIGNED_INT,
                                      cornerDrawIndices.data(), GLsizei(cornerDrawCounts.size()),
                                      cornerDrawBases.data());
        quadVertexArray->Unbind();
    }
}

void SplatRenderer::Project(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                            const glm::vec2& nearFar, uint32_t first, uint32_t count)
{
    const bool cut = DrawsLevelOfDetail();
    if (cut && !cutProjectPrograms[drawnShDegree] && !MakeProjectProgram(drawnShDegree, true))
    {
        return;
    }
    Program& program = cut ? *cutProjectPrograms[drawnShDegree] : *projectProgram;
    program.Bind();
    program.SetUniform("viewMat", glm::inverse(cameraMat));
    program.SetUniform("projMat", projMat);
    program.SetUniform("viewport", viewport);
    program.SetUniform("projParams", glm::vec4(0.0f, nearFar.x, nearFar.y, 0.0f));
    // Band 0 has no view dependence: without higher bands drawn the eye is no uniform of the program.
    if (drawnShDegree > 0)
    {
        program.SetUniform("eye", glm::vec3(cameraMat[3]));
    }
    program.SetUniform("firstSlot", first);
    program.SetUniform("splatCount", count);
    if (useRecordTexels)
    {
        positionTexture->Bind(0);
        for (size_t page = 0; page < recordTextures.size(); ++page)
        {
            recordTextures[page]->Bind(GLuint(1 + page));
        }
    }
    else
    {
        BindStorage(0, positionBuffer);
        BindStorage(1, recordBuffers.front());
    }
    if (cut)
    {
        program.SetUniform("leafCount", splatCount);
        if (useRecordTexels)
        {
            nodePositionTexture->Bind(GLuint(1 + recordPages));
            nodeRecordTexture->Bind(GLuint(2 + recordPages));
        }
        else
        {
            BindStorage(4, nodePositionBuffer);
            BindStorage(5, nodeRecordBuffer);
        }
        BindStorage(6, lodCut->WeightBuffer());
    }
    BindStorage(2, valueBuffer);
    BindStorage(3, quadBuffer);
    if (count > 0)
    {
        DispatchWorkgroups((count + PROJECT_GROUP_SIZE - 1) / PROJECT_GROUP_SIZE, maxGroups);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
    }
    for (GLuint binding = 0; binding <= 6; ++binding)
    {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    }
    if (useRecordTexels)
    {
        for (GLuint unit = 0; unit < GLuint(1 + recordPages + (cut ? 2 : 0)); ++unit)
        {
            BufferTexture::Unbind(unit);
        }
    }
}
