// rgc::radix_sort::sorter: host side and embedded GLSL of the three sorting stages.
// Every pass of 4 bits: histogram (per-partition digit counts and digit totals), an exclusive Blelloch
// scan of the counts over the partitions, then a scatter that sorts each 256-key partition locally in
// shared memory and writes every key (and value) to its global place.
#include "splat/radix_sort.h"

#include <iostream>
#include <stdexcept>

namespace rgc::radix_sort
{

namespace
{

constexpr uint32_t PARTITION_SIZE = 256; // THREADS_NUM * ITEMS_NUM
constexpr uint32_t DIGIT_VALUES = 16;    // BITSET_SIZE
constexpr uint32_t PASSES = 8;

// Definitions shared by the three stages (text follows the "#version" line).
const char* const COMMON_GLSL = R"(
#define THREADS_NUM 64
#define ITEMS_NUM 4
#define BITSET_NUM 4
#define BITSET_SIZE 16
#define PARTITION_SIZE (THREADS_NUM * ITEMS_NUM)
layout(local_size_x = THREADS_NUM, local_size_y = 1, local_size_z = 1) in;

// Smallest power of two not below `count` (1 for 0 and 1).
uint pow2_at_least(uint count)
{
    return count <= 1u ? 1u : (1u << uint(findMSB(count - 1u) + 1));
}
)";

const char* const HISTOGRAM_GLSL = R"(
layout(std430, binding = 0) readonly buffer Keys { uint keys[]; };
layout(std430, binding = 1) buffer PartitionCounts { uint partition_counts[]; };
layout(std430, binding = 2) buffer DigitTotals { uint digit_totals[]; };

uniform uint u_arr_len;
uniform uint u_bitset_idx;

// Counts gather in shared memory first, so each workgroup issues one global atomic per digit.
shared uint local_counts[BITSET_SIZE];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint b = gl_WorkGroupID.x;
    uint P = pow2_at_least(gl_NumWorkGroups.x);
    uint shift = BITSET_NUM * u_bitset_idx;
    if (t < BITSET_SIZE)
    {
        local_counts[t] = 0u;
    }
    barrier();
    for (uint j = 0u; j < ITEMS_NUM; ++j)
    {
        uint p = PARTITION_SIZE * b + ITEMS_NUM * t + j;
        if (p < u_arr_len)
        {
            atomicAdd(local_counts[(keys[p] >> shift) & (BITSET_SIZE - 1u)], 1u);
        }
    }
    barrier();
    if (t < BITSET_SIZE && local_counts[t] != 0u)
    {
        atomicAdd(partition_counts[t * P + b], local_counts[t]);
        atomicAdd(digit_totals[t], local_counts[t]);
    }
}
)";

const char* const SCAN_GLSL = R"(
layout(std430, binding = 0) buffer PartitionCounts { uint partition_counts[]; };

uniform uint u_arr_len; // P, a power of two
uniform uint u_depth;
uniform uint u_op;      // 0 up-sweep, 1 clear last, 2 down-sweep

void main()
{
    uint P = u_arr_len;
    uint t = gl_LocalInvocationIndex;
    uint w = gl_WorkGroupID.x;
    for (uint j = 0u; j < ITEMS_NUM; ++j)
    {
        uint k = PARTITION_SIZE * w + ITEMS_NUM * t + j;
        if (u_op == 1u)
        {
            if (k == P - 1u)
            {
                for (uint d = 0u; d < BITSET_SIZE; ++d)
                {
                    partition_counts[d * P + k] = 0u;
                }
            }
            continue;
        }
        uint step = 1u << u_depth;
        if (k % (2u * step) != 0u)
        {
            continue;
        }
        uint from = k + step - 1u;
        uint to = from + step;
        if (to >= P)
        {
            continue;
        }
        for (uint d = 0u; d < BITSET_SIZE; ++d)
        {
            if (u_op == 0u)
            {
                partition_counts[d * P + to] += partition_counts[d * P + from];
            }
            else
            {
                uint r = partition_counts[d * P + to];
                partition_counts[d * P + to] = partition_counts[d * P + from] + r;
                partition_counts[d * P + from] = r;
            }
        }
    }
}
)";

const char* const SCATTER_GLSL = R"(
layout(std430, binding = 0) readonly buffer KeysIn { uint keys_in[]; };
layout(std430, binding = 1) writeonly buffer KeysOut { uint keys_out[]; };
layout(std430, binding = 2) readonly buffer ValuesIn { uint values_in[]; };
layout(std430, binding = 3) writeonly buffer ValuesOut { uint values_out[]; };
layout(std430, binding = 4) readonly buffer PartitionCounts { uint partition_counts[]; };
layout(std430, binding = 5) readonly buffer DigitTotals { uint digit_totals[]; };

uniform uint u_arr_len;
uniform uint u_bitset_idx;
uniform uint u_write_values;

// Per digit and invocation: how many of the invocation's keys have that digit, scanned in place into
// the number of such keys held by earlier invocations.
shared uint counts[BITSET_SIZE * THREADS_NUM];
#define CHUNKS (THREADS_NUM / BITSET_SIZE)
#define CHUNK_LEN (THREADS_NUM / CHUNKS)
shared uint chunk_sums[BITSET_SIZE * CHUNKS];
// The partition, stably ordered by the digit of this pass, and where each key came from.
shared uint sorted_keys[PARTITION_SIZE];
shared uint sorted_sources[PARTITION_SIZE];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint b = gl_WorkGroupID.x;
    uint B = gl_NumWorkGroups.x;
    uint P = pow2_at_least(B);
    uint n = u_arr_len;
    uint shift = BITSET_NUM * u_bitset_idx;

    uint global_start[BITSET_SIZE];
    uint running = 0u;
    for (uint d = 0u; d < BITSET_SIZE; ++d)
    {
        global_start[d] = running;
        running += digit_totals[d];
    }

    // Filler keys beyond n have the largest digit and the last locations, so they rank after every
    // valid key and are never written out.
    uint keys[ITEMS_NUM];
    uint digits[ITEMS_NUM];
    for (uint d = 0u; d < BITSET_SIZE; ++d)
    {
        counts[d * THREADS_NUM + t] = 0u;
    }
    for (uint j = 0u; j < ITEMS_NUM; ++j)
    {
        uint p = PARTITION_SIZE * b + ITEMS_NUM * t + j;
        keys[j] = p < n ? keys_in[p] : 0xFFFFFFFFu;
        digits[j] = (keys[j] >> shift) & (BITSET_SIZE - 1u);
        counts[digits[j] * THREADS_NUM + t] += 1u;
    }
    barrier();

    // Exclusive scan of each digit's row over the invocations: every invocation scans one chunk of one
    // row serially, then adds the sums of the row's earlier chunks.
    uint row = t / CHUNKS;
    uint chunk = t % CHUNKS;
    uint base = row * THREADS_NUM + chunk * CHUNK_LEN;
    uint sum = 0u;
    for (uint k = 0u; k < CHUNK_LEN; ++k)
    {
        uint c = counts[base + k];
        counts[base + k] = sum;
        sum += c;
    }
    chunk_sums[row * CHUNKS + chunk] = sum;
    barrier();
    uint before = 0u;
    for (uint q = 0u; q < chunk; ++q)
    {
        before += chunk_sums[row * CHUNKS + q];
    }
    for (uint k = 0u; k < CHUNK_LEN; ++k)
    {
        counts[base + k] += before;
    }
    barrier();

    // group_offset[d]: keys of the partition with a smaller digit.
    uint group_offset[BITSET_SIZE];
    running = 0u;
    for (uint d = 0u; d < BITSET_SIZE; ++d)
    {
        group_offset[d] = running;
        for (uint q = 0u; q < CHUNKS; ++q)
        {
            running += chunk_sums[d * CHUNKS + q];
        }
    }
    for (uint j = 0u; j < ITEMS_NUM; ++j)
    {
        uint same_digit_before = 0u;
        for (uint i = 0u; i < j; ++i)
        {
            same_digit_before += digits[i] == digits[j] ? 1u : 0u;
        }
        uint dst = group_offset[digits[j]] + counts[digits[j] * THREADS_NUM + t] + same_digit_before;
        sorted_keys[dst] = keys[j];
        sorted_sources[dst] = ITEMS_NUM * t + j;
    }
    barrier();

    for (uint j = 0u; j < ITEMS_NUM; ++j)
    {
        uint l = ITEMS_NUM * t + j;
        if (PARTITION_SIZE * b + l >= n)
        {
            continue;
        }
        uint key = sorted_keys[l];
        uint d = (key >> shift) & (BITSET_SIZE - 1u);
        uint dst = global_start[d] + partition_counts[d * P + b] + (l - group_offset[d]);
        keys_out[dst] = key;
        if (u_write_values != 0u)
        {
            values_out[dst] = values_in[PARTITION_SIZE * b + sorted_sources[l]];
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

void clear_to_zero(GLuint buffer)
{
    const GLuint zero = 0;
    glClearNamedBufferData(buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
}

uint32_t div_ceil(uint32_t a, uint32_t b)
{
    return (a + b - 1) / b;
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

uint32_t partition_count(uint64_t n)
{
    return static_cast<uint32_t>((n + PARTITION_SIZE - 1) / PARTITION_SIZE);
}

uint32_t partition_count_pow2(uint64_t n)
{
    uint32_t blocks = partition_count(n);
    uint32_t pow2 = 1;
    while (pow2 < blocks)
    {
        pow2 <<= 1;
    }
    return pow2;
}

} // namespace detail

sorter::sorter(uint64_t initial_capacity)
{
    histogram_program = glCreateProgram();
    scan_program = glCreateProgram();
    scatter_program = glCreateProgram();
    try
    {
        detail::build_compute_program(histogram_program, std::string(COMMON_GLSL) + HISTOGRAM_GLSL);
        detail::build_compute_program(scan_program, std::string(COMMON_GLSL) + SCAN_GLSL);
        detail::build_compute_program(scatter_program, std::string(COMMON_GLSL) + SCATTER_GLSL);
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
    for (GLuint* buffer :
         {&partition_counts_buffer, &digit_totals_buffer, &key_scratch_buffer, &value_scratch_buffer})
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
    for (GLuint* program : {&scatter_program, &scan_program, &histogram_program})
    {
        if (*program != 0)
        {
            glDeleteProgram(*program);
            *program = 0;
        }
    }
}

void sorter::reserve(uint64_t new_capacity)
{
    delete_buffers();
    capacity = new_capacity;
    // GL refuses zero-sized storage, so an empty sorter still holds room for one key.
    const uint64_t keys = capacity > 0 ? capacity : 1;
    const uint64_t counters = uint64_t(DIGIT_VALUES) * detail::partition_count_pow2(keys);
    partition_counts_buffer = create_storage(GLsizeiptr(counters * 4), GL_DYNAMIC_STORAGE_BIT);
    digit_totals_buffer = create_storage(DIGIT_VALUES * 4, GL_DYNAMIC_STORAGE_BIT);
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
    const uint32_t count = static_cast<uint32_t>(n);
    const uint32_t blocks = detail::partition_count(n);
    const uint32_t pow2 = detail::partition_count_pow2(n);
    uint32_t levels = 0;
    while ((1u << levels) < pow2)
    {
        ++levels;
    }
    const uint32_t scan_groups = div_ceil(pow2, PARTITION_SIZE);
    const GLuint keys[2] = {key_buffer, key_scratch_buffer};
    const GLuint values[2] = {value_buffer, value_scratch_buffer};
    const GLsizeiptr range = GLsizeiptr(n * 4);

    for (uint32_t pass = 0; pass < PASSES; ++pass)
    {
        const uint32_t in = pass % 2;
        const uint32_t out = (pass + 1) % 2;
        clear_to_zero(digit_totals_buffer);
        clear_to_zero(partition_counts_buffer);

        glUseProgram(histogram_program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, partition_counts_buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, digit_totals_buffer);
        set_uniform(histogram_program, "u_arr_len", count);
        set_uniform(histogram_program, "u_bitset_idx", pass);
        glDispatchCompute(blocks, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

        glUseProgram(scan_program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, partition_counts_buffer);
        for (uint32_t depth = 0; depth < levels; ++depth)
        {
            set_uniform(scan_program, "u_arr_len", pow2);
            set_uniform(scan_program, "u_op", 0);
            set_uniform(scan_program, "u_depth", depth);
            glDispatchCompute(scan_groups, 1, 1);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
        set_uniform(scan_program, "u_arr_len", pow2);
        set_uniform(scan_program, "u_op", 1);
        glDispatchCompute(scan_groups, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        for (uint32_t depth = levels; depth-- > 0;)
        {
            set_uniform(scan_program, "u_arr_len", pow2);
            set_uniform(scan_program, "u_op", 2);
            set_uniform(scan_program, "u_depth", depth);
            glDispatchCompute(scan_groups, 1, 1);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }

        glUseProgram(scatter_program);
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, keys[in], 0, range);
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, keys[out], 0, range);
        if (value_buffer != 0)
        {
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 2, values[in], 0, range);
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3, values[out], 0, range);
        }
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, partition_counts_buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, digit_totals_buffer);
        set_uniform(scatter_program, "u_write_values", value_buffer != 0 ? 1 : 0);
        set_uniform(scatter_program, "u_arr_len", count);
        set_uniform(scatter_program, "u_bitset_idx", pass);
        glDispatchCompute(blocks, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glUseProgram(0);
}

} // namespace rgc::radix_sort
