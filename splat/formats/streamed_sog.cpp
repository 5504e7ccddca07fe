/*
 * Turns a JSON index of levels of detail into a checked StreamedScene, and opens its units as
 * decoders on request. Open parses the JSON, lets Parse flatten the tree straight into the scene's
 * nodes and unit levels, then sums the rows of the leaves into totals per unit and per level.
 * Problems in the index's content travel as strings, empty while there is none, and are logged in
 * one place. OpenUnit holds an opened unit to those totals, and OpenLevel chains units and
 * environment through Concatenated. The scene keeps no decoder itself; the caller owns what is
 * returned.
 */
#include "splat/formats/streamed_sog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "splat/formats/json_value_text.h"
#include "splat/formats/sog.h"

// lod-meta.json, as the reference converter writes and reads it: "version" 1 (or none, in files
// written before it was stamped), "lodLevels", optional "counts" per level, "filenames" of the
// units (folders with a meta.json), an optional "environment" SOG, and "tree": nodes with a
// "bound" {min, max}, inner ones with "children", leaves with "lods": {"level": {file, offset,
// count}}. Every unit holds one level; its leaves' rows tile it from row 0.

namespace streamedsog
{
namespace
{

using nlohmann::json;
using ull = unsigned long long;

constexpr uint64_t maxIndexBytes = uint64_t(256) << 20;
constexpr int maxLevels = 64;

// Accepts JSON integers from 0 to limit; a float such as 3.0 is refused. When the value is over
// the limit, out has been written all the same, so callers use it only after true.
bool WholeNumber(const json& value, uint64_t limit, uint64_t& out)
{
    // The sign is tested before the unsigned read below, where -1 would turn into 2^64 - 1 and
    // pass a limit of UINT64_MAX.
    if (!value.is_number_integer() ||
        (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0))
    {
        return false;
    }
    out = value.get<uint64_t>();
    return out <= limit;
}

// A unit: the meta.json of an unbundled SOG, as the writers make them, or a bundled ".sog".
std::shared_ptr<const GaussianDecoder> OpenSog(const std::string& path, size_t& count)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    // The comparison is exact: any other ending, including ".SOG", goes the folder way.
    if (extension != ".sog")
    {
        return sog::OpenFolder(path, count);
    }
    // Read as a file of the SOG folder it lies in, with the same checks.
    const std::filesystem::path file(path);
    std::vector<uint8_t> bytes;
    if (!sog::FolderFiles(file.parent_path().string())->Read(file.filename().string(), UINT64_MAX, bytes))
    {
        return nullptr;
    }
    return sog::OpenArchive(std::move(bytes), path, count);
}

// Several unit decoders read as one, in order.
class Concatenated : public GaussianDecoder
{
  public:
    // Parts must be added in row order: each one starts where the total stood before it. With
    // counts 100 and 50, starts is {0, 100} and total 150.
    void Add(std::shared_ptr<const GaussianDecoder> part, size_t count)
    {
        starts.push_back(total);
        parts.push_back(std::move(part));
        total += count;
    }
    size_t Count() const { return total; }

    // Splits the range at part boundaries and hands each piece to its part in that part's own row
    // numbers. The range must lie within Count(). With parts of 100 and 50 rows, first = 90 and n
    // = 20 become rows 90 to 99 of part 0, then rows 0 to 9 of part 1.
    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        while (n > 0)
        {
            // The last start not above first. An empty part shares its start with the next one,
            // and upper_bound steps past both, so the part that really holds the row is chosen.
            const size_t k =
                size_t(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : total;
            const size_t step = std::min(n, end - first);
            parts[k]->Convert(first - starts[k], step, out);
            first += step;
            out += step;
            n -= step;
        }
    }
    int ShDegree() const override
    {
        int degree = 0;
        for (const auto& part : parts)
        {
            degree = std::max(degree, part->ShDegree());
        }
        return degree;
    }
    // The first part answers for all; a level without parts counts as not antialiased.
    bool Antialiased() const override { return !parts.empty() && parts.front()->Antialiased(); }

  private:
    std::vector<std::shared_ptr<const GaussianDecoder>> parts;
    std::vector<size_t> starts;
    size_t total = 0;
};

// State of one walk over the tree. nodes and fileLevel refer to the scene's own vectors, so
// results land there directly, while rows is scratch that Open sorts and sums afterwards. rows and
// fileLevel need one entry per unit before Tree() runs, since Leaf indexes them by file.
struct Parse
{
    const json& root;
    int levels;
    size_t fileCount;
    std::vector<Node>& nodes;
    // Per file: the level and its (offset, count) rows.
    std::vector<int>& fileLevel;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> rows;

    // Flattens the tree without recursion (a deep tree is data, not a call stack); "" or what is
    // wrong.
    std::string Tree()
    {
        // Each entry pairs a JSON node with the index already reserved for it in nodes. The
        // pointers stay valid because root is not changed during the walk.
        std::vector<std::pair<const json*, uint32_t>> pending = {{&root["tree"], 0}};
        nodes.emplace_back();
        while (!pending.empty())
        {
            const json& value = *pending.back().first;
            const uint32_t index = pending.back().second;
            pending.pop_back();
            if (!value.is_object())
            {
                return "a tree node is no object";
            }
            if (value.contains("bound"))
            {
                const json& bound = value["bound"];
                for (int k = 0; k < 3; ++k)
                {
                    // The order matters: the shape is checked before an element is indexed, as
                    // reading a missing key or element of a const json is undefined. A node
                    // without a bound keeps zeros.
                    if (!bound.is_object() || !bound.contains("min") || !bound.contains("max") ||
                        !bound["min"].is_array() || !bound["max"].is_array() || bound["min"].size() != 3 ||
                        bound["max"].size() != 3 || !bound["min"][k].is_number() ||
                        !bound["max"][k].is_number())
                    {
                        return "a node's bound needs a min and a max of 3 numbers";
                    }
                    nodes[index].min[k] = bound["min"][k].get<float>();
                    nodes[index].max[k] = bound["max"][k].get<float>();
                }
            }
            if (value.contains("children"))
            {
                if (!value["children"].is_array())
                {
                    return "a node's children are no array";
                }
                for (const json& child : value["children"])
                {
                    // The index is taken when the child is queued, so siblings get consecutive
                    // indices in file order although the stack visits the last one first. With
                    // children A and B of the root, A is 1 and B is 2, and B's own children start
                    // at 3.
                    const uint32_t childIndex = uint32_t(nodes.size());
                    // nodes is indexed afresh here instead of through a kept reference, because
                    // the emplace_back below may move the whole vector.
                    nodes[index].children.push_back(childIndex);
                    nodes.emplace_back();
                    pending.push_back({&child, childIndex});
                }
            }
            if (value.contains("lods"))
            {
                const std::string problem = Leaf(value["lods"], nodes[index]);
                if (!problem.empty())
                {
                    return problem;
                }
            }
        }
        return "";
    }

    // Reads one leaf's references into node, and notes each for its unit in fileLevel and rows. It
    // adds no nodes, so the reference to node stays valid throughout.
    std::string Leaf(const json& lods, Node& node)
    {
        if (!lods.is_object())
        {
            return "a leaf's lods are no object";
        }
        for (auto item = lods.begin(); item != lods.end(); ++item)
        {
            int level = -1;
            std::istringstream key(item.key());
            key >> level;
            Reference reference;
            uint64_t file = 0;
            const json& ref = item.value();
            // The whole key must be a number: "2x" stops before the x, short of the end, and an
            // empty key leaves level at -1. fileCount - 1 cannot wrap, as Open refuses an empty
            // "filenames". Capping offset and count at half the range keeps their sum within 64
            // bits.
            if (!key.eof() || level < 0 || level >= levels || !ref.is_object() || !ref.contains("file") ||
                !WholeNumber(ref["file"], fileCount - 1, file) || !ref.contains("offset") ||
                !WholeNumber(ref["offset"], UINT64_MAX / 2, reference.offset) || !ref.contains("count") ||
                !WholeNumber(ref["count"], UINT64_MAX / 2, reference.count))
            {
                return "a leaf's reference \"" + item.key() +
                       "\" names no level, file, offset and count within "
                       "the index";
            }
            reference.file = uint32_t(file);
            // -1 means no leaf has named the unit yet; the first reference fixes its level and
            // later ones must agree.
            if (fileLevel[file] >= 0 && fileLevel[file] != level)
            {
                return "unit " + std::to_string(file) + " is given splats of two levels";
            }
            fileLevel[file] = level;
            rows[file].push_back({reference.offset, reference.count});
            // Keys come in text order, so "10" precedes "2": node.levels is not sorted by level
            // number.
            node.levels.push_back({level, reference});
        }
        return "";
    }
};

} // namespace

std::unique_ptr<StreamedScene> StreamedScene::Open(const std::string& path)
{
    const char* file = path.c_str();
    // Opening at the end makes tellg give the file's size, which is checked before memory is taken
    // for the text.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.is_open() ? std::streamoff(in.tellg()) : -1;
    if (size < 0 || uint64_t(size) > maxIndexBytes)
    {
        Log::Error(size < 0 ? "failed to open %s\n" : "streamed SOG index \"%s\" is larger than 256 MB\n",
                   file);
        return nullptr;
    }
    in.seekg(0);
    std::string text(size_t(size), '\0');
    in.read(&text[0], size);
    // With exceptions off, bad JSON comes back as a discarded value, tested below.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
    {
        Log::Error("streamed SOG index \"%s\" is no valid JSON object\n", file);
        return nullptr;
    }
    auto scene = std::unique_ptr<StreamedScene>(new StreamedScene());
    scene->name = path;
    scene->folder = std::filesystem::path(path).parent_path().string();
    uint64_t levels = 0;
    std::string problem;
    // The branches run in order and only the first problem is reported. A version must be the
    // integer 1; 1.0 or "1" is refused.
    if (root.contains("version") &&
        !(root["version"].is_number_integer() && root["version"].get<int64_t>() == 1))
    {
        problem = "its version is " + JsonValueText(root["version"]) + "; version 1 (and none) is supported";
    }
    else if (!root.contains("lodLevels") || !WholeNumber(root["lodLevels"], maxLevels, levels) || levels == 0)
    {
        problem = "\"lodLevels\" needs a number from 1 to 64";
    }
    else if (!root.contains("filenames") || !root["filenames"].is_array() || root["filenames"].empty() ||
             !std::all_of(root["filenames"].begin(), root["filenames"].end(),
                          [](const json& v) { return v.is_string(); }))
    {
        problem = "\"filenames\" needs a list of unit files";
    }
    else if (!root.contains("tree"))
    {
        problem = "it has no \"tree\"";
    }
    else if (root.contains("environment") && !root["environment"].is_string())
    {
        problem = "\"environment\" is no file name";
    }
    if (problem.empty())
    {
        for (const json& name : root["filenames"])
        {
            scene->files.push_back(name.get<std::string>());
        }
        scene->environment = root.contains("environment") ? root["environment"].get<std::string>() : "";
        scene->fileLevel.assign(scene->files.size(), -1);
        // Tree() writes through these references, so the scene's vectors must have their sizes
        // first.
        Parse parse{root, int(levels), scene->files.size(), scene->nodes, scene->fileLevel, {}};
        parse.rows.resize(scene->files.size());
        problem = parse.Tree();
        scene->levelSplats.assign(size_t(levels), 0);
        scene->fileRows.assign(scene->files.size(), 0);
        for (size_t f = 0; f < scene->files.size() && problem.empty(); ++f)
        {
            // A unit's leaves take its rows in turn from row 0.
            std::sort(parse.rows[f].begin(), parse.rows[f].end());
            for (const auto& [offset, count] : parse.rows[f])
            {
                // Rows (0, 100) and (100, 40) pass and give 140; (0, 100) and (120, 40) leave a
                // gap and fail, as an overlap would. Testing before adding also bounds the sum:
                // the running total equals a capped offset, so adding a capped count cannot
                // overflow.
                if (offset != scene->fileRows[f])
                {
                    problem = "the leaves of unit " + std::to_string(f) + " do not take its rows in turn";
                    break;
                }
                scene->fileRows[f] += count;
            }
            // A unit that no leaf names keeps level -1 and adds to no level.
            if (scene->fileLevel[f] >= 0)
            {
                scene->levelSplats[size_t(scene->fileLevel[f])] += scene->fileRows[f];
            }
        }
    }
    if (problem.empty() && root.contains("counts"))
    {
        const json& counts = root["counts"];
        for (size_t level = 0; level < levels && problem.empty(); ++level)
        {
            uint64_t count = 0;
            // The size is compared before counts[level] is read, so a list of the wrong length is
            // reported at level 0.
            if (!counts.is_array() || counts.size() != levels ||
                !WholeNumber(counts[level], UINT64_MAX, count) || count != scene->levelSplats[level])
            {
                problem =
                    "\"counts\" disagrees with the splats its tree gives level " + std::to_string(level);
            }
        }
    }
    if (problem.empty() && scene->levelSplats[0] == 0)
    {
        problem = "its finest level holds no splats";
    }
    if (!problem.empty())
    {
        Log::Error("streamed SOG index \"%s\" is malformed: %s\n", file, problem.c_str());
        return nullptr;
    }
    return scene;
}

// fileIndex must be below UnitFiles().size(); it is not checked here.
std::shared_ptr<const GaussianDecoder> StreamedScene::OpenUnit(uint32_t fileIndex, size_t& count) const
{
    const std::string path = (std::filesystem::path(folder) / files[fileIndex]).string();
    std::shared_ptr<const GaussianDecoder> unit = OpenSog(path, count);
    // References index rows by the tree's totals, so a unit of another size would make them point
    // at wrong or absent rows.
    if (unit && count != fileRows[fileIndex])
    {
        Log::Error("streamed SOG \"%s\": unit \"%s\" holds %llu splats, its index gives it %llu\n",
                   name.c_str(), path.c_str(), ull(count), ull(fileRows[fileIndex]));
        return nullptr;
    }
    return unit;
}

// One unit that fails to open refuses the whole level, and count is then left untouched. On
// success count includes the environment, so it can exceed LevelSplats(level).
std::shared_ptr<const GaussianDecoder> StreamedScene::OpenLevel(int level, size_t& count) const
{
    auto whole = std::make_shared<Concatenated>();
    for (uint32_t f = 0; f < files.size(); ++f)
    {
        // Units without rows are passed over unopened, among them those no leaf names.
        if (fileLevel[f] != level || fileRows[f] == 0)
        {
            continue;
        }
        size_t unitCount = 0;
        std::shared_ptr<const GaussianDecoder> unit = OpenUnit(f, unitCount);
        if (!unit)
        {
            return nullptr;
        }
        whole->Add(std::move(unit), unitCount);
    }
    if (!environment.empty())
    {
        size_t environmentCount = 0;
        std::shared_ptr<const GaussianDecoder> unit =
            OpenSog((std::filesystem::path(folder) / environment).string(), environmentCount);
        if (!unit)
        {
            return nullptr;
        }
        whole->Add(std::move(unit), environmentCount);
    }
    count = whole->Count();
    return whole;
}

int StreamedScene::FinestLevelWithin(uint64_t budgetBytes, uint64_t bytesPerSplat) const
{
    for (int level = 0; level < LevelCount(); ++level)
    {
        // Dividing the budget avoids the overflow a product could have, and the max keeps a size
        // of 0 from dividing by zero. A budget of 32000 at 320 bytes allows 100 splats, so levels
        // of 400, 200 and 90 give level 2. Empty levels are skipped.
        if (levelSplats[size_t(level)] > 0 &&
            levelSplats[size_t(level)] <= budgetBytes / std::max<uint64_t>(bytesPerSplat, 1))
        {
            return level;
        }
    }
    return LevelCount() - 1;
}

uint64_t AvailableMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    // Each line is read as a name, a number and a unit; where the file cannot be opened the loop
    // does not run and the result is 0.
    while (meminfo >> key >> kilobytes >> unit)
    {
        if (key == "MemAvailable:")
        {
            // The kernel's kB here is 1024 bytes.
            return kilobytes * 1024;
        }
    }
    return 0;
}

} // namespace streamedsog
