// rgc::radix_sort::sorter: host side and embedded GLSL of the sorting stages.
// Each 8-bit pass: the histogram stage counts the digits of every tile of 2048 keys into a table
// (tile * 256 + digit); the scan stage, one workgroup, turns every digit's column into exclusive
// prefixes over the tiles and finds where each digit starts; the scatter stage then places each key
// at (keys of smaller digits) + (keys of its digit in earlier tiles) + (keys of its digit before it
// in its own tile). Inside a tile each of 16 invocations owns a run of 128 consecutive keys and
// counts it serially, so equal digits keep their order without any cross-invocation ordering (few
// invocations per tile keep small the counter table that every tile clears and scans). The key count and the
// tile grid live in a small parameter buffer that the tile dispatches read indirectly.
#include "splat/radix_sort.h"

#include "gl/compute_limits.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace rgc::radix_sort
{

namespace
{

constexpr uint32_t PASSES = 4;
constexpr uint32_t RADIX = 256;
// Parameter buffer: key count, tile count, then the three workgroup counts of the tile dispatches.
constexpr uint32_t PARAM_WORDS = 5;
constexpr GLintptr GRID_OFFSET = 8;

// Definitions shared by the stages (text follows the "#version" line).
const char* const COMMON_GLSL = R"(
#define RADIX 256u
#define GROUP 16u
#define RUN 128u
#define TILE (GROUP * RUN)

layout(std430, binding = 6) buffer Params { uint params[]; };
#define KEY_COUNT params[0]
#define TILES params[1]
)";

const char* const TILE_GLSL = R"(
layout(local_size_x = GROUP, local_size_y = 1, local_size_z = 1) in;

// The tile of this workgroup in the (up to three-dimensional) grid.
uint TileIndex()
{
    return (gl_WorkGroupID.z * gl_NumWorkGroups.y + gl_WorkGroupID.y) * gl_NumWorkGroups.x + gl_WorkGroupID.x;
}
)";

const char* const SETUP_GLSL = R"(
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 0) readonly buffer CountSource { uint count_source[]; };

uniform uint u_count_index;
uniform uint u_max_count;
uniform uvec3 u_group_limit;

void main()
{
    uint n = min(count_source[u_count_index], u_max_count);
    uint tiles = n / TILE + (n % TILE != 0u ? 1u : 0u);
    uint x = min(tiles, u_group_limit.x);
    uint rest = x == 0u ? 0u : (tiles + x - 1u) / x;
    uint y = min(rest, u_group_limit.y);
    uint z = y == 0u ? 0u : (rest + y - 1u) / y;
    params[0] = n;
    params[1] = tiles;
    params[2] = x;
    params[3] = y;
    params[4] = z;
}
)";

const char* const HISTOGRAM_GLSL = R"(
layout(std430, binding = 0) readonly buffer Keys { uint keys[]; };
layout(std430, binding = 1) writeonly buffer TileCounts { uint tile_counts[]; };

uniform uint u_shift;

shared uint counts[RADIX];

void main()
{
    uint tile = TileIndex();
    if (tile >= TILES)
    {
        return;
    }
    uint t = gl_LocalInvocationIndex;
    for (uint d = t; d < RADIX; d += GROUP)
    {
        counts[d] = 0u;
    }
    barrier();
    uint begin = tile * TILE + t * RUN;
    uint end = min(begin + RUN, KEY_COUNT);
    for (uint p = begin; p < end; ++p)
    {
        atomicAdd(counts[(keys[p] >> u_shift) & (RADIX - 1u)], 1u);
    }
    barrier();
    // Every entry of the tile is written, so the table needs no clearing between passes.
    for (uint d = t; d < RADIX; d += GROUP)
    {
        tile_counts[tile * RADIX + d] = counts[d];
    }
}
)";

const char* const SCAN_GLSL = R"(
layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 1) buffer TileCounts { uint tile_counts[]; };
layout(std430, binding = 5) writeonly buffer DigitStarts { uint digit_starts[]; };

shared uint digit_totals[RADIX];

#define BATCH 8u

// One workgroup: invocation d walks digit d's counts through the tiles, rewriting them as exclusive
// prefixes, then the digit totals give where each digit starts in the output. Tiles are read a
// batch at a time before any is rewritten, so that the loads overlap instead of each waiting for the
// store before it.
void main()
{
    uint d = gl_LocalInvocationIndex;
    uint tiles = TILES;
    uint running = 0u;
    uint tile = 0u;
    for (; tile + BATCH <= tiles; tile += BATCH)
    {
        uint counts[BATCH];
        for (uint k = 0u; k < BATCH; ++k)
        {
            counts[k] = tile_counts[(tile + k) * RADIX + d];
        }
        for (uint k = 0u; k < BATCH; ++k)
        {
            tile_counts[(tile + k) * RADIX + d] = running;
            running += counts[k];
        }
    }
    for (; tile < tiles; ++tile)
    {
        uint count = tile_counts[tile * RADIX + d];
        tile_counts[tile * RADIX + d] = running;
        running += count;
    }
    digit_totals[d] = running;
    barrier();
    uint start = 0u;
    for (uint q = 0u; q < d; ++q)
    {
        start += digit_totals[q];
    }
    digit_starts[d] = start;
}
)";

const char* const SCATTER_GLSL = R"(
layout(std430, binding = 0) readonly buffer KeysIn { uint keys_in[]; };
layout(std430, binding = 1) readonly buffer TileOffsets { uint tile_offsets[]; };
layout(std430, binding = 2) readonly buffer ValuesIn { uint values_in[]; };
layout(std430, binding = 3) writeonly buffer KeysOut { uint keys_out[]; };
layout(std430, binding = 4) writeonly buffer ValuesOut { uint values_out[]; };
layout(std430, binding = 5) readonly buffer DigitStarts { uint digit_starts[]; };

uniform uint u_shift;
uniform uint u_write_values;

// Per invocation and digit, the keys of that digit in the invocation's run: two 16-bit counters per
// word, digits 2w and 2w + 1 of invocation t in word w * GROUP + t (a tile holds fewer than 2^16 keys).
shared uint run_counts[RADIX / 2u * GROUP];
// Where the first key of each digit in this tile goes.
shared uint digit_base[RADIX];

#define DIGITS_PER_INVOCATION (RADIX / GROUP)
#define WORDS_PER_INVOCATION (DIGITS_PER_INVOCATION / 2u)

void main()
{
    uint tile = TileIndex();
    if (tile >= TILES)
    {
        return;
    }
    uint t = gl_LocalInvocationIndex;
    uint begin = tile * TILE + t * RUN;
    uint end = min(begin + RUN, KEY_COUNT);

    for (uint w = 0u; w < RADIX / 2u; ++w)
    {
        run_counts[w * GROUP + t] = 0u;
    }
    for (uint p = begin; p < end; ++p)
    {
        uint d = (keys_in[p] >> u_shift) & (RADIX - 1u);
        run_counts[(d >> 1u) * GROUP + t] += 1u << ((d & 1u) << 4u);
    }

    // Invocation t looks after its share of the digits.
    for (uint d = t * DIGITS_PER_INVOCATION; d < (t + 1u) * DIGITS_PER_INVOCATION; ++d)
    {
        digit_base[d] = digit_starts[d] + tile_offsets[tile * RADIX + d];
    }
    barrier();
    // Exclusive prefix of the run counts over the invocations, for the invocation's words; both halves
    // of a word add independently since no sum reaches 2^16.
    for (uint w = t * WORDS_PER_INVOCATION; w < (t + 1u) * WORDS_PER_INVOCATION; ++w)
    {
        uint running = 0u;
        for (uint c = 0u; c < GROUP; ++c)
        {
            uint count = run_counts[w * GROUP + c];
            run_counts[w * GROUP + c] = running;
            running += count;
        }
    }
    barrier();

    for (uint p = begin; p < end; ++p)
    {
        uint key = keys_in[p];
        uint d = (key >> u_shift) & (RADIX - 1u);
        uint word = (d >> 1u) * GROUP + t;
        uint half_shift = (d & 1u) << 4u;
        uint before = run_counts[word];
        run_counts[word] = before + (1u << half_shift);
        uint dst = digit_base[d] + ((before >> half_shift) & 0xFFFFu);
        keys_out[dst] = key;
        if (u_write_values != 0u)
        {
            values_out[dst] = values_in[p];
        }
    }
}
)";

GLint require_uniform(GLuint program, const char* name)
{
    GLint location = glGetUniformLocation(program, name);
    if (location < 0)
    {
        throw std::runtime_error("Couldn't find uniform. Is it unused maybe?");
    }
    return location;
}

void set_uniform(GLuint program, const char* name, uint32_t value)
{
    glUniform1ui(require_uniform(program, name), value);
}

GLuint create_storage(GLsizeiptr bytes, GLbitfield flags)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, bytes, nullptr, flags);
    return buffer;
}

void dispatch_tiles(GLuint params_buffer)
{
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, params_buffer);
    glDispatchComputeIndirect(GRID_OFFSET);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

} // namespace

namespace detail
{

void build_compute_program(GLuint program, const std::string& body)
{
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const std::string source = "#version 460\n" + body;
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE)
    {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 1, '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        std::cerr << "Failed to compile:\n" << log.c_str() << std::endl;
        glDeleteShader(shader);
        throw std::runtime_error("Couldn't compile shader. See console logs for more information.");
    }
    glAttachShader(program, shader);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE)
    {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 1, '\0');
        glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
        std::cerr << log.c_str() << std::endl;
        glDeleteShader(shader);
        throw std::runtime_error("Couldn't link shader program.");
    }
    glDeleteShader(shader);
}

uint32_t tile_count(uint64_t n)
{
    return static_cast<uint32_t>((n + TILE_SIZE - 1) / TILE_SIZE);
}

std::array<uint32_t, 3> tile_grid(uint32_t tiles, const std::array<uint32_t, 3>& limit)
{
    const uint32_t x = std::min(tiles, limit[0]);
    const uint32_t rest = x == 0 ? 0 : (tiles + x - 1) / x;
    const uint32_t y = std::min(rest, limit[1]);
    const uint32_t z = y == 0 ? 0 : (rest + y - 1) / y;
    return {x, y, z};
}

} // namespace detail

sorter::sorter(uint64_t initial_capacity)
{
    group_limit = MaxComputeWorkGroupCounts();
    setup_program = glCreateProgram();
    histogram_program = glCreateProgram();
    scan_program = glCreateProgram();
    scatter_program = glCreateProgram();
    try
    {
        const std::string common = COMMON_GLSL;
        detail::build_compute_program(setup_program, common + SETUP_GLSL);
        detail::build_compute_program(histogram_program, common + TILE_GLSL + HISTOGRAM_GLSL);
        detail::build_compute_program(scan_program, common + SCAN_GLSL);
        detail::build_compute_program(scatter_program, common + TILE_GLSL + SCATTER_GLSL);
    }
    catch (...)
    {
        delete_programs();
        throw;
    }
    reserve(initial_capacity);
}

sorter::~sorter()
{
    delete_buffers();
    delete_programs();
}

void sorter::delete_buffers()
{
    for (GLuint* buffer : {&params_buffer, &tile_counts_buffer, &digit_starts_buffer, &key_scratch_buffer,
                           &value_scratch_buffer})
    {
        if (*buffer != 0)
        {
            glDeleteBuffers(1, buffer);
            *buffer = 0;
        }
    }
}

void sorter::delete_programs()
{
    for (GLuint* program : {&scatter_program, &scan_program, &histogram_program, &setup_program})
    {
        if (*program != 0)
        {
            glDeleteProgram(*program);
            *program = 0;
        }
    }
}

void sorter::limit_workgroup_count(const std::array<uint32_t, 3>& limit)
{
    group_limit = limit;
}

void sorter::reserve(uint64_t new_capacity)
{
    if (new_capacity > 0xFFFFFFFFull)
    {
        throw std::length_error("the GPU sorter takes at most 2^32 - 1 keys");
    }
    delete_buffers();
    capacity = new_capacity;
    // GL refuses zero-sized storage, so an empty sorter still holds room for one key.
    const uint64_t keys = capacity > 0 ? capacity : 1;
    params_buffer = create_storage(PARAM_WORDS * 4, GL_DYNAMIC_STORAGE_BIT);
    tile_counts_buffer = create_storage(GLsizeiptr(uint64_t(RADIX) * detail::tile_count(keys) * 4), 0);
    digit_starts_buffer = create_storage(RADIX * 4, 0);
    key_scratch_buffer = create_storage(GLsizeiptr(keys * 4), 0);
    value_scratch_buffer = create_storage(GLsizeiptr(keys * 4), 0);
}

void sorter::sort(GLuint key_buffer, GLuint value_buffer, uint64_t n)
{
    if (n <= 1)
    {
        return;
    }
    if (n > capacity)
    {
        reserve(n);
    }
    const uint32_t tiles = detail::tile_count(n);
    const std::array<uint32_t, 3> grid = detail::tile_grid(tiles, group_limit);
    const uint32_t params[PARAM_WORDS] = {uint32_t(n), tiles, grid[0], grid[1], grid[2]};
    glNamedBufferSubData(params_buffer, 0, sizeof(params), params);
    run_passes(key_buffer, value_buffer);
}

void sorter::sort(GLuint key_buffer, GLuint value_buffer, GLuint count_buffer, uint32_t count_index,
                  uint64_t max_n)
{
    if (max_n > capacity)
    {
        reserve(max_n);
    }
    glUseProgram(setup_program);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, count_buffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, params_buffer);
    set_uniform(setup_program, "u_count_index", count_index);
    set_uniform(setup_program, "u_max_count", uint32_t(max_n));
    glUniform3ui(require_uniform(setup_program, "u_group_limit"), group_limit[0], group_limit[1],
                 group_limit[2]);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    run_passes(key_buffer, value_buffer);
}

void sorter::run_passes(GLuint key_buffer, GLuint value_buffer)
{
    const GLuint keys[2] = {key_buffer, key_scratch_buffer};
    const GLuint values[2] = {value_buffer, value_scratch_buffer};
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, params_buffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, tile_counts_buffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, digit_starts_buffer);
    glUseProgram(scatter_program);
    set_uniform(scatter_program, "u_write_values", value_buffer != 0 ? 1 : 0);

    for (uint32_t pass = 0; pass < PASSES; ++pass)
    {
        const uint32_t in = pass % 2;
        const uint32_t out = 1 - in;
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);

        glUseProgram(histogram_program);
        set_uniform(histogram_program, "u_shift", 8 * pass);
        dispatch_tiles(params_buffer);

        glUseProgram(scan_program);
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

        glUseProgram(scatter_program);
        set_uniform(scatter_program, "u_shift", 8 * pass);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, keys[out]);
        if (value_buffer != 0)
        {
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, values[in]);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, values[out]);
        }
        dispatch_tiles(params_buffer);
    }
    glUseProgram(0);
}

} // namespace rgc::radix_sort
