// The GL texture formats the simulated runtime can make swapchains of, by name and value.
#pragma once

#include <cstdint>
#include <string>

namespace xrsim
{
struct FormatInfo
{
    const char* name;       // "GL_RGBA8"
    int64_t internalFormat; // what the app passes as XrSwapchainCreateInfo::format
    uint32_t pixelFormat;   // glTexImage2D's format for an empty image
    uint32_t pixelType;     // glTexImage2D's type for an empty image
    bool depth;             // a depth, depth-stencil or stencil format
};

// null when the runtime cannot make that format at all
const FormatInfo* FindFormat(int64_t internalFormat);
const FormatInfo* FindFormatByName(const std::string& name);
} // namespace xrsim
