// The GPU radix sorter against std::stable_sort of the same key/value pairs.
#include <gtest/gtest.h>

#include "gl/program.h"
#include "gl/workgroup_grid.h"
#include "gl_context.h"
#include "splat/radix_sort.h"
#include "sort_test_keys.h"
#include "test_paths.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Keys beyond the sorted prefix must survive untouched.
constexpr uint32_t TAIL_SENTINEL = 0xA5A5A5A5u;
// Extra elements behind the keys and values. The GPU-counted cases also add it to the stored
// count, so that the count reaches into the tail.
constexpr size_t TAIL = 3;

// The caller owns the buffer and deletes it. GL refuses storage of size 0, so data must not be
// empty; the case with no keys still has its tail. The dynamic storage bit is what lets
// glNamedBufferSubData change the contents later.
GLuint MakeStorage(const std::vector<uint32_t>& data)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(data.size() * 4), data.data(), GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

// Shader writes are sure to be seen here only after a barrier with GL_BUFFER_UPDATE_BARRIER_BIT.
std::vector<uint32_t> ReadStorage(GLuint buffer, size_t count)
{
    std::vector<uint32_t> data(count);
    glGetNamedBufferSubData(buffer, 0, GLsizeiptr(count * 4), data.data());
    return data;
}

using sorttest::KeyPattern;

// Where the sorter takes the key count from: the host, or element 1 of a GPU buffer holding a larger
// count than the given maximum (which then has to cap it).
enum class Count
{
    Host,
    GpuBuffer,
};

// One row of a sort table. The source comes last with a default, so rows counted on the host can
// leave it out.
struct SortCase
{
    const char* name;
    size_t count;
    KeyPattern pattern;
    bool withValues;
    Count source = Count::Host;
};

// Sorts one case on the GPU and compares keys, values and tail with the CPU result, then checks
// which program is left in use. The sorter is passed in, so its capacity and workgroup limits
// carry over from case to case.
void ExpectSortsLikeStableSort(rgc::radix_sort::sorter& sorter, const SortCase& c)
{
    SCOPED_TRACE(c.name);
    // The last argument depends only on the count, 7001 for 1000 keys, so each run of a case asks
    // for the same keys.
    std::vector<uint32_t> keys = sorttest::MakeKeys(c.pattern, c.count, uint32_t(c.count) * 7 + 1);
    std::vector<uint32_t> values(c.count);
    // Each value is its key's input index, so two equal keys that swap places show up in the
    // values although the keys look right.
    std::iota(values.begin(), values.end(), 0u);

    // The uploads are copies: the untouched keys are needed below to work out the expected order.
    std::vector<uint32_t> keyData = keys, valueData = values;
    keyData.insert(keyData.end(), TAIL, TAIL_SENTINEL);
    valueData.insert(valueData.end(), TAIL, TAIL_SENTINEL);
    GLuint keyBuffer = MakeStorage(keyData);
    // Buffer 0 stands for a sort of keys alone.
    GLuint valueBuffer = c.withValues ? MakeStorage(valueData) : 0;

    // A program of the caller's is in use: a sort of 0 or 1 keys leaves it, any other ends with none.
    GLuint callerProgram = glCreateProgram();
    rgc::radix_sort::detail::build_compute_program(
        callerProgram, "#version 460\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
    glUseProgram(callerProgram);

    if (c.source == Count::Host)
    {
        sorter.sort(keyBuffer, valueBuffer, c.count);
    }
    else
    {
        // Element 0 is a decoy: reading it instead of element 1 would sort 7 keys. Element 1 is 3
        // above the maximum passed below, so without the cap the sentinels would be sorted in
        // among the keys.
        GLuint countBuffer = MakeStorage({7, uint32_t(c.count + TAIL)});
        sorter.sort(keyBuffer, valueBuffer, countBuffer, 1, c.count);
        glDeleteBuffers(1, &countBuffer);
    }

    const sorttest::SortedBuffers expected = sorttest::ExpectedBuffers(keys, TAIL, TAIL_SENTINEL);

    EXPECT_TRUE(ReadStorage(keyBuffer, c.count + TAIL) == expected.keys) << "keys differ";
    if (c.withValues)
    {
        EXPECT_TRUE(ReadStorage(valueBuffer, c.count + TAIL) == expected.values)
            << "values do not follow their keys";
        glDeleteBuffers(1, &valueBuffer);
    }
    glDeleteBuffers(1, &keyBuffer);
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // With a host count of 0 or 1 there is nothing to sort and the caller's program stays. A count
    // of 1 in a GPU buffer is unknown to the host, so that case still ends with program 0.
    EXPECT_EQ(program, c.count <= 1 && c.source == Count::Host ? GLint(callerProgram) : 0);
    // GL puts off deleting a program while it is current, so it is released first.
    glUseProgram(0);
    glDeleteProgram(callerProgram);
}

} // namespace

TEST(RadixSorter, MatchesStableSortAcrossCountsAndKeyPatterns)
{
    REQUIRE_GL_CONTEXT();
    // 1048583 keys: 512 full tiles of 2048 and one more holding 7.
    const size_t big = (size_t(1) << 20) + 7;
    // Counts sit on both sides of the edges: 0, 1 and 2 keys, then 2047, 2048 and 2049 around one
    // tile. 65539 keys fill 32 tiles and leave 3 in the 33rd.
    const SortCase cases[] = {
        {"empty", 0, KeyPattern::Random, true},
        {"one key", 1, KeyPattern::Random, true},
        {"two keys", 2, KeyPattern::Random, true},
        {"one short of a tile", 2047, KeyPattern::Random, true},
        {"one tile", 2048, KeyPattern::Random, true},
        {"second tile holds one key", 2049, KeyPattern::Random, true},
        {"one key, counted on the GPU", 1, KeyPattern::Random, true, Count::GpuBuffer},
        {"two keys, counted on the GPU", 2, KeyPattern::Reversed, true, Count::GpuBuffer},
        {"1000 random", 1000, KeyPattern::Random, true},
        {"1000 random keys only", 1000, KeyPattern::Random, false},
        {"1000 all equal", 1000, KeyPattern::AllEqual, true},
        {"1000 of 0xFFFFFFFF", 1000, KeyPattern::AllOnes, true},
        {"1000 few distinct", 1000, KeyPattern::FewDistinct, true},
        {"1000 sorted", 1000, KeyPattern::Sorted, true},
        {"1000 reversed", 1000, KeyPattern::Reversed, true},
        {"65539 random", 65539, KeyPattern::Random, true},
        {"65539 all equal", 65539, KeyPattern::AllEqual, true},
        {"65539 few distinct keys only", 65539, KeyPattern::FewDistinct, false},
        {"65539 sorted, counted on the GPU", 65539, KeyPattern::Sorted, true, Count::GpuBuffer},
        {"2^20+7 random", big, KeyPattern::Random, true},
        {"2^20+7 reversed, counted on the GPU", big, KeyPattern::Reversed, true, Count::GpuBuffer},
    };
    // Shared by all cases and large enough for the biggest, so the capacity check at the end shows
    // that no case resized it.
    rgc::radix_sort::sorter sorter(big);
    for (const SortCase& c : cases)
    {
        ExpectSortsLikeStableSort(sorter, c);
    }
    EXPECT_EQ(sorter.get_capacity(), big);
}

TEST(RadixSorter, KeepsEqualKeysInInputOrder)
{
    REQUIRE_GL_CONTEXT();
    rgc::radix_sort::sorter sorter(4);
    GLuint keys = MakeStorage({5, 3, 5, 1});
    GLuint values = MakeStorage({0, 1, 2, 3});
    sorter.sort(keys, values, 4);
    // The two 5s came in with values 0 and 2 and must leave in that order, after 1 (value 3) and 3
    // (value 1).
    EXPECT_EQ(ReadStorage(keys, 4), (std::vector<uint32_t>{1, 3, 5, 5}));
    EXPECT_EQ(ReadStorage(values, 4), (std::vector<uint32_t>{3, 1, 0, 2}));
    glDeleteBuffers(1, &keys);
    glDeleteBuffers(1, &values);
}

TEST(RadixSorter, GrowsWhenGivenMoreKeysThanItsCapacity)
{
    REQUIRE_GL_CONTEXT();
    const SortCase cases[] = {
        {"from capacity 0", 3000, KeyPattern::Random, true},
        {"grows again", 70000, KeyPattern::FewDistinct, true},
    };
    rgc::radix_sort::sorter sorter(0);
    for (const SortCase& c : cases)
    {
        ExpectSortsLikeStableSort(sorter, c);
        // Growth goes to exactly the requested count, with no rounding up: 3000, then 70000.
        EXPECT_EQ(sorter.get_capacity(), c.count);
    }
    // A smaller sort afterwards reuses the larger scratch space.
    ExpectSortsLikeStableSort(sorter, {"after growth", 600, KeyPattern::Random, true});
    EXPECT_EQ(sorter.get_capacity(), 70000u);
}

TEST(RadixSorter, ProgramThatDoesNotBuildThrows)
{
    REQUIRE_GL_CONTEXT();
    struct BuildCase
    {
        const char* name;
        const char* body;
        const char* message;
    };
    // The first body fails to compile on an undeclared name. The second compiles, but without main
    // there is nothing to link, so it reaches the other message.
    const BuildCase cases[] = {
        {"compile error", "#version 460\nlayout(local_size_x = 64) in;\nvoid main() { undeclared = 1; }\n",
         "Couldn't compile shader. See console logs for more information."},
        {"link error (no main)", "#version 460\nlayout(local_size_x = 64) in;\nvoid helper() {}\n",
         "Couldn't link shader program."},
    };
    for (const BuildCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        GLuint program = glCreateProgram();
        try
        {
            rgc::radix_sort::detail::build_compute_program(program, c.body);
            // Reached only when the build did not throw; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Starts at -1 and is filled by the query. A failed build may leave its one shader
        // attached or none; both are accepted.
        GLint attached = -1;
        glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
        EXPECT_LE(attached, 1);
        // The program was created here, so it is deleted here even though the build threw.
        glDeleteProgram(program);
    }
}

TEST(RadixSorter, SortsWhenTheTilesNeedAGridBeyondOneDimensionsLimit)
{
    REQUIRE_GL_CONTEXT();
    // 147 tiles: x alone, x and y, and all three dimensions of the grid in use.
    const std::array<uint32_t, 3> limits[] = {{200, 1, 1}, {8, 4, 65535}, {3, 3, 65535}};
    // 300007 keys make 146 full tiles and a last one of 999 keys.
    const SortCase cases[] = {
        {"random", 300007, KeyPattern::Random, true},
        {"few distinct, counted on the GPU", 300007, KeyPattern::FewDistinct, true, Count::GpuBuffer},
    };
    rgc::radix_sort::sorter sorter(300007);
    for (const auto& limit : limits)
    {
        SCOPED_TRACE(testing::Message() << "limit " << limit[0] << " x " << limit[1] << " x " << limit[2]);
        // Replaces the limit of the previous pass and holds for both cases. With 8 x 4 = 32 groups
        // a layer, 147 tiles take at least 5 layers; with 3 x 3 = 9 they take at least 17.
        sorter.limit_workgroup_count(limit);
        for (const SortCase& c : cases)
        {
            ExpectSortsLikeStableSort(sorter, c);
        }
    }
}

TEST(RadixSorter, TileCountsAndATileGridBeyondTheLimits)
{
    using rgc::radix_sort::detail::tile_count;
    // Tile counts round up: 20000000 / 2048 = 9765.6 gives 9766. This arithmetic needs no GL, so
    // it comes before the context is required.
    EXPECT_EQ(tile_count(0), 0u);
    EXPECT_EQ(tile_count(2048), 1u);
    EXPECT_EQ(tile_count(2049), 2u);
    EXPECT_EQ(tile_count(20000000), 9766u);

    REQUIRE_GL_CONTEXT();
    // 5 tiles do not fit 2 x 2 x 1 workgroups: refused before anything is dispatched.
    rgc::radix_sort::sorter sorter(5 * 2048);
    sorter.limit_workgroup_count({2, 2, 1});
    GLuint keys = MakeStorage(std::vector<uint32_t>(5 * 2048, 1));
    // Here the host knows the count, so it can see that 5 tiles exceed 4 groups and throw.
    EXPECT_THROW(sorter.sort(keys, 0, 5 * 2048), std::length_error);
    // The same sorter must still work after the refusal, with 4 tiles filling the 4 groups
    // exactly.
    sorter.sort(keys, 0, 4 * 2048);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteBuffers(1, &keys);
}

TEST(RadixSorter, TheGpuPlansTheTileGridAsTheHostDoes)
{
    REQUIRE_GL_CONTEXT();
    // The setup stage, for a key count only the GPU knows, against PlanWorkgroupGrid for the same tiles.
    Program setup;
    ASSERT_TRUE(setup.LoadComputeShader("shader/radix_sort_setup.glsl"));
    using Limits = std::array<uint32_t, 3>;
    // 147 tiles fit a width of 147 exactly but overflow 146, and limits of 0 must still yield a
    // grid. 0xFFFFFFFF keys make 2097152 tiles; rounding up by adding 2047 in 32 bits would wrap
    // around there.
    const struct
    {
        uint32_t keys;
        Limits limits;
    } cases[] = {
        {0, {65535, 65535, 65535}},      {1, {65535, 65535, 65535}},
        {2048, {65535, 65535, 65535}},   {2049, {65535, 65535, 65535}},
        {300007, {8, 4, 65535}},         {300007, {3, 3, 65535}},
        {300007, {147, 1, 1}},           {300007, {146, 65535, 1}},
        {300007, {0, 0, 65535}},         {0xFFFFFFFFu, {65535, 65535, 65535}},
        {0xFFFFFFFFu, {1000, 7, 65535}},
    };
    GLuint countBuffer = MakeStorage({0});
    // Filled with a marker value, so that a word the shader fails to write in the first case does
    // not pass for a result.
    GLuint params = MakeStorage(std::vector<uint32_t>(5, 0xDEADu));
    setup.Bind();
    setup.SetUniform("u_count_index", 0u);
    // The largest possible cap, so the count in the buffer is used as it is.
    setup.SetUniform("u_max_count", 0xFFFFFFFFu);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.keys << " keys within " << c.limits[0] << " x " << c.limits[1]
                                        << " x " << c.limits[2]);
        glNamedBufferSubData(countBuffer, 0, 4, &c.keys);
        setup.SetUniform("u_group_limit", glm::uvec3(c.limits[0], c.limits[1], c.limits[2]));
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, countBuffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, params);
        glDispatchCompute(1, 1, 1);
        // Needed before ReadStorage, which could otherwise return the values from before the
        // dispatch.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        const uint32_t tiles = rgc::radix_sort::detail::tile_count(c.keys);
        const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(tiles, c.limits);
        // The grid is dereferenced on the next line, so an empty plan has to end the test here.
        ASSERT_TRUE(grid.has_value());
        // The shader's five words in order: key count, tile count, then the grid's x, y and z.
        EXPECT_EQ(ReadStorage(params, 5), (std::vector<uint32_t>{c.keys, tiles, grid->x, grid->y, grid->z}));
    }
    // Leaves both binding points and the current program clear for whatever uses the context next.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
    glUseProgram(0);
    glDeleteBuffers(1, &countBuffer);
    glDeleteBuffers(1, &params);
}

TEST(RadixSorter, AStageFileThatCannotBeReadThrowsNamingIt)
{
    REQUIRE_GL_CONTEXT();
    const std::string dir = testpaths::ScratchDir("radix_sort_files");
    std::ofstream(dir + "/stage.glsl") << "/*%%HEADER%%*/\n#include \"gone.glsl\"\n";
    const struct
    {
        std::string file, message;
    } cases[] = {
        {dir + "/none.glsl", "Couldn't load shader " + dir + "/none.glsl."},
        {dir + "/stage.glsl", "Couldn't load shader " + dir + "/stage.glsl: \"" + dir +
                                  "/stage.glsl\" line 2 includes \"gone.glsl\", which cannot be read (" +
                                  dir + "/gone.glsl: No such file or directory)"},
    };
    for (const auto& c : cases)
    {
        GLuint program = glCreateProgram();
        try
        {
            rgc::radix_sort::detail::load_compute_program(program, c.file);
            ADD_FAILURE() << "no exception for " << c.file;
        }
        catch (const std::runtime_error& e)
        {
            // One side is a std::string, so this compares text, not pointers.
            EXPECT_EQ(e.what(), c.message);
        }
        glDeleteProgram(program);
    }
}
