// GL swapchains of the simulated runtime: the images are GL_TEXTURE_2D textures made in the app's
// current context (the runtime has no context of its own), handed out in round-robin order and checked
// for the acquire, wait, release order. Also the optional PNG capture of submitted eye images.
#include "sim_api.h"
#include "sim_formats.h"
#include "sim_glx.h"
#include "sim_log.h"
#include "sim_objects.h"
#include "sim_png.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>

namespace xrsim
{
namespace
{
// Runs GL swapchains on the app's own context and keeps the acquire, wait, release order with a
// queue per swapchain. Acquiring appends the next index, waiting marks the front entry, and
// releasing pops it and records it as lastReleased, the image CaptureLayerImages reads back.
// CreateSwapchain validates the request, has MakeTextures allocate the images and gives the object
// to the session, until DestroySwapchain or DestroySessionObjects removes it. Textures are made,
// read and deleted only while the session's GLX context is current, and the bindings and pixel
// store settings changed on the way are put back.
Swapchain* FindSwapchain(XrSwapchain handle, const char* call, XrResult& result)
{
    Swapchain* swapchain = Lookup<Swapchain>(handle);
    // result is set on both paths, so a caller that gets null can return it as it is.
    result = swapchain ? XR_SUCCESS : Fail(XR_ERROR_HANDLE_INVALID, call, "unknown swapchain");
    return swapchain;
}

// Binds buffer 0 to a pixel pack or unpack target for the life of the object, so that a buffer the app
// left bound does not turn the runtime's pointers into buffer offsets.
class PixelBufferUnbound
{
  public:
    // binding must be the query name that belongs to target, such as GL_PIXEL_PACK_BUFFER_BINDING
    // for GL_PIXEL_PACK_BUFFER, or the destructor would put back a buffer from another target.
    PixelBufferUnbound(GLenum target, GLenum binding) : target(target)
    {
        // The entry point is looked up at run time. If it is not found, both the constructor and
        // the destructor leave the binding alone.
        bindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(GlProcAddress("glBindBuffer"));
        glGetIntegerv(binding, &previous);
        if (bindBuffer && previous != 0)
        {
            bindBuffer(target, 0);
        }
    }
    // Restoring in the destructor covers every return path of the enclosing scope, including the
    // error return in MakeTextures.
    ~PixelBufferUnbound()
    {
        if (bindBuffer && previous != 0)
        {
            bindBuffer(target, previous);
        }
    }
    // A copy would restore the binding a second time, possibly after the app had changed it.
    PixelBufferUnbound(const PixelBufferUnbound&) = delete;
    PixelBufferUnbound& operator=(const PixelBufferUnbound&) = delete;

  private:
    GLenum target;
    GLint previous = 0;
    PFNGLBINDBUFFERPROC bindBuffer = nullptr;
};

// glGetError hands back and clears one recorded error at a time, hence the loop. It needs a
// current context, which CreateSwapchain checks before it calls MakeTextures.
void DrainGlErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

// All or nothing: on a GL error every texture is deleted and the vector is emptied. The session's
// context must be current.
bool MakeTextures(const XrSwapchainCreateInfo& info, const FormatInfo& format, uint32_t count,
                  std::vector<uint32_t>& textures)
{
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    PixelBufferUnbound unpackUnbound(GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING);
    // Errors the app left unread would otherwise be taken for a failure of the calls below.
    DrainGlErrors();
    textures.assign(count, 0);
    glGenTextures(count, textures.data());
    for (uint32_t texture : textures)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        // A mipmapped filter is chosen only when there is more than one level to sample.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        info.mipCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // GL's default maximum level is far above what is allocated here, and a mipmapped texture
        // lacking levels in its range is incomplete and cannot be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, info.mipCount - 1);
        for (uint32_t level = 0; level < info.mipCount; ++level)
        {
            // The shorter side reaches 0 first, so it is held at 1: for 1024x256, level 9 is 2 by
            // 1, as 256 >> 9 is 0.
            GLsizei width = std::max<GLsizei>(1, info.width >> level);
            GLsizei height = std::max<GLsizei>(1, info.height >> level);
            // The null pointer means storage without initial contents, but only because no unpack
            // buffer is bound; with one bound it would mean offset 0 in that buffer.
            glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format.internalFormat), width, height, 0,
                         format.pixelFormat, format.pixelType, nullptr);
        }
    }
    glBindTexture(GL_TEXTURE_2D, previousTexture);
    // One check serves all the textures, because GL keeps a recorded error until it is read.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        glDeleteTextures(count, textures.data());
        textures.clear();
        LogLine("xrCreateSwapchain: GL error 0x%x making %s textures", error, format.name);
        return false;
    }
    return true;
}

// Reads the image rectangle of a colour texture, top row first.
std::vector<uint8_t> ReadTextureRect(uint32_t texture, const Swapchain& swapchain, const XrRect2Di& rect)
{
    // glGetTexImage has no rectangle argument, so the whole of level 0 is fetched at 4 bytes a
    // pixel; a 4096x4096 image takes 64 MiB.
    std::vector<uint8_t> full(size_t(swapchain.info.width) * swapchain.info.height * 4);
    GLint previousTexture = 0, alignment = 4, rowLength = 0, skipPixels = 0, skipRows = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    {
        // The inner scope puts the app's pack buffer back as soon as the read is done.
        PixelBufferUnbound packUnbound(GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING);
        // Row length or skip values set by the app would shift the data and could make GL write
        // past the end of full. RGBA rows are multiples of 4 bytes, so an alignment of 4 adds no
        // padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, full.data());
        glBindTexture(GL_TEXTURE_2D, previousTexture);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    }
    std::vector<uint8_t> out(size_t(rect.extent.width) * rect.extent.height * 4);
    size_t rowBytes = size_t(rect.extent.width) * 4;
    // The rectangle has to lie inside the image, as nothing is clamped here. For offset.y 100 and
    // height 50, output row 0 comes from GL row 149 and row 49 from GL row 100.
    for (int32_t row = 0; row < rect.extent.height; ++row)
    {
        // GL rows run bottom up, PNG rows top down.
        int32_t sourceRow = rect.offset.y + rect.extent.height - 1 - row;
        const uint8_t* source = full.data() + (size_t(sourceRow) * swapchain.info.width + rect.offset.x) * 4;
        std::copy(source, source + rowBytes, out.data() + size_t(row) * rowBytes);
    }
    return out;
}
} // namespace

void DestroySessionObjects(Session& session)
{
    // Texture names mean something only in their own context or one sharing with it. In another
    // context the same numbers could belong to unrelated textures, so deletion is skipped there.
    bool contextCurrent = CurrentGlxContext() == session.glxContext;
    for (auto& swapchain : session.swapchains)
    {
        if (contextCurrent && !swapchain->textures.empty())
        {
            glDeleteTextures(static_cast<GLsizei>(swapchain->textures.size()), swapchain->textures.data());
        }
        // Handles are withdrawn while the objects still exist; the clear below then destroys them.
        Unregister(swapchain.get());
    }
    session.swapchains.clear();
    for (auto& space : session.spaces)
    {
        Unregister(space.get());
    }
    session.spaces.clear();
    // Action sets are not owned by the session, so they are only marked as unattached and remain
    // in existence.
    for (ActionSet* set : session.attachedSets)
    {
        set->attached = false;
    }
    session.attachedSets.clear();
}

// Problems are logged and not returned, so a failed capture does not fail the caller. The layer's
// swapchain handles must resolve, and each colour swapchain should have had an image released.
void CaptureLayerImages(Session& session, const XrCompositionLayerProjection& layer, int64_t frame)
{
    // Read on each call; an empty value counts as not set.
    const char* dir = std::getenv("TRIVELMONT_XR_SIM_CAPTURE_DIR");
    if (!dir || dir[0] == '\0')
    {
        LogLine("frame %lld is to be captured but TRIVELMONT_XR_SIM_CAPTURE_DIR is not set",
                (long long)frame);
        return;
    }
    if (CurrentGlxContext() != session.glxContext)
    {
        LogLine("frame %lld not captured: the session's GL context is not current", (long long)frame);
        return;
    }
    for (uint32_t eye = 0; eye < layer.viewCount; ++eye)
    {
        const XrSwapchainSubImage& sub = layer.views[eye].subImage;
        Swapchain* swapchain = Lookup<Swapchain>(sub.swapchain);
        // FindFormat gives a result here because CreateSwapchain admits only formats it knows. A
        // depth eye is skipped and the remaining eyes are still written.
        if (FindFormat(swapchain->info.format)->depth)
        {
            LogLine("frame %lld eye %u not captured: depth swapchain", (long long)frame, eye);
            continue;
        }
        // OpenXR composes from the most recently released image, so that is the one captured, not
        // one the app may have acquired since.
        uint32_t texture = swapchain->textures[swapchain->lastReleased];
        std::vector<uint8_t> pixels = ReadTextureRect(texture, *swapchain, sub.imageRect);
        // Frame 12 gives frame_12_eye_0.png and frame_12_eye_1.png for a stereo layer.
        std::string path =
            std::string(dir) + "/frame_" + std::to_string(frame) + "_eye_" + std::to_string(eye) + ".png";
        if (!WritePngRgba(path, sub.imageRect.extent.width, sub.imageRect.extent.height, pixels))
        {
            LogLine("cannot write capture %s", path.c_str());
        }
    }
}

XrResult EnumerateSwapchainFormats(XrSession handle, uint32_t capacity, uint32_t* count, int64_t* formats)
{
    const char* call = "xrEnumerateSwapchainFormats";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    // The script's order is kept, and OpenXR apps read it as the runtime's order of preference.
    // CreateSwapchain tests against the same list.
    const std::vector<int64_t>& offered = session->instance->script.swapchainFormats;
    return TwoCall(call, capacity, count, formats, static_cast<uint32_t>(offered.size()),
                   [&](int64_t& format, uint32_t i)
                   {
                       format = offered[i];
                       return XR_SUCCESS;
                   });
}

XrResult CreateSwapchain(XrSession handle, const XrSwapchainCreateInfo* info, XrSwapchain* out)
{
    const char* call = "xrCreateSwapchain";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || !out || info->type != XR_TYPE_SWAPCHAIN_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    const auto& offered = session->instance->script.swapchainFormats;
    const FormatInfo* format = FindFormat(info->format);
    // Both tests are needed: the format table supplies the GL enums for the textures, and the
    // script decides what this runtime offers.
    if (!format || std::find(offered.begin(), offered.end(), info->format) == offered.end())
    {
        return Fail(XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED, call, "format 0x%llx is not offered",
                    (unsigned long long)info->format);
    }
    if (info->createFlags & XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT)
    {
        return Fail(XR_ERROR_FEATURE_UNSUPPORTED, call, "protected content is not simulated");
    }
    bool wantsColor = info->usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
    bool wantsDepth = info->usageFlags & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    // Asking for colour and depth use together fails for any format, since one of the two halves
    // then applies. Setting neither flag passes.
    if ((wantsColor && format->depth) || (wantsDepth && !format->depth))
    {
        return Fail(XR_ERROR_FEATURE_UNSUPPORTED, call, "usage flags 0x%llx do not suit %s",
                    (unsigned long long)info->usageFlags, format->name);
    }
    if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "size %ux%u is outside 1..4096", info->width,
                    info->height);
    }
    if (info->sampleCount != 1)
    {
        return Fail(XR_ERROR_FEATURE_UNSUPPORTED, call, "sample count %u; only 1 is offered",
                    info->sampleCount);
    }
    if (info->faceCount != 1 || info->arraySize != 1)
    {
        return Fail(XR_ERROR_FEATURE_UNSUPPORTED, call,
                    "face count %u, array size %u; only 1 and 1 are offered", info->faceCount,
                    info->arraySize);
    }
    // Counts the levels down to a single pixel on the longer side: 1024 gives 11, and 1000 gives
    // 10, as halving rounds down.
    uint32_t maxMips = 1;
    for (uint32_t size = std::max(info->width, info->height); size > 1; size >>= 1)
    {
        ++maxMips;
    }
    if (info->mipCount == 0 || info->mipCount > maxMips)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "mip count %u", info->mipCount);
    }
    // Checked last, just before the first GL calls, so a bad request is reported as such whichever
    // context is current.
    if (CurrentGlxContext() != session->glxContext)
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call,
                    "the session's GL context must be current: the images are made in it");
    }
    auto swapchain = std::make_unique<Swapchain>();
    swapchain->session = session;
    swapchain->info = *info;
    // The chain belongs to the caller and may be gone after this call, so the stored copy must not
    // point to it.
    swapchain->info.next = nullptr;
    // A static swapchain is filled once and so needs one image, whatever count the script gives.
    uint32_t count = (info->createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT)
                         ? 1
                         : session->instance->script.swapchainImageCount;
    // On failure the unfinished object is freed on return and out is not written.
    if (!MakeTextures(*info, *format, count, swapchain->textures))
    {
        return Fail(XR_ERROR_RUNTIME_FAILURE, call, "the GL textures could not be made");
    }
    AddObject(session->swapchains, std::move(swapchain), out);
    return XR_SUCCESS;
}

XrResult DestroySwapchain(XrSwapchain handle)
{
    XrResult result;
    Swapchain* swapchain = FindSwapchain(handle, "xrDestroySwapchain", result);
    if (!swapchain)
    {
        return result;
    }
    // Taken before the erase, which ends the life of the swapchain it is read from.
    Session& session = *swapchain->session;
    // As in DestroySessionObjects, names are deleted only in the context they were made in; the
    // object and its handle go in either case.
    if (CurrentGlxContext() == session.glxContext)
    {
        glDeleteTextures(static_cast<GLsizei>(swapchain->textures.size()), swapchain->textures.data());
    }
    Unregister(swapchain);
    EraseObject(session.swapchains, swapchain);
    return XR_SUCCESS;
}

XrResult EnumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                  XrSwapchainImageBaseHeader* images)
{
    const char* call = "xrEnumerateSwapchainImages";
    XrResult result;
    Swapchain* swapchain = FindSwapchain(handle, call, result);
    if (!swapchain)
    {
        return result;
    }
    // The array's elements are XrSwapchainImageOpenGLKHR, not the base header they are passed as.
    auto* glImages = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    return TwoCall(call, capacity, count, glImages, static_cast<uint32_t>(swapchain->textures.size()),
                   [&](XrSwapchainImageOpenGLKHR& image, uint32_t i)
                   {
                       // The app has to set the type of each element beforehand. This is also the
                       // check that the array really holds OpenGL images, as the cast above cannot
                       // tell.
                       if (image.type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR)
                       {
                           return Fail(XR_ERROR_VALIDATION_FAILURE, call,
                                       "image %u is not typed as an OpenGL image", i);
                       }
                       // Position i here is the index AcquireSwapchainImage returns, so the order
                       // must stay fixed for the life of the swapchain.
                       image.image = swapchain->textures[i];
                       return XR_SUCCESS;
                   });
}

XrResult AcquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo* info, uint32_t* index)
{
    const char* call = "xrAcquireSwapchainImage";
    XrResult result;
    Swapchain* swapchain = FindSwapchain(handle, call, result);
    if (!swapchain)
    {
        return result;
    }
    // The acquire info may be null, but if given it must carry its type.
    if ((info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) || !index)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "untyped acquire info or null index");
    }
    // Images are released in the order they were acquired, so below this limit nextIndex is a free
    // one. With three images, acquires give 0, 1, 2 and a fourth fails; once 0 is released, the
    // next acquire gives 0.
    if (swapchain->acquired.size() == swapchain->textures.size())
    {
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "every image is already acquired");
    }
    // A released static image leaves the queue empty, so the test above would let it through
    // again; the flag is what remembers the first use.
    if ((swapchain->info.createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) && swapchain->staticImageUsed)
    {
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "a static swapchain's image is acquired only once");
    }
    // Set for every swapchain but consulted only for static ones.
    swapchain->staticImageUsed = true;
    *index = swapchain->nextIndex;
    swapchain->acquired.push_back({swapchain->nextIndex, false});
    swapchain->nextIndex = (swapchain->nextIndex + 1) % swapchain->textures.size();
    return XR_SUCCESS;
}

// Returns at once and does not consult the timeout, as there is no compositor to wait for; only
// the order of calls is checked.
XrResult WaitSwapchainImage(XrSwapchain handle, const XrSwapchainImageWaitInfo* info)
{
    const char* call = "xrWaitSwapchainImage";
    XrResult result;
    Swapchain* swapchain = FindSwapchain(handle, call, result);
    if (!swapchain)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped wait info");
    }
    // Finds the oldest image not yet waited for, which may be waited on only if it is at the front
    // of the queue.
    for (AcquiredImage& image : swapchain->acquired)
    {
        if (image.waited)
        {
            continue;
        }
        // An entry ahead of this one has been waited for and not released. With 0 and 1 acquired,
        // the first wait marks 0, a second fails, and after 0 is released a wait marks 1.
        if (&image != &swapchain->acquired.front())
        {
            return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "image %u is still waited on and not released",
                        swapchain->acquired.front().index);
        }
        image.waited = true;
        return XR_SUCCESS;
    }
    // Reached when the queue is empty or its only entry has already been waited for.
    return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "no acquired image is left to wait for");
}

XrResult ReleaseSwapchainImage(XrSwapchain handle, const XrSwapchainImageReleaseInfo* info)
{
    const char* call = "xrReleaseSwapchainImage";
    XrResult result;
    Swapchain* swapchain = FindSwapchain(handle, call, result);
    if (!swapchain)
    {
        return result;
    }
    if (info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "untyped release info");
    }
    // Only the front can be released, and only after its wait, so images leave the queue in the
    // order they entered it.
    if (swapchain->acquired.empty() || !swapchain->acquired.front().waited)
    {
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "no image has been acquired and waited for");
    }
    // The index is saved before the pop removes the entry that holds it.
    swapchain->lastReleased = swapchain->acquired.front().index;
    swapchain->acquired.pop_front();
    return XR_SUCCESS;
}
} // namespace xrsim
