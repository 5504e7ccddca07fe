// LodCut: the level-of-detail cut of a SplatHierarchy for one view, chosen on the GPU every frame
// ("shader/splat_lod_compute.glsl"): the tree is walked from the root a level a pass, only where it
// may be in view and only as deep as the budget allows, and every entry (splat or merged Gaussian)
// the cut draws is left as a candidate bit and a weight for the splat cull and the projection. Owns
// the tree's slots, the visited list, the cut's state words and histogram, and per entry its
// candidate bit and weight. Nothing is read back. Needs a current GL 4.6 context with GLEW
// initialised, and the "shader/" folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

class BufferObject;
class Program;
class SplatHierarchy;

class LodCut
{
  public:
    LodCut();
    ~LodCut();
    LodCut(const LodCut&) = delete;
    LodCut& operator=(const LodCut&) = delete;

    // Uploads the tree's slots (then releases its topology, SplatHierarchy::ReleaseTopology) and makes
    // the programs and buffers. capacity: the most entries the cut may mark (the sort's). False after a
    // logged error.
    bool Init(SplatHierarchy& tree, uint32_t capacity);
    // Init as steps to run in order, each a program, a buffer or a slice of slots, so that a window
    // can spread them over its frames; tree must outlive them. Each is false after a logged error;
    // the cut may Run once the last one is done.
    using Step = std::function<bool()>;
    std::vector<Step> InitSteps(SplatHierarchy& tree, uint32_t capacity);
    // A step a buffer, each making it as dynamic storage of its bytes (on a software GPU making one
    // costs about as much as filling it), appended to steps; their bytes are added to bytes.
    using BufferBytes = std::pair<std::shared_ptr<BufferObject>*, size_t>;
    static void AddBufferSteps(std::initializer_list<BufferBytes> buffers, std::vector<Step>& steps,
                               double& bytes);
    // The bytes of its GPU buffers.
    double GpuBytes() const { return gpuBytes; }

    // The view as the splat cull sees it.
    struct View
    {
        glm::mat4 modelViewProj;
        // The projection's x and y scales and off-centre terms: [0][0], [1][1], [2][0], [2][1].
        glm::vec4 projTerms;
        glm::vec2 viewportSize;
        glm::vec3 eye;
        // Pixels per unit of tangent, for the nodes' sizes.
        float focalPixels;
    };
    // Chooses the cut for this view: the smallest threshold of at least thresholdPixels whose cut has
    // at most budget entries (continued: at least two steps of an eighth of an octave below the
    // latest Run's, eight where that one drew less than half the budget, so that finer nodes need not
    // be walked; for a run of frames of one budget and threshold).
    // Afterwards the candidate bits (cleared by the cull that reads them) and the weights of the
    // entries it draws are in CandidateBuffer and WeightBuffer.
    void Run(const View& view, uint32_t budget, float thresholdPixels, bool continued);

    const std::shared_ptr<BufferObject>& CandidateBuffer() const { return candidateBuffer; }
    const std::shared_ptr<BufferObject>& WeightBuffer() const { return weightBuffer; }
    // The blocks of 256 entries that hold candidates (their count is word 13 of the state), their
    // listed flags (the cull clears them), and the state buffer whose words 14 to 16 are the
    // dispatch of a workgroup per listed block (CullDispatchOffset bytes in).
    const std::shared_ptr<BufferObject>& ListedBlockBuffer() const { return listedBlockBuffer; }
    const std::shared_ptr<BufferObject>& ListedFlagBuffer() const { return listedFlagBuffer; }
    const std::shared_ptr<BufferObject>& StateBuffer() const { return stateBuffer; }
    static constexpr intptr_t CullDispatchOffset = 14 * sizeof(uint32_t);
    // Splats and merged Gaussians.
    size_t EntryCount() const { return entryCount; }

    // For tests and benchmarks (reads the GPU state back): the threshold the latest Run chose, in
    // pixels, how many entries it counted for it (before the cull), and how many it visited.
    struct Outcome
    {
        float thresholdPixels;
        uint32_t counted;
        uint32_t visited;
    };
    Outcome ReadOutcome() const;

    // Where the cull can keep a splat of reach r: a . (x, 1) >= -scales[k] * r for each plane, and a
    // sphere of radius r that holds a splat and its reach is kept wherever the splat could be.
    static void CullPlanes(const View& view, glm::vec4 planes[6], float scales[6]);

  private:
    std::shared_ptr<Program> startProgram;
    std::shared_ptr<Program> expandProgram;
    std::shared_ptr<Program> nextProgram;
    std::shared_ptr<Program> markProgram;
    std::shared_ptr<Program> listProgram;
    // The slots' first and second halves (SplatHierarchy::Slot): sphere, then links and size.
    std::shared_ptr<BufferObject> sphereBuffer;
    std::shared_ptr<BufferObject> linkBuffer;
    std::shared_ptr<BufferObject> visitedBuffer;
    std::shared_ptr<BufferObject> stateBuffer;
    std::shared_ptr<BufferObject> histogramBuffer;
    std::shared_ptr<BufferObject> candidateBuffer;
    std::shared_ptr<BufferObject> weightBuffer;
    std::shared_ptr<BufferObject> listedFlagBuffer;
    std::shared_ptr<BufferObject> listedBlockBuffer;
    size_t entryCount = 0;
    double gpuBytes = 0.0;
    uint32_t capacity = 0;
    int height = 0;
    std::array<uint32_t, 3> maxGroups = {65535, 65535, 65535};
    float latestThreshold = 0.0f;
};
