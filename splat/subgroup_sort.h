// SubgroupSorter: the splat renderer's sorting back end for GPUs with GL_KHR_shader_subgroup. Sorts
// the first count 32-bit keys of a shader storage buffer ascending and stably in four 8-bit passes,
// carrying a parallel array of 32-bit values, with the shaders "shader/multi_radixsort_histograms.glsl",
// "shader/multi_radixsort_scan.glsl" and "shader/multi_radixsort.glsl" run as subgroupsort::Plan
// says. Owns the second key and value buffers and the per-workgroup digit counts. Needs a current
// GL 4.6 context with GLEW initialised, and the "shader/" folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <GL/glew.h>

class Program;

class SubgroupSorter
{
  public:
    SubgroupSorter();
    ~SubgroupSorter();

    SubgroupSorter(const SubgroupSorter&) = delete;
    SubgroupSorter& operator=(const SubgroupSorter&) = delete;

    // Whether the GL implementation offers what the shaders need.
    static bool Available();

    // Loads the shaders and makes room for `capacity` keys; false after a logged error.
    bool Init(uint32_t capacity);

    // Sorts the first `count` (at most the capacity) keys of `keyBuffer` in place, the values of
    // `valueBuffer` following their keys. Both are shader storage buffers of at least `count` elements.
    // Leaves no program in use.
    void Sort(GLuint keyBuffer, GLuint valueBuffer, uint32_t count);

  private:
    void DeleteBuffers();

    std::shared_ptr<Program> histogramProgram;
    std::shared_ptr<Program> scanProgram;
    std::shared_ptr<Program> radixSortProgram;
    uint32_t capacity = 0;
    std::array<uint32_t, 3> maxGroups = {65535, 65535, 65535};
    GLuint keyScratchBuffer = 0;
    GLuint valueScratchBuffer = 0;
    GLuint histogramBuffer = 0;
};
