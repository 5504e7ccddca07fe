// rgc::radix_sort::sorter: stable GPU least-significant-digit radix sort of 32-bit keys (with an
// optional parallel array of 32-bit values) held in shader storage buffers. Three compute programs
// (histogram, scan, scatter) built from GLSL text embedded in radix_sort.cpp; 4-bit digits, eight
// passes. Needs a current GL 4.6 context (GLEW initialised) for every call, the constructor included.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace rgc::radix_sort
{

class sorter
{
  public:
    // Builds the programs and reserves scratch space for `capacity` keys. Throws std::runtime_error
    // when a program does not compile or link.
    explicit sorter(uint64_t capacity);
    ~sorter();

    sorter(const sorter&) = delete;
    sorter& operator=(const sorter&) = delete;

    // Recreates the scratch buffers for `new_capacity` keys.
    void reserve(uint64_t new_capacity);

    // Sorts the first n keys of `key_buffer` ascending, in place; when `value_buffer` is not 0 its first
    // n values follow their keys. Both must be shader storage buffers of at least n elements. Throws
    // std::runtime_error when a uniform of the sorting programs is missing.
    void sort(GLuint key_buffer, GLuint value_buffer, uint64_t n);

    uint64_t get_capacity() const { return capacity; }

  private:
    GLuint histogram_program = 0;
    GLuint scan_program = 0;
    GLuint scatter_program = 0;
    uint64_t capacity = 0;
    GLuint partition_counts_buffer = 0;
    GLuint key_scratch_buffer = 0;
    GLuint value_scratch_buffer = 0;
    GLuint digit_totals_buffer = 0;

    void delete_buffers();
    void delete_programs();
};

namespace detail
{
// Compiles "#version 460\n" + `body` as a compute shader and links it into `program`; the shader object
// is deleted on every path. Throws std::runtime_error with the sorter's messages on failure.
void build_compute_program(GLuint program, const std::string& body);

// Partitions of 256 keys for n keys, and that count rounded up to a power of two (at least 1).
uint32_t partition_count(uint64_t n);
uint32_t partition_count_pow2(uint64_t n);
} // namespace detail

} // namespace rgc::radix_sort
