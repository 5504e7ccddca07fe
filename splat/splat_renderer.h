// SplatRenderer: draws a GaussianCloud as depth-sorted, premultiplied-alpha splats. Init uploads per
// splat its centre and opacity, and one record of colour coefficients and 3D covariance, and builds
// the programs; every frame Sort culls and keys the splats on the GPU in splat order
// ("shader/splat_cull_compute.glsl" and "shader/splat_scan_compute.glsl") and sorts them
// (SubgroupSorter, or rgc::radix_sort::sorter without the subgroup extension); Render projects the
// sorted splats into quads ("shader/splat_project_compute.glsl") and draws them ("shader/
// splat_vert.glsl", "splat_frag.glsl"), fed as QuadFeed says.
// Needs a current GL 4.6 context with GLEW initialised, and the "shader/" folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "splat/splat_drawability.h"
#include "splat/splat_hierarchy.h"

class BufferObject;
class BufferTexture;
class GaussianCloud;
struct GaussianRecord;
class LodCut;
class NeverDrawnCount;
class Program;
class SubgroupSorter;
class VertexArrayObject;

namespace rgc::radix_sort
{
class sorter;
}

class SplatRenderer
{
  public:
    SplatRenderer();
    ~SplatRenderer();

    SplatRenderer(const SplatRenderer&) = delete;
    SplatRenderer& operator=(const SplatRenderer&) = delete;

    // How the draw gets the quads' corners. On a GPU the vertex stage pulls one description per
    // splat and builds the corners itself (the least memory and traffic). A software rasterizer runs
    // the vertex stage on one CPU thread, where every storage-buffer read costs many times a fetched
    // attribute, so there the projection writes all four corners as vertices, a chunk of splats at a
    // time. Both draw the same image.
    enum class QuadFeed
    {
        Auto, // CornerVertices on Mesa's software rasterizers, PulledByVertexStage elsewhere
        PulledByVertexStage,
        CornerVertices,
    };
    // Before Init. cornerChunkSplats: splats projected and drawn at a time as corner vertices (0:
    // the default, 2^20 splats, 192 MB).
    void SetQuadFeed(QuadFeed feed, uint32_t cornerChunkSplats = 0);
    // The feed Init chose.
    QuadFeed GetQuadFeed() const { return quadFeed; }

    // How the per-splat records (all but the centre and opacity) are stored on the GPU. Compact
    // (splat/compact_record.h) takes at most half the bytes of Full at every SH degree and draws an
    // image within 55 dB of it; Full keeps the colour coefficients and the 3D covariance in 32-bit
    // floats.
    enum class RecordPrecision
    {
        Compact,
        Full,
    };
    // Before Init.
    void SetRecordPrecision(RecordPrecision precision) { recordPrecision = precision; }
    RecordPrecision GetRecordPrecision() const { return recordPrecision; }
    // Bytes of one splat's record on the GPU for SH bands 0 to shDegree.
    static size_t RecordBytes(RecordPrecision precision, int shDegree);

    // Level of detail (splat/splat_hierarchy.h, splat/lod_cut.h): a budget above 0 before Init builds
    // a hierarchy over the splats, and every Sort then draws a cut of it: merged Gaussians instead of
    // their splats where those are smaller on screen than thresholdPixels, and as few more as keep the
    // count within splatBudget (the threshold rises until it does), fading over an octave of size
    // between a node and its children. With the budget above the visible count and a threshold of 0
    // the cut is every visible splat, drawn as without the hierarchy. After Init it sets the cut of
    // the following Sorts; a budget of 0 (or a scene without a hierarchy) draws every splat.
    void SetLevelOfDetail(uint32_t splatBudget, float thresholdPixels);
    // Before Init: scenes of fewer splats than this that fit the budget get no hierarchy (they draw
    // faster without the cut's passes).
    void SetLevelOfDetailMinimum(uint32_t splats) { lodMinimumSplats = splats; }
    static constexpr uint32_t DEFAULT_LOD_MINIMUM_SPLATS = 65536;
    // Whether Init built a hierarchy, and whether Sort draws a cut of it.
    bool HasLevelOfDetail() const { return lodCut != nullptr; }
    bool DrawsLevelOfDetail() const { return lodCut && lodBudget > 0; }
    // Merged Gaussians of the hierarchy (0 without one), and the seconds Init took to build it on the
    // CPU.
    size_t GetNodeCount() const { return nodeCount; }
    double GetLodBuildSeconds() const { return lodBuildSeconds; }
    // For tests and benchmarks (reads the GPU back): the threshold the latest Sort's cut chose and
    // the entries it counted and visited; zeros without a cut.
    struct CutOutcome
    {
        float thresholdPixels = 0.0f;
        uint32_t counted = 0;
        uint32_t visited = 0;
    };
    CutOutcome ReadCutOutcome() const;
    // How many cuts the Sorts have chosen so far (one a sort that draws the level of detail).
    uint64_t CutCount() const { return cutCount; }
    // For Sort in a headset: the focal length in pixels that the nodes' sizes are measured with when
    // the sorted view is wider than an eye's (0: the sorted view's own).
    void SetLodFocalPixels(float focalPixels);
    static constexpr uint32_t DEFAULT_SPLAT_BUDGET = 3000000;
    static constexpr float DEFAULT_LOD_THRESHOLD = 1.5f;

    // srgbFramebuffer: the target encodes linear colour to sRGB on write. fullSH: draw bands 2 and 3
    // where the scene has them; bands above the scene's SH degree are never uploaded.
    // forceRgcSort: use rgc::radix_sort::sorter even where the subgroup path is available.
    bool Init(std::shared_ptr<GaussianCloud> gaussianCloud, bool srgbFramebuffer, bool fullSH,
              bool forceRgcSort);

    // What the GPU keeps of a block of Gaussians.
    struct UploadArrays
    {
        std::vector<glm::vec4> positions;
        std::vector<float> reaches;
        std::vector<glm::vec4> records;       // full precision
        std::vector<uint32_t> compactRecords; // compact
        void Clear();
        const void* RecordData() const;
    };
    // Appends n Gaussians' GPU data for a renderer of shDegree and precision to out, without GL (so on
    // any thread); merged: the hierarchy's nodes they are (their opacity, reach and wide-scale opacity),
    // else splats; leaves (when given): what the hierarchy needs of each splat. neverDrawn (when given)
    // counts the splats that can never be drawn.
    static void Convert(const GaussianRecord* gaussians, size_t n, int shDegree, RecordPrecision precision,
                        const SplatHierarchy::Node* merged, UploadArrays& out, SplatHierarchy::Leaf* leaves,
                        NeverDrawnCount* neverDrawn);
    // A block of splats converted for the upload while the scene loads: their GPU data, the splats
    // never drawn among them, and what a level of detail needs of each (when one is built).
    struct UploadBlock
    {
        UploadArrays arrays;
        NeverDrawnCount neverDrawn;
        std::vector<SplatHierarchy::Leaf> leaves;
        size_t Count() const { return arrays.positions.size(); }
    };
    // The SH degree Init uploads and the projection evaluates for a scene of fileShDegree.
    static int UploadShDegree(int fileShDegree, bool fullSH);
    // Replaces block's contents with the conversion of n records (withLeaves: and their leaves).
    static void ConvertForUpload(const GaussianRecord* records, size_t n, int shDegree,
                                 RecordPrecision precision, bool withLeaves, UploadBlock& block);

    // Init for a scene whose splats arrive later (while it loads): the programs and the buffers for
    // count splats of fileShDegree (antialiased: see GaussianCloud::IsAntialiased), nothing uploaded
    // and nothing drawn. Then Upload the blocks and SetDrawnCount as they arrive; the caller logs
    // their blocks' neverDrawn counts.
    bool InitForUpload(size_t count, int fileShDegree, bool antialiased, bool srgbFramebuffer, bool fullSH,
                       bool forceRgcSort);
    // Writes a block converted for this renderer (GetShDegree, GetRecordPrecision) at splats first on.
    void Upload(size_t first, const UploadBlock& block);
    // Sort and Render take splats 0 to count - 1: all of them from count on, else count rounded down
    // to a multiple of 256 (the cull's blocks). Init draws all of them.
    void SetDrawnCount(size_t count);
    size_t GetDrawnCount() const { return drawnCount; }

    // Level of detail for a scene that loads while the window runs. The scene sizes that get a
    // hierarchy for a budget and a minimum (see SetLevelOfDetailMinimum): from this count on.
    static size_t HierarchyFrom(uint32_t splatBudget, uint32_t minimumSplats);
    // After InitForUpload: whether the scene gets a hierarchy. Once every block is uploaded, the
    // leaves the blocks brought go to SplatHierarchy::Build (on any thread, with the scene's
    // records and LodMergePixels), and UseHierarchy takes the tree it built; a scene without one is
    // drawn whole.
    bool BuildsLevelOfDetail() const { return buildLevelOfDetail; }
    std::vector<SplatHierarchy::Leaf> TakeLeaves();
    float LodMergePixels() const;
    // Uploads the tree's slots and merged Gaussians, releasing each from the tree once it is up, and
    // makes the cut's programs; false (a Warning, nothing changed) when the GPU has no room.
    // buildSeconds: how long the tree took, for the log.
    bool UseHierarchy(SplatHierarchy& tree, double buildSeconds);
    // The same spread over frames: StartHierarchy takes the tree, and each AdvanceHierarchy does the
    // next steps (a program, a buffer, a slice of slots or merged Gaussians) for about sliceSeconds
    // (at least one step), until it says Used or Failed (after a Warning or Error). Sort draws the
    // splats without the cut until the last step is done.
    enum class HierarchySetup
    {
        Working,
        Used,
        Failed
    };
    void StartHierarchy(SplatHierarchy tree, double buildSeconds);
    HierarchySetup AdvanceHierarchy(double sliceSeconds);
    // The share of the started setup's steps done, 0 to 1.
    double HierarchySetupFraction() const;
    size_t GetSplatCount() const { return splatCount; }
    // About how many bytes the per-splat buffers take on the GPU (the sorter's and the level of
    // detail's included).
    double GetGpuBytes() const { return gpuBytes; }

    // Culls and sorts for this view; the order is kept for every following Render. A view equal to
    // the one of the latest Sort keeps that order without work on the GPU.
    void Sort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
              const glm::vec2& nearFar);
    // Draws the splats of the latest Sort. Leaves blend, depth and viewport state as it found them.
    void Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                const glm::vec2& nearFar);

    // Splats kept by the latest Sort.
    uint32_t GetVisibleCount() const { return visibleCount; }
    // The highest SH band Init uploaded.
    int GetShDegree() const { return shDegree; }
    // After Init: from the next Render on, evaluates SH bands 0 to degree only (clamped to 0 and the uploaded
    // degree), to compare view-dependent colour; returns the degree drawn now. At the uploaded degree
    // the image is the one Init's program draws. Needs the GL context: a lower degree's projection
    // program is built when first asked for (an Error and no change if that fails).
    int SetDrawnShDegree(int degree);
    int GetDrawnShDegree() const { return drawnShDegree; }
    // Whether Init chose the subgroup sorting shaders.
    bool UsesSubgroupSort() const { return useSubgroupSort; }

    // The 3D covariance of a Gaussian from its log scales and (w, x, y, z) quaternion of any length
    // (zero length: no rotation).
    static glm::mat3 Covariance(const GaussianRecord& gaussian);
    // vec4s of the per-splat full-precision GPU record for SH bands 0 to shDegree.
    static size_t RecordSize(int shDegree);

    // A Gaussian whose standard deviation exceeds this many scene units is left out (marked invisible).
    static constexpr float MAX_STANDARD_DEVIATION = 1.0e4f;

  protected:
    bool SubgroupPathAvailable() const;
    // Names the sorting back end Init chose.
    void LogSortPath() const;
    // Init's steps up to the buffers: settings, programs and the sorter for count splats.
    bool Prepare(size_t count, int fileShDegree, bool antialiased, bool srgbFramebuffer, bool fullSH,
                 bool forceRgcSort);
    // Makes the per-splat and per-frame buffers for n splats and uploads gaussians' splats when given
    // (null: they come through Upload); false after a logged error.
    bool MakeBuffers(size_t n, const GaussianCloud* gaussians);
    // Converts and uploads the splats a block at a time: the whole scene is never copied on the CPU.
    // Logs a Warning for the splats that can never be drawn (splat/splat_drawability.h).
    void UploadSplats(const GaussianCloud& gaussians);
    // Builds the hierarchy over the uploaded splats and uploads its merged Gaussians and slots; false
    // (the scene then draws without one) when no splat shows or the GPU has no room.
    bool BuildLevelOfDetail(const GaussianCloud& gaussians);
    // Converts and uploads the merged Gaussians of one batch (NodeUploadBatch of them) from first on.
    void UploadNodes(const SplatHierarchy& tree, size_t first);
    static size_t NodeUploadBatch();
    // The steps of a hierarchy's setup (UseHierarchy), kept while it goes on.
    struct LodSetup;
    std::shared_ptr<LodSetup> lodSetup;
    // The end of Presort: the kept counts (in blockOffsetBuffer or cutBlockOffsetBuffer, bound) to
    // offsets and the total, then the keys and indices of the kept entries, and the total read back.
    void ScanAndScatter(Program& scatterProgram, uint32_t blocks, const glm::mat4& modelViewProj,
                        const glm::vec2& nearFar);
    // Presort's level-of-detail form: the cut's candidates culled and keyed as the splats are.
    void CutPresort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar);
    // Culls and keys the splats for this view (splats there must be): the first visibleCount entries
    // of the key and value buffers are then the visible splats, later splats first.
    // The footprints are measured against the view of cullViewportSize pixels.
    void Presort(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar);
    // Writes the quads of count sorted splats from slot first on for this view into the quad buffer:
    // at their slots (pulled), or from the buffer's start (corner vertices).
    void Project(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                 const glm::vec2& nearFar, uint32_t first, uint32_t count);
    void DrawPulledQuads(const glm::vec4& viewport);
    // Projects (unless the one chunk holds this view already) and draws a chunk at a time.
    void DrawCornerVertices(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                            const glm::vec2& nearFar);
    // Makes quadVertexArray with the index pattern, and for corner vertices the attributes.
    void MakeQuadVertexArray();
    // projectPrograms[degree] (cut: cutProjectPrograms[degree], over the level-of-detail cut's
    // entries), the projection evaluating SH bands up to degree, from projectDefines; false after an
    // Error.
    bool MakeProjectProgram(int degree, bool cut);

    std::shared_ptr<rgc::radix_sort::sorter> sorter;
    std::shared_ptr<SubgroupSorter> subgroupSorter;
    std::shared_ptr<Program> splatProgram;
    std::shared_ptr<Program> cullProgram;
    std::shared_ptr<Program> cullScanProgram;
    std::shared_ptr<Program> cullScatterProgram;
    // The projection for the drawn SH degree, one of projectPrograms (each made when first drawn).
    std::shared_ptr<Program> projectProgram;
    std::shared_ptr<Program> projectPrograms[4];
    std::string projectDefines;
    int drawnShDegree = 0;
    // The same passes over the cut's entries (the projection for each drawn SH degree, made when
    // first drawn).
    std::shared_ptr<Program> cutCullProgram;
    std::shared_ptr<Program> cutScatterProgram;
    std::shared_ptr<Program> cutProjectPrograms[4];
    std::shared_ptr<LodCut> lodCut;
    // What the hierarchy needs of each splat, gathered by the upload (then released).
    std::vector<SplatHierarchy::Leaf> lodLeaves;
    uint32_t lodBudget = 0;
    uint32_t lodMinimumSplats = DEFAULT_LOD_MINIMUM_SPLATS;
    bool buildLevelOfDetail = false;
    float lodThreshold = DEFAULT_LOD_THRESHOLD;
    float lodFocalPixels = 0.0f;
    // The budget and threshold of the latest cut, which the next one of the same follows (LodCut::Run).
    struct
    {
        uint32_t budget = 0;
        float threshold = 0.0f;
        bool valid = false;
    } latestCut;
    size_t nodeCount = 0;
    uint64_t cutCount = 0;
    double lodBuildSeconds = 0.0;
    // The merged Gaussians' positions, reaches and records, as the splats' are kept.
    std::shared_ptr<BufferObject> nodePositionBuffer;
    std::shared_ptr<BufferObject> nodeReachBuffer;
    std::shared_ptr<BufferObject> nodeRecordBuffer;
    std::shared_ptr<BufferTexture> nodePositionTexture;
    std::shared_ptr<BufferTexture> nodeRecordTexture;
    // The cull's marks and block offsets over splats and merged Gaussians.
    std::shared_ptr<BufferObject> cutMarkBuffer;
    std::shared_ptr<BufferObject> cutBlockOffsetBuffer;
    // The quads' index pattern, with no attributes (pulled) or the corner vertices' three.
    std::shared_ptr<VertexArrayObject> quadVertexArray;
    QuadFeed quadFeed = QuadFeed::Auto;
    RecordPrecision recordPrecision = RecordPrecision::Compact;
    uint32_t cornerChunkSplats = 0;
    // Per draw of a corner chunk: index counts, index offsets and base vertices of its sub-draws.
    std::vector<int32_t> cornerDrawCounts;
    std::vector<const void*> cornerDrawIndices;
    std::vector<int32_t> cornerDrawBases;
    std::vector<uint32_t> visibleCountData;
    std::shared_ptr<BufferObject> keyBuffer;
    std::shared_ptr<BufferObject> valueBuffer;
    std::shared_ptr<BufferObject> positionBuffer;
    std::shared_ptr<BufferObject> reachBuffer;
    // The records, in pages of recordPageSplats splats (one page when they come from storage).
    std::vector<std::shared_ptr<BufferObject>> recordBuffers;
    size_t recordPageSplats = 1;
    size_t recordPages = 1;
    // Positions and records for the projection as texels, where the positions fit one buffer texture
    // and the records a few: texture unit 0 and units 1 on, a texture per page.
    std::shared_ptr<BufferTexture> positionTexture;
    std::vector<std::shared_ptr<BufferTexture>> recordTextures;
    // The most texels a buffer texture may hold (0 until Init asks the GL).
    uint64_t maxRecordTexels = 0;
    bool useRecordTexels = false;
    std::shared_ptr<BufferObject> quadBuffer;
    std::shared_ptr<BufferObject> visibleCountBuffer;
    std::shared_ptr<BufferObject> cullMarkBuffer;
    std::shared_ptr<BufferObject> blockOffsetBuffer;
    // Largest workgroup counts of a dispatch along x, y and z (GL_MAX_COMPUTE_WORK_GROUP_COUNT).
    std::array<uint32_t, 3> maxGroups = {65535, 65535, 65535};
    // The view of the latest Sort and of the latest projection: equal views reuse their results.
    struct CachedView
    {
        glm::mat4 cameraMat{0.0f};
        glm::mat4 projMat{0.0f};
        glm::vec4 viewport{0.0f};
        glm::vec2 nearFar{0.0f};
        bool valid = false;
        bool Matches(const glm::mat4& c, const glm::mat4& p, const glm::vec4& v, const glm::vec2& nf) const
        {
            return valid && c == cameraMat && p == projMat && v == viewport && nf == nearFar;
        }
    };
    CachedView sortedView;
    CachedView projectedView;
    // Size in pixels of the view of the latest Sort.
    glm::vec2 cullViewportSize{1.0f, 1.0f};
    uint32_t splatCount;
    // Splats Sort takes: all of them, or those uploaded so far while the scene loads.
    uint32_t drawnCount = 0;
    double gpuBytes = 0.0;
    // Entries the sort and the quads have room for: the splats, and with a level of detail an eighth more.
    uint32_t sortCapacity = 0;
    uint32_t visibleCount;
    bool srgbFramebuffer;
    bool fullSH;
    int shDegree;
    bool forceRgcSort;
    bool useSubgroupSort;
};
