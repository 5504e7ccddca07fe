// SplatRenderer, level of detail: the hierarchy built at Init and its merged Gaussians uploaded beside
// the splats, the cut's programs, and the Presort that culls and keys the cut's entries.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <GL/glew.h>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/buffer_texture.h"
#include "gl/compute_limits.h"
#include "gl/program.h"
#include "splat/gaussian_cloud.h"
#include "splat/lod_cut.h"
#include "splat/splat_hierarchy.h"
#include "splat/splat_renderer.h"

namespace
{

const uint32_t CULL_BLOCK_SIZE = 256;

void Bind(GLuint binding, const std::shared_ptr<BufferObject>& buffer)
{
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->GlName());
}

} // namespace

void SplatRenderer::SetLevelOfDetail(uint32_t splatBudget, float thresholdPixels)
{
    lodBudget = splatBudget;
    lodThreshold = std::max(thresholdPixels, 0.0f);
    sortedView.valid = false;
}

SplatRenderer::CutOutcome SplatRenderer::ReadCutOutcome() const
{
    if (!DrawsLevelOfDetail())
    {
        return {};
    }
    const LodCut::Outcome o = lodCut->ReadOutcome();
    return {o.thresholdPixels, o.counted, o.visited};
}

void SplatRenderer::SetLodFocalPixels(float focalPixels)
{
    if (focalPixels != lodFocalPixels)
    {
        lodFocalPixels = focalPixels;
        sortedView.valid = false;
    }
}

size_t SplatRenderer::HierarchyFrom(uint32_t splatBudget, uint32_t minimumSplats)
{
    // A scene smaller than both the budget and the minimum draws faster as it is than through a cut.
    return splatBudget == 0 ? SIZE_MAX : std::min<size_t>(size_t(splatBudget) + 1, minimumSplats);
}

float SplatRenderer::LodMergePixels() const
{
    return std::max(lodThreshold, DEFAULT_LOD_THRESHOLD);
}

std::vector<SplatHierarchy::Leaf> SplatRenderer::TakeLeaves()
{
    std::vector<SplatHierarchy::Leaf> leaves;
    leaves.swap(lodLeaves);
    return leaves;
}

bool SplatRenderer::BuildLevelOfDetail(const GaussianCloud& gaussians)
{
    const auto start = std::chrono::steady_clock::now();
    SplatHierarchy tree;
    if (!tree.Build(TakeLeaves(), gaussians, shDegree, LodMergePixels()))
    {
        return false;
    }
    return UseHierarchy(tree,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

bool SplatRenderer::UseHierarchy(SplatHierarchy& tree, double buildSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    const size_t nodes = tree.NodeCount();
    const size_t entries = splatCount + nodes;
    const size_t recordBytes = RecordBytes(recordPrecision, shDegree);
    const size_t words = (entries + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE * 8;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    auto storage = [](size_t bytes)
    {
        return std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, std::max<size_t>(bytes, 4),
                                              GL_DYNAMIC_STORAGE_BIT);
    };
    // The slots first: the tree's topology goes once they are up, before the merged Gaussians' buffers.
    auto cut = std::make_shared<LodCut>();
    bool made = cut->Init(tree, sortCapacity);
    if (made && glGetError() != GL_OUT_OF_MEMORY)
    {
        nodePositionBuffer = storage(nodes * sizeof(glm::vec4));
        nodeReachBuffer = storage(nodes * sizeof(float));
        nodeRecordBuffer = storage(nodes * recordBytes);
        cutMarkBuffer = storage(words * sizeof(uint32_t));
        cutBlockOffsetBuffer = storage(words / 8 * sizeof(uint32_t));
    }
    else
    {
        made = false;
    }
    if (glGetError() == GL_OUT_OF_MEMORY || !made)
    {
        Log::Warning("the GPU has no room for the level of detail of %zu splats\n", size_t(splatCount));
        nodePositionBuffer.reset();
        nodeReachBuffer.reset();
        nodeRecordBuffer.reset();
        cutMarkBuffer.reset();
        cutBlockOffsetBuffer.reset();
        tree.ReleaseNodes();
        return false;
    }
    const double walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    UploadNodes(tree);
    tree.ReleaseNodes();
    const double upload =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - walk;
    if (useRecordTexels)
    {
        nodePositionTexture = std::make_shared<BufferTexture>(nodePositionBuffer, GL_RGBA32F);
        nodeRecordTexture = std::make_shared<BufferTexture>(
            nodeRecordBuffer, recordPrecision == RecordPrecision::Compact ? GL_RG32UI : GL_RGBA32F);
    }

    // The cull, its scatter and the projection again, over splats and merged Gaussians.
    const std::string lod = "#define LEVEL_OF_DETAIL\n";
    cutCullProgram = std::make_shared<Program>();
    cutCullProgram->DefineMacro("DEFINES", lod);
    cutScatterProgram = std::make_shared<Program>();
    cutScatterProgram->DefineMacro("DEFINES", lod + "#define SCATTER\n");
    if (!cutCullProgram->LoadComputeShader("shader/splat_cull_compute.glsl") ||
        !cutScatterProgram->LoadComputeShader("shader/splat_cull_compute.glsl") ||
        !MakeProjectProgram(drawnShDegree, true))
    {
        Log::Error("Error loading the level-of-detail splat shaders!\n");
        return false;
    }
    lodCut = cut;
    nodeCount = nodes;
    gpuBytes += cut->GpuBytes() + double(nodes) * double(sizeof(glm::vec4) + sizeof(float) + recordBytes) +
                double(words) * 1.125 * sizeof(uint32_t);
    Log::Debug(
        "level of detail on the GPU: the walk's buffers and programs %.2f s, the merged Gaussians %.2f s, "
        "the cut's splat programs %.2f s\n",
        walk, upload,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - walk - upload);
    lodBuildSeconds = buildSeconds;
    const double seconds =
        buildSeconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log::Info(
        "level of detail: %zu merged Gaussians over %zu splats, %d levels, built in %.2f s (%.2f s with "
        "its GPU data and programs)\n",
        nodes, size_t(splatCount), tree.Height(), buildSeconds, seconds);
    return true;
}

void SplatRenderer::CutPresort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
{
    const glm::mat4 modelViewProj = projMat * glm::inverse(cameraMat);
    const glm::vec4 projTerms(projMat[0][0], projMat[1][1], projMat[2][0], projMat[2][1]);
    const float focal = lodFocalPixels > 0.0f
                            ? lodFocalPixels
                            : 0.5f * std::max(std::fabs(projMat[0][0]) * cullViewportSize.x,
                                              std::fabs(projMat[1][1]) * cullViewportSize.y);
    // The latest cut is followed while its budget and threshold stay (frames without a cut between).
    const bool continued =
        latestCut.valid && latestCut.budget == lodBudget && latestCut.threshold == lodThreshold;
    lodCut->Run({modelViewProj, projTerms, cullViewportSize, glm::vec3(cameraMat[3]), focal}, lodBudget,
                lodThreshold, continued);
    latestCut = {lodBudget, lodThreshold, true};
    ++cutCount;

    // The candidates through the splat cull, as the splats are without the hierarchy, a workgroup
    // for each block of entries the cut listed; the others count none.
    const uint32_t blocks = uint32_t((lodCut->EntryCount() + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE);
    const uint32_t zero = 0;
    glClearNamedBufferData(cutBlockOffsetBuffer->GlName(), GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    cutCullProgram->Bind();
    cutCullProgram->SetUniform("modelViewProj", modelViewProj);
    cutCullProgram->SetUniform("blockCount", blocks);
    cutCullProgram->SetUniform("projTerms", projTerms);
    cutCullProgram->SetUniform("viewportSize", cullViewportSize);
    cutCullProgram->SetUniform("leafCount", splatCount);
    Bind(0, positionBuffer);
    Bind(6, reachBuffer);
    Bind(7, nodePositionBuffer);
    Bind(8, nodeReachBuffer);
    Bind(9, lodCut->CandidateBuffer());
    Bind(10, lodCut->ListedBlockBuffer());
    Bind(11, lodCut->StateBuffer());
    Bind(12, lodCut->ListedFlagBuffer());
    Bind(1, cutMarkBuffer);
    Bind(2, cutBlockOffsetBuffer);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, lodCut->StateBuffer()->GlName());
    glDispatchComputeIndirect(LodCut::CullDispatchOffset);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    cutScatterProgram->Bind();
    cutScatterProgram->SetUniform("leafCount", splatCount);
    ScanAndScatter(*cutScatterProgram, blocks, modelViewProj, nearFar);
}
