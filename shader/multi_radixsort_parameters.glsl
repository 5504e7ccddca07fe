// The parameters of the subgroup sorting stages (subgroupsort::Parameters): a push-constant block in
// the order and 4-byte offsets of that struct under Vulkan, plain uniforms under GL.
#ifdef VULKAN
layout(push_constant) uniform Parameters
{
    layout(offset = 0) uint g_num_elements;
    layout(offset = 4) uint g_shift;
    layout(offset = 8) uint g_num_workgroups;
    layout(offset = 12) uint g_num_blocks_per_workgroup;
};
#else
uniform uint g_num_elements;
uniform uint g_shift;
uniform uint g_num_workgroups;
uniform uint g_num_blocks_per_workgroup;
#endif
