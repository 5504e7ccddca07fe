/*%%HEADER%%*/
// The sprite texture holds premultiplied colour; tinting it by the point's colour keeps it premultiplied.

uniform sampler2D colorTex;

in vec4 fragColor;
in vec2 fragUv;

out vec4 outColor;

void main()
{
    vec4 sprite = texture(colorTex, fragUv);
    if (sprite.a <= 0.0)
    {
        discard; // keeps the sprite's empty corners out of the depth buffer
    }
    outColor = sprite * fragColor;
}
