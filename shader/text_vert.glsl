/*%%HEADER%%*/
// Screen text: glyph quads in text space, placed on the screen by modelViewProjMat.

uniform mat4 modelViewProjMat;

in vec3 position;
in vec2 uv;
in vec4 color;

out vec2 fragUv;
out vec4 fragColor;

void main()
{
    fragUv = uv;
    fragColor = color;
    gl_Position = modelViewProjMat * vec4(position, 1.0);
}
