// What the stages of the GL sorter (rgc::radix_sort, splat/radix_sort.cpp) share: the tile shape
// and the parameter buffer (key count, tile count, the tile dispatches' grid) at binding 6.
#define RADIX 256u
#define GROUP 16u
#define RUN 128u
#define TILE (GROUP * RUN)

layout(std430, binding = 6) buffer Params
{
    uint params[];
};
#define KEY_COUNT params[0]
#define TILES params[1]
