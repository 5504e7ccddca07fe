# The auxiliary renderers' shaders (debug lines, text, point sprites, floor carpet) compiled for OpenGL
# by glslangValidator, a stricter front end than the driver the GL tests run on.
find_program(RENDER_GLSLANG_VALIDATOR glslangValidator)
if(RENDER_GLSLANG_VALIDATOR)
    foreach(_case debugdraw_vert:vert debugdraw_frag:frag text_vert:vert text_frag:frag point_vert:vert
                  point_geom:geom point_frag:frag carpet_vert:vert carpet_frag:frag)
        string(REPLACE ":" ";" _parts ${_case})
        list(GET _parts 0 _name)
        list(GET _parts 1 _stage)
        trivelmont_add_shader_check(${_name} ${_name}.glsl ${_stage})
    endforeach()
else()
    message(WARNING "glslangValidator not found: the renderer shader checks are not registered")
endif()
