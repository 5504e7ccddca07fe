# End-to-end tests of the converter's failures (tests/convert/convert_e2e.py): full disk, file size
# limit, memory limit, input that is no regular file, splats that cannot be drawn. The full-disk
# case mounts a tmpfs and skips where that is not allowed.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET convert)
    foreach(convert_case full_disk_keeps_the_earlier_output write_errors_keep_the_earlier_output
            out_of_memory_ends_with_a_message input_that_is_no_regular_file_is_refused
            undrawable_splats_are_left_out_saying_so output_extensions_are_told_in_any_case)
        add_test(NAME convert_${convert_case}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/convert/convert_e2e.py
                --convert $<TARGET_FILE:convert> --work ${PROJECT_BINARY_DIR}/convert-work ${convert_case}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(convert_${convert_case} PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
    endforeach()
endif()
