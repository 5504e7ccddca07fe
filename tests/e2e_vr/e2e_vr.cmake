# End-to-end tests of the real viewer in VR mode: tests/e2e_vr/vr_e2e.py starts trivelmont -v under a
# private Xvfb against the simulated OpenXR runtime, scripts the headset and controllers, reads the eye
# captures, the mirror window and the saved placement. The read gate comes from tests/e2e/load.cmake.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET trivelmont_xr_sim AND DEFINED TRIVELMONT_XR_SIM_MANIFEST)
    set(E2E_VR_CASES
        session_walks_and_both_eyes_render_with_their_offset
        without_placement_a_standing_head_sees_the_scene_from_the_cameras_height
        return_before_moving_saves_an_orthonormal_floor_below_camera_zero
        scene_without_cameras_stands_ahead_on_the_floor_under_it
        capture_alone_in_the_headset_is_upright_and_lit
        controllers_are_drawn_where_they_are_while_tracked
        without_stage_the_floor_is_local_floor_else_local_lowered
        mirror_is_black_until_frames_render_then_shows_the_first_eye
        left_grip_drag_moves_the_scene_with_the_hand
        two_grip_turn_rotates_the_scene_about_the_hands
        simple_controller_select_grabs_drags_and_turns_without_scaling
        two_grips_with_trigger_scale_by_the_hand_distance_ratio
        right_stick_snap_turns_by_minus_30_degrees_about_the_head
        left_stick_glides_along_the_flattened_head_heading
        degenerate_poses_keep_the_placement_finite
        keys_c_f_and_f1_work_in_vr
        stopping_ends_the_session_and_the_viewer_runs_on
        refusing_runtimes_end_start_up
        eyes_blend_translucent_splats_in_the_trained_space_for_each_swapchain_format
        the_session_renders_frames_while_the_scene_loads)
    set(E2E_VR_HEADLESS)
    if(TARGET render_headless)
        set(E2E_VR_HEADLESS --headless $<TARGET_FILE:render_headless>)
    endif()
    foreach(e2e_vr_case ${E2E_VR_CASES})
        add_test(NAME e2e_vr_${e2e_vr_case}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e_vr/vr_e2e.py
                --exe $<TARGET_FILE:trivelmont> --runtime ${TRIVELMONT_XR_SIM_MANIFEST}
                --work ${PROJECT_BINARY_DIR}/e2e-vr-work ${E2E_VR_HEADLESS}
                --gate $<TARGET_FILE:gated_read> ${e2e_vr_case}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(e2e_vr_${e2e_vr_case} PROPERTIES LABELS e2e_vr TIMEOUT 120 SKIP_RETURN_CODE 77)
    endforeach()
endif()
