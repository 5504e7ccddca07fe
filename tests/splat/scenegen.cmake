# The scene-data tests build their fixture files with the synthetic scene writer.
if(NOT TARGET trivelmont_scenegen)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/scenegen ${PROJECT_BINARY_DIR}/tools/scenegen)
endif()
target_link_libraries(unit_tests PRIVATE trivelmont_scenegen)
