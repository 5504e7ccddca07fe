// SplatRenderer, level of detail: the hierarchy built at Init and its merged Gaussians uploaded beside
// the splats, the cut's programs, and the Presort that culls and keys the cut's entries.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// Entries per cull block. Both the buffer sizes in StartHierarchy and the block count in
// CutPresort are derived from it, so the two must keep rounding up the same way.
const uint32_t CULL_BLOCK_SIZE = 256;

void Bind(GLuint binding, const std::shared_ptr<BufferObject>& buffer)
{
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->GlName());
}

} // namespace

// A negative threshold becomes 0. After Init the new values only change the cut: no hierarchy is
// built or dropped here, so a budget above 0 on a scene without one still draws every splat.
void SplatRenderer::SetLevelOfDetail(uint32_t splatBudget, float thresholdPixels)
{
    lodBudget = splatBudget;
    lodThreshold = std::max(thresholdPixels, 0.0f);
    // Sort keeps its order while the view is equal, so without this a still camera would go on
    // showing the cut of the old budget and threshold.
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
    // Setting the same focal length again, as a caller may do every frame, must not discard the
    // sorted order.
    if (focalPixels != lodFocalPixels)
    {
        lodFocalPixels = focalPixels;
        sortedView.valid = false;
    }
}

// A budget of 3000000 and a minimum of 65536 give 65536; a budget of 1000 with that minimum gives
// 1001, the first count over the budget. A budget of 0 gives a count no scene reaches. The budget
// is widened before adding 1, so the largest uint32_t does not wrap to 0.
size_t SplatRenderer::HierarchyFrom(uint32_t splatBudget, uint32_t minimumSplats)
{
    // A scene smaller than both the budget and the minimum draws faster as it is than through a cut.
    return splatBudget == 0 ? SIZE_MAX : std::min<size_t>(size_t(splatBudget) + 1, minimumSplats);
}

float SplatRenderer::LodMergePixels() const
{
    // A drawing threshold of 0 still builds the tree with 1.5 pixels; a threshold of 4 builds it
    // with 4.
    return std::max(lodThreshold, DEFAULT_LOD_THRESHOLD);
}

std::vector<SplatHierarchy::Leaf> SplatRenderer::TakeLeaves()
{
    // Swapping with a fresh vector hands over the storage without a copy and leaves lodLeaves with
    // no capacity held. A second call therefore returns an empty list.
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
    // The time is taken while the arguments are evaluated, so it covers the tree's build and not
    // the upload that UseHierarchy then does.
    return UseHierarchy(tree,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The tree, the cut being made, and the steps left; each step's time goes to its kind, for the log.
struct SplatRenderer::LodSetup
{
    // KINDS is not a kind of step but the count of them, which sizes the seconds array.
    enum Kind
    {
        WALK,
        NODES,
        PROGRAMS,
        KINDS
    };
    // The steps keep references to this tree, so it has to stay at one address until the last of
    // them has run.
    SplatHierarchy tree;
    std::shared_ptr<LodCut> cut;
    std::vector<std::pair<Kind, LodCut::Step>> steps;
    size_t next = 0;
    double buildSeconds = 0.0;
    // The merged Gaussians' and the cut's marks' buffers.
    double bufferBytes = 0.0;
    double seconds[KINDS] = {0.0, 0.0, 0.0};
};

bool SplatRenderer::UseHierarchy(SplatHierarchy& tree, double buildSeconds)
{
    // The caller's tree is moved from here, whether or not the setup then succeeds.
    StartHierarchy(std::move(tree), buildSeconds);
    HierarchySetup setup = HierarchySetup::Working;
    while (setup == HierarchySetup::Working)
    {
        // With an endless slice the time check never stops the loop inside, so one call runs every
        // step or fails.
        setup = AdvanceHierarchy(std::numeric_limits<double>::infinity());
    }
    return setup == HierarchySetup::Used;
}

void SplatRenderer::StartHierarchy(SplatHierarchy tree, double buildSeconds)
{
    auto setup = std::make_shared<LodSetup>();
    setup->tree = std::move(tree);
    setup->buildSeconds = buildSeconds;
    setup->cut = std::make_shared<LodCut>();
    // Refers to the tree in the heap-held setup, not to the parameter, which is gone when the
    // steps run. Capturing the shared_ptr instead would make the setup own itself through its
    // steps and never be freed.
    SplatHierarchy& built = setup->tree;
    const size_t nodes = built.NodeCount();
    const size_t recordBytes = RecordBytes(recordPrecision, shDegree);
    // Eight 32-bit words for each started block of 256 entries, one bit an entry. 1000 splats and
    // 100 nodes make 5 blocks and 40 words; words / 8 below gives back the 5 block offsets.
    const size_t words = (splatCount + nodes + CULL_BLOCK_SIZE - 1) / CULL_BLOCK_SIZE * 8;
    auto& steps = setup->steps;
    // The slots first: the tree's topology goes once they are up, before the merged Gaussians' buffers.
    for (LodCut::Step& step : setup->cut->InitSteps(built, sortCapacity))
    {
        steps.emplace_back(LodSetup::WALK, std::move(step));
    }
    std::vector<LodCut::Step> bufferSteps;
    LodCut::AddBufferSteps({{&nodePositionBuffer, nodes * sizeof(glm::vec4)},
                            {&nodeReachBuffer, nodes * sizeof(float)},
                            {&nodeRecordBuffer, nodes * recordBytes},
                            {&cutMarkBuffer, words * sizeof(uint32_t)},
                            {&cutBlockOffsetBuffer, words / 8 * sizeof(uint32_t)}},
                           bufferSteps, setup->bufferBytes);
    for (LodCut::Step& step : bufferSteps)
    {
        steps.emplace_back(LodSetup::NODES, std::move(step));
    }
    // Each step uploads one batch, so AdvanceHierarchy can pause between batches; first is
    // captured by value because the loop has moved on by then.
    for (size_t first = 0; first < nodes; first += NodeUploadBatch())
    {
        steps.emplace_back(LodSetup::NODES,
                           [this, &built, first]()
                           {
                               UploadNodes(built, first);
                               return true;
                           });
    }
    steps.emplace_back(
        LodSetup::NODES,
        [this, &built]()
        {
            // Must come after the last UploadNodes step, which reads these nodes. NodeCount and
            // Height are still asked of the tree when the setup ends.
            built.ReleaseNodes();
            if (useRecordTexels)
            {
                nodePositionTexture = std::make_shared<BufferTexture>(nodePositionBuffer, GL_RGBA32F);
                nodeRecordTexture = std::make_shared<BufferTexture>(
                    nodeRecordBuffer, recordPrecision == RecordPrecision::Compact ? GL_RG32UI : GL_RGBA32F);
            }
            return true;
        });
    // The cull, its scatter and the projection again, over splats and merged Gaussians.
    const std::string lod = "#define LEVEL_OF_DETAIL\n";
    for (std::shared_ptr<Program>* program : {&cutCullProgram, &cutScatterProgram})
    {
        // Both programs come from one shader file, and SCATTER selects the second. The step copies
        // the string, since it runs long after this loop.
        const std::string defines = program == &cutCullProgram ? lod : lod + "#define SCATTER\n";
        steps.emplace_back(LodSetup::PROGRAMS,
                           [program, defines]()
                           {
                               *program = std::make_shared<Program>();
                               (*program)->DefineMacro("DEFINES", defines);
                               return (*program)->LoadComputeShader("shader/splat_cull_compute.glsl");
                           });
    }
    // The drawn degree is read when the step runs, so a SetDrawnShDegree call made during the
    // setup is respected.
    steps.emplace_back(LodSetup::PROGRAMS, [this]() { return MakeProjectProgram(drawnShDegree, true); });
    lodSetup = setup;
}

double SplatRenderer::HierarchySetupFraction() const
{
    // Three of 12 steps done give 0.25. Without a setup in progress the result is 0, also after a
    // finished one, so completion has to be read from AdvanceHierarchy.
    return lodSetup ? double(lodSetup->next) / double(std::max<size_t>(1, lodSetup->steps.size())) : 0.0;
}

SplatRenderer::HierarchySetup SplatRenderer::AdvanceHierarchy(double sliceSeconds)
{
    if (!lodSetup)
    {
        // Calling again after the end is harmless and repeats the outcome, told by whether a cut
        // is in place.
        return lodCut ? HierarchySetup::Used : HierarchySetup::Failed;
    }
    LodSetup& setup = *lodSetup;
    const auto start = std::chrono::steady_clock::now();
    auto since = [](std::chrono::steady_clock::time_point t)
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(); };
    do
    {
        // Errors left by earlier GL calls are drained first, so that an out-of-memory error found
        // below belongs to this step.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        const auto stepStart = std::chrono::steady_clock::now();
        auto& [kind, step] = setup.steps[setup.next];
        const bool done = step();
        const bool outOfMemory = glGetError() == GL_OUT_OF_MEMORY;
        setup.seconds[kind] += since(stepStart);
        if (!done || outOfMemory)
        {
            if (outOfMemory)
            {
                Log::Warning("the GPU has no room for the level of detail of %zu splats\n",
                             size_t(splatCount));
            }
            else if (kind == LodSetup::PROGRAMS)
            {
                Log::Error("Error loading the level-of-detail splat shaders!\n");
            }
            // The steps write straight into the renderer's members, so a failure has to drop
            // whatever was made so far. lodCut was not set by this setup, and the steps'
            // references die with lodSetup, so nothing may use setup after its reset.
            nodePositionBuffer.reset();
            nodeReachBuffer.reset();
            nodeRecordBuffer.reset();
            nodePositionTexture.reset();
            nodeRecordTexture.reset();
            cutMarkBuffer.reset();
            cutBlockOffsetBuffer.reset();
            lodSetup.reset();
            return HierarchySetup::Failed;
        }
        // The clock is checked only after a step: a slice of 0 still does one step a call, and a
        // long step can overrun its slice.
        ++setup.next;
    } while (setup.next < setup.steps.size() && since(start) < sliceSeconds);
    if (setup.next < setup.steps.size())
    {
        return HierarchySetup::Working;
    }
    // Published only now that every step succeeded: DrawsLevelOfDetail depends on lodCut, so Sort
    // cannot reach half-made buffers or programs.
    lodCut = setup.cut;
    const size_t nodes = setup.tree.NodeCount();
    nodeCount = nodes;
    gpuBytes += lodCut->GpuBytes() + setup.bufferBytes;
    const double* seconds = setup.seconds;
    Log::Debug(
        "level of detail on the GPU: the walk's buffers and programs %.2f s, the merged Gaussians %.2f s, "
        "the cut's splat programs %.2f s\n",
        seconds[LodSetup::WALK], seconds[LodSetup::NODES], seconds[LodSetup::PROGRAMS]);
    lodBuildSeconds = setup.buildSeconds;
    Log::Info(
        "level of detail: %zu merged Gaussians over %zu splats, %d levels, built in %.2f s (%.2f s with "
        "its GPU data and programs)\n",
        nodes, size_t(splatCount), setup.tree.Height(), setup.buildSeconds,
        setup.buildSeconds + seconds[LodSetup::WALK] + seconds[LodSetup::NODES] +
            seconds[LodSetup::PROGRAMS]);
    lodSetup.reset();
    return HierarchySetup::Used;
}

void SplatRenderer::CutPresort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
{
    // cameraMat maps the camera to the world: its inverse is the view matrix, and its last column,
    // passed to the cut below, is the eye's position.
    const glm::mat4 modelViewProj = projMat * glm::inverse(cameraMat);
    // The two scales of the projection and its two off-centre terms, which are not zero for an
    // asymmetric frustum such as a headset eye's.
    const glm::vec4 projTerms(projMat[0][0], projMat[1][1], projMat[2][0], projMat[2][1]);
    // Pixels per unit of size at unit distance, on the larger axis: a vertical scale of 1 over
    // 1080 pixels gives 540. The absolute value allows for a flipped projection.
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
    // The indirect dispatch visits only the listed blocks, so counts left by the previous frame in
    // the others would otherwise be added into the offsets and the total.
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
    // This binding has to stay in place through the scan, because ScanAndScatter expects the block
    // counts to be bound already.
    Bind(2, cutBlockOffsetBuffer);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, lodCut->StateBuffer()->GlName());
    // The workgroup count comes from the state buffer on the GPU, so the CPU does not wait to
    // learn how many blocks were listed.
    glDispatchComputeIndirect(LodCut::CullDispatchOffset);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    // Makes the marks and counts written by the cull visible to the storage reads of the scan and
    // the scatter.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    cutScatterProgram->Bind();
    // Uniforms belong to one program, so the value set on the cull does not carry over.
    cutScatterProgram->SetUniform("leafCount", splatCount);
    // The scan runs over all blocks, listed or not: counts of 5, 0 and 3 give a total of 8, the
    // empty block adding nothing.
    ScanAndScatter(*cutScatterProgram, blocks, modelViewProj, nearFar);
}
