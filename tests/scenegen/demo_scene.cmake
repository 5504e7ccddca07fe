# The committed demo scene is exactly what make_scene writes: regenerate it into a scratch folder
# and compare byte for byte.
if(TARGET make_scene)
    add_test(NAME demo_scene_up_to_date
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compare_demo.sh $<TARGET_FILE:make_scene>
                ${PROJECT_BINARY_DIR}/test-scratch/demo_scene_up_to_date
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(demo_scene_up_to_date PROPERTIES LABELS "scene" TIMEOUT 60)
endif()
