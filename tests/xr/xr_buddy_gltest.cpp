// XrBuddy against the real OpenXR loader and the simulated runtime (tools/xr_sim_runtime), on a real GL
// context: start-up refusals, swapchain formats and sizes, the session walk, the frame loop with its eye
// callbacks, depth textures and mirror texture, and the action getters.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/log.h"
#include "gl/math_helpers.h"
#include "gl_context.h"
#include "xr/xr_buddy.h"
#include "xr/xr_test_runtime.h"

namespace
{

// Each test hands a JSON script to Start, moves the buddy on with Step or RenderFrames, and
// compares the log, the recorded eye calls and the getters' results with values worked out from
// the script. The eye callback that Start installs stores one EyeCall, filled by InspectEye from
// live GL state, and one copy of FrameViews, so eyeCalls and viewsAtCall grow together. With two
// calls per rendered frame, frame f sits at indices 2f and 2f+1. Start replaces startLog, but
// frameLog and the two vectors live as long as the test, so loops that index the calls clear them
// before each new start.
struct EyeCall
{
    int viewNum;
    glm::mat4 projMat;
    glm::mat4 eyeMat;
    glm::vec4 viewport;
    GLint framebuffer;
    GLint colorTexture;
    GLint depthTexture;
    GLint colorFormat;
    GLint depthWidth;
    GLint depthHeight;
    bool srgbWrites;     // GL_FRAMEBUFFER_SRGB while the eye draws
    GLubyte clearedGrey; // the stored red of a clear to linear 0.5
};

// What the GL state says while the callback runs: the bound framebuffer and its attachments.
EyeCall InspectEye(const glm::mat4& projMat, const glm::mat4& eyeMat, const glm::vec4& viewport, int viewNum)
{
    // The values follow the member order of EyeCall, not the parameter order, so viewNum comes
    // first. The zeros matter: a GL query that fails writes nothing, and the tests then see 0
    // instead of a stray value.
    EyeCall call = {viewNum, projMat, eyeMat, viewport, 0, 0, 0, 0, 0, 0, false, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &call.framebuffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &call.colorTexture);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &call.depthTexture);
    // Level queries read whatever is bound to GL_TEXTURE_2D, so both attachments are bound in
    // turn. The earlier binding is put back so that looking at the state does not change it for
    // the code that called the eye renderer.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, (GLuint)call.colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &call.colorFormat);
    glBindTexture(GL_TEXTURE_2D, (GLuint)call.depthTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &call.depthWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &call.depthHeight);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);

    call.srgbWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    // A clear goes through sRGB encoding just as drawing does, so the stored byte shows whether
    // encoding really took place, which the enable flag alone cannot: it has no effect on a linear
    // image. The eye image is overwritten by this and the clear colour stays at half grey.
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    GLubyte pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    call.clearedGrey = pixel[0];
    return call;
}

// The loader keeps a runtime loaded, with the extension list it offered then, until an instance is
// destroyed; after a runtime that refused an extension, one bare instance made and destroyed under the
// default script brings the full list back.
void ReloadSimRuntime()
{
    xrtest::UseSimScript("reload", "{}");
    XrInstanceCreateInfo info = {};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    // At most size - 1 characters are copied into a zeroed struct, so the name is terminated
    // whatever its length.
    strncpy(info.applicationInfo.applicationName, "reload", XR_MAX_APPLICATION_NAME_SIZE - 1);
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    // A failed ASSERT returns from this helper only, not from the test that called it. It also
    // skips the destroy below, when there is no instance to destroy.
    ASSERT_EQ(xrCreateInstance(&info, &instance), XR_SUCCESS);
    xrDestroyInstance(instance);
}

// Owns one buddy at a time together with all that was recorded about it. A test calls Start before
// anything else that uses the buddy, since the pointer is null until then.
class XrBuddyTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        REQUIRE_GL_CONTEXT();
        ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";
        // Many checks look for [DEBUG] lines in the captured output, which a higher log level
        // would leave out.
        Log::SetLevel(Log::DebugLevel);
    }

    void TearDown() override
    {
        // The eye callback holds `this` and writes to members declared after buddy. Those would be
        // destroyed before it, so the buddy goes here, while the fixture is still whole.
        buddy.reset();
        Log::SetLevel(Log::DebugLevel);
    }

    // Constructs and initialises against the script; the log of both goes to startLog.
    bool Start(const std::string& script)
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string safeName;
        for (char c : name)
        {
            // The cast keeps isalnum defined for characters with a negative value. Anything but a
            // letter or digit becomes an underscore, so "Walk/1" gives "Walk_1"; all starts within
            // one test share the name.
            safeName += (isalnum((unsigned char)c) ? c : '_');
        }
        xrtest::UseSimScript(safeName, script);
        ::testing::internal::CaptureStdout();
        // The assignment builds the new buddy before it destroys an old one. Tests that start
        // several times therefore reset buddy first, so that two never exist together. The near
        // and far distances here are the ones the callback and the projection tests expect.
        buddy = std::make_unique<XrBuddy>(platformContext, glm::vec2(0.1f, 1000.0f));
        const bool ok = buddy->Init();
        startLog = ::testing::internal::GetCapturedStdout();
        buddy->SetEyeRenderer(
            [this](const glm::mat4& projMat, const glm::mat4& eyeMat, const glm::vec4& viewport,
                   const glm::vec2& nearFar, int viewNum)
            {
                EXPECT_EQ(nearFar, glm::vec2(0.1f, 1000.0f));
                eyeCalls.push_back(InspectEye(projMat, eyeMat, viewport, viewNum));
                // The copy is taken inside the callback, so it shows what FrameViews holds while
                // this eye draws and not what it holds after the frame.
                viewsAtCall.push_back(buddy->FrameViews());
            });
        return ok;
    }

    // One App frame: events, input, and a headset frame while the session runs. Appends to frameLog.
    void Step()
    {
        ::testing::internal::CaptureStdout();
        // Events come first because they can start or stop the session. The check below then sees
        // the new state, and a session that has just stopped gets no further frame.
        EXPECT_TRUE(buddy->PollEvents());
        EXPECT_TRUE(buddy->SyncInput());
        if (buddy->IsSessionRunning())
        {
            EXPECT_TRUE(buddy->RenderFrame());
        }
        frameLog += ::testing::internal::GetCapturedStdout();
    }

    // Steps until the log shows the session gone from FOCUSED to VISIBLE (bounded, like RenderFrames).
    void StepUntilVisibleAfterFocused()
    {
        // The inner find gives the place of the first FOCUSED, so the VISIBLE passed on the way up
        // does not count. While FOCUSED is still missing it gives npos, and a search from npos
        // finds nothing, so the loop goes on. Running out of steps is not reported here; the
        // caller's checks have to notice.
        for (int i = 0; i < 40 && frameLog.find("XR_SESSION_STATE_VISIBLE\n", frameLog.find("FOCUSED")) ==
                                      std::string::npos;
             i++)
        {
            Step();
        }
    }

    // Steps until `count` frames have called the eye renderer (bounded, so a stuck session fails).
    void RenderFrames(size_t count)
    {
        // Each rendered frame makes two eye calls: with 4 stored and a count of 1 the target is 6.
        // Steps before the session runs and frames that should not render add none, and use up
        // part of the 200 steps.
        const size_t target = eyeCalls.size() + 2 * count;
        for (int i = 0; i < 200 && eyeCalls.size() < target; i++)
        {
            Step();
        }
        // Equality also catches a frame that calls the eye renderer too often. The ASSERT leaves
        // only this helper, so the calling test carries on after a failure.
        ASSERT_EQ(eyeCalls.size(), target) << frameLog;
    }

    PlatformContext platformContext;
    std::unique_ptr<XrBuddy> buddy;
    // Replaced by each Start, so it covers the latest start only.
    std::string startLog;
    // Only ever appended to: in tests that start several times, a search also covers the frames of
    // the earlier starts.
    std::string frameLog;
    std::vector<EyeCall> eyeCalls;
    // FrameViews as each eye call saw it.
    std::vector<std::vector<ViewFrustum>> viewsAtCall;
};

// Each script takes away one thing start-up needs. Init has to return false, log the matching
// message and leave a buddy that can still be asked for its state.
TEST_F(XrBuddyTest, RefusingRuntimesStopStartUpWithTheirMessage)
{
    struct Case
    {
        const char* what;
        const char* script;
        const char* message;
    };
    // The first message stops after "XR_ERROR_", so the exact error code is left open. The version
    // case works because the context is 4.6, as the next test's log check shows, and 4.7 is just
    // above it.
    const Case cases[] = {
        {"no head-mounted display", R"({"head_mounted": false})", "[ERROR] xrGetSystemFailed [XR_ERROR_"},
        {"no stereo view configuration", R"({"stereo": false})", "[ERROR] System doesn't support VR\n"},
        {"OpenGL minimum above the context", R"({"gl_min_version": [4, 7]})",
         "[ERROR] Runtime does not support desired Graphics API and/or version\n"},
        {"required extension missing", R"({"extensions": ["XR_FB_color_space"]})",
         "[WARNING] required extension \"XR_KHR_opengl_enable\" not supported!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Start(c.script));
        EXPECT_NE(startLog.find(c.message), std::string::npos) << startLog;
        EXPECT_FALSE(buddy->IsSessionRunning());
        EXPECT_EQ(buddy->MirrorColorTexture(), 0u);
        // Dropped before the next Start, because the loader keeps the current runtime and its
        // extension list until the instance is destroyed.
        buddy.reset();
    }
    // The last case offered only XR_FB_color_space. Without the reload the next start could still
    // meet that short list and be refused.
    ReloadSimRuntime();
}

TEST_F(XrBuddyTest, StartUpLogsRuntimeAndAcceptsMinimumAtOrBelowContextVersion)
{
    // One minimum below the 4.6 context and one equal to it, so the version comparison must let
    // equality through.
    for (const char* minVersion : {"[4, 5]", "[4, 6]"})
    {
        SCOPED_TRACE(minVersion);
        ASSERT_TRUE(Start(std::string(R"({"runtime_version": [1, 2, 3], "gl_min_version": )") + minVersion +
                          R"(, "extensions": ["XR_KHR_opengl_enable"]})"))
            << startLog;
        EXPECT_NE(startLog.find("[DEBUG] Runtime Version: 1.2.3\n"), std::string::npos) << startLog;
        EXPECT_NE(startLog.find("[DEBUG] current OpenGL version: 4.6.0\n"), std::string::npos) << startLog;
        // Index 4 of the text is the minor digit: in "[4, 5]" the characters before it are the
        // bracket, the 4, the comma and the space, so the line looked for ends in 4.5.0.
        EXPECT_NE(startLog.find(std::string("[DEBUG] minimum OpenGL version: 4.") + minVersion[4] + ".0\n"),
                  std::string::npos)
            << startLog;
        // Without the colour-space extension exactly one extension is enabled and none is asked for.
        EXPECT_NE(startLog.find("[DEBUG] Attempting to enable the following extensions:\n"
                                "[DEBUG]     XR_KHR_opengl_enable\n[DEBUG] "),
                  std::string::npos)
            << startLog;
        EXPECT_EQ(startLog.find("XR_FB_color_space"), std::string::npos) << startLog;
        buddy.reset();
    }
}

TEST_F(XrBuddyTest, SwapchainFormatIsTheBestPreferredOneOfferedElseTheFirstColourFormat)
{
    struct Case
    {
        const char* formats;
        GLint expected;
        // True when nothing on offer is a preferred format and the first usable colour format is
        // taken instead.
        bool fallback;
        const char* chosenLine;
        bool srgb;
    };
    // The first three lists put the expected format behind a less preferred one or leave out a
    // better one, so taking the first entry would fail in the first and third. The fourth offers
    // GL_RGBA8 last, yet the fallback must be reported: GL_RGBA8 is not a preferred format, and
    // the depth and stencil entries are passed over to reach GL_SRGB8_ALPHA8.
    const Case cases[] = {
        {R"(["GL_RGBA8", "GL_RGB16F", "GL_RGBA", "GL_R11F_G11F_B10F"])", 0x8C3A, false,
         "[INFO] Swapchain format 0x8c3a (GL_R11F_G11F_B10F), sRGB: no\n", false},
        {R"(["GL_RGBA", "GL_RGBA8", "GL_RGB16F"])", 0x881B, false, "(GL_RGB16F), sRGB: no\n", false},
        {R"(["GL_RGBA8", "GL_RGBA"])", 0x1908, false, "(GL_RGBA), sRGB: no\n", false},
        {R"(["GL_DEPTH_COMPONENT24", "GL_DEPTH24_STENCIL8", "GL_STENCIL_INDEX8", "GL_SRGB8_ALPHA8", "GL_RGBA8"])",
         0x8C43, true, "[INFO] Swapchain format 0x8c43 (GL_SRGB8_ALPHA8), sRGB: yes\n", true},
        // What a real runtime listed first.
        {R"(["GL_RGBA16"])", 0x805B, true, "[INFO] Swapchain format 0x805b (GL_RGBA16), sRGB: no\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.formats);
        // The loop over eyeCalls below compares every stored call with this case's format, so
        // calls from the case before must be gone.
        eyeCalls.clear();
        viewsAtCall.clear();
        ASSERT_TRUE(Start(std::string(R"({"view_size": [64, 48], "swapchain_formats": )") + c.formats + "}"))
            << startLog;
        EXPECT_EQ(buddy->EyeSwapchainFormat().format, c.expected);
        // The viewer's window draws with sRGB encoding on; the eyes encode only into an sRGB image.
        glEnable(GL_FRAMEBUFFER_SRGB);
        RenderFrames(1);
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << "the window's setting came back";
        for (const EyeCall& call : eyeCalls)
        {
            EXPECT_EQ(call.colorFormat, c.expected);
            EXPECT_EQ(call.srgbWrites, c.srgb);
            // Linear 0.5 is stored as 188 in an sRGB image and as 128 in a linear one.
            EXPECT_NEAR(call.clearedGrey, c.srgb ? 188 : 128, 1);
        }
        // The fallback is no fault: an Info line, no warning.
        EXPECT_EQ(
            startLog.find("[INFO] None of the preferred swapchain formats is offered; taking the runtime's "
                          "first colour format\n") != std::string::npos,
            c.fallback)
            << startLog;
        EXPECT_EQ(startLog.find("[WARNING]"), std::string::npos) << startLog;
        EXPECT_NE(startLog.find(c.chosenLine), std::string::npos) << startLog;
        EXPECT_EQ(frameLog.find("[ERROR]"), std::string::npos) << frameLog;
        buddy.reset();
    }
    // The window's setting survives each frame, as checked above, so the encoding is still on
    // after the loop and is turned off here.
    glDisable(GL_FRAMEBUFFER_SRGB);
}

TEST_F(XrBuddyTest, NoRenderableColourFormatFailsStartUp)
{
    // GL_RGBA8UI holds colour, but as unsigned integers that ordinary float shader output cannot
    // be written to, so it must be refused along with the depth and stencil formats. The 4 in the
    // message counts the entries in this list.
    ASSERT_FALSE(Start(R"({"swapchain_formats": ["GL_DEPTH_COMPONENT24", "GL_DEPTH32F_STENCIL8",
                                                 "GL_STENCIL_INDEX8", "GL_RGBA8UI"]})"));
    EXPECT_NE(startLog.find("[ERROR] None of the 4 swapchain formats the runtime offers is a colour format "
                            "the viewer can render into\n"),
              std::string::npos)
        << startLog;
    // Refused before any swapchain is asked for.
    EXPECT_EQ(startLog.find("xrCreateSwapchain"), std::string::npos) << startLog;
}

TEST_F(XrBuddyTest, FrameLoopRendersBothEyesIntoTheirSwapchainsWithReusedDepth)
{
    ASSERT_TRUE(Start(R"({"views": [{"width": 96, "height": 64}, {"width": 80, "height": 72}],
                          "swapchain_image_count": 3})"))
        << startLog;
    // Eight frames over at most three images per eye mean that some image must come round again,
    // which is what puts the reuse of depth textures to the test.
    const int frames = 8;
    std::vector<uint32_t> mirrorAfterFrame;
    for (int f = 0; f < frames; f++)
    {
        RenderFrames(1);
        mirrorAfterFrame.push_back(buddy->MirrorColorTexture());
    }

    // The eyes differ in both width and height, so a depth texture or viewport taken from the
    // wrong eye shows up as a wrong size.
    const glm::vec4 viewports[2] = {glm::vec4(0, 0, 96, 64), glm::vec4(0, 0, 80, 72)};
    std::set<GLint> depthByView[2];
    std::set<GLint> colorByView[2];
    std::set<GLint> framebuffers;
    for (size_t i = 0; i < eyeCalls.size(); i++)
    {
        const EyeCall& call = eyeCalls[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(call.viewNum, (int)(i % 2));
        EXPECT_EQ(call.viewport, viewports[call.viewNum]);
        EXPECT_EQ(call.depthWidth, (GLint)viewports[call.viewNum].z);
        EXPECT_EQ(call.depthHeight, (GLint)viewports[call.viewNum].w);
        EXPECT_NE(call.colorTexture, 0);
        EXPECT_NE(call.depthTexture, 0);
        depthByView[call.viewNum].insert(call.depthTexture);
        colorByView[call.viewNum].insert(call.colorTexture);
        framebuffers.insert(call.framebuffer);
    }
    // One framebuffer for every eye; one depth texture per colour image, never more.
    EXPECT_EQ(framebuffers.size(), 1u);
    EXPECT_NE(*framebuffers.begin(), 0);
    for (int v = 0; v < 2; v++)
    {
        EXPECT_LE(colorByView[v].size(), 3u);
        // A depth texture added for each frame would give up to 8 names here against at most 3
        // colour images.
        EXPECT_EQ(depthByView[v].size(), colorByView[v].size());
    }
    // The starting value of -1 keeps a failed query from passing as the default framebuffer, which
    // has to be bound again once the frame is done.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    // The mirror lags one rendered frame behind the first eye.
    EXPECT_EQ(mirrorAfterFrame[0], 0u);
    for (int f = 1; f < frames; f++)
    {
        // The left eye of the frame before: for f = 3 the index is 2 * (3 - 1) = 4, the first call
        // of frame 2.
        EXPECT_EQ(mirrorAfterFrame[f], (uint32_t)eyeCalls[2 * (f - 1)].colorTexture) << "frame " << f;
    }
}

TEST_F(XrBuddyTest, EyeMatricesAreStagePosesAndProjectionsFollowTheFov)
{
    ASSERT_TRUE(Start(R"({"view_size": [32, 32], "ipd": 0.064,
                          "views": [{"fov_deg": [-50, 45, 47, -50]}, {"fov_deg": [-45, 50, 47, -50]}],
                          "input": [{"head": {"position": [0.5, 1.7, -0.25], "orientation": [0, 0, 0, 1]}}]})"))
        << startLog;
    RenderFrames(2);
    // Indices 2 and 3 are the second frame's left and right calls; 0 and 1 belong to the first.
    const EyeCall& left = eyeCalls[2];
    const EyeCall& right = eyeCalls[3];
    // Column 3 of a glm matrix holds the translation. The head is at x = 0.5 and half of the 0.064
    // distance goes to each side, so the eyes should be at 0.468 and 0.532.
    const glm::vec3 leftPos(left.eyeMat[3]);
    const glm::vec3 rightPos(right.eyeMat[3]);
    EXPECT_NEAR(glm::distance(leftPos, rightPos), 0.064f, 1e-4f);
    EXPECT_NEAR(0.5f * (leftPos.x + rightPos.x), 0.5f, 1e-4f);
    EXPECT_NEAR(leftPos.y, 1.7f, 1e-4f);
    EXPECT_NEAR(leftPos.z, -0.25f, 1e-4f);
    EXPECT_LT(leftPos.x, rightPos.x);
    EXPECT_NEAR(left.eyeMat[0][0], 1.0f, 1e-5f);

    const float d = 3.14159265f / 180.0f;
    // The angles go in the script's order: left, right, up, down. The two eyes mirror each other,
    // with the left at -50 and 45 degrees and the right at -45 and 50, so swapped eyes or swapped
    // sides give another matrix. For the left eye the tangents are about -1.192, 1, 1.072 and
    // -1.192.
    const glm::mat4 expected[2] = {
        ProjectionFromTangents(tanf(-50 * d), tanf(45 * d), tanf(47 * d), tanf(-50 * d), 0.1f, 1000.0f),
        ProjectionFromTangents(tanf(-45 * d), tanf(50 * d), tanf(47 * d), tanf(-50 * d), 0.1f, 1000.0f)};
    for (int v = 0; v < 2; v++)
    {
        for (int c = 0; c < 4; c++)
        {
            for (int r = 0; r < 4; r++)
            {
                EXPECT_NEAR(eyeCalls[2 + v].projMat[c][r], expected[v][c][r], 1e-4f) << v << " " << c << r;
            }
        }
    }
    // The images differ by the eye offset: the two eyes were not handed the same matrices.
    EXPECT_NE(left.eyeMat, right.eyeMat);

    // Already while the first eye draws, the frame's views are known: both eyes' poses, fields of view
    // and nearFar, as the eye calls get them.
    const float tangents[2][4] = {{tanf(-50 * d), tanf(45 * d), tanf(47 * d), tanf(-50 * d)},
                                  {tanf(-45 * d), tanf(50 * d), tanf(47 * d), tanf(-50 * d)}};
    // Entry 2 was copied during the left eye's call of the second frame, so a list filled eye by
    // eye could not yet hold this frame's right eye.
    const std::vector<ViewFrustum>& views = viewsAtCall[2];
    ASSERT_EQ(views.size(), 2u);
    for (int v = 0; v < 2; v++)
    {
        // Compared exactly, because the pose listed in the views and the one handed to the eye
        // call must be the same matrix. The tangents below come from separate calculations and get
        // a tolerance.
        EXPECT_EQ(views[v].pose, eyeCalls[2 + v].eyeMat) << v;
        EXPECT_EQ(views[v].nearFar, glm::vec2(0.1f, 1000.0f));
        for (int k = 0; k < 4; k++)
        {
            EXPECT_NEAR(views[v].tangents[k], tangents[v][k], 1e-5f) << v << " " << k;
        }
    }
}

// Without STAGE the floor space is LOCAL_FLOOR, else LOCAL lowered by a standing eye height; the eyes,
// the head and the controllers are all reported in it. LOCAL's origin sits where a Quest-like runtime
// puts it: at the head's starting place, here 1.7 m up, off to the side.
TEST_F(XrBuddyTest, PosesAreInStageElseLocalFloorElseLocalLowered)
{
    struct Case
    {
        const char* what;
        const char* script;
        glm::vec3 floorOrigin; // in the runtime's STAGE
        // Null where STAGE is available and no floor warning may appear.
        const char* warning;
    };
    // The script puts LOCAL at (0.3, 1.7, 0.2) in STAGE. LOCAL_FLOOR keeps its x and z at floor
    // height, giving (0.3, 0, 0.2). Lowering LOCAL by 1.6 m leaves 1.7 - 1.6 = 0.1, giving (0.3,
    // 0.1, 0.2).
    const Case cases[] = {
        {"STAGE", R"("extensions": ["XR_KHR_opengl_enable", "XR_EXT_local_floor"])", glm::vec3(0.0f),
         nullptr},
        {"LOCAL_FLOOR", R"("stage": false, "extensions": ["XR_KHR_opengl_enable", "XR_EXT_local_floor"])",
         glm::vec3(0.3f, 0.0f, 0.2f),
         "[WARNING] No STAGE reference space: the floor is the LOCAL_FLOOR space\n"},
        {"LOCAL", R"("stage": false, "extensions": ["XR_KHR_opengl_enable"])", glm::vec3(0.3f, 0.1f, 0.2f),
         "[WARNING] No STAGE reference space: the floor is 1.6 m below the LOCAL space's origin\n"},
    };
    // Both positions are in STAGE. The head repeats the script below; the script says nothing
    // about the controllers, so leftAim is the place the simulated runtime gives the left one by
    // itself.
    const glm::vec3 head(-0.1f, 1.65f, 0.4f), leftAim(-0.2f, 1.1f, -0.3f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        eyeCalls.clear();
        viewsAtCall.clear();
        ASSERT_TRUE(Start(std::string(R"({"view_size": [16, 16], "ipd": 0.064, )") + c.script +
                          R"(, "local_in_stage": {"position": [0.3, 1.7, 0.2], "orientation": [0, 0, 0, 1]},
                          "input": [{"head": {"position": [-0.1, 1.65, 0.4], "orientation": [0, 0, 0, 1]}}]})"))
            << startLog;
        if (c.warning)
        {
            EXPECT_NE(startLog.find(c.warning), std::string::npos) << startLog;
        }
        else
        {
            EXPECT_EQ(startLog.find("[WARNING] No STAGE"), std::string::npos) << startLog;
        }
        RenderFrames(2);
        const glm::vec3 eyeMid = 0.5f * (glm::vec3(eyeCalls[2].eyeMat[3]) + glm::vec3(eyeCalls[3].eyeMat[3]));
        // The spaces are not turned against each other, so subtracting the origin is enough. In
        // the LOCAL case the head should read (-0.1 - 0.3, 1.65 - 0.1, 0.4 - 0.2) = (-0.4, 1.55,
        // 0.2).
        EXPECT_NEAR(glm::distance(eyeMid, head - c.floorOrigin), 0.0f, 1e-4f);
        glm::vec3 pos(0.0f);
        bool valid = false, tracked = false;
        ASSERT_TRUE(buddy->GetActionPosition("head_pose", pos, valid, tracked));
        EXPECT_NEAR(glm::distance(pos, head - c.floorOrigin), 0.0f, 1e-4f);
        ASSERT_TRUE(buddy->GetActionPosition("l_aim_pose", pos, valid, tracked));
        EXPECT_TRUE(valid);
        EXPECT_NEAR(glm::distance(pos, leftAim - c.floorOrigin), 0.0f, 1e-4f);
        EXPECT_EQ(frameLog.find("[ERROR]"), std::string::npos) << frameLog;
        buddy.reset();
    }
}

TEST_F(XrBuddyTest, SessionWalksThroughItsStatesAndStopsWhenTheRuntimeAsks)
{
    ASSERT_TRUE(Start(R"({"view_size": [16, 16], "after_end": "idle",
                          "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 4, "state": "VISIBLE"},
                                       {"frame": 6, "state": "FOCUSED"}, {"frame": 8, "state": "STOPPING"}]})"))
        << startLog;
    EXPECT_FALSE(buddy->IsSessionRunning());
    // Before the runtime starts the session no frame call is made.
    EXPECT_TRUE(buddy->RenderFrame());
    EXPECT_TRUE(eyeCalls.empty());

    for (int i = 0; i < 40 && frameLog.find("XR_SESSION_STATE_STOPPING") == std::string::npos; i++)
    {
        Step();
    }
    EXPECT_FALSE(buddy->IsSessionRunning());
    const size_t callsAtStop = eyeCalls.size();
    // These extra steps keep polling, so the IDLE that follows the end of the session reaches the
    // log, while no eye may be drawn any more.
    for (int i = 0; i < 5; i++)
    {
        Step();
    }
    EXPECT_TRUE(buddy->RenderFrame());
    EXPECT_EQ(eyeCalls.size(), callsAtStop);

    // The script names only the states to reach; the runtime must also pass through those in
    // between, such as VISIBLE and SYNCHRONIZED on the way from FOCUSED to STOPPING.
    const char* walk[] = {"IDLE",    "READY",   "SYNCHRONIZED", "VISIBLE",  "FOCUSED", "VISIBLE",
                          "FOCUSED", "VISIBLE", "SYNCHRONIZED", "STOPPING", "IDLE"};
    size_t at = 0;
    for (const char* state : walk)
    {
        const std::string line =
            std::string("[DEBUG] xrEvent: XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED -> [DEBUG] "
                        "XR_SESSION_STATE_") +
            state + "\n";
        // Each search starts behind the previous match, so the order is checked and a repeated
        // state needs its own line. Other log lines may stand in between.
        at = frameLog.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing " << state << " in order:\n" << frameLog;
        at += line.size();
    }
    EXPECT_EQ(frameLog.find("XR_SESSION_STATE_EXITING"), std::string::npos);
    // Without this, a session that never drew would pass the unchanged-count check above with 0
    // equal to 0.
    EXPECT_GT(callsAtStop, 0u);
}

TEST_F(XrBuddyTest, HeadPoseFollowsTheLastRenderedFrame)
{
    ASSERT_TRUE(Start(R"({"view_size": [16, 16],
                          "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 6, "state": "VISIBLE"}],
                          "input": [{"frame": 0, "head": {"position": [0.1, 1.5, 0.2], "orientation": [0, 0, 0, 1]}},
                                    {"frame": 3, "should_render": false,
                                     "head": {"position": [9, 9, 9], "orientation": [0, 0, 0, 1]}},
                                    {"frame": 5, "should_render": true}]})"))
        << startLog;

    // The outputs start with values the getter should not return, so the checks below prove that
    // it wrote them.
    glm::vec3 pos(7.0f);
    glm::quat rot;
    bool valid = true, tracked = true;
    // Before any frame (and in READY) the head reads as the zeroed location.
    Step();
    ASSERT_TRUE(buddy->GetActionPosition("head_pose", pos, valid, tracked));
    EXPECT_EQ(pos, glm::vec3(0.0f));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(tracked);

    RenderFrames(1);
    ASSERT_TRUE(buddy->GetActionPosition("head_pose", pos, valid, tracked));
    EXPECT_NEAR(glm::distance(pos, glm::vec3(0.1f, 1.5f, 0.2f)), 0.0f, 1e-5f);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(tracked);
    ASSERT_TRUE(buddy->GetActionOrientation("head_pose", rot, valid, tracked));
    EXPECT_NEAR(rot.w, 1.0f, 1e-5f);
    EXPECT_TRUE(valid);

    // Frames that should not render call no eye renderer and leave the head where it was.
    bool sawSkippedFrame = false;
    for (int i = 0; i < 30 && !sawSkippedFrame; i++)
    {
        const size_t calls = eyeCalls.size();
        Step();
        // A skipped frame is a step with the session running but no new eye call. Asking for the
        // running session keeps out steps that made no frame at all.
        if (eyeCalls.size() == calls && buddy->IsSessionRunning())
        {
            sawSkippedFrame = true;
            ASSERT_TRUE(buddy->GetActionPosition("head_pose", pos, valid, tracked));
            // The last rendered head has x = 0.1 and the one given for the skipped frames has x =
            // 9, so a limit of 1 tells them apart.
            EXPECT_LT(pos.x, 1.0f) << "a frame that did not render located the head";
        }
    }
    EXPECT_TRUE(sawSkippedFrame);

    // Outside FOCUSED the next rendered frame resets the head.
    StepUntilVisibleAfterFocused();
    RenderFrames(1);
    ASSERT_TRUE(buddy->GetActionPosition("head_pose", pos, valid, tracked));
    EXPECT_EQ(pos, glm::vec3(0.0f));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(tracked);
}

// What GetActionBool should give for one action. The tests expect valid to be false when the
// controller in use has no binding for the action or the session is out of focus.
struct ActionCase
{
    const char* name;
    bool value;
    bool valid;
};

// Holds the same controls down under different interaction profiles, so what differs between the
// tests comes from the bindings.
class XrBuddyInputTest : public XrBuddyTest
{
  protected:
    // Every control of both hands held down, the right controller switched off where asked.
    std::string HeldScript(const char* profile, bool rightActive)
    {
        const std::string hand = R"("trigger": 1.0, "squeeze": 1.0, "menu": true, "trackpad_click": true,
                                   "trackpad": [0.25, -0.5], "stick": [0.5, 0.75])";
        // Only the left hand gets an aim pose, a quarter turn about y. The text must end with the
        // closing brace of the root object, because InputIsSilentOutsideFocused cuts off that last
        // character to add a timeline.
        return std::string(R"({"view_size": [16, 16], "interaction_profile": ")") + profile +
               R"(", "input": [{"left": {)" + hand + R"(, "aim": {"position": [-0.2, 1.0, -0.4],
               "orientation": [0, 0.7071068, 0, 0.7071068]}}, "right": {)" +
               hand + R"(, "active": )" + (rightActive ? "true" : "false") + "}}]}";
    }

    void ExpectBools(const std::vector<ActionCase>& cases)
    {
        for (const ActionCase& c : cases)
        {
            // Value and valid start as the opposite of what is expected, so a getter that returns
            // true without writing them fails. The changed flag is passed but not judged here.
            bool value = !c.value, valid = !c.valid, changed = true;
            ASSERT_TRUE(buddy->GetActionBool(c.name, value, valid, changed)) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
            EXPECT_EQ(valid, c.valid) << c.name;
        }
    }
};

TEST_F(XrBuddyInputTest, TouchControllerBindsTriggersGripsMenuAndSticks)
{
    ASSERT_TRUE(Start(HeldScript("/interaction_profiles/oculus/touch_controller", true))) << startLog;
    RenderFrames(2);
    // The script holds the right menu button and both trackpads down as well. They must still read
    // as released and not valid, since this profile binds nothing to those actions.
    ExpectBools({{"l_select_click", true, true},
                 {"r_select_click", true, true},
                 {"l_squeeze_click", true, true},
                 {"r_squeeze_click", true, true},
                 {"l_menu_click", true, true},
                 {"r_menu_click", false, false},
                 {"l_trackpad_click", false, false},
                 {"r_trackpad_click", false, false}});

    glm::vec2 stick(0.0f);
    bool valid = false, changed = false;
    ASSERT_TRUE(buddy->GetActionVec2("l_stick", stick, valid, changed));
    // 0.5 and 0.75 are exact in binary floating point, so no tolerance is needed.
    EXPECT_EQ(stick, glm::vec2(0.5f, 0.75f));
    EXPECT_TRUE(valid);

    glm::vec3 pos(0.0f);
    glm::quat rot;
    bool tracked = false;
    ASSERT_TRUE(buddy->GetActionPosition("l_aim_pose", pos, valid, tracked));
    EXPECT_NEAR(glm::distance(pos, glm::vec3(-0.2f, 1.0f, -0.4f)), 0.0f, 1e-5f);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(tracked);
    ASSERT_TRUE(buddy->GetActionOrientation("l_aim_pose", rot, valid, tracked));
    EXPECT_NEAR(rot.y, 0.7071068f, 1e-5f);
    EXPECT_NEAR(rot.w, 0.7071068f, 1e-5f);
    EXPECT_TRUE(valid);
}

TEST_F(XrBuddyInputTest, SimpleControllerGrabsWithSelect)
{
    ASSERT_TRUE(Start(HeldScript("/interaction_profiles/khr/simple_controller", true))) << startLog;
    RenderFrames(2);
    // This controller has a select button but no grip, so its select drives the squeeze actions.
    // The select actions stay unbound, or one press would set off both.
    ExpectBools({{"l_squeeze_click", true, true},
                 {"r_squeeze_click", true, true},
                 {"l_select_click", false, false},
                 {"r_select_click", false, false},
                 {"l_menu_click", true, true},
                 {"r_menu_click", true, true},
                 {"l_trackpad_click", false, false}});
    glm::vec3 pos(0.0f);
    bool valid = false, tracked = false;
    ASSERT_TRUE(buddy->GetActionPosition("l_aim_pose", pos, valid, tracked));
    EXPECT_NEAR(glm::distance(pos, glm::vec3(-0.2f, 1.0f, -0.4f)), 0.0f, 1e-5f);
    EXPECT_TRUE(valid);
}

TEST_F(XrBuddyInputTest, ViveControllerSteersWithTrackpadsNotSticks)
{
    ASSERT_TRUE(Start(HeldScript("/interaction_profiles/htc/vive_controller", true))) << startLog;
    RenderFrames(2);
    ExpectBools(
        {{"l_trackpad_click", true, true}, {"r_trackpad_click", true, true}, {"r_menu_click", true, true}});
    glm::vec2 stick(3.0f);
    float x = 0.0f, y = 0.0f;
    bool valid = true, changed = true;
    // The getter still returns true, because the action exists and has the right type; only valid
    // shows that this controller has nothing bound to it.
    ASSERT_TRUE(buddy->GetActionVec2("l_stick", stick, valid, changed));
    EXPECT_FALSE(valid);
    ASSERT_TRUE(buddy->GetActionFloat("l_trackpad_x", x, valid, changed));
    EXPECT_TRUE(valid);
    ASSERT_TRUE(buddy->GetActionFloat("l_trackpad_y", y, valid, changed));
    EXPECT_EQ(glm::vec2(x, y), glm::vec2(0.25f, -0.5f));
}

TEST_F(XrBuddyInputTest, GettersRefuseUnknownNamesAndOtherTypes)
{
    ASSERT_TRUE(Start(HeldScript("/interaction_profiles/oculus/touch_controller", false))) << startLog;
    RenderFrames(2);

    bool value = true, valid = true, changed = true;
    // l_stick exists but is a two-axis action, so the refusal comes from the type and not from the
    // name.
    EXPECT_FALSE(buddy->GetActionBool("l_stick", value, valid, changed));
    float f = 42.0f;
    EXPECT_FALSE(buddy->GetActionFloat("no_such_action", f, valid, changed));
    EXPECT_EQ(f, 42.0f);
    EXPECT_TRUE(value && valid && changed) << "a refused getter changed its outputs";
    glm::vec2 v(1.0f);
    EXPECT_FALSE(buddy->GetActionVec2("l_select_click", v, valid, changed));
    glm::vec3 p(1.0f);
    // A haptic action is an output and has no pose to read.
    EXPECT_FALSE(buddy->GetActionPosition("l_haptic", p, valid, changed));
    EXPECT_EQ(p, glm::vec3(1.0f));

    // A switched-off controller reads as the identity, neither valid nor tracked.
    glm::quat rot(0.0f, 1.0f, 0.0f, 0.0f);
    bool tracked = true;
    ASSERT_TRUE(buddy->GetActionOrientation("r_aim_pose", rot, valid, tracked));
    // The glm constructor takes w first, so this is the identity, while the scripts write
    // quaternions with w last.
    EXPECT_EQ(rot, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(tracked);
    ASSERT_TRUE(buddy->GetActionPosition("r_aim_pose", p, valid, tracked));
    EXPECT_EQ(p, glm::vec3(0.0f));
    EXPECT_FALSE(valid);
}

TEST_F(XrBuddyInputTest, InputIsSilentOutsideFocused)
{
    const std::string script = HeldScript("/interaction_profiles/oculus/touch_controller", true);
    // Drops the root object's closing brace, adds the timeline as one more member and closes the
    // object again.
    ASSERT_TRUE(
        Start(script.substr(0, script.size() - 1) +
              R"(, "timeline": [{"frame": 0, "state": "FOCUSED"}, {"frame": 3, "state": "VISIBLE"}]})"))
        << startLog;
    RenderFrames(2);
    ExpectBools({{"l_select_click", true, true}});
    StepUntilVisibleAfterFocused();
    RenderFrames(1);
    ExpectBools({{"l_select_click", false, false}});
    bool value = true, valid = true, changed = true;
    ASSERT_TRUE(buddy->GetActionBool("l_select_click", value, valid, changed));
    // The button went from pressed to released between the two checks, yet losing focus must not
    // be reported as a change, or it would look like the user letting go.
    EXPECT_FALSE(changed);
    glm::vec3 p(1.0f);
    bool tracked = true;
    ASSERT_TRUE(buddy->GetActionPosition("l_aim_pose", p, valid, tracked));
    EXPECT_EQ(p, glm::vec3(0.0f));
    EXPECT_FALSE(valid);
}

} // namespace
