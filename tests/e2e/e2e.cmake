# End-to-end tests of the real viewer: tests/e2e/viewer_e2e.py starts trivelmont under a private
# Xvfb per case, drives it with xdotool, takes screenshots with ImageMagick's import.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    set(E2E_CASES
        first_frame_is_camera_zero
        run_folder_opens_its_highest_iteration
        rolled_first_camera_headless_equals_window
        window_size_title_and_sigint
        demo_scene_first_frame
        camera_stepping
        point_cloud_and_carpet_toggles
        frame_rate_text_and_f1
        resize_with_f1_matches_fresh_start
        holding_w_flies_forward
        return_saves_placement_and_restart_stands_above_it
        bare_ply_logs_three_debug_messages
        bare_plys_of_a_millimetre_and_of_ten_kilometres_open_framed_and_visible
        wheel_and_orbit_drag_through_the_window
        broken_companions_lose_only_their_information
        broken_point_cloud_is_skipped
        broken_scene_files_end_start_up
        missing_assets_end_start_up
        unusable_companions_start_as_if_absent
        nested_scenes_keep_their_own_placement
        return_without_moving_keeps_the_placement
        start_up_failures_say_what_is_wrong
        compact_formats_open_with_their_companions
        web_formats_open_with_their_companions
        screenshot_key_writes_the_view_beside_the_scene
        recorded_camera_path_plays_back_and_renders_headless
        field_of_view_keys_and_background_option
        capture_alone_opens_framed_upright_and_lit
        sh_degree_keys_switch_the_bands_drawn)
    set(E2E_ARGS --exe $<TARGET_FILE:trivelmont> --work ${PROJECT_BINARY_DIR}/e2e-work)
    if(TARGET render_headless)
        list(APPEND E2E_ARGS --headless $<TARGET_FILE:render_headless>)
    endif()
    if(TARGET convert)
        list(APPEND E2E_ARGS --convert $<TARGET_FILE:convert>)
    endif()
    # Files of the web editors' converter and of a three.js viewer's tools (tests/splat/formats/oracle.cmake).
    list(APPEND E2E_ARGS --oracle ${PROJECT_BINARY_DIR}/oracle)
    foreach(e2e_case ${E2E_CASES})
        add_test(NAME e2e_${e2e_case}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/viewer_e2e.py ${E2E_ARGS} ${e2e_case}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(e2e_${e2e_case} PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
    endforeach()
    set_tests_properties(e2e_web_formats_open_with_their_companions PROPERTIES FIXTURES_REQUIRED FormatOracle)
endif()
