# The splat pipeline's shaders compiled for OpenGL by glslangValidator, with the macro expansion
# the viewer applies. The subgroup sorting shaders cannot run on llvmpipe, so this is their check.
find_program(GLSLANG_VALIDATOR glslangValidator)
if(GLSLANG_VALIDATOR)
    set(_validate ${CMAKE_CURRENT_LIST_DIR}/validate_shader.sh)
    set(_shader_cases
        "multi_radixsort_histograms\;multi_radixsort_histograms.glsl\;comp"
        "multi_radixsort\;multi_radixsort.glsl\;comp"
        "presort_compute\;presort_compute.glsl\;comp"
        "splat_vert\;splat_vert.glsl\;vert"
        "splat_vert_full_sh_srgb\;splat_vert.glsl\;vert\;FULL_SH\;FRAMEBUFFER_SRGB"
        "splat_geom\;splat_geom.glsl\;geom"
        "splat_frag\;splat_frag.glsl\;frag"
        "splat_frag_srgb\;splat_frag.glsl\;frag\;FRAMEBUFFER_SRGB")
    foreach(_case ${_shader_cases})
        set(_args ${_case})
        list(GET _args 0 _name)
        list(GET _args 1 _file)
        list(REMOVE_AT _args 0 1)
        add_test(NAME shader_compiles.${_name}
            COMMAND bash ${_validate} ${PROJECT_SOURCE_DIR}/shader/${_file} ${_args}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(shader_compiles.${_name} PROPERTIES LABELS "shader")
    endforeach()
else()
    message(WARNING "glslangValidator not found: the splat shader checks are not registered")
endif()
