// The viewer's App on the desktop path, run as the window runs it into an offscreen target: the
// controls the help text lists against the keys it binds, and the on-screen notice.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/controls_help.h"
#include "desktop_app.h"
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
