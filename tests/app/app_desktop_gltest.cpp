// The viewer's App on the desktop path, run as the window runs it into an offscreen target: the
// controls the help text lists against the keys it binds, the on-screen notice, the framed start of a
// scene without cameras, and the navigation keys, wheel and orbit.
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/controls_help.h"
#include "app/scene_framing.h"
#include "desktop_app.h"
#include "gl/gl_test_helpers.h"
#include "splat/gaussian_cloud.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"
#include "vr/vr_config.h"

namespace
{

using desktoptest::CountWhite;
using desktoptest::DesktopApp;
using desktoptest::Frame;

// A dim grey patch, nothing white: the only white pixels in a frame are text.
std::string DimScene(const std::string& name)
{
    const std::string dir = testpaths::ScratchDir(name);
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    desktoptest::AddSquareGrid(s, 5, 0.2f, 3.0f, 0.1f, 2.0f, 0.3f);
    return desktoptest::WriteSceneWithStartView(dir, s);
}

} // namespace

TEST(AppDesktop, HelpListsEveryBoundKeyAndNoOther)
{
    REQUIRE_GL_CONTEXT();
    DesktopApp viewer(64, 48);
    ASSERT_TRUE(viewer.Start({DimScene("app_desktop_keys")}));
    std::vector<SDL_Keycode> bound = viewer.Get().BoundKeys();

    std::set<SDL_Keycode> desktop, vr;
    for (const ControlHelp& line : ControlsTable())
    {
        (line.mode == ControlHelp::Desktop ? desktop : vr).insert(line.keys.begin(), line.keys.end());
    }
    EXPECT_EQ(std::set<SDL_Keycode>(bound.begin(), bound.end()), desktop);
    // The same bindings serve VR; its section lists those that act there.
    for (SDL_Keycode key : vr)
    {
        EXPECT_TRUE(desktop.count(key)) << KeyLabel(key) << " is listed for VR but not bound";
    }
    // Each key's label is in the help text.
    const std::string text = ControlsText();
    for (SDL_Keycode key : bound)
    {
        EXPECT_NE(text.find(KeyLabel(key)), std::string::npos) << KeyLabel(key);
    }
}

TEST(AppDesktop, NoticeShowsAtTheBottomForAboutTwoSecondsWhateverTheFrameRateText)
{
    REQUIRE_GL_CONTEXT();
    const int w = 512, h = 384;
    DesktopApp viewer(w, h);
    ASSERT_TRUE(viewer.Start({DimScene("app_desktop_notice")}));
    // The frame-rate text's grid has 25 rows: its text in the top one, the notice near the bottom.
    const int top = h / 25 + 2, bottom0 = h * 22 / 25, bottom1 = h;
    const float dt = 0.1f;

    Frame before = viewer.Step(dt);
    EXPECT_GT(CountWhite(before, 0, top), 10) << "the frame-rate text";
    EXPECT_EQ(CountWhite(before, top, h), 0) << "nothing else is white";

    viewer.Get().ShowNotice("fly speed 2.5 units/s");
    Frame shown = viewer.Step(dt);
    EXPECT_GT(CountWhite(shown, bottom0, bottom1), 40) << "the notice";
    EXPECT_EQ(CountWhite(shown, 0, top), CountWhite(before, 0, top)) << "the frame-rate text stays as it was";
    EXPECT_EQ(CountWhite(shown, top, bottom0), 0) << "nothing between them";

    // F1 hides the frame-rate text and leaves the notice.
    viewer.Press(SDLK_F1);
    Frame hidden = viewer.Step(dt);
    EXPECT_EQ(CountWhite(hidden, 0, top), 0);
    EXPECT_EQ(CountWhite(hidden, bottom0, bottom1), CountWhite(shown, bottom0, bottom1));

    // A newer notice replaces the first one and shows its own two seconds.
    int steps = 1;
    for (; steps < 10; ++steps)
    {
        viewer.Step(dt);
    }
    viewer.Get().ShowNotice("orbit");
    const int replaced = CountWhite(viewer.Step(dt), bottom0, bottom1);
    EXPECT_GT(replaced, 5);
    EXPECT_LT(replaced, CountWhite(shown, bottom0, bottom1)) << "the shorter text alone";
    for (steps = 1; steps < 30 && CountWhite(viewer.Step(dt), bottom0, bottom1) > 0; ++steps)
    {
    }
    EXPECT_GE(steps, 19);
    EXPECT_LE(steps, 21) << "gone after about two seconds";

    viewer.Press(SDLK_F1);
    Frame back = viewer.Step(dt);
    EXPECT_EQ(CountWhite(back, 0, top), CountWhite(before, 0, top)) << "F1 shows the frame-rate text again";
    EXPECT_EQ(CountWhite(back, top, h), 0);
}

// The point cloud is optional: without one, or with one that cannot be read (a Warning names the
// file and why, and start-up goes on), c leaves the view and says on screen that there is none.
TEST(AppDesktop, CWithoutAPointCloudSaysSoAndABrokenOneIsSkipped)
{
    REQUIRE_GL_CONTEXT();
    const int w = 512, h = 384;
    const int bottom0 = h * 22 / 25;
    scenegen::SfmPoints points;
    for (int i = 0; i < 40; ++i)
    {
        points.positions.emplace_back(0.05f * float(i) - 1.0f, 0.0f, -3.0f);
        points.colors.emplace_back(255, 255, 0);
    }
    struct Case
    {
        const char* what;
        std::string inputPly;
        bool pointsShown;
        std::string logged;
    } cases[] = {
        {"no input.ply", "", false, ""},
        {"ASCII input.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n",
         false,
         "input.ply\": Unsupported ply file, \"format ascii 1.0\": only binary_little_endian supported\n"},
        {"input.ply without positions",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float q\n"
         "end_header\n\1\1\1\1",
         false, "input.ply\": Error parsing ply file \""},
        {"readable input.ply", scenegen::SfmPlyBytes(points), true, ""},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string ply = DimScene("app_desktop_no_points_" + std::to_string(index++));
        if (!c.inputPly.empty())
        {
            scenegen::WriteFile(std::filesystem::path(ply).parent_path().string() + "/input.ply", c.inputPly);
        }
        DesktopApp viewer(w, h);
        bool started = false;
        const std::string log =
            gltest::CaptureLog(Log::WarningLevel, [&]() { started = viewer.Start({ply}); });
        ASSERT_TRUE(started) << log;
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        if (!c.logged.empty())
        {
            EXPECT_NE(log.find("[WARNING] Skipping the point cloud \""), std::string::npos) << log;
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        viewer.Press(SDLK_F1);
        const Frame before = viewer.Step(0.1f);
        ASSERT_EQ(CountWhite(before, 0, h), 0);
        viewer.Press(SDLK_c);
        const Frame after = viewer.Step(0.1f);
        EXPECT_EQ(after.rgb != before.rgb, true);
        EXPECT_EQ(CountWhite(after, bottom0, h) > 20, !c.pointsShown) << "the notice";
        const size_t aboveNotice = size_t(bottom0) * w * 3;
        const bool sameView =
            std::equal(before.rgb.begin(), before.rgb.begin() + aboveNotice, after.rgb.begin());
        EXPECT_EQ(sameView, !c.pointsShown) << "c switches to the points only when there are some";
    }
}

namespace
{

// A capture as shared without cameras, in the trainers' axes (y down, the floor at y = 0): a green
// floor of 3 x 3, a red block of 1 x 1.4 x 1 standing on it, a blue cap on the block, and far floaters
// all around that a box around every centre would hold.
std::string BoxScene(const std::string& name, float scale = 1.0f)
{
    const std::string dir = testpaths::ScratchDir(name);
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    auto add = [&](const glm::vec3& p, float sigma, const glm::vec3& color)
    {
        s.positions.push_back(scale * p);
        s.logScales.emplace_back(std::log(scale * sigma));
        s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        s.opacityLogits.push_back(3.0f);
        s.colors.push_back(color);
    };
    for (int i = 0; i <= 20; ++i)
    {
        for (int k = 0; k <= 20; ++k)
        {
            add(glm::vec3(-1.5f + 0.15f * float(i), 0.0f, -1.5f + 0.15f * float(k)), 0.08f,
                glm::vec3(0.1f, 0.7f, 0.2f));
        }
    }
    for (int i = 0; i <= 6; ++i)
    {
        for (int j = 0; j <= 8; ++j)
        {
            for (int k = 0; k <= 6; ++k)
            {
                add(glm::vec3(-0.5f + float(i) / 6.0f, -0.1f - 1.3f * float(j) / 8.0f,
                              -0.5f + float(k) / 6.0f),
                    0.09f, glm::vec3(0.8f, 0.1f, 0.1f));
            }
        }
    }
    for (int i = 0; i <= 4; ++i)
    {
        for (int k = 0; k <= 4; ++k)
        {
            add(glm::vec3(-0.4f + 0.2f * float(i), -1.55f, -0.4f + 0.2f * float(k)), 0.08f,
                glm::vec3(0.1f, 0.2f, 0.9f));
        }
    }
    for (int i = 0; i < 24; ++i)
    {
        const float a = glm::radians(15.0f * float(i));
        add(glm::vec3(90.0f * std::cos(a), -30.0f * float(i % 3), 90.0f * std::sin(a)), 0.5f,
            glm::vec3(1.0f));
    }
    const std::string ply = dir + "/scene.ply";
    scenegen::WriteGaussianPly(ply, s);
    return ply;
}

bool IsRed(const unsigned char* p)
{
    return p[0] > 90 && p[0] > 2 * std::max(p[1], p[2]);
}
bool IsGreen(const unsigned char* p)
{
    return p[1] > 70 && p[1] > 2 * std::max(p[0], p[2]);
}
bool IsBlue(const unsigned char* p)
{
    return p[2] > 90 && p[2] > 2 * std::max(p[0], p[1]);
}

struct Extent
{
    int count = 0;
    glm::ivec2 low = glm::ivec2(1 << 30), high = glm::ivec2(-1);
    glm::vec2 mean = glm::vec2(0.0f);
};

// Where the pixels that pass the test lie, from row top on (below the frame-rate text).
Extent Find(const Frame& f, bool (*test)(const unsigned char*), int top = 0)
{
    Extent e;
    for (int y = top; y < f.height; ++y)
    {
        for (int x = 0; x < f.width; ++x)
        {
            if (test(f.At(x, y)))
            {
                e.count++;
                e.low = glm::min(e.low, glm::ivec2(x, y));
                e.high = glm::max(e.high, glm::ivec2(x, y));
                e.mean += glm::vec2(x, y);
            }
        }
    }
    e.mean /= float(std::max(1, e.count));
    return e;
}

bool IsScene(const unsigned char* p)
{
    return IsRed(p) || IsGreen(p) || IsBlue(p);
}

// Mean absolute difference of two frames' bytes in rows top to bottom (the frame-rate text above, a
// notice below).
double MeanDifference(const Frame& a, const Frame& b, int top, int bottom)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = size_t(top) * a.width * 3; i < size_t(bottom) * a.width * 3; ++i, ++n)
    {
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    }
    return sum / double(std::max<size_t>(1, n));
}

const int W = 512, H = 384;
const int BELOW_TEXT = H / 25 + 2;
const int ABOVE_NOTICE = H * 22 / 25;

} // namespace

TEST(AppDesktop, SceneWithoutCamerasOpensFramedAndUpright)
{
    REQUIRE_GL_CONTEXT();
    DesktopApp viewer(W, H);
    ASSERT_TRUE(viewer.Start({BoxScene("app_desktop_framed")}));
    const Frame first = viewer.Step();

    // The scene's extent (the floor and the block's top) centred and whole in the view, seen from
    // outside it; its pixels filling most of the view: the floaters did not shrink it to a dot.
    const glm::mat4 view = glm::inverse(viewer.Get().ViewMatrix());
    const glm::mat4 proj = glm::perspective(glm::radians(45.0f), float(W) / float(H), 0.1f, 1000.0f);
    const glm::vec3 low(-1.5f, -1.55f, -1.5f), high(1.5f, 0.0f, 1.5f);
    const glm::vec4 centre = proj * view * glm::vec4(0.5f * (low + high), 1.0f);
    EXPECT_NEAR(centre.x / centre.w, 0.0f, 0.05f);
    EXPECT_NEAR(centre.y / centre.w, 0.0f, 0.05f);
    for (int c = 0; c < 8; ++c)
    {
        const glm::vec4 p =
            proj * view * glm::vec4(glm::mix(low, high, glm::vec3(c & 1, (c >> 1) & 1, c >> 2)), 1.0f);
        EXPECT_GT(p.w, 0.1f);
        EXPECT_LT(std::max(std::fabs(p.x), std::fabs(p.y)) / p.w, 0.95f) << "corner " << c;
    }
    const Extent scene = Find(first, IsScene, BELOW_TEXT);
    EXPECT_GT(scene.low.x, 2);
    EXPECT_GT(scene.low.y, BELOW_TEXT);
    EXPECT_LT(scene.high.x, W - 3);
    EXPECT_LT(scene.high.y, H - 3);
    EXPECT_NEAR(0.5f * float(scene.low.x + scene.high.x), 0.5f * W, 0.04f * W);
    EXPECT_GT(float(scene.high.x - scene.low.x), 0.6f * W);

    // Upright (-y up) and from outside, a little above: the cap above the block above the floor, and the
    // floor seen from above (taller in the image than a floor seen edge on).
    const Extent blue = Find(first, IsBlue), red = Find(first, IsRed), green = Find(first, IsGreen);
    ASSERT_GT(blue.count, 20);
    ASSERT_GT(red.count, 200);
    ASSERT_GT(green.count, 200);
    EXPECT_LT(blue.mean.y, red.mean.y);
    EXPECT_LT(red.mean.y, green.mean.y);
    EXPECT_GT(green.high.y - green.low.y, 0.15f * H);
}

TEST(AppDesktop, WheelScalesTheFlySpeedWhichFollowsTheSceneSizeWhenFramed)
{
    REQUIRE_GL_CONTEXT();
    // The framed start and its speed scale with the scene: the same pictures, before and after flying.
    DesktopApp small(W, H), large(W, H);
    ASSERT_TRUE(small.Start({BoxScene("app_desktop_speed_small")}));
    ASSERT_TRUE(large.Start({BoxScene("app_desktop_speed_large", 4.0f)}));
    const glm::vec3 start(small.Get().ViewMatrix()[3]);
    EXPECT_LT(MeanDifference(small.Step(), large.Step(), BELOW_TEXT, ABOVE_NOTICE), 1.0);
    auto fly = [](DesktopApp& viewer, float seconds)
    {
        viewer.Key(SDLK_w, true);
        Frame f;
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.05f)
        {
            f = viewer.Step(0.05f);
        }
        viewer.Key(SDLK_w, false);
        for (int i = 0; i < 10; ++i)
        {
            f = viewer.Step(0.2f); // to rest: the drag's time constant is a fifteenth of the speed
        }
        return f;
    };
    EXPECT_LT(MeanDifference(fly(small, 0.5f), fly(large, 0.5f), BELOW_TEXT, ABOVE_NOTICE), 1.5);
    const float flown = glm::distance(glm::vec3(small.Get().ViewMatrix()[3]), start);
    EXPECT_GT(flown, 0.2f);

    // Three notches up: 1.25^3 times as fast, and the speed shown below the view.
    small.Press(SDLK_HOME);
    small.Step();
    EXPECT_NEAR(glm::distance(glm::vec3(small.Get().ViewMatrix()[3]), start), 0.0f, 1e-5f) << "Home";
    small.Wheel(3);
    const Frame shown = small.Step();
    EXPECT_GT(CountWhite(shown, H * 22 / 25, H), 40) << "the new fly speed";
    fly(small, 0.5f);
    EXPECT_NEAR(glm::distance(glm::vec3(small.Get().ViewMatrix()[3]), start) / flown, 1.953f, 0.05f);
    // Two notches down from there: 1.25 times the framed speed.
    small.Press(SDLK_HOME);
    small.Wheel(-2);
    small.Step();
    fly(small, 0.5f);
    EXPECT_NEAR(glm::distance(glm::vec3(small.Get().ViewMatrix()[3]), start) / flown, 1.25f, 0.03f);
}

TEST(AppDesktop, FrameAgainAndHomeComeBack)
{
    REQUIRE_GL_CONTEXT();
    DesktopApp viewer(W, H);
    ASSERT_TRUE(viewer.Start({BoxScene("app_desktop_frame_again")}));
    const Frame first = viewer.Step();
    const glm::mat4 framed = viewer.Get().ViewMatrix();

    // Flown off along the view and back with x: the framed view again, whatever the window's shape had
    // been (the same here).
    viewer.Key(SDLK_w, true);
    viewer.Key(SDLK_d, true);
    for (int i = 0; i < 10; ++i)
    {
        viewer.Step(0.05f);
    }
    viewer.Key(SDLK_w, false);
    viewer.Key(SDLK_d, false);
    EXPECT_GT(MeanDifference(viewer.Step(), first, BELOW_TEXT, ABOVE_NOTICE), 2.0);
    viewer.Press(SDLK_x);
    const Frame again = viewer.Step();
    EXPECT_LT(MeanDifference(again, first, BELOW_TEXT, ABOVE_NOTICE), 0.1)
        << "the framed view again (above the notice)";

    // Turned away and framed again: from the new side, the scene whole and centred.
    viewer.Key(SDLK_LEFT, true);
    for (int i = 0; i < 10; ++i)
    {
        viewer.Step(0.1f); // 1.15 radians
    }
    viewer.Key(SDLK_LEFT, false);
    viewer.Press(SDLK_x);
    const Frame side = viewer.Step();
    const glm::mat4 sideView = viewer.Get().ViewMatrix();
    // Both look 20 degrees down; their headings are 1.15 radians apart.
    const float c20 = std::cos(glm::radians(20.0f)), s20 = std::sin(glm::radians(20.0f));
    EXPECT_NEAR(glm::dot(glm::vec3(sideView[2]), glm::vec3(framed[2])),
                c20 * c20 * std::cos(1.15f) + s20 * s20, 0.01f);
    const Extent scene = Find(side, IsScene, BELOW_TEXT);
    EXPECT_GT(scene.low.x, 2);
    EXPECT_LT(scene.high.x, W - 3);
    EXPECT_NEAR(0.5f * float(scene.low.x + scene.high.x), 0.5f * W, 0.05f * W);

    // Home: the start view.
    viewer.Press(SDLK_HOME);
    EXPECT_LT(MeanDifference(viewer.Step(), first, BELOW_TEXT, ABOVE_NOTICE), 0.1);
}

// Return at the framed start saves the level floor framing chose, not the floor below a view that
// looks down on the scene; once the view has moved it saves the floor below the view, as before.
TEST(AppDesktop, ReturnAtTheFramedStartSavesItsLevelFloor)
{
    REQUIRE_GL_CONTEXT();
    DesktopApp viewer(W, H);
    const std::string ply = BoxScene("app_desktop_framed_save");
    const std::string saved = std::filesystem::path(ply).replace_filename("scene_vr.json").string();
    std::filesystem::remove(saved);
    ASSERT_TRUE(viewer.Start({ply}));
    viewer.Step();
    auto savedFloor = [&]()
    {
        viewer.Press(SDLK_RETURN);
        viewer.Step();
        VrConfig config;
        EXPECT_TRUE(config.ImportJson(saved));
        return config.GetFloorMat();
    };
    const glm::vec3 up(0.0f, -1.0f, 0.0f);
    for (const char* when : {"at the start", "back at the start with Home"})
    {
        const glm::mat4 floor = savedFloor();
        EXPECT_LT(glm::length(glm::vec3(floor[1]) - up), 1e-5f) << when;
        EXPECT_LT(std::fabs(glm::dot(glm::vec3(floor[0]), glm::vec3(floor[2]))), 1e-5f) << when;
        EXPECT_NEAR(glm::length(glm::vec3(floor[0])), 1.0f, 1e-5f) << when;
        EXPECT_NEAR(glm::length(glm::vec3(floor[2])), 1.0f, 1e-5f) << when;

        viewer.Key(SDLK_w, true);
        viewer.Step(0.1f);
        viewer.Key(SDLK_w, false);
        const glm::mat4 view = viewer.Get().ViewMatrix();
        const glm::mat4 moved = savedFloor();
        EXPECT_LT(glm::length(glm::vec3(moved[1]) - glm::vec3(view[1])), 1e-5f) << "moved off " << when;
        EXPECT_GT(glm::length(glm::vec3(moved[1]) - up), 0.1f) << "the view looks down on the scene";
        viewer.Press(SDLK_HOME);
        viewer.Step();
    }
}

TEST(AppDesktop, HomeReturnsToCameraZero)
{
    REQUIRE_GL_CONTEXT();
    const std::string ply = BoxScene("app_desktop_home");
    const std::string dir = ply.substr(0, ply.rfind('/'));
    std::vector<scenegen::TrainingCamera> cameras = {
        scenegen::LookAtCamera(0, glm::vec3(0, -1, 4), glm::vec3(0, -0.7f, 0), glm::vec3(0, -1, 0), 64, 48,
                               0.8f),
        scenegen::LookAtCamera(1, glm::vec3(4, -1, 0), glm::vec3(0, -0.7f, 0), glm::vec3(0, -1, 0), 64, 48,
                               0.8f)};
    ASSERT_TRUE(scenegen::WriteCamerasJson(dir + "/cameras.json", cameras));
    DesktopApp viewer(W, H);
    ASSERT_TRUE(viewer.Start({ply}));
    const Frame camera0 = viewer.Step();
    viewer.Press(SDLK_n);
    viewer.Key(SDLK_q, true); // and rolled on the way
    for (int i = 0; i < 5; ++i)
    {
        viewer.Step(0.1f);
    }
    viewer.Key(SDLK_q, false);
    EXPECT_GT(MeanDifference(viewer.Step(), camera0, BELOW_TEXT, ABOVE_NOTICE), 2.0);
    viewer.Press(SDLK_HOME);
    EXPECT_LT(MeanDifference(viewer.Step(), camera0, BELOW_TEXT, ABOVE_NOTICE), 0.1)
        << "camera 0, level again";
    viewer.Press(SDLK_n);
    EXPECT_GT(MeanDifference(viewer.Step(), camera0, BELOW_TEXT, ABOVE_NOTICE), 2.0)
        << "and n goes on to camera 1";
}

TEST(AppDesktop, OrbitModeTurnsAroundTheFramedCentreOrThePointAhead)
{
    REQUIRE_GL_CONTEXT();
    const std::string ply = BoxScene("app_desktop_orbit");
    GaussianCloud cloud;
    ASSERT_TRUE(cloud.ImportPly(ply));
    const glm::vec3 centre = RobustBox(SampleSplats(cloud)).Centre();
    DesktopApp viewer(W, H);
    ASSERT_TRUE(viewer.Start({ply}));
    viewer.Step();
    const glm::mat4 framed = viewer.Get().ViewMatrix();
    const glm::vec3 eye0(framed[3]);
    const float distance = glm::distance(eye0, centre);
    ASSERT_GT(glm::dot(-glm::vec3(framed[2]), glm::normalize(centre - eye0)), 0.9999f);

    // Not in orbit mode a left-drag does nothing.
    auto drag = [&viewer](glm::ivec2 by)
    {
        viewer.MouseButton(SDL_BUTTON_LEFT, true, glm::ivec2(200, 200));
        for (int i = 1; i <= 4; ++i)
        {
            viewer.MouseMotion(glm::ivec2(200, 200) + by * i / 4, by / 4); // four events in one frame
        }
        viewer.MouseButton(SDL_BUTTON_LEFT, false, glm::ivec2(200, 200) + by);
        viewer.Step();
    };
    drag(glm::ivec2(100, 0));
    EXPECT_EQ(viewer.Get().ViewMatrix(), framed);

    // In orbit mode 100 pixels to the right turn the view 0.6 radians to the left around the centre,
    // still looking at it from as far.
    viewer.Press(SDLK_o);
    drag(glm::ivec2(100, 0));
    glm::mat4 m = viewer.Get().ViewMatrix();
    glm::vec3 eye(m[3]);
    EXPECT_NEAR(glm::distance(eye, centre), distance, 1e-3f * distance);
    EXPECT_GT(glm::dot(-glm::vec3(m[2]), glm::normalize(centre - eye)), 0.9999f);
    const glm::vec3 up(0.0f, -1.0f, 0.0f);
    auto flat = [&up](glm::vec3 v) { return glm::normalize(v - glm::dot(v, up) * up); };
    const float turned = std::atan2(glm::dot(glm::cross(flat(eye0 - centre), flat(eye - centre)), up),
                                    glm::dot(flat(eye0 - centre), flat(eye - centre)));
    EXPECT_NEAR(turned, -0.6f, 0.01f) << "the view went left around it: the scene follows the mouse";
    EXPECT_NEAR(glm::dot(glm::vec3(m[0]), up), 0.0f, 1e-5f) << "level";

    // Down by 48 pixels lifts the view by 0.288 radians over the centre; two notches dolly in to 0.64.
    const float heightBefore = glm::dot(eye - centre, up);
    drag(glm::ivec2(0, 48));
    m = viewer.Get().ViewMatrix();
    eye = glm::vec3(m[3]);
    const float elevationBefore = std::asin(heightBefore / distance);
    EXPECT_NEAR(std::asin(glm::dot(eye - centre, up) / distance), elevationBefore + 0.288f, 0.005f);
    viewer.Wheel(2);
    viewer.Step();
    m = viewer.Get().ViewMatrix();
    EXPECT_NEAR(glm::distance(glm::vec3(m[3]), centre), 0.64f * distance, 1e-3f * distance);

    // Flown off, the view's target is where it meets the scene: the block's near side, not the centre.
    viewer.Key(SDLK_d, true);
    for (int i = 0; i < 3; ++i)
    {
        viewer.Step(0.05f);
    }
    viewer.Key(SDLK_d, false);
    for (int i = 0; i < 20; ++i)
    {
        viewer.Step(0.05f);
    }
    const glm::mat4 flown = viewer.Get().ViewMatrix();
    drag(glm::ivec2(-80, 0));
    m = viewer.Get().ViewMatrix();
    // A rigid turn about the target: the target keeps its place in the view; find it as the point of the
    // view axis that both views share.
    const glm::vec3 e1(flown[3]), d1 = -glm::vec3(flown[2]), e2(m[3]), d2 = -glm::vec3(m[2]);
    const glm::vec3 n = glm::cross(d1, d2);
    const float t1 = glm::dot(glm::cross(e2 - e1, d2), n) / glm::dot(n, n);
    const glm::vec3 target = e1 + t1 * d1;
    EXPECT_LT(t1, glm::dot(centre - e1, d1) - 0.2f) << "nearer than the centre: the block's surface";
    EXPECT_LT(glm::abs(target.x - centre.x), 0.55f);
    EXPECT_LT(glm::abs(target.z - centre.z), 0.55f) << "on the block";
}
