/*%%HEADER%%*/
/*%%DEFINES%%*/
// Splat fragment stage: Gaussian falloff at the pixel centre, alpha capped at 0.99 and dropped below
// 1/255, premultiplied output for blending with ONE, ONE_MINUS_SRC_ALPHA.
flat in vec4 fragColor; // colour and opacity
flat in vec3 fragConic; // inverse 2D covariance (xx, xy, yy) in pixels
in vec2 fragOffset;     // pixel centre minus splat centre, in pixels

out vec4 outColor;

void main()
{
    vec2 d = fragOffset;
    float power = -0.5 * (fragConic.x * d.x * d.x + fragConic.z * d.y * d.y) - fragConic.y * d.x * d.y;
    float alpha = min(0.99, fragColor.a * exp(power));
    if (power > 0.0 || alpha < 1.0 / 255.0)
    {
        discard;
    }
    outColor = vec4(fragColor.rgb * alpha, alpha);
}
