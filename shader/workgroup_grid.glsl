// The grid of a dispatch whose workgroups grow with the scene, laid out as gl/workgroup_grid.h plans
// it: x as wide as the limit allows, then rows along y, then layers along z. Every shader run on such
// a grid numbers its workgroup with WorkgroupIndex(); the numbers from the planned count on do nothing.

uint WorkgroupIndex()
{
    return (gl_WorkGroupID.z * gl_NumWorkGroups.y + gl_WorkGroupID.y) * gl_NumWorkGroups.x + gl_WorkGroupID.x;
}

// The host's plan (PlanWorkgroupGrid) for a dispatch whose count only the GPU knows: `groups`
// workgroups within `limits` (a limit of 0 counts as 1). The host checks beforehand that the largest
// count fits, so z is not held to its limit here.
uvec3 PlanWorkgroupGrid(uint groups, uvec3 limits)
{
    if (groups == 0u)
    {
        return uvec3(0u);
    }
    uvec3 limit = max(limits, uvec3(1u));
    uint x = min(groups, limit.x);
    uint rows = groups / x + (groups % x != 0u ? 1u : 0u);
    uint y = min(rows, limit.y);
    uint z = rows / y + (rows % y != 0u ? 1u : 0u);
    return uvec3(x, y, z);
}
