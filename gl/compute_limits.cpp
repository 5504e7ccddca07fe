/*
 * Reads the per-axis workgroup limits and issues dispatches laid out within them; the limits are
 * passed in, so dispatching makes no query.
 */
#include "gl/compute_limits.h"

#include <GL/glew.h>

#include "app/log.h"
#include "gl/workgroup_grid.h"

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

bool DispatchWorkgroups(uint64_t groups, const std::array<uint32_t, 3>& limits)
{
    const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(groups, limits);
    if (!grid)
    {
        Log::Error("%llu workgroups do not fit a dispatch of at most %u x %u x %u\n",
                   (unsigned long long)groups, limits[0], limits[1], limits[2]);
        return false;
    }
    // No memory barrier follows: a caller that uses the results must issue its own.
    glDispatchCompute(grid->x, grid->y, grid->z);
    return true;
}
