// The level-of-detail tree: every splat that shows under exactly one parent, children on consecutive
// slots, spheres that hold what lies below them, fan-out within 2 to 8 also where many splats share
// a point, merged Gaussians that keep their children's moments, coverage and colour, and the same
// tree on every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "splat/gaussian_cloud.h"
#include "splat/splat_hierarchy.h"
#include "tools/scenegen/random_scene.h"

namespace
{

GaussianRecord Splat(const glm::vec3& position, float sigma, float opacityLogit, const glm::vec3& colour)
{
    GaussianRecord g{};
    std::memcpy(g.position, &position, sizeof(g.position));
    for (int i = 0; i < 3; ++i)
    {
        g.scale[i] = std::log(sigma);
        g.f_dc[i] = colour[i];
    }
    g.rot[0] = 1.0f;
    g.opacity = opacityLogit;
    return g;
}

// count splats of every size and opacity scattered through a cube.
std::vector<GaussianRecord> RandomSplats(int count, uint64_t seed)
{
    scenegen::Random random(seed);
    std::vector<GaussianRecord> records;
    for (int i = 0; i < count; ++i)
    {
        records.push_back(Splat(glm::vec3(random.Range(-3, 3), random.Range(-3, 3), random.Range(-3, 3)),
                                random.Range(0.001f, 0.05f), random.Range(-3.0f, 4.0f),
                                glm::vec3(random.Unit())));
    }
    return records;
}

// As the splat renderer describes its splats to the tree.
std::vector<SplatHierarchy::Leaf> LeavesOf(const std::vector<GaussianRecord>& records)
{
    std::vector<SplatHierarchy::Leaf> leaves;
    for (const GaussianRecord& g : records)
    {
        const float alpha = 1.0f / (1.0f + std::exp(-g.opacity));
        const float sigma = std::exp(std::max(g.scale[0], std::max(g.scale[1], g.scale[2])));
        const float sigmas = alpha * 255.0f > 1.0f ? std::sqrt(2.0f * std::log(alpha * 255.0f)) : 0.0f;
        leaves.push_back({glm::vec3(g.position[0], g.position[1], g.position[2]), sigmas * sigma, sigma,
                          alpha >= 1.0f / 255.0f});
    }
    return leaves;
}

struct Built
{
    std::shared_ptr<GaussianCloud> cloud = std::make_shared<GaussianCloud>();
    std::vector<SplatHierarchy::Leaf> leaves;
    SplatHierarchy tree;
    bool ok = false;
};

// linkingCells: see SplatHierarchy::SetLinkingCells.
std::unique_ptr<Built> Build(std::vector<GaussianRecord> records, int shDegree = 0, size_t linkingCells = 0)
{
    auto built = std::make_unique<Built>();
    built->leaves = LeavesOf(records);
    built->cloud->SetGaussians(std::move(records), shDegree);
    built->tree.SetLinkingCells(linkingCells);
    built->ok = built->tree.Build(built->leaves, *built->cloud, shDegree, 1.0f);
    return built;
}

glm::vec3 Centre(const SplatHierarchy::Slot& s)
{
    return glm::vec3(s.centre[0], s.centre[1], s.centre[2]);
}

// Walks the tree from the root: each splat that shows reached once, every other entry never.
void CheckStructure(const Built& b)
{
    const std::vector<SplatHierarchy::Slot>& slots = b.tree.Slots();
    const size_t n = b.tree.LeafCount();
    const size_t showing = size_t(std::count_if(b.leaves.begin(), b.leaves.end(),
                                                [](const SplatHierarchy::Leaf& l) { return l.shows; }));
    ASSERT_EQ(slots.size(), showing + b.tree.NodeCount()) << "one slot per splat that shows and per node";
    std::vector<int> reached(n + b.tree.NodeCount(), 0);
    std::vector<int> parentOfSlot(slots.size(), -1);
    std::vector<std::pair<size_t, int>> stack = {{0, 0}};
    int deepest = 0;
    while (!stack.empty())
    {
        const auto [slot, depth] = stack.back();
        stack.pop_back();
        const SplatHierarchy::Slot& s = slots[slot];
        ASSERT_LT(s.entry, reached.size());
        ++reached[s.entry];
        if (s.entry < n)
        {
            EXPECT_EQ(s.childCount, 0u);
            EXPECT_TRUE(b.leaves[s.entry].shows);
            EXPECT_EQ(Centre(s), b.leaves[s.entry].centre);
            deepest = std::max(deepest, depth);
            continue;
        }
        EXPECT_GE(s.childCount, 2u);
        EXPECT_LE(s.childCount, 8u);
        ASSERT_GE(s.firstChild, 1u);
        ASSERT_LE(s.firstChild + s.childCount, slots.size());
        for (uint32_t c = s.firstChild; c < s.firstChild + s.childCount; ++c)
        {
            EXPECT_EQ(parentOfSlot[c], -1) << "slot " << c << " has two parents";
            parentOfSlot[c] = int(slot);
            const SplatHierarchy::Slot& child = slots[c];
            const float distance = glm::length(Centre(child) - Centre(s));
            EXPECT_LE(distance + child.sizeRadius, s.sizeRadius * 1.00001f + 1e-6f);
            EXPECT_LE(distance + child.cullRadius, s.cullRadius * 1.00001f + 1e-6f);
            stack.push_back({c, depth + 1});
        }
    }
    for (size_t e = 0; e < reached.size(); ++e)
    {
        EXPECT_EQ(reached[e], e < n && !b.leaves[e].shows ? 0 : 1) << "entry " << e;
    }
    EXPECT_EQ(b.tree.Height(), deepest);
}

TEST(SplatHierarchy, EverySplatThatShowsHasOnePlace)
{
    scenegen::Random random(3);
    std::vector<GaussianRecord> records;
    for (int i = 0; i < 6000; ++i)
    {
        // Clusters of very different density, a far outlier, faint splats that never show.
        const float spread = i % 3 == 0 ? 0.01f : 5.0f;
        records.push_back(Splat(
            glm::vec3(random.Range(-spread, spread), random.Range(-spread, spread), random.Range(-1, 1)),
            random.Range(0.001f, 0.05f), random.Range(-3.0f, 4.0f), glm::vec3(random.Unit())));
    }
    records.push_back(Splat(glm::vec3(1000, -3000, 20), 0.1f, 2.0f, glm::vec3(1)));
    records.push_back(Splat(glm::vec3(0.5f), 0.1f, -9.0f, glm::vec3(1)));
    auto b = Build(records);
    ASSERT_TRUE(b->ok);
    EXPECT_GT(b->tree.NodeCount(), 6000u / 8);
    EXPECT_LT(b->tree.NodeCount(), 6000u / 3) << "nodes of few children give them to their parents";
    CheckStructure(*b);
}

TEST(SplatHierarchy, SplatsAtOnePointAreGroupedEightAtATime)
{
    std::vector<GaussianRecord> records;
    for (int i = 0; i < 70; ++i)
    {
        records.push_back(Splat(glm::vec3(1, 2, 3), 0.01f, 1.0f, glm::vec3(0.5f)));
    }
    records.push_back(Splat(glm::vec3(1, 2, 4), 0.01f, 1.0f, glm::vec3(0.5f)));
    auto b = Build(records);
    ASSERT_TRUE(b->ok);
    CheckStructure(*b);
    // 70 in one cell take ceil(70 / 8) = 9 nodes (the ninth of 6 splats), and eight of those a node;
    // the node of the six gives them to the root, which joins them, the node of eight and the other
    // splat: 10 nodes over three levels.
    EXPECT_EQ(b->tree.NodeCount(), 10u);
    EXPECT_EQ(b->tree.Height(), 3);
    EXPECT_EQ(b->tree.Slots()[0].childCount, 8u);
}

TEST(SplatHierarchy, SmallAndEmptyScenes)
{
    auto none = Build({Splat(glm::vec3(0), 0.1f, -9.0f, glm::vec3(1))});
    EXPECT_FALSE(none->ok) << "no splat shows";
    auto one = Build(
        {Splat(glm::vec3(0), 0.1f, -9.0f, glm::vec3(1)), Splat(glm::vec3(2), 0.1f, 1.0f, glm::vec3(1))});
    ASSERT_TRUE(one->ok);
    ASSERT_EQ(one->tree.Slots().size(), 1u);
    EXPECT_EQ(one->tree.Slots()[0].entry, 1u) << "the root is the one splat";
    EXPECT_EQ(one->tree.Height(), 0);
    EXPECT_EQ(one->tree.NodeCount(), 0u);
}

TEST(SplatHierarchy, AMergedGaussianKeepsItsChildrensMomentsCoverageAndColour)
{
    // Two equal round splats one unit either side of x = 0, of equal weight, and one colour
    // coefficient of band 1 to average.
    const float sigma = 0.1f, logit = 0.0f; // opacity 0.5
    std::vector<GaussianRecord> records = {
        Splat(glm::vec3(-1, 0, 0), sigma, logit, glm::vec3(0.2f, 0.4f, 0.6f)),
        Splat(glm::vec3(1, 0, 0), sigma, logit, glm::vec3(0.6f, 0.0f, 1.0f))};
    records[0].f_rest[0] = 1.0f;
    records[1].f_rest[0] = 3.0f;
    auto b = Build(records, 1);
    ASSERT_TRUE(b->ok);
    ASSERT_EQ(b->tree.NodeCount(), 1u);
    SplatHierarchy::Node node;
    b->tree.ReadNodes(0, 1, &node);
    const GaussianRecord& g = node.shape;
    EXPECT_NEAR(g.position[0], 0.0f, 1e-6f);
    EXPECT_NEAR(g.position[1], 0.0f, 1e-6f);
    // Covariance: the children's own plus their spread, x variance 0.01 + 1.
    std::vector<float> deviations(g.scale, g.scale + 3);
    for (float& d : deviations)
    {
        d = std::exp(d);
    }
    std::sort(deviations.begin(), deviations.end());
    EXPECT_NEAR(deviations[0], sigma, 1e-5f);
    EXPECT_NEAR(deviations[1], sigma, 1e-5f);
    EXPECT_NEAR(deviations[2], std::sqrt(1.0f + sigma * sigma), 1e-5f);
    // The rotation turns the long axis onto x.
    const glm::quat q(g.rot[0], g.rot[1], g.rot[2], g.rot[3]);
    const int longest = int(std::max_element(g.scale, g.scale + 3) - g.scale);
    glm::vec3 axis(0.0f);
    axis[longest] = 1.0f;
    EXPECT_NEAR(std::fabs((q * axis).x), 1.0f, 1e-5f);
    EXPECT_NEAR(g.f_dc[0], 0.4f, 1e-6f);
    EXPECT_NEAR(g.f_dc[1], 0.2f, 1e-6f);
    EXPECT_NEAR(g.f_dc[2], 0.8f, 1e-6f);
    EXPECT_NEAR(g.f_rest[0], 2.0f, 1e-6f);
    // Opacities add up below a pixel; above it the children's summed coverage spreads over the
    // merged Gaussian's larger area.
    EXPECT_NEAR(node.alpha, 1.0f, 1e-6f);
    const double childArea = sigma * sigma;
    const double mergedArea =
        std::sqrt((sigma * sigma * (1.0 + sigma * sigma) * 2.0 + sigma * sigma * sigma * sigma) / 3.0);
    EXPECT_NEAR(node.wideAlpha, 2.0 * 0.5 * childArea / mergedArea, 1e-5);
    EXPECT_NEAR(SplatHierarchy::MeanProjectedArea(glm::dmat3(4.0)), 4.0, 1e-12);
    // The node's reach is that of opacity 1 along its long axis.
    EXPECT_NEAR(node.reach, std::sqrt(2.0 * std::log(255.0)) * std::sqrt(1.0 + sigma * sigma), 1e-4);
    const SplatHierarchy::Slot root = b->tree.Slots()[0];
    EXPECT_NEAR(root.sizeRadius, 1.0f + sigma, 1e-5f);
}

TEST(SplatHierarchy, BuildsTheSameTreeEveryTime)
{
    const std::vector<GaussianRecord> records = RandomSplats(40000, 8);
    auto a = Build(records), b = Build(records);
    ASSERT_TRUE(a->ok && b->ok);
    ASSERT_EQ(a->tree.Slots().size(), b->tree.Slots().size());
    EXPECT_EQ(std::memcmp(a->tree.Slots().data(), b->tree.Slots().data(),
                          a->tree.Slots().size() * sizeof(SplatHierarchy::Slot)),
              0);
    CheckStructure(*a);
}

// The linking sweeps cells of one level apart on every core and then joins their roots: whatever the
// cells, on inputs whose joins are lopsided, the tree is the one sweep's, slot for slot and merged
// Gaussian for merged Gaussian.
TEST(SplatHierarchy, CellsSweptApartLinkAsOneSweep)
{
    scenegen::Random random(17);
    auto at = [](const glm::vec3& p) { return Splat(p, 0.01f, 1.0f, glm::vec3(0.5f)); };
    struct Case
    {
        const char* name;
        std::vector<GaussianRecord> records;
    };
    std::vector<Case> cases = {{"a cube of every size and opacity", RandomSplats(20000, 5)}};
    Case dense{"dense and sparse clusters and a far outlier", {}};
    for (int i = 0; i < 12000; ++i)
    {
        const float spread = i % 3 == 0 ? 0.01f : 5.0f;
        dense.records.push_back(
            at(glm::vec3(random.Range(-spread, spread), random.Range(-spread, spread), random.Range(-1, 1))));
    }
    dense.records.push_back(at(glm::vec3(1000, -3000, 20)));
    cases.push_back(dense);
    Case point{"most splats at one point, grouped eight at a time", {}};
    for (int i = 0; i < 9000; ++i)
    {
        point.records.push_back(at(i % 10 == 0 ? glm::vec3(random.Range(-1, 1), 0, 0) : glm::vec3(0.25f)));
    }
    cases.push_back(point);
    Case line{"a line, with nine splats at each of its points", {}};
    for (int i = 0; i < 12000; ++i)
    {
        line.records.push_back(at(glm::vec3(float(i / 9) * 0.01f, 2, 3)));
    }
    cases.push_back(line);
    Case two{"two far clusters", {}};
    for (int i = 0; i < 8000; ++i)
    {
        two.records.push_back(at(glm::vec3(i % 2 ? 100.0f : -100.0f) + glm::vec3(random.Range(-1, 1))));
    }
    cases.push_back(two);
    for (const Case& c : cases)
    {
        auto serial = Build(c.records, 0, 1);
        ASSERT_TRUE(serial->ok) << c.name;
        const std::vector<SplatHierarchy::Slot> slots = serial->tree.Slots();
        std::vector<SplatHierarchy::Node> nodes(serial->tree.NodeCount());
        serial->tree.ReadNodes(0, nodes.size(), nodes.data());
        for (size_t cells : {size_t(0), size_t(2), size_t(5), size_t(64), size_t(3000), size_t(1) << 20})
        {
            auto swept = Build(c.records, 0, cells);
            ASSERT_TRUE(swept->ok) << c.name << ", " << cells << " cells";
            ASSERT_EQ(swept->tree.Slots().size(), slots.size()) << c.name << ", " << cells << " cells";
            ASSERT_EQ(swept->tree.NodeCount(), nodes.size()) << c.name << ", " << cells << " cells";
            EXPECT_EQ(swept->tree.Height(), serial->tree.Height()) << c.name << ", " << cells << " cells";
            EXPECT_EQ(std::memcmp(swept->tree.Slots().data(), slots.data(), slots.size() * sizeof(slots[0])),
                      0)
                << c.name << ", " << cells << " cells";
            std::vector<SplatHierarchy::Node> read(nodes.size());
            swept->tree.ReadNodes(0, read.size(), read.data());
            EXPECT_EQ(std::memcmp(read.data(), nodes.data(), nodes.size() * sizeof(nodes[0])), 0)
                << c.name << ", " << cells << " cells";
        }
    }
}

// The upload reads slots and merged Gaussians a slice at a time, the slots before the topology they
// need is released and the merged Gaussians after: any slicing reads what the whole tree holds.
// The build's progress, watched from another thread, only rises and ends at the whole.
TEST(SplatHierarchy, SlicesReadAsTheWholeAndTheProgressOnlyRises)
{
    std::vector<GaussianRecord> records = RandomSplats(100000, 9);
    Built b;
    b.leaves = LeavesOf(records);
    b.cloud->SetGaussians(std::move(records), 0);
    SplatHierarchy::Progress progress;
    std::atomic<bool> finished(false);
    std::thread build(
        [&]()
        {
            b.ok = b.tree.Build(b.leaves, *b.cloud, 0, 1.0f, &progress);
            finished = true;
        });
    std::vector<double> seen;
    while (!finished)
    {
        seen.push_back(progress.Fraction());
    }
    build.join();
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the progress fell";
    EXPECT_EQ(progress.Fraction(), 1.0);
    EXPECT_EQ(progress.phase.load(), SplatHierarchy::Phase::Done);

    const std::vector<SplatHierarchy::Slot> whole = b.tree.Slots();
    ASSERT_EQ(whole.size(), b.tree.SlotCount());
    const size_t nodeCount = b.tree.NodeCount();
    std::vector<SplatHierarchy::Node> nodes(nodeCount);
    b.tree.ReadNodes(0, nodeCount, nodes.data());
    for (size_t slice : {size_t(1), size_t(7), size_t(4096), whole.size() + 5})
    {
        SCOPED_TRACE(slice);
        std::vector<SplatHierarchy::Slot> slots(whole.size());
        for (size_t first = 0; first < whole.size(); first += slice)
        {
            b.tree.ReadSlots(first, std::min(slice, whole.size() - first), slots.data() + first);
        }
        EXPECT_EQ(std::memcmp(slots.data(), whole.data(), whole.size() * sizeof(SplatHierarchy::Slot)), 0);
    }
    b.tree.ReleaseTopology();
    for (size_t slice : {size_t(1), size_t(1000), nodeCount})
    {
        SCOPED_TRACE(slice);
        std::vector<SplatHierarchy::Node> read(nodeCount);
        for (size_t first = 0; first < nodeCount; first += slice)
        {
            b.tree.ReadNodes(first, std::min(slice, nodeCount - first), read.data() + first);
        }
        EXPECT_EQ(std::memcmp(read.data(), nodes.data(), nodeCount * sizeof(SplatHierarchy::Node)), 0)
            << "the merged Gaussians outlive the topology";
    }
    EXPECT_EQ(b.tree.NodeCount(), nodeCount);
}

} // namespace
