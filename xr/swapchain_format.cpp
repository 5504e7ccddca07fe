// Swapchain format choice (see swapchain_format.h).
#include "xr/swapchain_format.h"

namespace
{

// Sized RGB and RGBA formats of 8, 10 and 16 bits (unsigned normalised or float) and the sRGB ones,
// all colour-renderable on GL 4.6, plus the unsized GL_RGBA that the preference list names.
const SwapchainFormat RENDERABLE_COLOR_FORMATS[] = {
    {0x8C3A, "GL_R11F_G11F_B10F", false, false}, {0x881B, "GL_RGB16F", false, false},
    {0x881A, "GL_RGBA16F", false, false},        {0x1908, "GL_RGBA", false, false},
    {0x8058, "GL_RGBA8", false, false},          {0x8051, "GL_RGB8", false, false},
    {0x8C43, "GL_SRGB8_ALPHA8", true, false},    {0x8C41, "GL_SRGB8", true, false},
    {0x8059, "GL_RGB10_A2", false, false},       {0x8052, "GL_RGB10", false, false},
    {0x805B, "GL_RGBA16", false, false},
};

} // namespace

const std::vector<int64_t>& PreferredSwapchainFormats()
{
    static const std::vector<int64_t> preferred = {0x8C3A, 0x881B, 0x1908};
    return preferred;
}

const SwapchainFormat* FindRenderableColorFormat(int64_t format)
{
    for (const SwapchainFormat& known : RENDERABLE_COLOR_FORMATS)
    {
        if (known.format == format)
        {
            return &known;
        }
    }
    return nullptr;
}

SwapchainFormat ChooseSwapchainFormat(const std::vector<int64_t>& offered)
{
    for (int64_t preferred : PreferredSwapchainFormats())
    {
        for (int64_t format : offered)
        {
            if (format == preferred)
            {
                SwapchainFormat choice = *FindRenderableColorFormat(format);
                choice.preferred = true;
                return choice;
            }
        }
    }
    for (int64_t format : offered)
    {
        if (const SwapchainFormat* known = FindRenderableColorFormat(format))
        {
            return *known;
        }
    }
    return SwapchainFormat();
}
