# The blend target's copy shaders compiled for OpenGL by glslangValidator.
find_program(GL_GLSLANG_VALIDATOR glslangValidator)
if(GL_GLSLANG_VALIDATOR)
    trivelmont_add_shader_check(blend_copy_vert blend_copy_vert.glsl vert)
    trivelmont_add_shader_check(blend_copy_frag blend_copy_frag.glsl frag)
endif()
