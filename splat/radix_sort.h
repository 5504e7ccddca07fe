// rgc::radix_sort::sorter: stable GPU least-significant-digit radix sort of 32-bit keys (with an
// optional parallel array of 32-bit values) held in shader storage buffers, for GL implementations
// without subgroup operations. Four passes of 8-bit digits, each three dispatches (per-tile digit
// counts, one scan of all tile counts, scatter); the key count may come from a GPU buffer, so a sort
// needs no read-back. The GLSL is in shader/radix_sort_*.glsl. Needs a current GL 4.6 context (GLEW
// initialised) for every call, the constructor included, and the "shader/" folder.
#pragma once

#include <GL/glew.h>

#include "gl/workgroup_grid.h"

#include <array>
#include <cstdint>
#include <string>

namespace rgc::radix_sort
{

class sorter
{
  public:
    // Builds the programs and reserves scratch space for `capacity` keys. Throws std::runtime_error
    // when a shader file cannot be read or a program does not compile or link.
    explicit sorter(uint64_t capacity);
    ~sorter();

    sorter(const sorter&) = delete;
    sorter& operator=(const sorter&) = delete;

    // Recreates the scratch buffers for `new_capacity` keys.
    void reserve(uint64_t new_capacity);

    // Sorts the first n keys of `key_buffer` ascending, in place; when `value_buffer` is not 0 its first
    // n values follow their keys. Both must be shader storage buffers of at least n elements. Throws
    // std::runtime_error when a uniform of the sorting programs is missing, std::length_error when the
    // tiles of n keys do not fit the workgroup limits (only lowered ones).
    void sort(GLuint key_buffer, GLuint value_buffer, uint64_t n);

    // The same with the key count read on the GPU: the 32-bit element `count_index` of `count_buffer`
    // (for instance an atomic counter written by an earlier dispatch), clamped to `max_n`. Both sorting
    // buffers must hold at least max_n elements. Throws std::length_error when the tiles of max_n keys
    // do not fit the workgroup limits.
    void sort(GLuint key_buffer, GLuint value_buffer, GLuint count_buffer, uint32_t count_index,
              uint64_t max_n);

    uint64_t get_capacity() const { return capacity; }

    // Workgroups per dispatch dimension that the sorter may ask for; GL's limits unless lowered here
    // (a lower value lets the grid of a large sort be tried with a small one).
    void limit_workgroup_count(const std::array<uint32_t, 3>& limit);

  private:
    GLuint setup_program = 0;
    GLuint histogram_program = 0;
    GLuint scan_program = 0;
    GLuint scatter_program = 0;
    uint64_t capacity = 0;
    std::array<uint32_t, 3> group_limit = {};
    GLuint params_buffer = 0;
    GLuint tile_counts_buffer = 0;
    GLuint digit_starts_buffer = 0;
    GLuint key_scratch_buffer = 0;
    GLuint value_scratch_buffer = 0;

    // The grid of the tile dispatches; throws std::length_error when the tiles do not fit the limits.
    WorkgroupGrid tile_grid(uint32_t tiles) const;
    void run_passes(GLuint key_buffer, GLuint value_buffer);
    void delete_buffers();
    void delete_programs();
};

namespace detail
{
// Compiles `source` as a compute shader and links it into `program`; the shader object is deleted on
// every path. Throws std::runtime_error with the sorter's messages on failure.
void build_compute_program(GLuint program, const std::string& source);

// build_compute_program of the shader file (an asset name such as "shader/x.glsl") through the shader
// text pass; throws std::runtime_error naming the file (and a failing include) when it cannot be read.
void load_compute_program(GLuint program, const std::string& file_name);

// Keys per tile: the consecutive keys one workgroup counts and scatters.
constexpr uint32_t TILE_SIZE = 2048;

// Tiles for n keys.
uint32_t tile_count(uint64_t n);
} // namespace detail

} // namespace rgc::radix_sort
