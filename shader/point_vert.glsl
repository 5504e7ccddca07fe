/*%%HEADER%%*/
// Point cloud: one point per drawn index, passed on in camera space to the sprite geometry stage.

uniform mat4 modelViewMat;

in vec4 position;
in vec4 color;

out vec4 geomColor;

void main()
{
    geomColor = color;
    gl_Position = modelViewMat * position;
}
