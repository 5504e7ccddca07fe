/*%%HEADER%%*/
// The blend target copied to the output pixel for pixel, clamped to [0, 1] as an 8-bit output holds
// it. The target holds colours in the space the scenes were trained in (sRGB-encoded display values);
// with linearLight set they are decoded for an output that is shown as linear light.

uniform sampler2D colorTexture;
uniform vec2 outputOrigin;
uniform int linearLight;

out vec4 outColor;

vec3 LinearFromSrgb(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main()
{
    vec4 c = clamp(texelFetch(colorTexture, ivec2(gl_FragCoord.xy - outputOrigin), 0), 0.0, 1.0);
    if (linearLight != 0)
    {
        c.rgb = LinearFromSrgb(c.rgb);
    }
    outColor = c;
}
