// The viewer's App on the desktop path, run as the window runs it into an offscreen target: the
// field-of-view keys, the background colour option, screenshots (F12) and the camera path recorded
// (F5) and played back (F6).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "desktop_app.h"
#include "gl/image.h"
#include "input/camera_path.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

using desktoptest::CountWhite;
using desktoptest::DesktopApp;
using desktoptest::Frame;

const float MARK_X = 0.3f, MARK_DEPTH = 3.0f;

// Two small orange marks at x = -0.3 and +0.3, 3 units ahead of the start view (the origin looking
// down -z, fixed by a placement file), over a dim grey wall further back. Nothing is white.
std::string MarksScene(const std::string& name, bool wall = true)
{
    const std::string dir = testpaths::ScratchDir(name);
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    auto add = [&s](glm::vec3 p, float scale, glm::vec3 color)
    {
        s.positions.push_back(p);
        s.logScales.emplace_back(std::log(scale));
        s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        s.opacityLogits.push_back(6.0f);
        s.colors.push_back(color);
    };
    for (int i = 0; i < (wall ? 49 : 0); ++i)
    {
        add(glm::vec3(1.5f * float(i % 7 - 3), 1.5f * float(i / 7 - 3), -8.0f), 0.6f, glm::vec3(0.15f));
    }
    add(glm::vec3(-MARK_X, 0.0f, -MARK_DEPTH), 0.02f, glm::vec3(1.0f, 0.5f, 0.0f));
    add(glm::vec3(MARK_X, 0.0f, -MARK_DEPTH), 0.02f, glm::vec3(1.0f, 0.5f, 0.0f));
    return desktoptest::WriteSceneWithStartView(dir, s);
}

// The x of the marks' red, weighted, in the left and the right half of the middle rows.
glm::vec2 MarkColumns(const Frame& f)
{
    glm::vec2 sum(0.0f), weight(0.0f);
    for (int y = f.height / 2 - 30; y < f.height / 2 + 30; ++y)
    {
        for (int x = 0; x < f.width; ++x)
        {
            const unsigned char* p = f.At(x, y);
            const float w = p[0] > 100 && p[2] < 60 ? float(p[0]) : 0.0f;
            const int half = x < f.width / 2 ? 0 : 1;
            sum[half] += w * (float(x) + 0.5f);
            weight[half] += w;
        }
    }
    return sum / glm::max(weight, glm::vec2(1e-6f));
}

// Mean absolute difference per channel, and the largest.
struct Difference
{
    double mean = 0.0;
    int largest = 0;
};
// textRows false: leave out the rows of the frame-rate text and of the notices.
Difference Compare(const Frame& a, const Frame& b, bool textRows = true)
{
    Difference d;
    const size_t top = size_t(a.height / 25 + 2) * a.width * 3,
                 bottom = size_t(a.height * 22 / 25) * a.width * 3;
    for (size_t i = 0; i < a.rgb.size(); ++i)
    {
        if (!textRows && (i < top || i >= bottom))
        {
            continue;
        }
        const int delta = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        d.mean += delta;
        d.largest = std::max(d.largest, delta);
    }
    d.mean /= double(std::max<size_t>(a.rgb.size(), 1));
    return d;
}

Difference CompareScene(const Frame& a, const Frame& b)
{
    return Compare(a, b, false);
}

class AppTools : public ::testing::Test
{
  protected:
    void SetUp() override { savedLevel = Log::GetLevel(); }
    void TearDown() override { Log::SetLevel(savedLevel); }
    int savedLevel = 0;
};

TEST_F(AppTools, FieldOfViewKeysStepItWithinItsRange)
{
    REQUIRE_GL_CONTEXT();
    const int w = 512, h = 384;
    DesktopApp viewer(w, h);
    ASSERT_TRUE(viewer.Start({MarksScene("app_tools_fov")}));
    struct Case
    {
        SDL_Keycode key;
        int presses;
        float notches; // of the wheel, each turn in two halves
        bool ctrl;     // held while the wheel turns
        float fovY;    // degrees, after the presses and the wheel
    } cases[] = {
        {SDLK_UNKNOWN, 0, 0.0f, false, 45.0f},
        {SDLK_EQUALS, 3, 0.0f, false, 30.0f},
        {SDLK_MINUS, 1, 0.0f, false, 35.0f},
        {SDLK_EQUALS, 20, 0.0f, false, 10.0f},
        {SDLK_MINUS, 40, 0.0f, false, 120.0f},
        {SDLK_EQUALS, 1, 0.0f, false, 115.0f},
        // Ctrl + wheel: away from the user narrows, a step a whole notch; the wheel alone flies.
        {SDLK_UNKNOWN, 0, 3.0f, true, 100.0f},
        {SDLK_UNKNOWN, 0, -1.0f, true, 105.0f},
        {SDLK_UNKNOWN, 0, 0.5f, true, 105.0f},
        {SDLK_UNKNOWN, 0, 4.0f, false, 105.0f},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < c.presses; ++i)
        {
            viewer.Press(c.key);
        }
        // Ctrl pressed, the wheel turned and Ctrl released all within one frame: by the time the
        // frame handles the wheel, SDL's own modifier state already says Ctrl is up.
        SDL_SetModState(KMOD_NONE);
        if (c.ctrl)
        {
            viewer.Key(SDLK_LCTRL, true, KMOD_LCTRL);
        }
        for (int half = 0; half < 2 && c.notches != 0.0f; ++half)
        {
            viewer.Wheel(0.5f * c.notches);
        }
        if (c.ctrl)
        {
            viewer.Key(SDLK_LCTRL, false);
        }
        const Frame frame = viewer.Step();
        const glm::vec2 columns = MarkColumns(frame);
        // The marks' separation in pixels under the vertical field of view (square pixels).
        const float focal = 0.5f * float(h) / std::tan(glm::radians(0.5f * c.fovY));
        const float expected = 2.0f * MARK_X / MARK_DEPTH * focal;
        EXPECT_NEAR(columns.y - columns.x, expected, 1.0f) << c.fovY << " degrees";
        EXPECT_NEAR(0.5f * (columns.x + columns.y), 0.5f * float(w), 0.5f) << c.fovY << " degrees";
        if (c.presses > 0 || c.notches != 0.0f)
        {
            EXPECT_GT(CountWhite(frame, h * 22 / 25, h), 20) << "a notice shows the field of view or speed";
        }
    }
}

// Keys 0 to 3 draw the bands up to that degree, at most the scene's: the scene's own degree again
// draws the first image to the bit.
TEST_F(AppTools, DegreeKeysDrawFewerBandsAndTheScenesOwnAgain)
{
    REQUIRE_GL_CONTEXT();
    const std::string dir = testpaths::ScratchDir("app_tools_sh_degree");
    scenegen::GaussianSplats s;
    s.shDegree = 2;
    desktoptest::AddSquareGrid(s, 5, 0.3f, 3.0f, 0.12f, 3.0f, 0.4f);
    // Each band adds its own colour, seen from straight ahead: band 1 red, band 2 green.
    for (int i = 0; i < 25; ++i)
    {
        for (int channel = 0; channel < 3; ++channel)
        {
            for (int k = 0; k < 8; ++k)
            {
                const bool band1 = k < 3;
                s.shRest.push_back(channel == (band1 ? 0 : 1) ? (band1 ? 0.8f : 0.6f) * (k % 2 ? -1.0f : 1.0f)
                                                              : 0.0f);
            }
        }
    }
    DesktopApp viewer(320, 240);
    ASSERT_TRUE(viewer.Start({desktoptest::WriteSceneWithStartView(dir, s)}));
    const Frame own = viewer.Step();
    std::vector<Frame> frames;
    for (SDL_Keycode key : {SDLK_0, SDLK_1, SDLK_2, SDLK_3, SDLK_1})
    {
        viewer.Press(key);
        frames.push_back(viewer.Step());
    }
    EXPECT_GT(CompareScene(frames[0], own).mean, 1.0) << "0: band 0 alone";
    EXPECT_GT(CompareScene(frames[1], frames[0]).mean, 1.0) << "1: band 1 as well";
    EXPECT_GT(CompareScene(frames[1], own).mean, 1.0) << "1: not yet band 2";
    EXPECT_EQ(CompareScene(frames[2], own).largest, 0) << "2: the scene's own degree";
    EXPECT_EQ(CompareScene(frames[3], own).largest, 0) << "3: the scene has no band 3";
    EXPECT_EQ(CompareScene(frames[4], frames[1]).largest, 0) << "1 again";
    EXPECT_GT(CountWhite(frames[4], 240 * 22 / 25, 240), 10) << "a notice says which degree";
}

TEST_F(AppTools, BackgroundOptionFillsWhatTheSplatsLeaveOpen)
{
    REQUIRE_GL_CONTEXT();
    const std::string ply = MarksScene("app_tools_background", false);
    struct Case
    {
        const char* option;
        unsigned char rgb[3];
    } cases[] = {{nullptr, {0, 0, 0}},
                 {"#0a14c8", {10, 20, 200}},
                 {"10,20,200", {10, 20, 200}},
                 {"0.5,0.25,1.0", {128, 64, 255}}};
    for (const Case& c : cases)
    {
        DesktopApp viewer(256, 192);
        std::vector<std::string> args;
        if (c.option)
        {
            args = {"--background", c.option};
        }
        args.push_back(ply);
        ASSERT_TRUE(viewer.Start(args)) << (c.option ? c.option : "none");
        const Frame frame = viewer.Step();
        // Well above the marks, below the frame-rate text.
        const int x = 128, y = 48;
        const unsigned char* p = frame.At(x, y);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(p[k], c.rgb[k], 1) << (c.option ? c.option : "none") << " channel " << k;
        }
        // The marks are drawn over it.
        const glm::vec2 marks = MarkColumns(frame);
        const unsigned char* mark = frame.At(int(marks.x), 96);
        EXPECT_GT(mark[0], 200) << (c.option ? c.option : "none");
        EXPECT_NEAR(mark[1], 128, 40) << (c.option ? c.option : "none");
    }
}

TEST_F(AppTools, ScreenshotHoldsTheViewWithoutTextsUnderANewNameEachTime)
{
    REQUIRE_GL_CONTEXT();
    const int w = 512, h = 384;
    const std::string ply = MarksScene("app_tools_screenshot");
    const std::string folder = std::filesystem::path(ply).parent_path().string();
    DesktopApp viewer(w, h);
    ASSERT_TRUE(viewer.Start({ply}));
    Log::SetLevel(Log::WarningLevel);
    viewer.Get().ShowNotice("a notice on screen");
    viewer.Step();

    std::vector<Frame> shots, shown;
    for (int shot = 1; shot <= 2; ++shot)
    {
        viewer.Press(SDLK_F12);
        testing::internal::CaptureStdout();
        shown.push_back(viewer.Step());
        const std::string logged = testing::internal::GetCapturedStdout();
        const std::string path = folder + "/scene_screenshot_000" + std::to_string(shot) + ".png";
        EXPECT_EQ(logged, "[NOTICE] Screenshot saved to \"" + path + "\"\n");
        Image image;
        ASSERT_TRUE(image.Load(path)) << path;
        ASSERT_EQ(image.width, unsigned(w));
        ASSERT_EQ(image.height, unsigned(h));
        Frame saved = shown.back();
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                for (int c = 0; c < 3; ++c)
                {
                    saved.rgb[(size_t(y) * w + x) * 3 + c] = image.data[(size_t(h - 1 - y) * w + x) * 4 + c];
                }
            }
        }
        shots.push_back(saved);
    }
    // The same view with no text at all: the frame-rate text hidden and the notices gone.
    viewer.Press(SDLK_F1);
    for (int i = 0; i < 30; ++i)
    {
        viewer.Step(0.1f);
    }
    const Frame clean = viewer.Step(0.1f);
    ASSERT_EQ(CountWhite(clean, 0, h), 0);
    for (size_t i = 0; i < shots.size(); ++i)
    {
        EXPECT_GT(CountWhite(shown[i], 0, h / 25 + 2), 10) << "the window showed the frame-rate text";
        EXPECT_GT(CountWhite(shown[i], h * 22 / 25, h), 10) << "and a notice";
        EXPECT_EQ(Compare(shots[i], clean).largest, 0) << "shot " << i + 1 << " holds the view alone";
    }
}

// Fly a turn and a stretch forward while recording, stop; move away; play it back: the playback
// starts where the recording started and ends where it ended, and the fly camera goes on from there.
TEST_F(AppTools, RecordedCameraPathIsSavedAndPlayedBackFromStartToEnd)
{
    REQUIRE_GL_CONTEXT();
    const int w = 256, h = 192;
    const float dt = 0.05f;
    const std::string ply = MarksScene("app_tools_path");
    const std::string file = std::filesystem::path(ply).parent_path().string() + "/scene_path.json";
    DesktopApp viewer(w, h);
    ASSERT_TRUE(viewer.Start({ply}));
    Log::SetLevel(Log::WarningLevel);

    const Frame start = viewer.Step(dt);
    viewer.Press(SDLK_F5);
    auto hold = [&](SDL_Keycode key, int steps)
    {
        viewer.Key(key, true);
        for (int i = 0; i < steps; ++i)
        {
            viewer.Step(dt);
        }
        viewer.Key(key, false);
    };
    hold(SDLK_RIGHT, 10);
    hold(SDLK_w, 10);
    viewer.Press(SDLK_EQUALS);
    for (int i = 0; i < 20; ++i)
    {
        viewer.Step(dt); // coasting to rest, zoomed in
    }
    testing::internal::CaptureStdout();
    viewer.Press(SDLK_F5);
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logged, "[NOTICE] Camera path of 2.0 s saved to \"" + file + "\"\n");
    const Frame end = viewer.Step(dt);
    EXPECT_GT(CompareScene(start, end).mean, 2.0) << "the flight went somewhere";

    std::ifstream in(file);
    const nlohmann::json saved = nlohmann::json::parse(in);
    const nlohmann::json& keys = saved.at("keys");
    ASSERT_GE(keys.size(), 10u);
    EXPECT_EQ(keys.front().at("time").get<float>(), 0.0f);
    EXPECT_NEAR(keys.back().at("time").get<float>(), 40 * dt, 1e-4f);
    EXPECT_EQ(keys.front().at("fovY").get<float>(), 45.0f);
    EXPECT_EQ(keys.back().at("fovY").get<float>(), 40.0f);
    EXPECT_LT(keys.back().at("position")[2].get<float>(), -0.3f) << "flew forward after turning";

    hold(SDLK_a, 10);
    EXPECT_GT(CompareScene(viewer.Step(dt), end).mean, 2.0) << "moved away before playing";

    viewer.Press(SDLK_F6);
    EXPECT_LT(CompareScene(viewer.Step(0.0f), start).mean, 0.05) << "playback starts where the recording did";
    std::vector<Frame> played;
    for (int i = 0; i < 40; ++i)
    {
        played.push_back(viewer.Step(dt));
    }
    // Still on its way before the field of view narrowed (at 1.0 s), there at the recording's time.
    EXPECT_GT(CompareScene(played[18], end).mean, 0.3);
    EXPECT_GT(CompareScene(played[18], start).mean, 0.3);
    EXPECT_LT(CompareScene(played[39], end).mean, 0.05) << "playback ends where the recording did";
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_LT(CompareScene(viewer.Step(dt), end).mean, 0.05)
            << "the fly camera goes on from there at rest";
    }

    // A later run plays the saved file.
    DesktopApp later(w, h);
    ASSERT_TRUE(later.Start({ply}));
    later.Press(SDLK_F6);
    Frame replayed;
    for (int i = 0; i < 41; ++i)
    {
        replayed = later.Step(dt);
    }
    EXPECT_LT(CompareScene(replayed, end).mean, 0.05) << "the saved path played by a new run";

    // A recording still running when the viewer quits is saved as F5 saves it.
    std::filesystem::remove(file);
    {
        DesktopApp quitting(w, h);
        ASSERT_TRUE(quitting.Start({ply}));
        quitting.Press(SDLK_F5);
        quitting.Key(SDLK_d, true);
        for (int i = 0; i < 10; ++i)
        {
            quitting.Step(dt);
        }
        testing::internal::CaptureStdout();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[NOTICE] Camera path of 0.5 s saved to \"" + file + "\"\n");
    CameraPath quit;
    ASSERT_TRUE(quit.ImportJson(file));
    EXPECT_GT(quit.Keys().back().position.x, 0.2f) << "flew right";
    ASSERT_EQ(quit.Keys().size(), 4u);
}

} // namespace
