/*%%HEADER%%*/
// The carpet texture tiles (repeat wrap) and holds premultiplied colour.

uniform sampler2D colorTex;

in vec2 fragUv;

out vec4 outColor;

void main()
{
    outColor = texture(colorTex, fragUv);
}
