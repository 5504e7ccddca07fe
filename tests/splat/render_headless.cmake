# The headless render tool run on the demo scene.
if(TARGET render_headless AND TARGET make_scene)
    add_test(NAME render_headless_tool
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/render_headless_test.sh $<TARGET_FILE:render_headless>
                $<TARGET_FILE:make_scene> ${PROJECT_BINARY_DIR}/render-headless-work
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(render_headless_tool PROPERTIES LABELS "gl;tool" TIMEOUT 120)
endif()
