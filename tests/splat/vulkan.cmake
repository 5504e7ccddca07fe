# vk_tests: the subgroup sorting shaders compiled to SPIR-V from the files the viewer loads and run
# through Vulkan (lavapipe on a machine without a GPU). Needs no display; its tests skip, saying so,
# when no Vulkan device offers subgroup ballot and arithmetic in compute shaders.
find_package(Vulkan)
find_program(SPIRV_GLSLANG_VALIDATOR glslangValidator)
if(Vulkan_FOUND AND SPIRV_GLSLANG_VALIDATOR AND TARGET expand_shader)
    set(_spirv_dir ${PROJECT_BINARY_DIR}/spirv)
    set(_spirv_files)
    # Any shader file may be included by the sorting shaders.
    file(GLOB _shader_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/shader/*.glsl)
    foreach(_name multi_radixsort_histograms multi_radixsort_scan multi_radixsort)
        add_custom_command(OUTPUT ${_spirv_dir}/${_name}.spv
            COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compile_spirv.sh $<TARGET_FILE:expand_shader>
                    ${PROJECT_SOURCE_DIR}/shader/${_name}.glsl ${_spirv_dir}/${_name}.spv
            DEPENDS ${_shader_files} ${CMAKE_CURRENT_LIST_DIR}/compile_spirv.sh expand_shader
            COMMENT "SPIR-V of ${_name}.glsl")
        list(APPEND _spirv_files ${_spirv_dir}/${_name}.spv)
    endforeach()
    add_custom_target(subgroup_sort_spirv DEPENDS ${_spirv_files})

    file(GLOB VK_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../*/*_vktest.cpp)
    add_executable(vk_tests ${VK_TEST_SOURCES})
    add_dependencies(vk_tests subgroup_sort_spirv)
    target_compile_options(vk_tests PRIVATE ${TRIVELMONT_WARNINGS})
    target_compile_definitions(vk_tests PRIVATE TRIVELMONT_SPIRV_DIR="${_spirv_dir}")
    target_include_directories(vk_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(vk_tests PRIVATE trivelmont_core Vulkan::Vulkan GTest::gtest GTest::gtest_main)
    gtest_discover_tests(vk_tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS vulkan)
else()
    message(WARNING "Vulkan, glslangValidator or tools/expand_shader missing: vk_tests (the subgroup sorting shaders) is not built")
endif()
