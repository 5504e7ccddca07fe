# The splat renderer's GL tests build their scenes with the synthetic scene writer.
if(NOT TARGET trivelmont_scenegen)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/scenegen ${PROJECT_BINARY_DIR}/tools/scenegen)
endif()
target_link_libraries(gl_tests PRIVATE trivelmont_scenegen)
