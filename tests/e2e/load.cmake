# End-to-end tests of the viewer while its scene loads (tests/e2e/load_e2e.py), on the harness of
# viewer_e2e.py, with the read gate of gated_read.c preloaded into the viewer to hold the load, and
# the slow GPU of slow_gl.c to hold the level of detail's setup.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND UNIX AND NOT APPLE)
    add_library(gated_read SHARED ${CMAKE_CURRENT_LIST_DIR}/gated_read.c)
    target_link_libraries(gated_read PRIVATE ${CMAKE_DL_LIBS})
    add_library(slow_gl SHARED ${CMAKE_CURRENT_LIST_DIR}/slow_gl.c)
    target_link_libraries(slow_gl PRIVATE ${CMAKE_DL_LIBS})
    foreach(e2e_case a_slow_load_shows_its_progress_and_first_half_then_the_whole_scene
            escape_during_a_stuck_load_ends_the_viewer_at_once
            closing_the_window_during_a_stuck_load_ends_the_viewer_at_once
            escape_while_the_tree_goes_to_the_gpu_ends_the_viewer_at_once)
        add_test(NAME e2e_${e2e_case}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/load_e2e.py
                --exe $<TARGET_FILE:trivelmont> --gate $<TARGET_FILE:gated_read>
                --slow-gl $<TARGET_FILE:slow_gl>
                --work ${PROJECT_BINARY_DIR}/e2e-work ${e2e_case}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(e2e_${e2e_case} PROPERTIES LABELS e2e TIMEOUT 120)
    endforeach()
endif()
