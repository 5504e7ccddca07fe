#include "gl/compute_limits.h"

#include <GL/glew.h>

std::array<uint32_t, 3> MaxComputeWorkGroupCounts()
{
    std::array<uint32_t, 3> counts{};
    for (GLuint i = 0; i < 3; ++i)
    {
        GLint count = 0;
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count);
        counts[i] = count > 0 ? uint32_t(count) : 65535u;
    }
    return counts;
}
