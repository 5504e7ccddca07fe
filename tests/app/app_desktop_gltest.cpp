// The viewer's App on the desktop path, run as the window runs it into an offscreen target: the
// controls the help text lists against the keys it binds, and the on-screen notice.
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/controls_help.h"
#include "desktop_app.h"
#include "gl/gl_test_helpers.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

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
    for (int i = 0; i < 25; ++i)
    {
        s.positions.emplace_back(0.2f * float(i % 5) - 0.4f, 0.2f * float(i / 5) - 0.4f, -3.0f);
        s.logScales.emplace_back(std::log(0.1f));
        s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        s.opacityLogits.push_back(2.0f);
        s.colors.emplace_back(0.3f);
    }
    const std::string ply = dir + "/scene.ply";
    scenegen::WriteGaussianPly(ply, s);
    // A placement beside it fixes the start view, whatever a bare scene would do.
    scenegen::WriteFile(dir + "/scene_vr.json",
                        "{\"floorMat\": [[1, 0, 0, 0], [0, 1, 0, -1.5], [0, 0, 1, 0], [0, 0, 0, 1]]}");
    return ply;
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
