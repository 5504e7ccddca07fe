// Choice of the eye swapchains' image format among those the runtime offers: the formats the viewer
// likes best first, else the first offered colour format it can render into; never a depth or stencil
// format. GL-free (the GL enumerants are written out), so it is tested without a display.
// Needs nothing.
#pragma once

#include <cstdint>
#include <vector>

struct SwapchainFormat
{
    int64_t format = 0;     // the GL internal format; 0 when nothing offered is usable
    const char* name = "";  // "GL_RGBA8"
    bool srgb = false;      // writes are encoded from linear light to sRGB
    bool preferred = false; // one of the preferred formats (else a fallback)
};

// The preferred formats, best first: GL_R11F_G11F_B10F, GL_RGB16F, GL_RGBA.
const std::vector<int64_t>& PreferredSwapchainFormats();

// The renderable colour format of that value, or null for anything else (depth, stencil, integer,
// compressed, unknown).
const SwapchainFormat* FindRenderableColorFormat(int64_t format);

// The preferred format offered first in the preference order; else the first offered renderable
// colour format in the runtime's order; else a result with format 0.
SwapchainFormat ChooseSwapchainFormat(const std::vector<int64_t>& offered);
