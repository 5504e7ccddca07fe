# The command line of the real binary: usage, unknown options, missing and invalid files.
add_test(NAME app_cli
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:trivelmont> ${PROJECT_BINARY_DIR}/test-scratch/app_cli
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(app_cli PROPERTIES LABELS "e2e;unit" TIMEOUT 60)
