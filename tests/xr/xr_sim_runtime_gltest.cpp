// The simulated OpenXR runtime through the real loader with a real GL context (llvmpipe under Xvfb): a
// hello_xr-style client runs sessions, renders into the runtime's GL swapchains and reads scripted
// input, and every ordering or validity rule the runtime enforces is tried against it.
#include <gtest/gtest.h>

#include "gl_context.h"
#include "xr_sim_client.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <map>

using xrsimtest::Client;
using xrsimtest::UseScript;

namespace
{
// OpenGL's GL_RGBA8, held as int64_t because that is the type of XrSwapchainCreateInfo::format.
constexpr int64_t kRgba8 = 0x8058;

// Channels are ints rather than bytes so that a can hold -1, a value no decoded pixel can have.
struct Rgba
{
    int r, g, b, a;
};

// The pixel at (x, y) from the top-left of a PNG file; a = -1 when the file cannot be read.
Rgba PngPixel(const std::string& path, int x, int y)
{
    png_image image{};
    // libpng's simplified API needs a zeroed png_image with its version set before the first call,
    // or the read is refused.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
    {
        return {0, 0, 0, -1};
    }
    // Has to be set between the two read calls: it asks libpng to convert whatever the file holds
    // to 4 bytes a pixel, and PNG_IMAGE_SIZE below computes the buffer from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the offset below relies on. No background
    // colour is needed because the output keeps its alpha.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    {
        return {0, 0, 0, -1};
    }
    // Rows run from the top and x and y must lie inside the image. In a 32x16 file, (31, 15) gives
    // (15 * 32 + 31) * 4 = 2044, the last pixel of 2048 bytes.
    const unsigned char* p = pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A session started on the test's GL context, with a STAGE space and one RGBA8 swapchain per eye.
class XrSimSession : public ::testing::Test
{
  protected:
    Client client;
    std::string dir;
    // Overwritten by each Start, so Reset does not need to clear it.
    XrSpace stage = XR_NULL_HANDLE;
    std::vector<XrSwapchain> swapchains;
    // GL texture names as images[eye][index], where index is what xrAcquireSwapchainImage returned
    // for that eye's swapchain.
    std::vector<std::vector<uint32_t>> images;
    // The tests script the same 32x16 as view_size. Changing one without the other also upsets the
    // layer case that uses a width of 33 as one too many.
    int32_t width = 32, height = 16;
    // 0 means that none exists, which is what TearDown tests before deleting.
    GLuint framebuffer = 0;

    // GoogleTest calls this before the fixture's members are destroyed, and Reset calls it
    // directly between the cases of one test.
    void TearDown() override
    {
        if (framebuffer)
        {
            glDeleteFramebuffers(1, &framebuffer);
        }
    }

    // Drops the instance (and with it everything made from it) so that a case can Start afresh.
    void Reset()
    {
        TearDown();
        // TearDown leaves the deleted name in place. Without this, a Start that failed before its
        // last line would have the final TearDown delete a stale name.
        framebuffer = 0;
        // Destroying in place and rebuilding in the same storage ends the old client before the
        // new one exists. Plain assignment would construct the new Client first, while the old one
        // was still alive.
        client.~Client();
        new (&client) Client();
        // The old handles died with their instance. Start appends, so if these lists were kept,
        // entries 0 and 1 would still be the previous case's swapchains and textures.
        swapchains.clear();
        images.clear();
    }

    // Starts the session; `script` must give "view_size" [width, height] when it changes the size.
    void Start(const std::string& name, const std::string& script)
    {
        // A failed ASSERT only returns from Start, not from the test, which is why callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE. The context has to be there before the binding that
        // describes it is made.
        ASSERT_TRUE(glcontext::Ensure());
        // The script is put in place before the session is started. The returned directory is kept
        // because the lifecycle test also uses it as its capture directory.
        dir = UseScript(name, script);
        ASSERT_EQ(client.StartSession(xrsimtest::XlibBinding()), XR_SUCCESS);
        ASSERT_EQ(client.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE, stage), XR_SUCCESS);
        for (int eye = 0; eye < 2; ++eye)
        {
            XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
            info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
            info.format = kRgba8;
            info.sampleCount = 1;
            info.width = width;
            info.height = height;
            info.faceCount = 1;
            // A single layer and a single sample keep each image a plain GL_TEXTURE_2D, the target
            // RenderEyes attaches. It also makes imageArrayIndex 1 out of range, which
            // ChecksTheSubmittedLayer depends on.
            info.arraySize = 1;
            info.mipCount = 1;
            XrSwapchain swapchain = XR_NULL_HANDLE;
            ASSERT_EQ(xrCreateSwapchain(client.session, &info, &swapchain), XR_SUCCESS);
            uint32_t count = 0;
            // The usual OpenXR two-call pattern: a capacity of 0 only reports the count, and the
            // second call fills an array of that size.
            ASSERT_EQ(xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), XR_SUCCESS);
            // OpenXR expects the type field of each output structure to be set by the caller, so
            // the whole vector is filled with typed elements.
            std::vector<XrSwapchainImageOpenGLKHR> glImages(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
            ASSERT_EQ(
                xrEnumerateSwapchainImages(swapchain, count, &count,
                                           reinterpret_cast<XrSwapchainImageBaseHeader*>(glImages.data())),
                XR_SUCCESS);
            swapchains.push_back(swapchain);
            images.emplace_back();
            for (const auto& image : glImages)
            {
                // Keeps the runtime's order, so that an acquired index can be used directly to
                // find its texture.
                images.back().push_back(image.image);
            }
        }
        // One framebuffer serves both eyes; RenderEyes attaches the acquired texture anew each
        // time.
        glGenFramebuffers(1, &framebuffer);
    }

    // Polls events; begins the session on READY and ends it on STOPPING, like a VR app's event loop.
    std::vector<XrSessionState> PumpEvents()
    {
        // States are handled in the order they arrived and then returned, so a test can record the
        // sequence as well. The checks are EXPECTs because GoogleTest's ASSERTs cannot be used in
        // a function that returns a value.
        std::vector<XrSessionState> states = client.PollStates();
        for (XrSessionState state : states)
        {
            if (state == XR_SESSION_STATE_READY)
            {
                EXPECT_EQ(client.BeginSession(), XR_SUCCESS);
            }
            if (state == XR_SESSION_STATE_STOPPING)
            {
                EXPECT_EQ(xrEndSession(client.session), XR_SUCCESS);
            }
        }
        return states;
    }

    // Acquires, waits, clears to the eye's colour and releases one image of each eye's swapchain.
    void RenderEyes(std::vector<XrCompositionLayerProjectionView>& views, const XrView* located)
    {
        // Left is red and right is green, so a captured frame shows whether the eyes were swapped.
        const float colours[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
        // Sizes the vector before the caller takes views.data(), and gives both entries their type
        // with all other fields zero.
        views.assign(2, {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW});
        for (int eye = 0; eye < 2; ++eye)
        {
            uint32_t index = 0;
            ASSERT_EQ(xrAcquireSwapchainImage(swapchains[eye], nullptr, &index), XR_SUCCESS);
            XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
            // With no finite timeout the wait cannot end in XR_TIMEOUT_EXPIRED, which is a success
            // code but not XR_SUCCESS.
            wait.timeout = XR_INFINITE_DURATION;
            ASSERT_EQ(xrWaitSwapchainImage(swapchains[eye], &wait), XR_SUCCESS);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            // The texture follows the acquired index, which changes from frame to frame as images
            // are handed out in turn.
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, images[eye][index],
                                   0);
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
            glViewport(0, 0, width, height);
            glClearColor(colours[eye][0], colours[eye][1], colours[eye][2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // Unbound before the release, so that later GL calls cannot draw into an image that
            // has gone back to the runtime.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // The release has to precede xrEndFrame: a layer whose swapchain still has an image
            // acquired is refused with XR_ERROR_LAYER_INVALID.
            ASSERT_EQ(xrReleaseSwapchainImage(swapchains[eye], nullptr), XR_SUCCESS);
            // The layer carries the same pose and field of view that were located for this frame,
            // and the rectangle covers the whole image.
            views[eye].pose = located[eye].pose;
            views[eye].fov = located[eye].fov;
            views[eye].subImage.swapchain = swapchains[eye];
            views[eye].subImage.imageRect = {{0, 0}, {width, height}};
        }
    }

    bool LocateViews(XrTime time, XrView (&views)[2], XrViewState* stateOut = nullptr)
    {
        XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
        info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        info.displayTime = time;
        info.space = stage;
        XrViewState state{XR_TYPE_VIEW_STATE};
        // Sets the type of both views and zeroes the rest. The parameter is a reference to an
        // array of exactly two, matching the capacity of 2 passed below.
        views[0] = views[1] = {XR_TYPE_VIEW};
        uint32_t count = 0;
        // Success alone is not enough: a count other than 2 would leave a view that callers read
        // without a result.
        bool ok = xrLocateViews(client.session, &info, &state, 2, &count, views) == XR_SUCCESS && count == 2;
        if (stateOut)
        {
            *stateOut = state;
        }
        return ok;
    }

    // One full frame: wait, begin, render both eyes when asked to, end with the projection layer.
    XrFrameState Frame()
    {
        XrFrameState frame;
        EXPECT_EQ(client.WaitFrame(frame), XR_SUCCESS);
        EXPECT_EQ(client.BeginFrame(), XR_SUCCESS);
        std::vector<XrCompositionLayerProjectionView> views;
        // The layer, its views and the list of pointers are locals of Frame because the runtime
        // reads through them during EndFrame. Moving them into the block below would leave
        // dangling pointers.
        XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        std::vector<const XrCompositionLayerBaseHeader*> layers;
        XrView located[2];
        // When shouldRender is false, as in the first frame after READY, the located views are
        // never read and the frame ends with an empty layer list.
        if (frame.shouldRender && LocateViews(frame.predictedDisplayTime, located))
        {
            RenderEyes(views, located);
            layer.space = stage;
            layer.viewCount = 2;
            layer.views = views.data();
            layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer));
        }
        // Called whether or not anything was drawn, since a begun frame must be ended. The display
        // time is the one this frame's wait predicted.
        EXPECT_EQ(client.EndFrame(frame.predictedDisplayTime, layers), XR_SUCCESS);
        return frame;
    }
};
} // namespace

// Walks one session from creation to exit. The script names only FOCUSED and STOPPING, so the test
// also checks that the runtime passes through the states between them, and that frame 2 alone is
// written to disk.
TEST_F(XrSimSession, RunsTheSessionLifecycleAndCapturesTheScriptedFrame)
{
    ASSERT_NO_FATAL_FAILURE(Start("lifecycle", R"({"view_size": [32, 16], "capture_frames": [2],
        "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 4, "state": "STOPPING"}]})"));
    // Can only be set after Start, which fills in dir. It is a process-wide setting, so it is
    // removed after the loop to keep later tests from capturing.
    setenv("TRIVELMONT_XR_SIM_CAPTURE_DIR", dir.c_str(), 1);
    std::vector<XrSessionState> seen;
    std::vector<XrFrameState> frames;
    bool running = false;
    // A fixed bound rather than a loop until EXITING, so a runtime that never stops makes the test
    // fail instead of hang. It leaves plenty of room for the 5 frames expected.
    for (int iteration = 0; iteration < 20; ++iteration)
    {
        for (XrSessionState state : PumpEvents())
        {
            seen.push_back(state);
            // Only READY and STOPPING change the flag. VISIBLE, for one, arrives both on the way
            // up and on the way down, and frames are still due in either case.
            running = state == XR_SESSION_STATE_READY      ? true
                      : state == XR_SESSION_STATE_STOPPING ? false
                                                           : running;
        }
        // PumpEvents has already ended the session when STOPPING was among the states, so a frame
        // call in that pass would be refused.
        if (running)
        {
            frames.push_back(Frame());
        }
    }
    unsetenv("TRIVELMONT_XR_SIM_CAPTURE_DIR");
    // Going up and coming down both pass through SYNCHRONIZED and VISIBLE, one event per step,
    // although the script jumps straight to its target states.
    const std::vector<XrSessionState> expected = {XR_SESSION_STATE_IDLE,         XR_SESSION_STATE_READY,
                                                  XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE,
                                                  XR_SESSION_STATE_FOCUSED,      XR_SESSION_STATE_VISIBLE,
                                                  XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING,
                                                  XR_SESSION_STATE_IDLE,         XR_SESSION_STATE_EXITING};
    EXPECT_EQ(seen, expected);
    // An ASSERT because the lines below index into frames.
    ASSERT_EQ(frames.size(), 5u) << "frames 0 to 4, then the session stops";
    EXPECT_FALSE(frames[0].shouldRender) << "READY: nothing is shown yet";
    EXPECT_TRUE(frames[1].shouldRender);
    for (size_t i = 1; i < frames.size(); ++i)
    {
        // Needed beside the equality below, which would also hold if time stood still and the
        // period were 0.
        EXPECT_GT(frames[i].predictedDisplayTime, frames[i - 1].predictedDisplayTime);
        // The predicted times advance by exactly one period however long the test takes to run, so
        // they do not follow the wall clock.
        EXPECT_EQ(frames[i].predictedDisplayTime - frames[i - 1].predictedDisplayTime,
                  frames[i].predictedDisplayPeriod);
    }
    Rgba left = PngPixel(dir + "/frame_2_eye_0.png", 5, 5);
    // The bottom right corner of a 32x16 image, which also shows that the capture has the full
    // size.
    Rgba right = PngPixel(dir + "/frame_2_eye_1.png", 31, 15);
    EXPECT_EQ(left.r, 255);
    EXPECT_EQ(left.g, 0);
    EXPECT_EQ(right.r, 0);
    EXPECT_EQ(right.g, 255);
    EXPECT_EQ(right.a, 255);
    // An alpha of -1 is PngPixel's mark for a file it could not read, here because none was
    // written for frame 1.
    EXPECT_EQ(PngPixel(dir + "/frame_1_eye_0.png", 0, 0).a, -1) << "only the scripted frame is captured";
}

// Runs short scripts of wait, begin and end calls against one session and compares each result. An
// error must leave the frame state as it was, which the steps after the refused calls prove.
TEST_F(XrSimSession, EnforcesTheFrameCallOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start("frame_order", R"({"view_size": [32, 16]})"));
    XrFrameState frame;
    // The events have not been pumped yet, so xrBeginSession has not been called.
    EXPECT_EQ(client.WaitFrame(frame), XR_ERROR_SESSION_NOT_RUNNING);
    PumpEvents();
    enum Op
    {
        Wait,
        Begin,
        End
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<Op, XrResult>> steps;
    };
    // The cases share one session, so each has to finish with no frame waited for or begun. In
    // "end without begin", the refused End after Wait does not use up the wait, because the
    // following Begin succeeds. In "wait twice", the runtime must answer with an error, as a
    // blocking call would hang this single thread.
    const Case cases[] = {
        {"a whole frame", {{Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}, {End, XR_SUCCESS}}},
        {"begin without wait", {{Begin, XR_ERROR_CALL_ORDER_INVALID}}},
        {"end without begin",
         {{End, XR_ERROR_CALL_ORDER_INVALID},
          {Wait, XR_SUCCESS},
          {End, XR_ERROR_CALL_ORDER_INVALID},
          {Begin, XR_SUCCESS},
          {End, XR_SUCCESS}}},
        {"wait twice",
         {{Wait, XR_SUCCESS}, {Wait, XR_ERROR_CALL_ORDER_INVALID}, {Begin, XR_SUCCESS}, {End, XR_SUCCESS}}},
        {"begin over a begun frame",
         {{Wait, XR_SUCCESS},
          {Begin, XR_SUCCESS},
          {Wait, XR_SUCCESS},
          {Begin, XR_FRAME_DISCARDED},
          {End, XR_SUCCESS}}},
    };
    for (const Case& c : cases)
    {
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            XrResult result = XR_SUCCESS;
            switch (c.steps[i].first)
            {
            case Wait:
            {
                XrFrameState next;
                result = client.WaitFrame(next);
                // Keeps the time of the last wait that was granted. In "wait twice" the second
                // result is an error, so End still submits the first wait's display time.
                frame = XR_SUCCEEDED(result) ? next : frame;
                break;
            }
            case Begin:
                result = client.BeginFrame();
                break;
            case End:
                result = client.EndFrame(frame.predictedDisplayTime);
                break;
            }
            // Compares exact codes, because XR_FRAME_DISCARDED counts as a success and
            // XR_SUCCEEDED could not tell it from XR_SUCCESS.
            EXPECT_EQ(result, c.steps[i].second) << c.name << ", step " << i;
        }
    }
}

// Drives one three-image swapchain through right and wrong call orders. The events are never
// pumped, so the session has not begun while these calls are made.
TEST_F(XrSimSession, EnforcesTheSwapchainImageOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start("image_order", R"({"view_size": [32, 16], "swapchain_image_count": 3})"));
    enum Op
    {
        Acquire,
        Wait,
        Release
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<Op, XrResult>> steps;
    };
    const XrResult ok = XR_SUCCESS, order = XR_ERROR_CALL_ORDER_INVALID;
    // Each case has to release what it acquired, since the next uses the same swapchain. In the
    // last one, three acquires take all 3 images and the fourth is refused. One wait and release
    // frees an image, so the next acquire succeeds, and three more pairs of wait and release empty
    // the queue.
    const Case cases[] = {
        {"release first", {{Release, order}}},
        {"wait first", {{Wait, order}}},
        {"release unwaited", {{Acquire, ok}, {Release, order}, {Wait, ok}, {Release, ok}}},
        {"wait twice", {{Acquire, ok}, {Wait, ok}, {Wait, order}, {Release, ok}}},
        {"second wait before the first release",
         {{Acquire, ok}, {Acquire, ok}, {Wait, ok}, {Wait, order}, {Release, ok}, {Wait, ok}, {Release, ok}}},
        {"more acquires than images",
         {{Acquire, ok},
          {Acquire, ok},
          {Acquire, ok},
          {Acquire, order},
          {Wait, ok},
          {Release, ok},
          {Acquire, ok},
          {Wait, ok},
          {Release, ok},
          {Wait, ok},
          {Release, ok},
          {Wait, ok},
          {Release, ok}}},
    };
    // Collects indices across all the cases, not one list per case, to show that the turn carries
    // on from one to the next.
    std::vector<uint32_t> indices;
    for (const Case& c : cases)
    {
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            XrResult result = XR_SUCCESS;
            XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
            wait.timeout = XR_INFINITE_DURATION;
            // Outside the valid range 0 to 2, so an acquire that reported success without writing
            // an index would be caught by the check at the end.
            uint32_t index = 99;
            switch (c.steps[i].first)
            {
            case Acquire:
                result = xrAcquireSwapchainImage(swapchains[0], nullptr, &index);
                // Refused acquires add nothing to the list, so the check below also proves that
                // they do not use up a turn.
                if (result == XR_SUCCESS)
                {
                    indices.push_back(index);
                }
                break;
            case Wait:
                result = xrWaitSwapchainImage(swapchains[0], &wait);
                break;
            case Release:
                result = xrReleaseSwapchainImage(swapchains[0], nullptr);
                break;
            }
            EXPECT_EQ(result, c.steps[i].second) << c.name << ", step " << i;
        }
    }
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // The cases make 1 + 1 + 2 + 4 = 8 successful acquires, so the expected list is 0, 1, 2,
        // 0, 1, 2, 0, 1.
        EXPECT_EQ(indices[i], i % 3) << "images are handed out in turn";
    }
}

// Builds a valid frame for each case, spoils one thing in it and checks the error xrEndFrame
// gives. The "valid" case shows that the unspoiled frame is accepted, so each error comes from its
// own change.
TEST_F(XrSimSession, ChecksTheSubmittedLayer)
{
    ASSERT_NO_FATAL_FAILURE(Start("layers", R"({"view_size": [32, 16]})"));
    PumpEvents();
    // Gets the session past its first frame, after which the next PumpEvents takes in the states
    // in which views are rendered.
    Frame(); // READY: no layer yet
    PumpEvents();
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they get all
        // they may change as arguments.
        void (*spoil)(XrCompositionLayerProjection&, std::vector<XrCompositionLayerProjectionView>&,
                      XrFrameEndInfo&);
        XrResult expected;
    };
    using Layer = XrCompositionLayerProjection;
    using Views = std::vector<XrCompositionLayerProjectionView>;
    // The limits come from Start: images are 32 wide, so 33 is one too many, and have a single
    // array layer, so index 1 does not exist. The quad case changes only the type field and leaves
    // the projection structure behind it.
    const Case cases[] = {
        {"valid", [](Layer&, Views&, XrFrameEndInfo&) {}, XR_SUCCESS},
        {"one view", [](Layer& l, Views&, XrFrameEndInfo&) { l.viewCount = 1; }, XR_ERROR_VALIDATION_FAILURE},
        {"rect too wide",
         [](Layer&, Views& v, XrFrameEndInfo&) { v[1].subImage.imageRect.extent.width = 33; },
         XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"negative offset", [](Layer&, Views& v, XrFrameEndInfo&) { v[0].subImage.imageRect.offset.y = -1; },
         XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"zero orientation",
         [](Layer&, Views& v, XrFrameEndInfo&) {
             // An all-zero quaternion has length 0, so it is not a rotation, and the pose is
             // refused.
             v[0].pose.orientation = {0, 0, 0, 0};
         },
         XR_ERROR_POSE_INVALID},
        {"array index", [](Layer&, Views& v, XrFrameEndInfo&) { v[0].subImage.imageArrayIndex = 1; },
         XR_ERROR_VALIDATION_FAILURE},
        {"no space", [](Layer& l, Views&, XrFrameEndInfo&) { l.space = XR_NULL_HANDLE; },
         XR_ERROR_HANDLE_INVALID},
        {"quad layer", [](Layer& l, Views&, XrFrameEndInfo&) { l.type = XR_TYPE_COMPOSITION_LAYER_QUAD; },
         XR_ERROR_LAYER_INVALID},
        {"additive blend",
         [](Layer&, Views&, XrFrameEndInfo& e)
         { e.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_ADDITIVE; },
         XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED},
    };
    for (const Case& c : cases)
    {
        XrFrameState frame;
        ASSERT_EQ(client.WaitFrame(frame), XR_SUCCESS);
        ASSERT_EQ(client.BeginFrame(), XR_SUCCESS);
        XrView located[2];
        ASSERT_TRUE(LocateViews(frame.predictedDisplayTime, located));
        Views views;
        RenderEyes(views, located);
        Layer layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        layer.space = stage;
        layer.viewCount = 2;
        layer.views = views.data();
        const XrCompositionLayerBaseHeader* layers[] = {
            reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
        // Filled in by hand and passed to xrEndFrame directly, because a case may also need to
        // alter the frame info itself, as "additive blend" does.
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        end.layerCount = 1;
        end.layers = layers;
        // Runs last, after all fields are set, so that nothing overwrites the change. Cases may
        // edit the views in place but must not resize the vector, since layer.views already points
        // at its data.
        c.spoil(layer, views, end);
        EXPECT_EQ(xrEndFrame(client.session, &end), c.expected) << c.name;
        if (c.expected != XR_SUCCESS)
        {
            // A refused xrEndFrame leaves the frame begun. Ending it without layers both proves
            // that and lets the next case's WaitFrame and BeginFrame succeed.
            EXPECT_EQ(client.EndFrame(frame.predictedDisplayTime), XR_SUCCESS)
                << c.name << ": the frame stays open";
        }
    }
    // A layer whose image is still acquired is refused.
    XrFrameState frame;
    ASSERT_EQ(client.WaitFrame(frame), XR_SUCCESS);
    ASSERT_EQ(client.BeginFrame(), XR_SUCCESS);
    XrView located[2];
    ASSERT_TRUE(LocateViews(frame.predictedDisplayTime, located));
    Views views;
    RenderEyes(views, located);
    uint32_t index = 0;
    // RenderEyes has released both images, so the layer would be valid here. Acquiring another
    // right-eye image is the only difference. It is never released, which is why this check comes
    // last.
    ASSERT_EQ(xrAcquireSwapchainImage(swapchains[1], nullptr, &index), XR_SUCCESS);
    Layer layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = stage;
    layer.viewCount = 2;
    layer.views = views.data();
    EXPECT_EQ(client.EndFrame(frame.predictedDisplayTime,
                              {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)}),
              XR_ERROR_LAYER_INVALID);
}

// Tries to create a session with one condition broken at a time. Every case has its own script and
// client, and "fine" breaks nothing, so it shows that the setup itself is sound.
TEST(XrSimSessionRefusals, RefusesSessionsAndSpacesTheHeadsetCannotGive)
{
    REQUIRE_GL_CONTEXT();
    struct Case
    {
        const char* name;
        const char* script;
        // OpenXR requires the graphics requirements to be queried before a session is created;
        // false leaves that call out.
        bool queryRequirements;
        // A function rather than a ready pointer, so the binding is made only when its case runs.
        // The lambda that gives nullptr spells out its return type, as it would otherwise deduce
        // nullptr_t and not convert to this type.
        const void* (*binding)();
        XrResult sessionResult;
    };
    // In "gl_too_low" the runtime demands OpenGL 9.0, more than any context offers.
    // "foreign_context" passes a made-up handle that is not the current context.
    const Case cases[] = {
        {"gl_too_low", R"({"gl_min_version": [9, 0]})", true, [] { return xrsimtest::XlibBinding(); },
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"no_requirements_call", "{}", false, [] { return xrsimtest::XlibBinding(); },
         XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING},
        {"no_binding", "{}", true, []() -> const void* { return nullptr; }, XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"no_display", "{}", true, [] { return xrsimtest::XlibBinding(false); },
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"foreign_context", "{}", true,
         [] { return xrsimtest::XlibBinding(true, reinterpret_cast<void*>(uintptr_t(0x1234))); },
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"fine", "{}", true, [] { return xrsimtest::XlibBinding(); }, XR_SUCCESS},
    };
    for (const Case& c : cases)
    {
        UseScript(std::string("refuse_session_") + c.name, c.script);
        // Local to the loop body, so each client is destroyed before the next script is put in
        // place and the next instance is made.
        Client client;
        ASSERT_EQ(client.CreateInstance(), XR_SUCCESS) << c.name;
        ASSERT_EQ(client.GetSystem(), XR_SUCCESS) << c.name;
        XrGraphicsRequirementsOpenGLKHR requirements;
        if (c.queryRequirements)
        {
            ASSERT_EQ(client.GetGraphicsRequirements(requirements), XR_SUCCESS) << c.name;
        }
        EXPECT_EQ(client.CreateSession(c.binding()), c.sessionResult) << c.name;
    }
}

// Checks that the list of reference spaces and the creation call agree: STAGE is both listed and
// creatable, or neither, while LOCAL is listed and VIEW can be created in both cases.
TEST(XrSimSessionRefusals, OffersStageOnlyWhenScripted)
{
    REQUIRE_GL_CONTEXT();
    for (bool stage : {true, false})
    {
        UseScript(stage ? "with_stage" : "without_stage", stage ? "{}" : R"({"stage": false})");
        Client client;
        ASSERT_EQ(client.StartSession(xrsimtest::XlibBinding()), XR_SUCCESS);
        uint32_t count = 0;
        // Room for 4 types; a runtime that offered more would answer XR_ERROR_SIZE_INSUFFICIENT
        // and fail the ASSERT below.
        XrReferenceSpaceType types[4];
        ASSERT_EQ(xrEnumerateReferenceSpaces(client.session, 4, &count, types), XR_SUCCESS);
        EXPECT_EQ(std::count(types, types + count, XR_REFERENCE_SPACE_TYPE_STAGE), stage ? 1 : 0);
        EXPECT_EQ(std::count(types, types + count, XR_REFERENCE_SPACE_TYPE_LOCAL), 1);
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(client.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE, space),
                  stage ? XR_SUCCESS : XR_ERROR_REFERENCE_SPACE_UNSUPPORTED);
        EXPECT_EQ(client.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, space), XR_SUCCESS);
    }
}

namespace
{
// A session with a small action set bound the way the viewer binds it, on all three profiles.
class XrSimInput : public XrSimSession
{
  protected:
    XrActionSet actionSet = XR_NULL_HANDLE;
    // Action handles by name. Reset does not empty this map; MakeAction overwrites each entry when
    // the next case sets up its actions.
    std::map<std::string, XrAction> actions;
    XrSpace leftAim = XR_NULL_HANDLE, rightAim = XR_NULL_HANDLE;

    void MakeAction(const char* name, XrActionType type)
    {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        // Copied into fixed-size arrays inside the structure, so a name must fit there with its
        // terminator.
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, name);
        info.actionType = type;
        // operator[] creates the entry, or reuses the one left by the previous case, and the new
        // handle is written straight into it.
        ASSERT_EQ(xrCreateAction(actionSet, &info, &actions[name]), XR_SUCCESS) << name;
    }

    void Suggest(const char* profile, const std::vector<std::pair<const char*, const char*>>& bindings)
    {
        std::vector<XrActionSuggestedBinding> list;
        for (const auto& binding : bindings)
        {
            // at() throws for a name that has not been made, so MakeAction has to come before the
            // suggestions.
            list.push_back({actions.at(binding.first), client.Path(binding.second)});
        }
        XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
        suggested.interactionProfile = client.Path(profile);
        suggested.countSuggestedBindings = static_cast<uint32_t>(list.size());
        suggested.suggestedBindings = list.data();
        ASSERT_EQ(xrSuggestInteractionProfileBindings(client.instance, &suggested), XR_SUCCESS) << profile;
    }

    XrSpace MakeActionSpace(const char* name)
    {
        XrActionSpaceCreateInfo info{XR_TYPE_ACTION_SPACE_CREATE_INFO};
        info.action = actions.at(name);
        // The structure is otherwise zeroed, and a zero quaternion is no valid orientation. With w
        // = 1 the offset is the identity, so the space sits exactly at the controller's aim pose.
        info.poseInActionSpace.orientation.w = 1.0f;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateActionSpace(client.session, &info, &space), XR_SUCCESS);
        return space;
    }

    void SetUpActions()
    {
        // Needs the session from Start, since action spaces belong to it. The order matters:
        // actions, then suggested bindings, then attaching, because OpenXR allows neither new
        // actions nor new suggestions once the set is attached.
        XrActionSetCreateInfo info{XR_TYPE_ACTION_SET_CREATE_INFO};
        std::strcpy(info.actionSetName, "default");
        std::strcpy(info.localizedActionSetName, "Default");
        ASSERT_EQ(xrCreateActionSet(client.instance, &info, &actionSet), XR_SUCCESS);
        MakeAction("l_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT);
        MakeAction("l_squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT);
        MakeAction("r_menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT);
        MakeAction("l_trackpad_click", XR_ACTION_TYPE_BOOLEAN_INPUT);
        MakeAction("l_trackpad_x", XR_ACTION_TYPE_FLOAT_INPUT);
        MakeAction("l_stick", XR_ACTION_TYPE_VECTOR2F_INPUT);
        MakeAction("l_aim_pose", XR_ACTION_TYPE_POSE_INPUT);
        MakeAction("r_aim_pose", XR_ACTION_TYPE_POSE_INPUT);
        leftAim = MakeActionSpace("l_aim_pose");
        rightAim = MakeActionSpace("r_aim_pose");
        // Bindings are suggested for all three profiles each time; which of them takes effect
        // depends on the profile named in the script. An action without a binding in that profile
        // stays inactive.
        Suggest("/interaction_profiles/khr/simple_controller",
                {{"l_select_click", "/user/hand/left/input/select/click"},
                 {"r_menu_click", "/user/hand/right/input/menu/click"},
                 {"l_aim_pose", "/user/hand/left/input/aim/pose"},
                 {"r_aim_pose", "/user/hand/right/input/aim/pose"}});
        // Boolean actions are bound to the analogue trigger and squeeze values here, so the
        // runtime has to turn a number into pressed or not. There is no binding for r_menu_click,
        // so it stays false with this profile.
        Suggest("/interaction_profiles/oculus/touch_controller",
                {{"l_select_click", "/user/hand/left/input/trigger/value"},
                 {"l_squeeze_click", "/user/hand/left/input/squeeze/value"},
                 {"l_stick", "/user/hand/left/input/thumbstick"},
                 {"l_aim_pose", "/user/hand/left/input/aim/pose"},
                 {"r_aim_pose", "/user/hand/right/input/aim/pose"}});
        // Here l_trackpad_x takes a single axis of the two-dimensional trackpad as a float, and
        // the squeeze is bound as a click.
        Suggest("/interaction_profiles/htc/vive_controller",
                {{"l_select_click", "/user/hand/left/input/trigger/click"},
                 {"l_squeeze_click", "/user/hand/left/input/squeeze/click"},
                 {"r_menu_click", "/user/hand/right/input/menu/click"},
                 {"l_trackpad_click", "/user/hand/left/input/trackpad/click"},
                 {"l_trackpad_x", "/user/hand/left/input/trackpad/x"},
                 {"l_aim_pose", "/user/hand/left/input/aim/pose"},
                 {"r_aim_pose", "/user/hand/right/input/aim/pose"}});
        XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
        attach.countActionSets = 1;
        attach.actionSets = &actionSet;
        ASSERT_EQ(xrAttachSessionActionSets(client.session, &attach), XR_SUCCESS);
    }

    XrResult Sync()
    {
        // XR_NULL_PATH as the subaction path leaves the set unrestricted to any one hand; the
        // actions are already separate for left and right.
        XrActiveActionSet active{actionSet, XR_NULL_PATH};
        XrActionsSyncInfo info{XR_TYPE_ACTIONS_SYNC_INFO};
        info.countActiveActionSets = 1;
        info.activeActionSets = &active;
        // Returned unchecked because XR_SESSION_NOT_FOCUSED, a success code, is one of the results
        // the test looks for.
        return xrSyncActions(client.session, &info);
    }

    // The state of the named action through one of the xrGetActionState* calls, which is to succeed.
    template <typename State>
    State ActionState(const char* name, XrStructureType type,
                      XrResult (*get)(XrSession, const XrActionStateGetInfo*, State*))
    {
        XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
        info.action = actions.at(name);
        // Sets the type and zeroes the rest. State is deduced from the getter passed in, so a
        // getter and a result structure that do not match will not compile.
        State state{type};
        EXPECT_EQ(get(client.session, &info, &state), XR_SUCCESS) << name;
        return state;
    }

    XrActionStateBoolean Bool(const char* name)
    {
        return ActionState(name, XR_TYPE_ACTION_STATE_BOOLEAN, xrGetActionStateBoolean);
    }

    XrActionStateFloat Float(const char* name)
    {
        return ActionState(name, XR_TYPE_ACTION_STATE_FLOAT, xrGetActionStateFloat);
    }

    XrActionStateVector2f Vec2(const char* name)
    {
        return ActionState(name, XR_TYPE_ACTION_STATE_VECTOR2F, xrGetActionStateVector2f);
    }

    XrSpaceLocation Locate(XrSpace space, XrTime time)
    {
        XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
        // Always located relative to STAGE, the space in which the tests compare scripted
        // positions.
        EXPECT_EQ(xrLocateSpace(space, stage, time, &location), XR_SUCCESS);
        return location;
    }
};

// What the left controller does at frame 2: trigger and squeeze pressed, stick and trackpad pushed.
struct InputExpectation
{
    // Has to be one of the profiles SetUpActions suggests bindings for; the flags below record
    // which of its actions are bound there.
    const char* profile;
    bool squeezeBound;
    bool stickBound;
    bool trackpadBound;
    bool rightMenuBound;
};
} // namespace

// Plays the same controller input under each profile and expects only the bound actions to react.
// A new profile needs both bindings in SetUpActions and a row here.
TEST_F(XrSimInput, ReadsTheScriptedControllersThroughTheBindingsOfTheirProfile)
{
    const InputExpectation cases[] = {
        {"/interaction_profiles/khr/simple_controller", false, false, false, true},
        {"/interaction_profiles/oculus/touch_controller", true, true, false, false},
        {"/interaction_profiles/htc/vive_controller", true, false, true, true},
    };
    for (const InputExpectation& c : cases)
    {
        SCOPED_TRACE(c.profile);
        // Action sets can be attached to a session only once, so each profile starts with a new
        // instance and session.
        Reset();
        // The raw string is split in two so that the profile path can be put between its halves as
        // a JSON string.
        ASSERT_NO_FATAL_FAILURE(
            Start("input", std::string(R"({"view_size": [32, 16], "interaction_profile": ")") + c.profile +
                               R"(", "input": [
            {"frame": 2, "left": {"trigger": 1.0, "squeeze": 0.8, "stick": [0.5, -0.25], "trackpad": [0.25, 0.75],
                                  "trackpad_click": true,
                                  "aim": {"position": [-0.1, 1.2, -0.5], "orientation": [0, 0.7071068, 0, 0.7071068]}},
                         "right": {"menu": true}},
            {"frame": 3, "right": {"active": false}}]})"));
        ASSERT_NO_FATAL_FAILURE(SetUpActions());
        std::vector<XrResult> syncs;
        std::vector<XrActionStateBoolean> selects;
        std::vector<XrFrameState> frames;
        for (int frame = 0; frame <= 3; ++frame)
        {
            PumpEvents();
            frames.push_back(Frame());
            // Synced after the frame call, so pass 2 reads the input scripted for frame 2. The
            // first pass comes before the session has focus.
            syncs.push_back(Sync());
            selects.push_back(Bool("l_select_click"));
            if (frame == 2)
            {
                EXPECT_EQ(Bool("l_squeeze_click").isActive, c.squeezeBound);
                // An unbound action reads false, so the same flag gives both the active state and
                // the expected value.
                EXPECT_EQ(Bool("l_squeeze_click").currentState, c.squeezeBound) << "0.8 counts as pressed";
                XrActionStateVector2f stick = Vec2("l_stick");
                EXPECT_EQ(stick.isActive, c.stickBound);
                // Unbound actions must report zero, not the scripted value; the stick's 0.5 shows
                // up only with the Touch profile.
                EXPECT_FLOAT_EQ(stick.currentState.x, c.stickBound ? 0.5f : 0.0f);
                EXPECT_FLOAT_EQ(stick.currentState.y, c.stickBound ? -0.25f : 0.0f);
                EXPECT_EQ(Float("l_trackpad_x").isActive, c.trackpadBound);
                EXPECT_FLOAT_EQ(Float("l_trackpad_x").currentState, c.trackpadBound ? 0.25f : 0.0f);
                EXPECT_EQ(Bool("l_trackpad_click").currentState, c.trackpadBound);
                EXPECT_EQ(Bool("r_menu_click").currentState, c.rightMenuBound);
                // Uses the display time of the frame just run, because the runtime looks up the
                // scripted pose by time.
                XrSpaceLocation aim = Locate(leftAim, frames.back().predictedDisplayTime);
                EXPECT_EQ(aim.locationFlags & XR_SPACE_LOCATION_POSITION_TRACKED_BIT,
                          XrSpaceLocationFlags(XR_SPACE_LOCATION_POSITION_TRACKED_BIT));
                EXPECT_FLOAT_EQ(aim.pose.position.z, -0.5f);
                EXPECT_NEAR(aim.pose.orientation.y, 0.7071068f, 1e-6f);
            }
        }
        EXPECT_EQ(syncs[0], XR_SESSION_NOT_FOCUSED);
        EXPECT_FALSE(selects[0].isActive) << "out of focus nothing is active";
        // No controller is scripted for frame 1, yet the left one counts as active, only with
        // nothing pressed.
        EXPECT_TRUE(selects[1].isActive);
        EXPECT_FALSE(selects[1].currentState);
        EXPECT_TRUE(selects[2].currentState);
        EXPECT_TRUE(selects[2].changedSinceLastSync);
        EXPECT_TRUE(selects[3].currentState) << "values hold until the script changes them";
        // The flag compares with the previous sync: the trigger went down at frame 2 and is still
        // down at frame 3.
        EXPECT_FALSE(selects[3].changedSinceLastSync);
        XrSpaceLocation rightOff = Locate(rightAim, frames[3].predictedDisplayTime);
        EXPECT_EQ(rightOff.locationFlags, 0u) << "a switched-off controller is not located";
        XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
        info.action = actions.at("r_aim_pose");
        XrActionStatePose pose{XR_TYPE_ACTION_STATE_POSE};
        ASSERT_EQ(xrGetActionStatePose(client.session, &info, &pose), XR_SUCCESS);
        EXPECT_FALSE(pose.isActive);
        XrActionStateFloat wrongType{XR_TYPE_ACTION_STATE_FLOAT};
        // The info still names r_aim_pose, a pose action, so asking for its float state must be
        // refused.
        EXPECT_EQ(xrGetActionStateFloat(client.session, &info, &wrongType), XR_ERROR_ACTION_TYPE_MISMATCH);
    }
}

// Checks the geometry of the views and reference spaces without running any frames: the session is
// never begun, and the times are computed.
TEST_F(XrSimSession, PlacesTheEyesAroundTheScriptedHead)
{
    ASSERT_NO_FATAL_FAILURE(Start("views", R"({"view_size": [32, 16], "ipd": 0.064,
        "views": [{"fov_deg": [-40, 30, 20, -10]}, {}],
        "local_in_stage": {"position": [0, 1.0, 0], "orientation": [0, 0, 0, 1]},
        "input": [{"head": {"position": [1, 1.5, 2], "orientation": [0, 0.7071068, 0, 0.7071068]}},
                  {"frame": 3, "head_tracked": false}]})"));
    // Display time in nanoseconds of a numbered frame: frame 1 gives 1'000'000'000 + 2 *
    // 11'111'111 = 1'022'222'222. A step of 11'111'111 ns is about 90 frames a second.
    auto frameTime = [](int64_t frame) { return XrTime(1'000'000'000 + (frame + 1) * 11'111'111); };
    XrView views[2];
    XrViewState state;
    ASSERT_TRUE(LocateViews(frameTime(1), views, &state));
    EXPECT_NE(state.viewStateFlags & XR_VIEW_STATE_POSITION_TRACKED_BIT, 0u);
    // Turned 90 degrees to the left, the head's x axis points along stage -z.
    EXPECT_NEAR(views[0].pose.position.x, 1.0f, 1e-5f);
    // Each eye sits half the ipd, 0.032, from the head along its x axis. The left eye is on the -x
    // side, which now points along +z, so 2 + 0.032 = 2.032, and the right eye gets 2 - 0.032 =
    // 1.968.
    EXPECT_NEAR(views[0].pose.position.z, 2.032f, 1e-5f);
    EXPECT_NEAR(views[1].pose.position.z, 1.968f, 1e-5f);
    EXPECT_NEAR(views[1].pose.position.y, 1.5f, 1e-5f);
    EXPECT_NEAR(views[1].pose.orientation.y, 0.7071068f, 1e-6f);
    // The script gives degrees and OpenXR reports radians. Of the four scripted values, the first
    // is the left angle and the last the down angle.
    EXPECT_NEAR(views[0].fov.angleLeft, -40.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_NEAR(views[0].fov.angleDown, -10.0f * 3.14159265f / 180.0f, 1e-5f);

    XrSpace view = XR_NULL_HANDLE, local = XR_NULL_HANDLE;
    ASSERT_EQ(client.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, view), XR_SUCCESS);
    ASSERT_EQ(client.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL, local), XR_SUCCESS);
    XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
    // Chains a velocity structure through next, so the call also has to cope with an extended
    // result; its contents are not checked.
    XrSpaceLocation location{XR_TYPE_SPACE_LOCATION, &velocity};
    ASSERT_EQ(xrLocateSpace(view, local, frameTime(1), &location), XR_SUCCESS);
    EXPECT_EQ(location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT,
              XrSpaceLocationFlags(XR_SPACE_LOCATION_POSITION_VALID_BIT));
    // Both spaces are fixed by the script relative to STAGE: head at y 1.5, LOCAL origin at y 1.0,
    // and 1.5 - 1.0 = 0.5. LOCAL has no z offset, so z stays 2.
    EXPECT_NEAR(location.pose.position.y, 0.5f, 1e-5f) << "the head is 0.5 m above the LOCAL origin";
    EXPECT_NEAR(location.pose.position.z, 2.0f, 1e-5f);

    ASSERT_TRUE(LocateViews(frameTime(3), views, &state));
    EXPECT_EQ(state.viewStateFlags, 0u) << "head_tracked false from frame 3";
    // location still holds the flags of the earlier successful call, so the zero below has to be
    // written by the runtime.
    ASSERT_EQ(xrLocateSpace(view, stage, frameTime(3), &location), XR_SUCCESS);
    EXPECT_EQ(location.locationFlags, 0u);
}

// Follows the states through an exit asked for by the app and through a restart after the session
// ends, and tries calls that are wrong in the current state on the way.
TEST_F(XrSimSession, WalksTheScriptedStatesAndEndsAsAsked)
{
    struct Case
    {
        const char* name;
        const char* script;
        int requestExitAtFrame; // -1: never
        std::vector<XrSessionState> expected;
    };
    using S = XrSessionState;
    const S idle = XR_SESSION_STATE_IDLE, ready = XR_SESSION_STATE_READY,
            sync = XR_SESSION_STATE_SYNCHRONIZED, visible = XR_SESSION_STATE_VISIBLE,
            focused = XR_SESSION_STATE_FOCUSED, stopping = XR_SESSION_STATE_STOPPING,
            exiting = XR_SESSION_STATE_EXITING;
    // Both scripts ask for READY after the end. In the first, the app requests an exit at frame 4,
    // and that wins: IDLE is followed by EXITING. In the second, nobody asks, so the session comes
    // up again to FOCUSED.
    const Case cases[] = {
        {"unfocus_then_exit_request",
         R"({"view_size": [32, 16], "after_end": "ready",
             "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 2, "state": "VISIBLE"}]})",
         4,
         {idle, ready, sync, visible, focused, visible, sync, stopping, idle, exiting}},
        {"restart",
         R"({"view_size": [32, 16], "after_end": "ready",
             "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 2, "state": "STOPPING"}]})",
         -1,
         {idle, ready, sync, visible, focused, visible, sync, stopping, idle, ready, sync, visible, focused}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_NO_FATAL_FAILURE(Start(c.name, c.script));
        std::vector<S> seen;
        S current = XR_SESSION_STATE_UNKNOWN;
        int frame = 0;
        // The restarted session never ends by itself, so the number of passes has to be bounded.
        for (int iteration = 0; iteration < 12; ++iteration)
        {
            // Does not use PumpEvents, because the wrong calls below have to be made right after
            // the session begins.
            std::vector<S> states = client.PollStates();
            for (S state : states)
            {
                seen.push_back(state);
                current = state;
                if (state == ready)
                {
                    EXPECT_EQ(client.BeginSession(), XR_SUCCESS);
                    // Neither refused call may disturb the running session, as the frames that
                    // follow still have to succeed.
                    EXPECT_EQ(client.BeginSession(), XR_ERROR_SESSION_RUNNING);
                    EXPECT_EQ(xrEndSession(client.session), XR_ERROR_SESSION_NOT_STOPPING);
                }
                if (state == stopping)
                {
                    EXPECT_EQ(xrEndSession(client.session), XR_SUCCESS);
                }
            }
            // The session is not running in these states, so frame calls would fail. Skipping also
            // leaves frame unchanged, so it counts only frames that were run.
            if (current == idle || current == stopping || current == exiting)
            {
                continue;
            }
            XrFrameState frameState = Frame();
            // Rendering is wanted exactly in VISIBLE and FOCUSED; in READY and SYNCHRONIZED frames
            // are still run but without layers.
            EXPECT_EQ(frameState.shouldRender, current == visible || current == focused) << "frame " << frame;
            // frame starts at 0 and only grows, so -1 never matches.
            if (frame == c.requestExitAtFrame)
            {
                EXPECT_EQ(xrRequestExitSession(client.session), XR_SUCCESS);
            }
            ++frame;
        }
        EXPECT_EQ(seen, c.expected);
        // The first case has reached EXITING and has no running session left, while the restarted
        // one is still running and accepts the request.
        EXPECT_EQ(xrRequestExitSession(client.session),
                  current == exiting ? XR_ERROR_SESSION_NOT_RUNNING : XR_SUCCESS);
    }
}
