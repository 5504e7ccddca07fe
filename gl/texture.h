// Texture: one GL 2D texture made from an Image, with the caller's filter and wrap modes,
// as an sRGB texture when the image says so and its layout allows. Needs a current GL context.
#pragma once

#include <cstdint>

#include <GL/glew.h>

#include "gl/image.h"

struct Texture
{
    enum TextureFilter
    {
        Nearest = 0,
        Linear = 1,
        NearestMipmapNearest = 2,
        LinearMipmapNearest = 3,
        NearestMipmapLinear = 4,
        LinearMipmapLinear = 5
    };

    enum TextureWrap
    {
        Repeat = 0,
        MirroredRepeat = 1,
        ClampToEdge = 2,
        MirrorClampToEdge = 3
    };

    struct Sampling
    {
        TextureFilter minFilter;
        TextureFilter magFilter;
        TextureWrap sWrap;
        TextureWrap tWrap;
    };

    // Leaves the new texture bound to GL_TEXTURE_2D of the active unit and the unpack
    // alignment at 1. Mipmaps are made when the min filter is a mipmapped one.
    Texture(const Image& image, const Sampling& sampling);
    ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;

    uint32_t texture = 0;
    bool hasAlpha = false;
};
