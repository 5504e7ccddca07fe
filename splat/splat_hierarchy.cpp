// SplatHierarchy: Morton order (a parallel radix sort), the octree's topology pass by pass from the
// finest cells up, the merge of each pass's nodes in parallel, and the slots.
#include "splat/splat_hierarchy.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include <glm/gtc/quaternion.hpp>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include "app/log.h"
#include "splat/parallel_for.h"
#include "splat/splat_renderer.h"

namespace
{

const int MORTON_BITS = 21;
const size_t MAX_CHILDREN = 8;
// The projection's low-pass dilation in pixels squared: how much a splat far below a pixel covers.
const double DILATION = 0.3;
const size_t GRAIN = 4096;
// The linking's cells hold this many splats on average, unless told otherwise.
const size_t SPLATS_PER_CELL = 64;
// A splat's size sphere reaches this many of its largest standard deviations.
const float SIZE_SIGMAS = 1.0f;

// Bits of v spread to every third bit (21 bits into 63).
uint64_t Spread(uint64_t v)
{
    v &= 0x1FFFFF;
    v = (v | v << 32) & 0x1F00000000FFFFull;
    v = (v | v << 16) & 0x1F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// [0, n) in fixed chunks (at most maxChunks, each at least GRAIN long where n allows), each given to
// body(chunk, begin, end) on some core: what the chunks gather, put together in chunk order, is the
// same on every run and for any number of cores.
class FixedChunks
{
  public:
    FixedChunks(size_t nIn, size_t maxChunks)
        : n(nIn), count(std::max<size_t>(1, std::min(maxChunks, nIn / GRAIN))),
          step((nIn + count - 1) / count)
    {
    }
    size_t Count() const { return count; }
    template <typename Body> void ForEach(const Body& body) const
    {
        ParallelFor(count, 1,
                    [&](size_t a, size_t b)
                    {
                        for (size_t c = a; c < b; ++c)
                        {
                            body(c, c * step, std::min(n, (c + 1) * step));
                        }
                    });
    }

  private:
    size_t n;
    size_t count;
    size_t step;
};

// The octree level from which two Morton codes share their cell: 0 for the same finest cell, 1 to 21
// for a cell of 3 to 63 bits.
int JoinLevel(uint64_t a, uint64_t b)
{
    const uint64_t differ = a ^ b;
    if (differ == 0)
    {
        return 0;
    }
#if defined(_MSC_VER)
    unsigned long highest = 0;
    _BitScanReverse64(&highest, differ);
    return int(highest) / 3 + 1;
#else
    return (63 - __builtin_clzll(differ)) / 3 + 1;
#endif
}

// Stable least-significant-digit radix sort of entries by codes, 8 bits a pass, in fixed chunks so
// that every run gives the same order; passes whose digit is the same for every code are skipped.
void SortByCode(std::vector<uint64_t>& codes, std::vector<uint32_t>& entries,
                SplatHierarchy::Progress& progress)
{
    const size_t n = codes.size();
    const FixedChunks chunking(n, 64);
    const size_t chunks = chunking.Count();
    std::vector<uint64_t> codesOut(n);
    std::vector<uint32_t> entriesOut(n);
    std::vector<std::array<size_t, 256>> counts(chunks);
    for (int shift = 0; shift < 64; shift += 8, ++progress.done, progress.Note())
    {
        chunking.ForEach(
            [&](size_t c, size_t begin, size_t end)
            {
                counts[c].fill(0);
                for (size_t i = begin; i < end; ++i)
                {
                    ++counts[c][(codes[i] >> shift) & 0xFF];
                }
            });
        // Offsets digit by digit, chunk by chunk within a digit.
        size_t offset = 0;
        bool oneDigit = false;
        for (int digit = 0; digit < 256; ++digit)
        {
            size_t total = 0;
            for (size_t c = 0; c < chunks; ++c)
            {
                const size_t count = counts[c][digit];
                counts[c][digit] = offset + total;
                total += count;
            }
            oneDigit = oneDigit || total == n;
            offset += total;
        }
        if (oneDigit)
        {
            continue;
        }
        chunking.ForEach(
            [&](size_t c, size_t begin, size_t end)
            {
                std::array<size_t, 256>& next = counts[c];
                for (size_t i = begin; i < end; ++i)
                {
                    const size_t to = next[(codes[i] >> shift) & 0xFF]++;
                    codesOut[to] = codes[i];
                    entriesOut[to] = entries[i];
                }
            });
        codes.swap(codesOut);
        entries.swap(entriesOut);
    }
}

glm::dmat3 FromPacked(const float c[6])
{
    return glm::dmat3(c[0], c[1], c[2], c[1], c[3], c[4], c[2], c[4], c[5]);
}

void ToPacked(const glm::dmat3& m, float c[6])
{
    const double v[6] = {m[0][0], m[0][1], m[0][2], m[1][1], m[1][2], m[2][2]};
    for (int i = 0; i < 6; ++i)
    {
        c[i] = float(v[i]);
    }
}

// The largest eigenvalue of a symmetric 3 x 3 matrix (trigonometric solution of its characteristic
// cubic).
double LargestEigenvalue(const glm::dmat3& a)
{
    const double offDiagonal = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
    if (offDiagonal <= 0.0)
    {
        return std::max({a[0][0], a[1][1], a[2][2]});
    }
    const double d0 = a[0][0] - q, d1 = a[1][1] - q, d2 = a[2][2] - q;
    const double p = std::sqrt((d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * offDiagonal) / 6.0);
    if (p <= 0.0)
    {
        return q;
    }
    const glm::dmat3 b = (a - q * glm::dmat3(1.0)) * (1.0 / p);
    const double r = std::clamp(glm::determinant(b) / 2.0, -1.0, 1.0);
    return q + 2.0 * p * std::cos(std::acos(r) / 3.0);
}

// Eigenvalues and eigenvectors (columns, a rotation) of a symmetric 3 x 3 matrix by Jacobi sweeps.
void Eigen(glm::dmat3 a, glm::dvec3& values, glm::dmat3& vectors)
{
    vectors = glm::dmat3(1.0);
    for (int sweep = 0; sweep < 32; ++sweep)
    {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double scale = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-30 * scale || off == 0.0)
        {
            break;
        }
        for (int p = 0; p < 2; ++p)
        {
            for (int q = p + 1; q < 3; ++q)
            {
                if (a[p][q] == 0.0)
                {
                    continue;
                }
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                glm::dmat3 rotation(1.0);
                rotation[p][p] = c;
                rotation[q][q] = c;
                rotation[q][p] = s;
                rotation[p][q] = -s;
                a = glm::transpose(rotation) * a * rotation;
                vectors = vectors * rotation;
            }
        }
    }
    values = glm::dvec3(a[0][0], a[1][1], a[2][2]);
    if (glm::determinant(vectors) < 0.0)
    {
        vectors[2] = -vectors[2];
    }
}

// Opacity at which a Gaussian's alpha falls to 1/255 this many standard deviations out.
double ReachSigmas(double alpha)
{
    return alpha * 255.0 > 1.0 ? std::sqrt(2.0 * std::log(alpha * 255.0)) : 0.0;
}

// The smallest shift of the octree's levels whose cells number at most maxCells (64: one cell);
// never 0, so that splats of one finest cell stay in one.
int CellShift(const std::vector<uint64_t>& codes, size_t maxCells)
{
    const size_t n = codes.size();
    const FixedChunks chunking(n, 256);
    const int levels = MORTON_BITS + 1;
    std::vector<std::array<size_t, MORTON_BITS + 1>> counts(chunking.Count());
    chunking.ForEach(
        [&](size_t c, size_t begin, size_t end)
        {
            counts[c].fill(0);
            for (size_t i = begin; i < end && i + 1 < n; ++i)
            {
                ++counts[c][size_t(JoinLevel(codes[i], codes[i + 1]))];
            }
        });
    // Cells of shift 3 l: one more than the joins of shift 3 l or more.
    size_t cells = 1;
    for (int level = levels - 1; level >= 1; --level)
    {
        size_t joins = 0;
        for (const auto& chunk : counts)
        {
            joins += chunk[size_t(level)];
        }
        if (cells + joins > maxCells)
        {
            return level == levels - 1 ? 64 : 3 * (level + 1);
        }
        cells += joins;
    }
    return 3;
}

} // namespace

double SplatHierarchy::MeanProjectedArea(const glm::dmat3& c)
{
    // Orthographic along n a Gaussian's 1-sigma ellipse has area pi sqrt(det(C) n'C^-1 n): the mean of
    // its square over all n is the second invariant of C over three.
    const double minors = c[0][0] * c[1][1] - c[0][1] * c[0][1] + c[0][0] * c[2][2] - c[0][2] * c[0][2] +
                          c[1][1] * c[2][2] - c[1][2] * c[1][2];
    return std::sqrt(std::max(minors, 0.0) / 3.0);
}

void SplatHierarchy::Progress::Note()
{
    const double share = std::min(1.0, double(done.load()) / double(std::max<uint64_t>(1, total.load())));
    double fraction = 1.0;
    switch (phase.load())
    {
    case Phase::Ordering:
        fraction = 0.25 * share;
        break;
    case Phase::Linking:
        fraction = 0.25 + 0.25 * share;
        break;
    case Phase::Merging:
        fraction = 0.5 + 0.5 * share;
        break;
    case Phase::Done:
        break;
    }
    const uint32_t now = uint32_t(std::lround(fraction * 1e6));
    uint32_t before = reached.load();
    while (before < now && !reached.compare_exchange_weak(before, now))
    {
    }
}

const char* SplatHierarchy::Progress::Name(Phase phase)
{
    switch (phase)
    {
    case Phase::Ordering:
        return "ordering";
    case Phase::Linking:
        return "linking";
    case Phase::Merging:
        return "merging";
    case Phase::Done:
        break;
    }
    return "built";
}

namespace
{

void StartPhase(SplatHierarchy::Progress& progress, SplatHierarchy::Phase phase, uint64_t total)
{
    progress.done = 0;
    progress.total = std::max<uint64_t>(1, total);
    progress.phase = phase;
    progress.Note();
}

} // namespace

bool SplatHierarchy::Build(std::vector<Leaf> leavesIn, const GaussianCloud& cloud, int shDegreeIn,
                           float mergePixels, Progress* progressIn)
{
    Progress ownProgress;
    Progress& progress = progressIn ? *progressIn : ownProgress;
    leaves.swap(leavesIn);
    std::vector<Leaf>().swap(leavesIn);
    leafCount = leaves.size();
    shDegree = std::clamp(shDegreeIn, 0, 3);
    coefficients = (shDegree + 1) * (shDegree + 1);
    nodes.clear();
    childEntries.clear();
    heightOrder.clear();
    heightStarts.clear();
    summaries.clear();
    colours.clear();
    nodeCount = 0;
    slotCount = 0;
    height = 0;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    const Clock::time_point start = Clock::now();
    MakeTopology(progress);
    if (rootEntry == UINT32_MAX)
    {
        ReleaseTopology();
        StartPhase(progress, Phase::Done, 1);
        return false;
    }
    nodeCount = nodes.size();
    slotCount = 1 + childEntries.size();
    const double topology = since(start);
    const Clock::time_point merged = Clock::now();
    MergeNodes(cloud, mergePixels, progress);
    Log::Debug("hierarchy of %zu splats: topology %.2f s (the links %.2f s), merge %.2f s\n", leafCount,
               topology, linkingSeconds, since(merged));
    StartPhase(progress, Phase::Done, 1);
    return true;
}

void SplatHierarchy::MakeTopology(Progress& progress)
{
    rootEntry = UINT32_MAX;
    StartPhase(progress, Phase::Ordering, 10);
    // The splats that show (in their order), and the cube around them, a chunk at a time on every core.
    const FixedChunks chunking(leaves.size(), 256);
    const size_t chunks = chunking.Count();
    std::vector<size_t> shownIn(chunks + 1, 0);
    std::vector<glm::vec3> chunkLo(chunks, glm::vec3(std::numeric_limits<float>::max()));
    std::vector<glm::vec3> chunkHi(chunks, glm::vec3(-std::numeric_limits<float>::max()));
    chunking.ForEach(
        [&](size_t c, size_t begin, size_t end)
        {
            for (size_t i = begin; i < end; ++i)
            {
                if (leaves[i].shows)
                {
                    ++shownIn[c + 1];
                    chunkLo[c] = glm::min(chunkLo[c], leaves[i].centre);
                    chunkHi[c] = glm::max(chunkHi[c], leaves[i].centre);
                }
            }
        });
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (size_t c = 0; c < chunks; ++c)
    {
        shownIn[c + 1] += shownIn[c];
        lo = glm::min(lo, chunkLo[c]);
        hi = glm::max(hi, chunkHi[c]);
    }
    if (shownIn[chunks] == 0)
    {
        return;
    }
    std::vector<uint32_t> entries(shownIn[chunks]);
    chunking.ForEach(
        [&](size_t c, size_t begin, size_t end)
        {
            size_t to = shownIn[c];
            for (size_t i = begin; i < end; ++i)
            {
                if (leaves[i].shows)
                {
                    entries[to++] = uint32_t(i);
                }
            }
        });
    progress.done = 1;
    progress.Note();
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-30f});
    const double cells = double(1u << MORTON_BITS);
    std::vector<uint64_t> codes(entries.size());
    ParallelFor(entries.size(), GRAIN,
                [&](size_t a, size_t b)
                {
                    for (size_t i = a; i < b; ++i)
                    {
                        const glm::vec3 unit = (leaves[entries[i]].centre - lo) / extent;
                        uint64_t code = 0;
                        for (int axis = 0; axis < 3; ++axis)
                        {
                            const double cell =
                                std::clamp(std::floor(double(unit[axis]) * cells), 0.0, cells - 1.0);
                            code |= Spread(uint64_t(cell)) << (2 - axis);
                        }
                        codes[i] = code;
                    }
                });
    progress.done = 2;
    progress.Note();
    SortByCode(codes, entries, progress);
    BuildFromJoins(codes, entries, progress);
}

// One sweep over entries in Morton order with a stack of the nodes still open, each gathering the
// subtrees between joins of its shift and closing at the first larger one. Nodes are numbered from
// leafCount on in the order they close.
struct SplatHierarchy::Sweep
{
    struct Open
    {
        int shift;
        size_t firstChild; // on pending
    };
    size_t leafCount = 0;
    std::vector<NodeLinks> nodes;
    std::vector<uint32_t> childEntries;
    std::vector<int> heights;
    std::vector<uint8_t> absorbed;
    std::vector<Open> open;
    std::vector<uint32_t> pending;
    std::vector<uint32_t> children, groups, list;

    int HeightOf(uint32_t entry) const { return entry < leafCount ? 0 : heights[entry - leafCount]; }
    uint32_t CountOf(uint32_t entry) const
    {
        return entry < leafCount ? 0u : nodes[entry - leafCount].childCount;
    }
    // The entry, followed by a join of shift (64: the end) to the next one.
    void Add(uint32_t entry, int shift)
    {
        pending.push_back(entry);
        while (!open.empty() && open.back().shift < shift)
        {
            MakeNode(open.back().firstChild);
            open.pop_back();
        }
        if (shift < 64 && (open.empty() || open.back().shift > shift))
        {
            open.push_back({shift, pending.size() - 1});
        }
    }
    // A node of the entries pending from first on, which it replaces there.
    void MakeNode(size_t first);
};

void SplatHierarchy::Sweep::MakeNode(size_t first)
{
    children.assign(pending.begin() + std::ptrdiff_t(first), pending.end());
    pending.resize(first);
    // Where more than eight splats share the finest cell, they are grouped eight at a time.
    while (children.size() > MAX_CHILDREN)
    {
        groups.clear();
        for (size_t g = 0; g < children.size(); g += MAX_CHILDREN)
        {
            const size_t end = std::min(children.size(), g + MAX_CHILDREN);
            if (end - g == 1)
            {
                groups.push_back(children[g]);
                continue;
            }
            int tallest = 0;
            nodes.push_back({uint32_t(childEntries.size()), uint32_t(end - g)});
            for (size_t c = g; c < end; ++c)
            {
                childEntries.push_back(children[c]);
                tallest = std::max(tallest, HeightOf(children[c]));
            }
            heights.push_back(tallest + 1);
            absorbed.push_back(0);
            groups.push_back(uint32_t(leafCount + nodes.size() - 1));
        }
        children.swap(groups);
    }
    // A child node of few children gives them to this node while it has room for them: fewer,
    // wider nodes, and fewer levels to walk.
    size_t total = children.size();
    list.clear();
    for (uint32_t child : children)
    {
        const uint32_t grandchildren = CountOf(child);
        if (grandchildren > 0 && total - 1 + grandchildren <= MAX_CHILDREN)
        {
            const NodeLinks& links = nodes[child - leafCount];
            list.insert(list.end(), childEntries.begin() + links.firstChild,
                        childEntries.begin() + links.firstChild + links.childCount);
            absorbed[child - leafCount] = 1;
            total += grandchildren - 1;
        }
        else
        {
            list.push_back(child);
        }
    }
    int tallest = 0;
    nodes.push_back({uint32_t(childEntries.size()), uint32_t(list.size())});
    for (uint32_t child : list)
    {
        childEntries.push_back(child);
        tallest = std::max(tallest, HeightOf(child));
    }
    heights.push_back(tallest + 1);
    absorbed.push_back(0);
    pending.push_back(uint32_t(leafCount + nodes.size() - 1));
}

void SplatHierarchy::BuildFromJoins(std::vector<uint64_t>& codes, std::vector<uint32_t>& entries,
                                    Progress& progress)
{
    StartPhase(progress, Phase::Linking, entries.size());
    const auto linkingStart = std::chrono::steady_clock::now();
    // Two neighbours in Morton order share the cells from shift Join on (0: the same finest cell), so
    // the octree is the tree of the joins.
    const size_t n = entries.size();
    auto join = [&](size_t i)
    {
        if (i + 1 >= n)
        {
            return 64;
        }
        return 3 * JoinLevel(codes[i], codes[i + 1]);
    };
    // The sweep closes every node of a shift below cellShift inside the cell of that shift where it
    // began, so the cells are swept apart on every core, each as the one sweep would; the nodes
    // above them are then made from the cells' roots in order, numbered as the one sweep numbers
    // them: a cell's nodes, then those that close at its end.
    const int cellShift =
        linkingCells == 1 ? 64 : CellShift(codes, linkingCells > 0 ? linkingCells : n / SPLATS_PER_CELL + 1);
    std::vector<size_t> cellEnds; // one past each cell's last entry
    {
        const FixedChunks chunking(n, 256);
        std::vector<std::vector<size_t>> found(chunking.Count());
        chunking.ForEach(
            [&](size_t c, size_t begin, size_t end)
            {
                for (size_t i = begin; i < end; ++i)
                {
                    if (join(i) >= cellShift)
                    {
                        found[c].push_back(i + 1);
                    }
                }
            });
        for (const std::vector<size_t>& ends : found)
        {
            cellEnds.insert(cellEnds.end(), ends.begin(), ends.end());
        }
    }
    // Runs of whole cells of about equal length, one sweep each.
    const size_t runs =
        std::min(cellEnds.size(), size_t(8 * std::max(1u, std::thread::hardware_concurrency())));
    std::vector<size_t> runEnds(runs); // in cells
    for (size_t r = 0; r < runs; ++r)
    {
        const size_t wanted = n * (r + 1) / runs;
        runEnds[r] =
            size_t(std::lower_bound(cellEnds.begin(), cellEnds.end(), wanted) - cellEnds.begin()) + 1;
    }
    runEnds.back() = cellEnds.size();
    struct Run
    {
        Sweep sweep;
        // Per cell: where its nodes and children end in the run's sweep, and its root there.
        std::vector<size_t> nodeEnds, childEnds;
        std::vector<uint32_t> roots;
    };
    std::vector<Run> swept(runs);
    ParallelFor(runs, 1,
                [&](size_t a, size_t b)
                {
                    for (size_t r = a; r < b; ++r)
                    {
                        Run& run = swept[r];
                        run.sweep.leafCount = leafCount;
                        for (size_t c = r == 0 ? 0 : runEnds[r - 1]; c < runEnds[r]; ++c)
                        {
                            const size_t last = cellEnds[c] - 1;
                            for (size_t i = c == 0 ? 0 : cellEnds[c - 1]; i < last; ++i)
                            {
                                run.sweep.Add(entries[i], join(i));
                            }
                            run.sweep.Add(entries[last], 64);
                            run.nodeEnds.push_back(run.sweep.nodes.size());
                            run.childEnds.push_back(run.sweep.childEntries.size());
                            run.roots.push_back(run.sweep.pending.back());
                            run.sweep.pending.clear();
                            progress.done += cellEnds[c] - (c == 0 ? 0 : cellEnds[c - 1]);
                            progress.Note();
                        }
                    }
                });
    Sweep top;
    top.leafCount = leafCount;
    size_t cell = 0;
    for (Run& run : swept)
    {
        for (size_t k = 0; k < run.roots.size(); ++k, ++cell)
        {
            // The cell's nodes under their numbers in the whole sweep.
            const size_t nodeStart = k == 0 ? 0 : run.nodeEnds[k - 1];
            const size_t childStart = k == 0 ? 0 : run.childEnds[k - 1];
            const uint32_t nodeOffset = uint32_t(top.nodes.size() - nodeStart);
            const uint32_t childOffset = uint32_t(top.childEntries.size() - childStart);
            auto renumber = [&](uint32_t entry) { return entry < leafCount ? entry : entry + nodeOffset; };
            for (size_t j = nodeStart; j < run.nodeEnds[k]; ++j)
            {
                const NodeLinks& links = run.sweep.nodes[j];
                top.nodes.push_back({links.firstChild + childOffset, links.childCount});
                top.heights.push_back(run.sweep.heights[j]);
                top.absorbed.push_back(run.sweep.absorbed[j]);
            }
            for (size_t j = childStart; j < run.childEnds[k]; ++j)
            {
                top.childEntries.push_back(renumber(run.sweep.childEntries[j]));
            }
            top.Add(renumber(run.roots[k]), join(cellEnds[cell] - 1));
        }
        run = Run();
    }
    nodes.swap(top.nodes);
    childEntries.swap(top.childEntries);
    std::vector<uint8_t> absorbed;
    absorbed.swap(top.absorbed);
    std::vector<uint32_t> pending;
    pending.swap(top.pending);
    linkingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - linkingStart).count();
    std::vector<uint64_t>().swap(codes);
    std::vector<uint32_t>().swap(entries);
    // Absorbed nodes go; the others keep their order (children before parents) under new numbers,
    // and are merged a height at a time.
    std::vector<uint32_t> renumbered(nodes.size(), UINT32_MAX);
    std::vector<NodeLinks> kept;
    std::vector<uint32_t> keptChildren;
    std::vector<int> keptHeights;
    auto remap = [&](uint32_t entry)
    { return entry < leafCount ? entry : uint32_t(leafCount) + renumbered[entry - leafCount]; };
    for (size_t k = 0; k < nodes.size(); ++k)
    {
        if (absorbed[k])
        {
            continue;
        }
        renumbered[k] = uint32_t(kept.size());
        kept.push_back({uint32_t(keptChildren.size()), nodes[k].childCount});
        int tallest = 0;
        for (uint32_t c = 0; c < nodes[k].childCount; ++c)
        {
            const uint32_t child = remap(childEntries[nodes[k].firstChild + c]);
            keptChildren.push_back(child);
            tallest = std::max(tallest, child < leafCount ? 0 : keptHeights[child - leafCount]);
        }
        keptHeights.push_back(tallest + 1);
    }
    nodes.swap(kept);
    childEntries.swap(keptChildren);
    rootEntry = remap(pending.back());
    height = rootEntry < leafCount ? 0 : keptHeights[rootEntry - leafCount];
    // Nodes in order of height, and where each height begins.
    heightOrder.resize(nodes.size());
    heightStarts.assign(size_t(height) + 2, 0);
    for (int h : keptHeights)
    {
        ++heightStarts[size_t(h) + 1];
    }
    for (size_t h = 1; h < heightStarts.size(); ++h)
    {
        heightStarts[h] += heightStarts[h - 1];
    }
    std::vector<size_t> next(heightStarts.begin(), heightStarts.end() - 1);
    for (size_t k = 0; k < nodes.size(); ++k)
    {
        heightOrder[next[size_t(keptHeights[k])]++] = uint32_t(k);
    }
}

void SplatHierarchy::MergeNodes(const GaussianCloud& cloud, float mergePixels, Progress& progress)
{
    StartPhase(progress, Phase::Merging, nodes.size());
    const size_t colourCount = size_t(3 * coefficients);
    summaries.assign(nodes.size(), Summary{});
    colours.assign(nodes.size() * colourCount, 0.0f);
    // What one child contributes.
    struct Child
    {
        glm::dvec3 mean;
        glm::dmat3 covariance;
        double coverage, alphaSum, sizeRadius, cullRadius;
        float colour[48];
    };
    auto readChild = [&](uint32_t entry, Child& child)
    {
        if (entry < leafCount)
        {
            GaussianRecord g;
            cloud.ReadGaussians(entry, 1, &g);
            const double alpha = 1.0 / (1.0 + std::exp(-double(g.opacity)));
            child.mean = glm::dvec3(leaves[entry].centre);
            child.covariance = glm::dmat3(SplatRenderer::Covariance(g));
            child.coverage = alpha * MeanProjectedArea(child.covariance);
            child.alphaSum = alpha;
            child.sizeRadius = SIZE_SIGMAS * leaves[entry].deviation;
            child.cullRadius = leaves[entry].reach;
            for (int j = 0; j < coefficients; ++j)
            {
                for (int c = 0; c < 3; ++c)
                {
                    child.colour[3 * j + c] = j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1];
                }
            }
            return;
        }
        const size_t k = entry - leafCount;
        const Summary& s = summaries[k];
        child.mean = glm::dvec3(s.mean);
        child.covariance = FromPacked(s.covariance);
        child.coverage = s.coverage;
        child.alphaSum = s.alphaSum;
        child.sizeRadius = s.sizeRadius;
        child.cullRadius = s.cullRadius;
        std::copy_n(&colours[k * colourCount], colourCount, child.colour);
    };
    auto merge = [&](size_t k)
    {
        Child children[MAX_CHILDREN];
        const NodeLinks& links = nodes[k];
        glm::dvec3 centroid(0.0);
        for (uint32_t i = 0; i < links.childCount; ++i)
        {
            readChild(childEntries[links.firstChild + i], children[i]);
            centroid += children[i].mean / double(links.childCount);
        }
        // The children weigh as much as they cover of the image where the node is drawn, about
        // mergePixels across: their projected area plus the dilation's, times their opacity.
        double extent = 0.0;
        for (uint32_t i = 0; i < links.childCount; ++i)
        {
            extent = std::max(extent, glm::length(children[i].mean - centroid) + children[i].sizeRadius);
        }
        const double pixelsPerUnit = extent > 0.0 ? double(mergePixels) / (2.0 * extent) : 0.0;
        double weights[MAX_CHILDREN];
        double total = 0.0;
        for (uint32_t i = 0; i < links.childCount; ++i)
        {
            weights[i] = pixelsPerUnit > 0.0 ? pixelsPerUnit * pixelsPerUnit * children[i].coverage +
                                                   DILATION * children[i].alphaSum
                                             : children[i].alphaSum;
            total += weights[i];
        }
        glm::dvec3 mean(0.0);
        for (uint32_t i = 0; i < links.childCount; ++i)
        {
            mean += weights[i] / total * children[i].mean;
        }
        glm::dmat3 covariance(0.0);
        Summary& s = summaries[k];
        double sizeRadius = 0.0, cullRadius = 0.0, coverage = 0.0, alphaSum = 0.0;
        float* colour = &colours[k * colourCount];
        for (uint32_t i = 0; i < links.childCount; ++i)
        {
            const Child& child = children[i];
            const glm::dvec3 d = child.mean - mean;
            covariance += weights[i] / total * (child.covariance + glm::outerProduct(d, d));
            const double distance = glm::length(d);
            sizeRadius = std::max(sizeRadius, distance + child.sizeRadius);
            cullRadius = std::max(cullRadius, distance + child.cullRadius);
            coverage += child.coverage;
            alphaSum += child.alphaSum;
            for (size_t m = 0; m < colourCount; ++m)
            {
                colour[m] += float(weights[i] / total * child.colour[m]);
            }
        }
        const double area = MeanProjectedArea(covariance);
        const double wideAlpha = area > 0.0 ? coverage / area : alphaSum;
        const double reach = ReachSigmas(std::min(1.0, std::max(wideAlpha, alphaSum))) *
                             std::sqrt(std::max(LargestEigenvalue(covariance), 0.0));
        s.mean = glm::vec3(mean);
        ToPacked(covariance, s.covariance);
        s.coverage = float(coverage);
        s.alphaSum = float(alphaSum);
        s.reach = float(reach);
        s.sizeRadius = float(sizeRadius * (1.0 + 1e-6));
        // Rounded up, so that the sphere holds what its float centre and radius must hold.
        s.cullRadius = float(std::max(cullRadius, reach) * (1.0 + 1e-5)) + 1e-30f;
    };
    // A height at a time, from the nodes of splats alone up: children are merged before parents.
    for (size_t h = 1; h + 1 < heightStarts.size(); ++h)
    {
        const size_t first = heightStarts[h];
        ParallelFor(heightStarts[h + 1] - first, 256,
                    [&](size_t a, size_t b)
                    {
                        for (size_t k = first + a; k < first + b; ++k)
                        {
                            merge(heightOrder[k]);
                        }
                        progress.done += b - a;
                        progress.Note();
                    });
    }
}

void SplatHierarchy::ReadSlots(size_t first, size_t n, Slot* out) const
{
    ParallelFor(n, GRAIN,
                [&](size_t a, size_t b)
                {
                    for (size_t i = a; i < b; ++i)
                    {
                        const size_t slot = first + i;
                        const uint32_t entry = slot == 0 ? rootEntry : childEntries[slot - 1];
                        Slot& s = out[i];
                        s.entry = entry;
                        if (entry < leafCount)
                        {
                            const Leaf& leaf = leaves[entry];
                            s.centre[0] = leaf.centre.x;
                            s.centre[1] = leaf.centre.y;
                            s.centre[2] = leaf.centre.z;
                            s.cullRadius = leaf.reach;
                            s.sizeRadius = SIZE_SIGMAS * leaf.deviation;
                            s.firstChild = 0;
                            s.childCount = 0;
                            continue;
                        }
                        const Summary& node = summaries[entry - leafCount];
                        const NodeLinks& links = nodes[entry - leafCount];
                        s.centre[0] = node.mean.x;
                        s.centre[1] = node.mean.y;
                        s.centre[2] = node.mean.z;
                        s.cullRadius = node.cullRadius;
                        s.sizeRadius = node.sizeRadius;
                        s.firstChild = 1 + links.firstChild;
                        s.childCount = links.childCount;
                    }
                });
}

std::vector<SplatHierarchy::Slot> SplatHierarchy::Slots() const
{
    std::vector<Slot> all(slotCount);
    ReadSlots(0, slotCount, all.data());
    return all;
}

void SplatHierarchy::ReleaseTopology()
{
    std::vector<Leaf>().swap(leaves);
    std::vector<NodeLinks>().swap(nodes);
    std::vector<uint32_t>().swap(childEntries);
    std::vector<uint32_t>().swap(heightOrder);
    std::vector<size_t>().swap(heightStarts);
}

void SplatHierarchy::ReleaseNodes()
{
    std::vector<Summary>().swap(summaries);
    std::vector<float>().swap(colours);
}

void SplatHierarchy::ReadNodes(size_t first, size_t n, Node* out) const
{
    const size_t colourCount = size_t(3 * coefficients);
    for (size_t i = 0; i < n; ++i)
    {
        const size_t k = first + i;
        const Summary& s = summaries[k];
        Node& node = out[i];
        node.shape = GaussianRecord{};
        GaussianRecord& g = node.shape;
        g.position[0] = s.mean.x;
        g.position[1] = s.mean.y;
        g.position[2] = s.mean.z;
        const glm::dmat3 covariance = FromPacked(s.covariance);
        glm::dvec3 values;
        glm::dmat3 vectors;
        Eigen(covariance, values, vectors);
        for (int axis = 0; axis < 3; ++axis)
        {
            g.scale[axis] = float(0.5 * std::log(std::max(values[axis], 1e-30)));
        }
        const glm::dquat q = glm::normalize(glm::quat_cast(vectors));
        g.rot[0] = float(q.w);
        g.rot[1] = float(q.x);
        g.rot[2] = float(q.y);
        g.rot[3] = float(q.z);
        const float* colour = &colours[k * colourCount];
        for (int j = 0; j < coefficients; ++j)
        {
            for (int c = 0; c < 3; ++c)
            {
                (j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1]) = colour[3 * j + c];
            }
        }
        const double area = MeanProjectedArea(covariance);
        node.alpha = s.alphaSum;
        node.wideAlpha = area > 0.0 ? float(s.coverage / area) : s.alphaSum;
        node.reach = s.reach;
    }
}
