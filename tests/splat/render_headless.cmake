# The headless render tool run on the demo scene.
if(TARGET render_headless AND TARGET make_scene)
    add_test(NAME render_headless_tool
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/render_headless_test.sh $<TARGET_FILE:render_headless>
                $<TARGET_FILE:make_scene> ${PROJECT_BINARY_DIR}/render-headless-work
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(render_headless_tool PROPERTIES LABELS "gl;tool" TIMEOUT 120)
endif()

# One view of a scene full of equal depths gives the same image at any thread count.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET render_headless AND Python3_Interpreter_FOUND)
    add_test(NAME splat_order_same_at_any_thread_count
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/stable_order_test.py
                $<TARGET_FILE:render_headless> ${PROJECT_BINARY_DIR}/stable-order-work
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(splat_order_same_at_any_thread_count PROPERTIES LABELS "gl;tool" TIMEOUT 120)
endif()
