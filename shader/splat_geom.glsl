/*%%HEADER%%*/
/*%%DEFINES%%*/
// Splat geometry stage: turns each splat's point into a quad along the axes of its 2D covariance,
// reaching out to where its alpha falls below the blending threshold, at the depth of its centre.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform vec4 viewport; // x, y, width, height in pixels

in Splat
{
    vec4 color;
    vec3 conic;
    vec2 centerPixels;
    vec2 axis0;
    vec2 axis1;
    float ndcDepth;
}
splat[];

flat out vec4 fragColor;
flat out vec3 fragConic;
flat out vec2 fragCenter;

void main()
{
    if (splat[0].color.a < 0.0)
    {
        return;
    }
    const vec2 corners[4] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int k = 0; k < 4; ++k)
    {
        vec2 pixel = splat[0].centerPixels + corners[k].x * splat[0].axis0 + corners[k].y * splat[0].axis1;
        vec2 ndc = (pixel - viewport.xy) / viewport.zw * 2.0 - 1.0;
        gl_Position = vec4(ndc, splat[0].ndcDepth, 1.0);
        fragColor = splat[0].color;
        fragConic = splat[0].conic;
        fragCenter = splat[0].centerPixels;
        EmitVertex();
    }
    EndPrimitive();
}
