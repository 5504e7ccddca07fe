// SplatHierarchy: the level-of-detail tree over a scene's splats, built on the CPU at load with every
// core. Its leaves are the splats that can show; every inner node is one merged Gaussian that stands
// for its children when it is seen from afar: the mean and the moment-matched covariance of its
// children, weighted by how much of the image each covers at the scale where the node is drawn, their
// mean colour coefficients, and an opacity that keeps their coverage (see Node).
// The tree is an octree over the splats' centres (63-bit Morton codes in the scene's bounding cube)
// that skips levels with one child, so inner nodes have 2 to 8 children (splats sharing a cell of the
// finest level are grouped eight at a time). Its slots are what the GPU walks (splat/lod_cut.h): slot
// 0 is the root and every inner node's children lie on consecutive slots. Slots and merged Gaussians
// are made a range at a time as they are uploaded, and what only they need is released after, so that
// the tree never exists twice on the CPU.
// Needs splat/gaussian_cloud.h and splat/splat_renderer.h (the covariance of a splat).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "splat/gaussian_cloud.h"

class SplatHierarchy
{
  public:
    // What the tree needs of splat i, from the conversion that uploads it.
    struct Leaf
    {
        glm::vec3 centre{0.0f};
        // Out to where its alpha falls to 1/255 along its largest axis (the cull's reach), and its
        // largest standard deviation, in scene units.
        float reach = 0.0f;
        float deviation = 0.0f;
        // Drawable and at least 1/255 opaque: the others never show and stay out of the tree.
        bool shows = false;
    };

    // One slot of the tree as the GPU reads it (32 bytes): its sphere, entry and children.
    struct Slot
    {
        float centre[3];
        // Holds the reach of every splat below, and the node's own: nothing below it can be seen
        // where this sphere cannot.
        float cullRadius;
        // The splat (below LeafCount) or node (LeafCount + k) drawn for this slot.
        uint32_t entry;
        // The children's first slot and count; 0 for a leaf.
        uint32_t firstChild;
        uint32_t childCount;
        // Holds every splat below out to one standard deviation: its projected diameter is the
        // node's size on screen.
        float sizeRadius;
    };
    static_assert(sizeof(Slot) == 32, "the GPU reads a slot as two vec4");

    // A merged Gaussian as the splat renderer uploads it.
    struct Node
    {
        // Centre, log standard deviations, rotation (w, x, y, z) and colour coefficients; opacity unused.
        GaussianRecord shape;
        // The sum of its splats' opacities: its opacity where they are far below a pixel, each widened
        // by the projection's dilation (the opacity the GPU keeps, for the cull's faint test).
        float alpha;
        // Its opacity where they are far above a pixel: their summed 3D coverage (opacity times mean
        // projected area) over its own. The projection blends the two by its projected area.
        float wideAlpha;
        // As Leaf::reach, for an opacity of the larger of the two (at most 1).
        float reach;
    };

    // How far a Build has come, for another thread to show: its phase and the share of it done.
    enum class Phase
    {
        Ordering, // the splats in Morton order
        Linking,  // the octree's nodes and children
        Merging,  // the merged Gaussians, a height at a time
        Done
    };
    struct Progress
    {
        std::atomic<Phase> phase{Phase::Ordering};
        std::atomic<uint64_t> done{0};
        std::atomic<uint64_t> total{1};
        // The phases' shares together, 0 to 1 (ordering and linking a quarter each, merging half),
        // as far as the build has come: it never falls.
        double Fraction() const { return double(reached.load()) / 1e6; }
        // After done or phase changed (from any thread): raises the fraction to where they are.
        void Note();
        static const char* Name(Phase phase);

      private:
        std::atomic<uint32_t> reached{0};
    };

    // Builds the tree over the leaves (one per splat of cloud, in its order, kept until the slots are
    // made), reading the splats that show from cloud for the merged Gaussians' colour coefficients of
    // bands 0 to shDegree. mergePixels: the projected size in pixels at which nodes are meant to be
    // drawn, which decides how the children's coverage is weighed. progress (when given) is updated as
    // it goes. False (with nothing built) when no splat shows.
    bool Build(std::vector<Leaf> leaves, const GaussianCloud& cloud, int shDegree, float mergePixels,
               Progress* progress = nullptr);

    // Before Build: the most cells of one level of the octree the linking sweeps apart on every core
    // (0, the default: about one per 64 splats; 1: one sweep on one thread). The tree is the same
    // for any count.
    void SetLinkingCells(size_t cells) { linkingCells = cells; }

    size_t LeafCount() const { return leafCount; }
    size_t NodeCount() const { return nodeCount; }
    size_t SlotCount() const { return slotCount; }
    // Slots first to first + n - 1 into out (until ReleaseTopology).
    void ReadSlots(size_t first, size_t n, Slot* out) const;
    // Every slot, for small trees and tests.
    std::vector<Slot> Slots() const;
    // Frees what only the slots need (the leaves and the links), once they are on the GPU.
    void ReleaseTopology();
    // Frees the merged Gaussians, once they are on the GPU.
    void ReleaseNodes();
    // Levels of inner nodes on the longest path from the root down to a splat (0: the root is a splat).
    int Height() const { return height; }
    // Merged Gaussians first to first + n - 1 (entries LeafCount + first on) into out (until ReleaseNodes).
    void ReadNodes(size_t first, size_t n, Node* out) const;
    // The area measure the merge weighs by: the root mean square of the projected areas of a
    // Gaussian of covariance c over all view directions, divided by pi.
    static double MeanProjectedArea(const glm::dmat3& c);

  private:
    // What a node's parent needs of it, kept until the parent is merged.
    struct Summary
    {
        glm::vec3 mean;
        float covariance[6]; // xx, xy, xz, yy, yz, zz
        float coverage;      // summed opacity times mean projected area (scene units squared)
        float alphaSum;
        float sizeRadius;
        float cullRadius;
        float reach;
    };
    struct NodeLinks
    {
        uint32_t firstChild;
        uint32_t childCount;
    };

    struct Sweep;

    void MakeTopology(Progress& progress);
    // The nodes, their children, the root and the height order from the splats' entries sorted by
    // their Morton codes.
    // Frees codes and entries once they are read.
    void BuildFromJoins(std::vector<uint64_t>& codes, std::vector<uint32_t>& entries, Progress& progress);
    void MergeNodes(const GaussianCloud& cloud, float mergePixels, Progress& progress);

    size_t linkingCells = 0;
    // The latest build's linking sweep, for the log.
    double linkingSeconds = 0.0;
    size_t leafCount = 0;
    size_t nodeCount = 0;
    size_t slotCount = 0;
    int shDegree = 0;
    int coefficients = 1;
    int height = 0;
    uint32_t rootEntry = 0;
    std::vector<Leaf> leaves;
    std::vector<NodeLinks> nodes;
    // Entries of all children in slot order (slot 1 on).
    std::vector<uint32_t> childEntries;
    // Node ordinals in order of height (splats 0), and where each height begins in it.
    std::vector<uint32_t> heightOrder;
    std::vector<size_t> heightStarts;
    std::vector<Summary> summaries;
    // coefficients * 3 per node: coefficient j of channel c at 3 j + c.
    std::vector<float> colours;
};
