# tools/expand_shader, through which the SPIR-V build and the shader checks see the shader files.
if(TARGET expand_shader)
    add_test(NAME expand_shader_tool
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/expand_shader_test.sh $<TARGET_FILE:expand_shader>
                ${PROJECT_BINARY_DIR}/test-scratch/expand_shader_tool
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(expand_shader_tool PROPERTIES LABELS "shader;tool" TIMEOUT 60)
endif()
