// SubgroupSorter: programs, scratch buffers and the host sequence of the four sorting passes.
// GL state touched by Sort: the program in use (none afterwards) and shader storage bindings 0 to 4.
#include "splat/subgroup_sort.h"

#include "app/log.h"
#include "gl/compute_limits.h"
#include "gl/program.h"
#include "splat/subgroup_sort_plan.h"

namespace
{

GLuint CreateStorage(GLsizeiptr bytes)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    // Flags of 0 make immutable storage that the host can neither map nor update with
    // glNamedBufferSubData; its contents start undefined and come from the shaders.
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
    // GLEW fills this flag in while it initialises, so the answer means nothing before that.
    return GLEW_KHR_shader_subgroup;
}

void SubgroupSorter::DeleteBuffers()
{
    // Zeroing each name after deletion lets Init run again and the destructor follow without
    // deleting a name twice. Deletion needs the GL context to be current still.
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
    scanProgram = std::make_shared<Program>();
    if (!scanProgram->LoadComputeShader("shader/multi_radixsort_scan.glsl"))
    {
        Log::Error("Error loading histogram scan compute shader!\n");
        return false;
    }
    maxGroups = MaxComputeWorkGroupCounts();

    // A failed shader load has returned by now, so the buffers and capacity of an earlier Init are
    // only replaced once all three programs are ready.
    DeleteBuffers();
    capacity = capacityIn;
    // GL refuses zero-sized storage, so an empty sorter still holds room for one key.
    const GLsizeiptr keys = capacity > 0 ? capacity : 1;
    keyScratchBuffer = CreateStorage(keys * 4);
    valueScratchBuffer = CreateStorage(keys * 4);
    // Capacity 0 needs no special case here: no workgroups still gives 256 words, or 1024 bytes.
    histogramBuffer = CreateStorage(GLsizeiptr(subgroupsort::HistogramWords(capacity) * 4));
    return true;
}

void SubgroupSorter::Sort(GLuint keyBuffer, GLuint valueBuffer, uint32_t count)
{
    // Index 0 is the caller's buffer and 1 the scratch one, so a pass reads [in] and writes [1 -
    // in].
    const GLuint keys[2] = {keyBuffer, keyScratchBuffer};
    const GLuint values[2] = {valueBuffer, valueScratchBuffer};
    // Plan throws before any GL call when the count does not fit the limits. For 0 or 1 keys the
    // list is empty and only the program binding changes.
    for (const subgroupsort::Step& step : subgroupsort::Plan(count, maxGroups))
    {
        const subgroupsort::Parameters& p = step.parameters;
        const int in = step.fromScratch ? 1 : 0;
        switch (step.stage)
        {
        case subgroupsort::Stage::Histogram:
            histogramProgram->Bind();
            histogramProgram->SetUniform("g_num_elements", p.numElements);
            histogramProgram->SetUniform("g_shift", p.shift);
            histogramProgram->SetUniform("g_num_workgroups", p.numWorkgroups);
            histogramProgram->SetUniform("g_num_blocks_per_workgroup", p.blocksPerWorkgroup);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, histogramBuffer);
            break;
        case subgroupsort::Stage::Scan:
            scanProgram->Bind();
            scanProgram->SetUniform("g_num_workgroups", p.numWorkgroups);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, histogramBuffer);
            break;
        case subgroupsort::Stage::Sort:
            radixSortProgram->Bind();
            radixSortProgram->SetUniform("g_num_elements", p.numElements);
            radixSortProgram->SetUniform("g_shift", p.shift);
            radixSortProgram->SetUniform("g_num_workgroups", p.numWorkgroups);
            radixSortProgram->SetUniform("g_num_blocks_per_workgroup", p.blocksPerWorkgroup);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, keys[in]);
            // Binding 1 held the histograms in the counting stage and now takes the output keys,
            // so each stage must bind its own buffers rather than rely on the last one's.
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, keys[1 - in]);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, values[in]);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, values[1 - in]);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, histogramBuffer);
            break;
        }
        glDispatchCompute(step.grid.x, step.grid.y, step.grid.z);
        // Each stage reads what the one before wrote, so without this barrier the scan could see
        // unfinished counts or the next pass unsorted keys. After the last step it covers later
        // shader storage reads only; using the result as vertex, index or indirect data needs that
        // use's own barrier bit.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glUseProgram(0);
}
