# The format oracle: npm installs the pinned splat-transform into the build tree (a fixture), and
# oracle_tests (tests/splat/formats/*_oracletest.cpp) compare our readers and writers with it.
add_test(NAME formats.oracle_install
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/splat/formats/install_oracle.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(formats.oracle_install PROPERTIES FIXTURES_SETUP FormatOracle LABELS oracle TIMEOUT 900)

if(TARGET convert)
    file(GLOB ORACLE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_oracletest.cpp)
    add_executable(oracle_tests ${ORACLE_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../../test_paths.cpp
        ${PROJECT_SOURCE_DIR}/tools/convert/gaussian_ply_writer.cpp)
    target_compile_options(oracle_tests PRIVATE ${TRIVELMONT_WARNINGS})
    target_compile_definitions(oracle_tests PRIVATE
        TRIVELMONT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRIVELMONT_BINARY_DIR="${PROJECT_BINARY_DIR}"
        TRIVELMONT_ORACLE="${PROJECT_BINARY_DIR}/oracle/node_modules/.bin/splat-transform"
        TRIVELMONT_CONVERT="$<TARGET_FILE:convert>")
    target_include_directories(oracle_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
    add_dependencies(oracle_tests convert)
    if(NOT TARGET trivelmont_scenegen)
        add_subdirectory(${PROJECT_SOURCE_DIR}/tools/scenegen ${PROJECT_BINARY_DIR}/tools/scenegen)
    endif()
    target_link_libraries(oracle_tests PRIVATE trivelmont_core trivelmont_scenegen GTest::gtest GTest::gtest_main)
    gtest_discover_tests(oracle_tests
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS oracle FIXTURES_REQUIRED FormatOracle)
endif()

# The real capture in every format against its PLY; skips without ../shared/testdata.
if(TARGET convert AND TARGET render_headless)
    add_test(NAME formats.capture_renders_within_quantisation
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/capture_formats.sh
                ${PROJECT_BINARY_DIR}/oracle/node_modules/.bin/splat-transform $<TARGET_FILE:convert>
                $<TARGET_FILE:render_headless> ${PROJECT_BINARY_DIR}/capture-formats-work
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(formats.capture_renders_within_quantisation PROPERTIES
        LABELS "oracle;gl;realdata" FIXTURES_REQUIRED FormatOracle SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
