/*%%HEADER%%*/
/*%%DEFINES%%*/
// Desktop mirror of the first eye. The eye image is usually larger than its square in the window, so
// USE_SUPERSAMPLING averages four taps spread over the window pixel's footprint in the eye image.

uniform vec4 color;
uniform sampler2D colorTexture;

in vec2 fragUv;

out vec4 outColor;

void main()
{
#ifdef USE_SUPERSAMPLING
    vec2 dx = dFdx(fragUv) * 0.25;
    vec2 dy = dFdy(fragUv) * 0.25;
    vec3 sum = texture(colorTexture, fragUv - dx - dy).rgb;
    sum += texture(colorTexture, fragUv + dx - dy).rgb;
    sum += texture(colorTexture, fragUv - dx + dy).rgb;
    sum += texture(colorTexture, fragUv + dx + dy).rgb;
    vec3 rgb = sum * 0.25;
#else
    vec3 rgb = texture(colorTexture, fragUv).rgb;
#endif
    // The eye image is opaque; the swapchain format may not even carry alpha.
    outColor = color * vec4(rgb, 1.0);
}
