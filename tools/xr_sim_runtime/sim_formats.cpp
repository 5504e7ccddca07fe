// Swapchain format table (see sim_formats.h). Values are the GL enumerants, written out so that this
// table needs no GL header.
#include "sim_formats.h"

namespace xrsim
{
namespace
{
// Values for the pixelFormat column. The integer format has its own constant because GL does not
// accept plain GL_RGBA pixel data for an integer texture such as GL_RGBA8UI.
constexpr uint32_t kRgba = 0x1908, kRgb = 0x1907, kRgbaInteger = 0x8D99, kDepthComponent = 0x1902,
                   kDepthStencil = 0x84F9, kStencilIndex = 0x1901;
// Values for the pixelType column. The last two are packed types, which GL requires for combined
// depth-stencil images.
constexpr uint32_t kUnsignedByte = 0x1401, kUnsignedShort = 0x1403, kFloat = 0x1406, kHalfFloat = 0x140B,
                   kUnsignedInt248 = 0x84FA, kFloat32UnsignedInt248 = 0x8DAD;

// Names and internal formats are each unique here, so both searches below can stop at their first
// match. Keep that when adding a row.
const FormatInfo kFormats[] = {
    {"GL_RGBA8", 0x8058, kRgba, kUnsignedByte, false},
    {"GL_RGB8", 0x8051, kRgb, kUnsignedByte, false},
    {"GL_SRGB8", 0x8C41, kRgb, kUnsignedByte, false},
    {"GL_RGBA16", 0x805B, kRgba, kUnsignedShort, false},
    {"GL_RGB10", 0x8052, kRgb, kUnsignedShort, false},
    {"GL_RGBA8UI", 0x8D7C, kRgbaInteger, kUnsignedByte, false},
    {"GL_SRGB8_ALPHA8", 0x8C43, kRgba, kUnsignedByte, false},
    {"GL_RGBA", 0x1908, kRgba, kUnsignedByte, false},
    {"GL_RGB10_A2", 0x8059, kRgba, kUnsignedByte, false},
    {"GL_RGBA16F", 0x881A, kRgba, kHalfFloat, false},
    {"GL_RGB16F", 0x881B, kRgb, kHalfFloat, false},
    {"GL_R11F_G11F_B10F", 0x8C3A, kRgb, kFloat, false},
    {"GL_DEPTH_COMPONENT16", 0x81A5, kDepthComponent, kFloat, true},
    {"GL_DEPTH_COMPONENT24", 0x81A6, kDepthComponent, kFloat, true},
    {"GL_DEPTH_COMPONENT32F", 0x8CAC, kDepthComponent, kFloat, true},
    {"GL_DEPTH24_STENCIL8", 0x88F0, kDepthStencil, kUnsignedInt248, true},
    {"GL_DEPTH32F_STENCIL8", 0x8CAD, kDepthStencil, kFloat32UnsignedInt248, true},
    {"GL_STENCIL_INDEX8", 0x8D48, kStencilIndex, kUnsignedByte, true},
};
} // namespace

// The result points into the constant table: it stays valid for the whole run and must not be
// freed.
const FormatInfo* FindFormat(int64_t internalFormat)
{
    for (const FormatInfo& info : kFormats)
    {
        if (info.internalFormat == internalFormat)
        {
            return &info;
        }
    }
    return nullptr;
}

// The match is exact and case-sensitive, prefix included: "GL_RGBA8" is found, "RGBA8" gives null.
const FormatInfo* FindFormatByName(const std::string& name)
{
    for (const FormatInfo& info : kFormats)
    {
        // Compares the characters, not the pointers, because the left side is a std::string.
        if (name == info.name)
        {
            return &info;
        }
    }
    return nullptr;
}
} // namespace xrsim
