// rgc::radix_sort::sorter: host side of the sorting stages (their GLSL: shader/radix_sort_*.glsl).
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
#include "gl/shader_text.h"
#include "gl/workgroup_grid.h"

#include <algorithm>
#include <iostream>
#include <optional>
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

// The stages' GLSL, each through the shader text pass.
const char* const SETUP_SHADER = "shader/radix_sort_setup.glsl";
const char* const HISTOGRAM_SHADER = "shader/radix_sort_histogram.glsl";
const char* const SCAN_SHADER = "shader/radix_sort_scan.glsl";
const char* const SCATTER_SHADER = "shader/radix_sort_scatter.glsl";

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

void load_compute_program(GLuint program, const std::string& file_name)
{
    std::string source, error;
    if (!LoadShaderText(file_name, {{"HEADER", SHADER_VERSION_LINE}}, source, error))
    {
        throw std::runtime_error("Couldn't load shader " + file_name + (error.empty() ? "." : ": " + error));
    }
    build_compute_program(program, source);
}

void build_compute_program(GLuint program, const std::string& source)
{
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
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
        detail::load_compute_program(setup_program, SETUP_SHADER);
        detail::load_compute_program(histogram_program, HISTOGRAM_SHADER);
        detail::load_compute_program(scan_program, SCAN_SHADER);
        detail::load_compute_program(scatter_program, SCATTER_SHADER);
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
    const WorkgroupGrid grid = tile_grid(tiles);
    const uint32_t params[PARAM_WORDS] = {uint32_t(n), tiles, grid.x, grid.y, grid.z};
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
    // The setup plans the grid for the count it reads as tile_grid does; no count up to max_n can
    // then exceed the limits.
    tile_grid(detail::tile_count(max_n));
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

WorkgroupGrid sorter::tile_grid(uint32_t tiles) const
{
    const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(tiles, group_limit);
    if (!grid)
    {
        throw std::length_error("too many keys for the sorter's workgroup grid");
    }
    return *grid;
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
