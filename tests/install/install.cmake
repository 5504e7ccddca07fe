# The installed viewer, run from a folder without assets, opens the demo scene (tests/install/install_e2e.py
# installs the build tree into a scratch prefix first).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET render_headless)
    add_test(NAME install_runs_from_anywhere
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/install/install_e2e.py
                --cmake ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --work ${PROJECT_BINARY_DIR}/install-work
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(install_runs_from_anywhere PROPERTIES LABELS e2e TIMEOUT 180)
endif()
