// XrBuddy's eye swapchains: the format of the eye images (the best the viewer prefers of those offered,
// else the first colour format it can draw into), one swapchain per view at its recommended size, their
// images, and one depth texture per colour image, made when that image is first drawn.
// Needs: the OpenXR loader, GLEW with a current GL context, app/log.h, xr/swapchain_format.h.
#include "xr/xr_buddy.h"

#include <GL/glew.h>

#include "app/log.h"
#include "xr/xr_common.h"

// The colour formats the runtime offers for swapchains, logged at debug level.
static bool ReadSwapchainFormats(XrInstance instance, XrSession session, std::vector<int64_t>& formats)
{
    uint32_t count = 0;
    XrResult result = xrEnumerateSwapchainFormats(session, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateSwapchainFormats"))
    {
        return false;
    }
    formats.resize(count);
    result = xrEnumerateSwapchainFormats(session, count, &count, formats.data());
    if (!ReportXrResult(instance, result, "xrEnumerateSwapchainFormats"))
    {
        return false;
    }
    formats.resize(count);
    Log::Debug("xrEnumerateSwapchainFormats, count = %d\n", (int)count);
    for (uint32_t i = 0; i < count; i++)
    {
        Log::Debug("    format[%d] = 0x%x\n", (int)i, (unsigned int)formats[i]);
    }

    return true;
}

// The GL textures of a swapchain's `count` images.
static bool ReadSwapchainImages(XrInstance instance, XrSwapchain handle, uint32_t count,
                                std::vector<XrSwapchainImageOpenGLKHR>& images)
{
    images.resize(count);
    for (XrSwapchainImageOpenGLKHR& image : images)
    {
        image = {};
        image.type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
        image.next = nullptr;
    }
    uint32_t imageCount = 0;
    XrResult result =
        xrEnumerateSwapchainImages(handle, count, &imageCount, (XrSwapchainImageBaseHeader*)images.data());
    if (!ReportXrResult(instance, result, "xrEnumerateSwapchainImages"))
    {
        return false;
    }
    images.resize(imageCount);
    return true;
}

// The eye images' format of those offered: false, after an Error, when none is a colour format the
// viewer can render into.
bool XrBuddy::ChooseEyeFormat(const std::vector<int64_t>& formats)
{
    swapchainFormat = ChooseSwapchainFormat(formats);
    // A depth or stencil format, or one the viewer cannot draw colour into, would fail later and
    // less clearly.
    if (swapchainFormat.format == 0)
    {
        Log::Error("None of the %d swapchain formats the runtime offers is a colour format the viewer can "
                   "render into\n",
                   (int)formats.size());
        return false;
    }
    // The fallback serves as well (the eyes are blended in float and encoded for the format): no warning.
    if (swapchainFormat.preferred)
    {
        Log::Debug("found desired framebuffer format 0x%x!\n", (unsigned int)swapchainFormat.format);
    }
    else
    {
        Log::Info(
            "None of the preferred swapchain formats is offered; taking the runtime's first colour format\n");
    }
    Log::Info("Swapchain format 0x%x (%s), sRGB: %s\n", (unsigned int)swapchainFormat.format,
              swapchainFormat.name, swapchainFormat.srgb ? "yes" : "no");

    return true;
}

bool XrBuddy::CreateSwapchains()
{
    std::vector<int64_t> formats;
    if (!ReadSwapchainFormats(instance, session, formats) || !ChooseEyeFormat(formats))
    {
        return false;
    }

    std::vector<uint32_t> imageCounts;
    for (const XrViewConfigurationView& view : viewConfigs)
    {
        XrSwapchainCreateInfo createInfo = {};
        createInfo.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
        createInfo.next = nullptr;
        createInfo.createFlags = 0;
        createInfo.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
        createInfo.format = swapchainFormat.format;
        createInfo.sampleCount = 1;
        createInfo.width = view.recommendedImageRectWidth;
        createInfo.height = view.recommendedImageRectHeight;
        createInfo.faceCount = 1;
        createInfo.arraySize = 1;
        createInfo.mipCount = 1;
        XrSwapchain handle = XR_NULL_HANDLE;
        XrResult result = xrCreateSwapchain(session, &createInfo, &handle);
        if (!ReportXrResult(instance, result, "xrCreateSwapchain"))
        {
            return false;
        }
        swapchains.push_back({handle, (int32_t)createInfo.width, (int32_t)createInfo.height});

        uint32_t imageCount = 0;
        result = xrEnumerateSwapchainImages(handle, 0, &imageCount, nullptr);
        if (!ReportXrResult(instance, result, "xrEnumerateSwapchainImages"))
        {
            return false;
        }
        imageCounts.push_back(imageCount);
    }

    swapchainImages.resize(viewConfigs.size());
    for (size_t i = 0; i < viewConfigs.size(); i++)
    {
        if (!ReadSwapchainImages(instance, swapchains[i].handle, imageCounts[i], swapchainImages[i]))
        {
            return false;
        }
    }
    return true;
}

// Made once per swapchain colour image and found again by the colour texture's name.
static uint32_t MakeDepthTexture(int32_t width, int32_t height)
{
    GLuint depthTexture = 0;
    glGenTextures(1, &depthTexture);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return depthTexture;
}

uint32_t XrBuddy::DepthTextureFor(uint32_t colorTexture, const SwapchainSet& swapchain)
{
    auto depthIter = depthByColor.find(colorTexture);
    if (depthIter == depthByColor.end())
    {
        depthIter =
            depthByColor.emplace(colorTexture, MakeDepthTexture(swapchain.width, swapchain.height)).first;
    }
    return depthIter->second;
}
