// SubgroupSorter: programs, scratch buffers and the host sequence of the four sorting passes.
// GL state touched by Sort: the program in use (none afterwards) and shader storage bindings 0 to 4.
#include "splat/subgroup_sort.h"

#include "app/log.h"
#include "gl/program.h"

namespace
{

const uint32_t PASSES = 4;
const uint32_t RADIX = 256;

GLuint CreateStorage(GLsizeiptr bytes)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, bytes, nullptr, 0);
    return buffer;
}

} // namespace

SubgroupSorter::SubgroupSorter() = default;

SubgroupSorter::~SubgroupSorter()
{
    DeleteBuffers();
}

bool SubgroupSorter::Available()
{
    return GLEW_KHR_shader_subgroup;
}

void SubgroupSorter::DeleteBuffers()
{
    for (GLuint* buffer : {&keyScratchBuffer, &valueScratchBuffer, &histogramBuffer})
    {
        if (*buffer != 0)
        {
            glDeleteBuffers(1, buffer);
            *buffer = 0;
        }
    }
}

bool SubgroupSorter::Init(uint32_t capacityIn)
{
    radixSortProgram = std::make_shared<Program>();
    if (!radixSortProgram->LoadComputeShader("shader/multi_radixsort.glsl"))
    {
        Log::Error("Error loading sort compute shader!\n");
        return false;
    }
    histogramProgram = std::make_shared<Program>();
    if (!histogramProgram->LoadComputeShader("shader/multi_radixsort_histograms.glsl"))
    {
        Log::Error("Error loading histogram compute shader!\n");
        return false;
    }

    DeleteBuffers();
    capacity = capacityIn;
    // GL refuses zero-sized storage, so an empty sorter still holds room for one key.
    const GLsizeiptr keys = capacity > 0 ? capacity : 1;
    const GLsizeiptr workgroups = (keys + BLOCKS_PER_WORKGROUP - 1) / BLOCKS_PER_WORKGROUP;
    keyScratchBuffer = CreateStorage(keys * 4);
    valueScratchBuffer = CreateStorage(keys * 4);
    histogramBuffer = CreateStorage(workgroups * RADIX * 4);
    return true;
}

void SubgroupSorter::Sort(GLuint keyBuffer, GLuint valueBuffer, uint32_t count)
{
    const uint32_t workgroups = (count + BLOCKS_PER_WORKGROUP - 1) / BLOCKS_PER_WORKGROUP;
    radixSortProgram->Bind();
    radixSortProgram->SetUniform("g_num_elements", count);
    radixSortProgram->SetUniform("g_num_workgroups", workgroups);
    radixSortProgram->SetUniform("g_num_blocks_per_workgroup", BLOCKS_PER_WORKGROUP);
    histogramProgram->Bind();
    histogramProgram->SetUniform("g_num_elements", count);
    histogramProgram->SetUniform("g_num_blocks_per_workgroup", BLOCKS_PER_WORKGROUP);

    const GLuint keys[2] = {keyBuffer, keyScratchBuffer};
    const GLuint values[2] = {valueBuffer, valueScratchBuffer};
    for (uint32_t pass = 0; pass < PASSES; ++pass)
    {
        const uint32_t in = pass % 2;
        const uint32_t out = 1 - in;
        histogramProgram->Bind();
        histogramProgram->SetUniform("g_shift", 8 * pass);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, histogramBuffer);
        glDispatchCompute(workgroups, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

        radixSortProgram->Bind();
        radixSortProgram->SetUniform("g_shift", 8 * pass);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, keys[out]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, values[in]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, values[out]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, histogramBuffer);
        glDispatchCompute(workgroups, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glUseProgram(0);
}
