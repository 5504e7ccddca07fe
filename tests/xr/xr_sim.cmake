# The XrBuddy GL tests load the simulated OpenXR runtime through its manifest in the build tree.
if(TARGET trivelmont_xr_sim)
    add_dependencies(gl_tests trivelmont_xr_sim)
endif()
