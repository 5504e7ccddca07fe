# The splat pipeline's and the sorters' shaders compiled for OpenGL by glslangValidator, through the
# text pass the viewer applies (the subgroup sorting shaders also run, through Vulkan, in vk_tests).
find_program(GLSLANG_VALIDATOR glslangValidator)
if(GLSLANG_VALIDATOR)
    set(_shader_cases
        "multi_radixsort_histograms\;multi_radixsort_histograms.glsl\;comp"
        "multi_radixsort\;multi_radixsort.glsl\;comp"
        "multi_radixsort_scan\;multi_radixsort_scan.glsl\;comp"
        "presort_compute\;presort_compute.glsl\;comp"
        "radix_sort_setup\;radix_sort_setup.glsl\;comp"
        "radix_sort_histogram\;radix_sort_histogram.glsl\;comp"
        "radix_sort_scan\;radix_sort_scan.glsl\;comp"
        "radix_sort_scatter\;radix_sort_scatter.glsl\;comp"
        "splat_cull_compute\;splat_cull_compute.glsl\;comp"
        "splat_cull_compute_scatter\;splat_cull_compute.glsl\;comp\;SCATTER"
        "splat_cull_compute_level_of_detail\;splat_cull_compute.glsl\;comp\;LEVEL_OF_DETAIL"
        "splat_cull_compute_level_of_detail_scatter\;splat_cull_compute.glsl\;comp\;LEVEL_OF_DETAIL\;SCATTER"
        "splat_lod_compute_start\;splat_lod_compute.glsl\;comp\;START"
        "splat_lod_compute_expand\;splat_lod_compute.glsl\;comp\;EXPAND"
        "splat_lod_compute_next\;splat_lod_compute.glsl\;comp\;NEXT"
        "splat_lod_compute_mark\;splat_lod_compute.glsl\;comp\;MARK"
        "splat_lod_compute_list\;splat_lod_compute.glsl\;comp\;LIST"
        "splat_scan_compute\;splat_scan_compute.glsl\;comp"
        "splat_vert\;splat_vert.glsl\;vert"
        "splat_project_compute\;splat_project_compute.glsl\;comp"
        "splat_project_compute_sh_degree_2\;splat_project_compute.glsl\;comp\;SH_DEGREE 2"
        "splat_project_compute_sh_degree_3_srgb\;splat_project_compute.glsl\;comp\;SH_DEGREE 3\;FRAMEBUFFER_SRGB"
        "splat_project_compute_record_texels\;splat_project_compute.glsl\;comp\;RECORD_TEXELS\;RECORD_PAGES 1\;RECORD_PAGE_TEXELS 600u"
        "splat_project_compute_record_pages\;splat_project_compute.glsl\;comp\;RECORD_TEXELS\;RECORD_PAGES 3\;RECORD_PAGE_TEXELS 600u\;CORNER_VERTICES"
        "splat_project_compute_compact_record_pages\;splat_project_compute.glsl\;comp\;RECORD_TEXELS\;RECORD_PAGES 8\;RECORD_PAGE_TEXELS 600u\;COMPACT_RECORDS"
        "splat_project_compute_compact_lod_antialiased\;splat_project_compute.glsl\;comp\;COMPACT_RECORDS\;LEVEL_OF_DETAIL\;ANTIALIASED\;SH_DEGREE 3\;EVAL_SH_DEGREE 1"
        "splat_frag\;splat_frag.glsl\;frag"
        "splat_frag_srgb\;splat_frag.glsl\;frag\;FRAMEBUFFER_SRGB")
    foreach(_case ${_shader_cases})
        trivelmont_add_shader_check(${_case})
    endforeach()
else()
    message(WARNING "glslangValidator not found: the splat shader checks are not registered")
endif()
