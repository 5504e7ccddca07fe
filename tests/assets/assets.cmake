# The committed textures and font are exactly what their tools make: rerun the tools into a
# scratch folder and compare byte for byte.
if(TARGET texture_maker)
add_test(NAME assets_textures_up_to_date
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compare_assets.sh ${PROJECT_BINARY_DIR}/test-scratch/assets_textures
            $<TARGET_FILE:texture_maker> texture sphere.png carpet.png
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(assets_textures_up_to_date PROPERTIES LABELS "assets;unit" TIMEOUT 60)
endif()
if(TARGET font_baker)
    add_test(NAME assets_font_up_to_date
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compare_assets.sh ${PROJECT_BINARY_DIR}/test-scratch/assets_font
                $<TARGET_FILE:font_baker> font JetBrainsMono-Medium.png JetBrainsMono-Medium.json
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(assets_font_up_to_date PROPERTIES LABELS "assets;unit" TIMEOUT 60)
endif()
