/*%%HEADER%%*/
// Floor carpet: the stage floor square, placed in clip space by modelViewProjMat.

uniform mat4 modelViewProjMat;

in vec3 position;
in vec2 uv;

out vec2 fragUv;

void main()
{
    fragUv = uv;
    gl_Position = modelViewProjMat * vec4(position, 1.0);
}
