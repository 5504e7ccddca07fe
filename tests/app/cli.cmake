# The command line of the real binary: usage, unknown options, missing and invalid files.
add_test(NAME app_cli
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:trivelmont> ${PROJECT_BINARY_DIR}/test-scratch/app_cli
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(app_cli PROPERTIES LABELS "e2e;unit" TIMEOUT 60)

# scripts/mesa-software-gl, which scripts/demo sources, on the test display's Mesa software renderer.
add_test(NAME app_software_gl
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/software_gl_test.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:trivelmont>
            ${PROJECT_BINARY_DIR}/test-scratch/app_software_gl
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(app_software_gl PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
