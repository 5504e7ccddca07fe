/*%%HEADER%%*/
// Debug lines: world-space vertices with one RGB colour each.

uniform mat4 modelViewProjMat;

in vec3 position;
in vec3 color;

out vec3 fragColor;

void main()
{
    fragColor = color;
    gl_Position = modelViewProjMat * vec4(position, 1.0);
}
