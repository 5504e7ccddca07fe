/*%%HEADER%%*/
// The atlas holds premultiplied colour, so atlas times vertex colour stays premultiplied.

uniform sampler2D fontTex;

in vec2 fragUv;
in vec4 fragColor;

out vec4 outColor;

void main()
{
    outColor = texture(fontTex, fragUv) * fragColor;
}
