/*%%HEADER%%*/
/*%%DEFINES%%*/
// Splat vertex stage: the corners of each splat's quad, along the axes of its 2D covariance at the
// depth of its centre, from what the projection pass wrote. The offset from the centre is
// interpolated across the quad, so the fragment stage never depends on where the window's pixels
// lie.
// CORNER_VERTICES: the projection wrote every corner as a vertex (attributes 0 to 2, see
// splat_project_compute.glsl), passed on as it is. Otherwise each instance draws
// SPLATS_PER_INSTANCE quads of four vertices (the host's index pattern), so the splat is
// gl_InstanceID * SPLATS_PER_INSTANCE + gl_VertexID / 4 and the corner gl_VertexID % 4, pulled from
// binding 0 (four vec4 per drawn splat). Splats the projection dropped, and the unused end of the
// last instance, get no area.
flat out vec4 fragColor; // colour and opacity
flat out vec3 fragConic; // inverse 2D covariance (xx, xy, yy) in pixels
out vec2 fragOffset;     // from the splat's centre, in pixels

#ifdef CORNER_VERTICES
layout(location = 0) in vec4 cornerPosition;    // NDC x, y, z; offset x
layout(location = 1) in vec4 cornerOffsetConic; // offset y; conic xx, xy, yy
layout(location = 2) in vec4 cornerColor;       // colour and opacity

void main()
{
    gl_Position = vec4(cornerPosition.xyz, 1.0);
    fragColor = cornerColor;
    fragConic = cornerOffsetConic.yzw;
    fragOffset = vec2(cornerPosition.w, cornerOffsetConic.x);
}
#else
layout(std430, binding = 0) readonly buffer Quads
{
    vec4 quads[];
};

uniform vec4 viewport;   // x, y, width, height in pixels
uniform uint splatCount; // splats drawn

const int SPLATS_PER_INSTANCE = 128;

void main()
{
    uint splat = uint(gl_InstanceID * SPLATS_PER_INSTANCE + gl_VertexID / 4);
    vec4 color = splat < splatCount ? quads[4u * splat + 3u] : vec4(-1.0);
    if (color.a < 0.0)
    {
        fragColor = vec4(0.0);
        fragConic = vec3(0.0);
        fragOffset = vec2(0.0);
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }
    vec4 centre = quads[4u * splat];
    vec4 axes = quads[4u * splat + 1u];
    // The same arithmetic as the projection's CORNER_VERTICES, so both feeds draw the same image.
    int k = gl_VertexID % 4;
    vec2 corner = vec2(k % 2 == 0 ? -1.0 : 1.0, k < 2 ? -1.0 : 1.0);
    vec2 offset = corner.x * axes.xy + corner.y * axes.zw;
    vec2 ndc = (centre.xy + offset - viewport.xy) / viewport.zw * 2.0 - 1.0;
    gl_Position = vec4(ndc, centre.z, 1.0);
    fragColor = color;
    fragConic = quads[4u * splat + 2u].xyz;
    fragOffset = offset;
}
#endif
