// A streamed SOG: lod-meta.json over several levels of detail of one scene (level 0 the finest,
// each coarser one about half the splats of the one before), split by a spatial tree into unit
// files, each an unbundled SOG (its own meta.json; a bundled .sog is read too) holding splats of
// one level; the tree's leaves say which rows of which unit hold their splats at each level. Read
// here as one scene at one level; the tree, the levels and the units stay available for a
// renderer that picks a cut of levels per region. Needs splat/formats/sog.h, nlohmann-json and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace streamedsog
{

// Rows offset to offset + count - 1 of unit file `file`.
struct Reference
{
    uint32_t file = 0;
    uint64_t offset = 0;
    uint64_t count = 0;
};

struct Node
{
    // The bounding box of the node's splats at every level, in the scene's (the PLY's) axes.
    float min[3] = {};
    float max[3] = {};
    // Indices into Nodes(); none for a leaf.
    std::vector<uint32_t> children;
    // A leaf's splats: for each level it has, the level and where its rows are.
    std::vector<std::pair<int, Reference>> levels;
};

class StreamedScene
{
  public:
    // Reads and checks lod-meta.json at path (no unit yet). Null after an Error: malformed JSON, an
    // unknown version, references outside the files or the levels, counts that disagree.
    static std::unique_ptr<StreamedScene> Open(const std::string& path);

    int LevelCount() const { return int(levelSplats.size()); }
    // Splats of a level, by the tree's references (and the file's counts, which must agree).
    uint64_t LevelSplats(int level) const { return levelSplats[size_t(level)]; }
    // Nodes()[0] is the root.
    const std::vector<Node>& Nodes() const { return nodes; }
    // The unit files, relative to lod-meta.json's folder.
    const std::vector<std::string>& UnitFiles() const { return files; }
    // The optional environment SOG (drawn at every level), "" when there is none.
    const std::string& EnvironmentFile() const { return environment; }

    // One unit's splats in its own row order, which the references index. Null after an Error,
    // also when the unit holds another number of splats than the tree gives it.
    std::shared_ptr<const GaussianDecoder> OpenUnit(uint32_t file, size_t& count) const;
    // A whole level as one decoder: its units in file order, then the environment.
    std::shared_ptr<const GaussianDecoder> OpenLevel(int level, size_t& count) const;
    // The finest level whose splats take at most budgetBytes at bytesPerSplat each, the coarsest
    // when none does.
    int FinestLevelWithin(uint64_t budgetBytes, uint64_t bytesPerSplat) const;

  private:
    std::string folder;
    std::string name;
    std::vector<std::string> files;
    std::string environment;
    std::vector<Node> nodes;
    std::vector<uint64_t> levelSplats;
    // Per unit file: its level and the rows the tree gives it.
    std::vector<int> fileLevel;
    std::vector<uint64_t> fileRows;
};

// Memory the system has free for a new scene (Linux's MemAvailable), 0 when it cannot tell.
uint64_t AvailableMemoryBytes();

// What one splat takes while it is read and drawn: its decoded images and its GPU records.
constexpr uint64_t bytesPerLoadedSplat = 320;

} // namespace streamedsog
