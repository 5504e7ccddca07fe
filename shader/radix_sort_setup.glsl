/*%%HEADER%%*/
// GL sorter, setup for a key count read on the GPU: the count (capped at u_max_count), its tiles and
// the grid of the tile dispatches, into the parameter buffer that they read indirectly.
#include "radix_sort_common.glsl"
#include "workgroup_grid.glsl"

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 0) readonly buffer CountSource
{
    uint count_source[];
};

uniform uint u_count_index;
uniform uint u_max_count;
uniform uvec3 u_group_limit;

void main()
{
    uint n = min(count_source[u_count_index], u_max_count);
    uint tiles = n / TILE + (n % TILE != 0u ? 1u : 0u);
    uvec3 grid = PlanWorkgroupGrid(tiles, u_group_limit);
    params[0] = n;
    params[1] = tiles;
    params[2] = grid.x;
    params[3] = grid.y;
    params[4] = grid.z;
}
