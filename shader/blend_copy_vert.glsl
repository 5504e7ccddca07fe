/*%%HEADER%%*/
// One triangle covering the whole viewport, for copying the blend target to the output. It has no
// attributes: the corners (-1, -1), (3, -1) and (-1, 3) come from the vertex index.

void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
