/*%%HEADER%%*/
// Expands each point into a screen-aligned square sprite pointSize scene units wide at the point's depth.
// The offsets are added in clip space before the divide by w, so far sprites shrink with perspective;
// invAspectRatio (height over width) keeps the sprite square in pixels.

layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 projMat;
uniform float pointSize;
uniform float invAspectRatio;

in vec4 geomColor[];

out vec4 fragColor;
out vec2 fragUv;

void main()
{
    vec4 center = projMat * gl_in[0].gl_Position;
    if (center.w <= 0.0)
    {
        return; // behind the eye
    }
    float halfHeight = 0.5 * pointSize * projMat[1][1];
    vec2 halfSize = vec2(halfHeight * invAspectRatio, halfHeight);

    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; i++)
    {
        fragColor = geomColor[0];
        fragUv = corners[i] * 0.5 + 0.5;
        gl_Position = center + vec4(corners[i] * halfSize, 0.0, 0.0);
        EmitVertex();
    }
    EndPrimitive();
}
