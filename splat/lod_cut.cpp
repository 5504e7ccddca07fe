// LodCut: the tree's buffers, the cull planes, and the passes of one cut. GL state touched: program,
// storage bindings 0 to 8 (back to 0 after the run) and the dispatch-indirect buffer binding.
#include "splat/lod_cut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/compute_limits.h"
#include "gl/workgroup_grid.h"
#include "gl/program.h"
#include "splat/splat_hierarchy.h"

namespace
{

// As in shader/splat_lod_compute.glsl.
const int BOUNDARIES = 128;
const float STEPS_PER_OCTAVE = 8.0f;
const float FLOOR_THRESHOLD = 1.0f / 16.0f;
const size_t STATE_WORDS = 20;
// Slots made and uploaded at a time (32 MB).
const size_t SLOT_SLICE = size_t(1) << 20;
const GLintptr EXPAND_ARGS_BYTES = 3 * sizeof(uint32_t);
const GLintptr MARK_ARGS_BYTES = 8 * sizeof(uint32_t);
const uint32_t CHOSEN_BOUNDARY = 7;
const uint32_t VISITED_COUNT = 0;
const uint32_t CHOSEN_COUNT = 12;
// As in shader/splat_cull_compute.glsl: the Jacobian's clamp, the dilation, the largest reach in
// standard deviations and the bound's slack.
const float JACOBIAN_LIMIT = 1.3f;
const float DILATION = 0.3f;
const float MAX_REACH_SIGMAS = 3.33f;
const float FOOTPRINT_SLACK = 1.01f;
// Room for the rounding of the cull's own test.
const float PLANE_SLACK = 1.001f;

// t(b), the threshold of boundary b, as the shader's Threshold describes it.
float BoundaryThreshold(int b, float threshold)
{
    const float base = threshold > 0.0f ? threshold : FLOOR_THRESHOLD;
    return b == 0 ? threshold : base * std::exp2(float(b) / STEPS_PER_OCTAVE);
}

glm::vec4 Row(const glm::mat4& m, int r)
{
    return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
}

void Bind(GLuint binding, const std::shared_ptr<BufferObject>& buffer)
{
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->GlName());
}

void Clear(const std::shared_ptr<BufferObject>& buffer)
{
    const uint32_t zero = 0;
    glClearNamedBufferData(buffer->GlName(), GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
}

} // namespace

LodCut::LodCut() = default;

LodCut::~LodCut() = default;

void LodCut::CullPlanes(const View& view, glm::vec4 planes[6], float scales[6])
{
    const glm::mat4& m = view.modelViewProj;
    const glm::vec2 dilation = 2.0f * MAX_REACH_SIGMAS * std::sqrt(DILATION) / view.viewportSize;
    for (int axis = 0; axis < 2; ++axis)
    {
        // The cull keeps a splat of reach r at clip position p where |p.axis / p.w| is at most
        // 1 + slack (r |scale| sqrt(1 + tan^2) / p.w + dilation), tan clamped as it clamps it.
        const float scale = view.projTerms[axis];
        const float tanCenter = view.projTerms[2 + axis] / scale;
        const float tanHalf = JACOBIAN_LIMIT / scale;
        const float widest = std::max(std::fabs(tanCenter - tanHalf), std::fabs(tanCenter + tanHalf));
        const float reachScale = FOOTPRINT_SLACK * std::fabs(scale) * std::sqrt(1.0f + widest * widest);
        const glm::vec4 w = (1.0f + FOOTPRINT_SLACK * dilation[axis]) * Row(m, 3);
        planes[2 * axis] = w + Row(m, axis);
        planes[2 * axis + 1] = w - Row(m, axis);
        scales[2 * axis] = reachScale;
        scales[2 * axis + 1] = reachScale;
    }
    // Between the near and far planes, by the centre alone.
    planes[4] = Row(m, 3) + Row(m, 2);
    planes[5] = Row(m, 3) - Row(m, 2);
    scales[4] = 0.0f;
    scales[5] = 0.0f;
    for (int k = 0; k < 6; ++k)
    {
        // A point d away from a splat changes the plane's value by at most |a.xyz| d.
        scales[k] = PLANE_SLACK * std::max(scales[k], glm::length(glm::vec3(planes[k])));
    }
}

bool LodCut::Init(SplatHierarchy& tree, uint32_t capacityIn)
{
    for (const Step& step : InitSteps(tree, capacityIn))
    {
        if (!step())
        {
            return false;
        }
    }
    return true;
}

std::vector<LodCut::Step> LodCut::InitSteps(SplatHierarchy& tree, uint32_t capacityIn)
{
    capacity = capacityIn;
    height = tree.Height();
    entryCount = tree.LeafCount() + tree.NodeCount();
    const size_t slotCount = tree.SlotCount();
    std::vector<Step> steps;
    steps.push_back(
        [this, slotCount]()
        {
            maxGroups = MaxComputeWorkGroupCounts();
            // The passes plan their grids on the GPU; the most items one can have, every slot, must fit,
            // and a workgroup for every block of entries the cull may be given.
            if (!PlanWorkgroupGrid((slotCount + 255) / 256, maxGroups) ||
                !PlanWorkgroupGrid((entryCount + 255) / 256, maxGroups))
            {
                Log::Error("The level-of-detail walk over %zu slots does not fit the dispatch limits\n",
                           slotCount);
                return false;
            }
            return true;
        });
    const char* passes[] = {"START", "EXPAND", "NEXT", "MARK", "LIST"};
    std::shared_ptr<Program>* programs[] = {&startProgram, &expandProgram, &nextProgram, &markProgram,
                                            &listProgram};
    for (int p = 0; p < 5; ++p)
    {
        steps.push_back(
            [pass = std::string(passes[p]), program = programs[p]]()
            {
                *program = std::make_shared<Program>();
                (*program)->DefineMacro("DEFINES", "#define " + pass + "\n");
                if (!(*program)->LoadComputeShader("shader/splat_lod_compute.glsl"))
                {
                    Log::Error("Error loading the level-of-detail compute shader!\n");
                    return false;
                }
                return true;
            });
    }
    // The slots' spheres and links in buffers of their own, each half the slots' bytes.
    const size_t halfSlot = sizeof(SplatHierarchy::Slot) / 2;
    double bytes = 0.0;
    AddBufferSteps({{&sphereBuffer, slotCount * halfSlot}, {&linkBuffer, slotCount * halfSlot}}, steps,
                   bytes);
    // A slice at a time, so that the slots never exist whole on the CPU; then what only they needed goes.
    for (size_t first = 0; first < slotCount; first += SLOT_SLICE)
    {
        steps.push_back(
            [this, &tree, first, slotCount, halfSlot]()
            {
                const size_t n = std::min(SLOT_SLICE, slotCount - first);
                std::vector<SplatHierarchy::Slot> slice(n);
                tree.ReadSlots(first, n, slice.data());
                std::vector<unsigned char> half(n * halfSlot);
                for (size_t part = 0; part < 2; ++part)
                {
                    const unsigned char* from =
                        reinterpret_cast<const unsigned char*>(slice.data()) + part * halfSlot;
                    for (size_t i = 0; i < n; ++i)
                    {
                        std::memcpy(&half[i * halfSlot], from + i * sizeof(SplatHierarchy::Slot), halfSlot);
                    }
                    (part == 0 ? sphereBuffer : linkBuffer)
                        ->UpdateBytes(first * halfSlot, half.data(), half.size());
                }
                if (first + n == slotCount)
                {
                    tree.ReleaseTopology();
                }
                return true;
            });
    }
    const size_t entryWords = (entryCount + 255) / 256 * 8;
    // Every slot is visited at most once a frame.
    AddBufferSteps({{&visitedBuffer, slotCount * 4 * sizeof(uint32_t)},
                    {&weightBuffer, entryCount * sizeof(float)},
                    {&candidateBuffer, entryWords * sizeof(uint32_t)},
                    {&listedFlagBuffer, entryWords / 8 * sizeof(uint32_t)},
                    {&listedBlockBuffer, entryWords / 8 * sizeof(uint32_t)},
                    {&stateBuffer, STATE_WORDS * sizeof(uint32_t)},
                    {&histogramBuffer, (BOUNDARIES + 1) * sizeof(int32_t)}},
                   steps, bytes);
    steps.push_back(
        [this, bytes]()
        {
            gpuBytes = bytes;
            Clear(stateBuffer);
            Clear(candidateBuffer);
            Clear(listedFlagBuffer);
            return true;
        });
    return steps;
}

void LodCut::AddBufferSteps(std::initializer_list<BufferBytes> buffers, std::vector<Step>& steps,
                            double& bytes)
{
    for (const auto& [buffer, size] : buffers)
    {
        steps.push_back(
            [buffer = buffer, size = size]()
            {
                *buffer =
                    std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, size, GL_DYNAMIC_STORAGE_BIT);
                return true;
            });
        bytes += double(size);
    }
}

void LodCut::Run(const View& view, uint32_t budget, float thresholdPixels, bool continued)
{
    latestThreshold = thresholdPixels;
    glm::vec4 planes[6];
    float scales[6];
    CullPlanes(view, planes, scales);
    float thresholds[BOUNDARIES];
    for (int b = 0; b < BOUNDARIES; ++b)
    {
        thresholds[b] = BoundaryThreshold(b, thresholdPixels);
    }
    // The walk's two passes size and cull the slots.
    for (Program* program : {startProgram.get(), expandProgram.get()})
    {
        program->Bind();
        program->SetUniform("eye", view.eye);
        program->SetUniform("focalPixels", view.focalPixels);
        program->SetUniform("threshold", thresholdPixels);
        glUniform4fv(glGetUniformLocation(program->GetProgram(), "cullPlanes"), 6, &planes[0][0]);
        glUniform1fv(glGetUniformLocation(program->GetProgram(), "cullScales"), 6, scales);
        glUniform1fv(glGetUniformLocation(program->GetProgram(), "thresholds"), BOUNDARIES, thresholds);
    }
    const glm::uvec3 groupLimits(maxGroups[0], maxGroups[1], maxGroups[2]);
    startProgram->Bind();
    startProgram->SetUniform("groupLimits", groupLimits);
    startProgram->SetUniform("continued", continued ? 1 : 0);
    startProgram->SetUniform("budget", std::min(budget, capacity));
    nextProgram->Bind();
    nextProgram->SetUniform("budget", std::min(budget, capacity));
    nextProgram->SetUniform("groupLimits", groupLimits);
    markProgram->Bind();
    glUniform1fv(glGetUniformLocation(markProgram->GetProgram(), "thresholds"), BOUNDARIES, thresholds);
    markProgram->SetUniform("capacity", capacity);
    Bind(0, sphereBuffer);
    Bind(8, linkBuffer);
    Bind(1, visitedBuffer);
    Bind(2, stateBuffer);
    Bind(3, histogramBuffer);
    Bind(4, candidateBuffer);
    Bind(5, weightBuffer);
    Bind(6, listedFlagBuffer);
    Bind(7, listedBlockBuffer);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, stateBuffer->GlName());

    startProgram->Bind();
    glDispatchCompute(1, 1, 1);
    for (int level = 0; level < height; ++level)
    {
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
        expandProgram->Bind();
        glDispatchComputeIndirect(EXPAND_ARGS_BYTES);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        nextProgram->Bind();
        glDispatchCompute(1, 1, 1);
    }
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    if (height == 0)
    {
        // The root is the only entry: the start's counts are the choice.
        nextProgram->Bind();
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    }
    markProgram->Bind();
    glDispatchComputeIndirect(MARK_ARGS_BYTES);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    listProgram->Bind();
    listProgram->SetUniform("groupLimits", groupLimits);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    for (GLuint binding = 0; binding <= 8; ++binding)
    {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    }
}

LodCut::Outcome LodCut::ReadOutcome() const
{
    std::vector<uint32_t> state(STATE_WORDS);
    glGetNamedBufferSubData(stateBuffer->GlName(), 0, GLsizeiptr(state.size() * sizeof(uint32_t)),
                            state.data());
    const int b = int(state[CHOSEN_BOUNDARY]);
    const float threshold = BoundaryThreshold(b, latestThreshold);
    return {threshold, state[CHOSEN_COUNT], state[VISITED_COUNT]};
}
