# End-to-end tests of scene files the viewer refuses or reads complete (tests/e2e/scene_files_e2e.py),
# on the harness of viewer_e2e.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    foreach(e2e_case refused_scene_files_end_start_up scenes_beyond_the_memory_limit_end_start_up
            lower_degree_scene_without_rotations_draws undrawable_scenes_say_why_the_view_is_empty)
        add_test(NAME e2e_${e2e_case}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/scene_files_e2e.py
                --exe $<TARGET_FILE:trivelmont> --work ${PROJECT_BINARY_DIR}/e2e-work ${e2e_case}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(e2e_${e2e_case} PROPERTIES LABELS e2e TIMEOUT 120)
    endforeach()
endif()
