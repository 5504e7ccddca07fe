# Tests of the simulated OpenXR runtime itself (tools/xr_sim_runtime) load it through the real OpenXR
# loader from its generated manifest, so both test executables need it built and know the manifest's path.
if(TARGET trivelmont_xr_sim)
    foreach(_xr_sim_tests unit_tests gl_tests)
        add_dependencies(${_xr_sim_tests} trivelmont_xr_sim)
        target_compile_definitions(${_xr_sim_tests} PRIVATE
            TRIVELMONT_XR_SIM_RUNTIME_JSON="${TRIVELMONT_XR_SIM_MANIFEST}")
    endforeach()
endif()
# The GL tests' one file with X11/GLX headers: the Xlib graphics binding of the current context.
target_sources(gl_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xr_sim_xlib_binding.cpp)
