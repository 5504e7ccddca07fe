// CameraPath and CameraPathRecorder: the curve runs through its keys at their times, has no kinks
// there (velocity and angular velocity continuous, also for unevenly spaced keys), keeps steady
// motion steady, and the recorder and the JSON file keep what was flown.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log.h"
#include "input/camera_path.h"
#include "test_paths.h"

namespace
{

glm::quat Turn(float angle, const glm::vec3& axis)
{
    return glm::angleAxis(angle, glm::normalize(axis));
}

// A wiggly flight at uneven key times: turning about changing axes, speeding up and slowing down.
CameraPath Wiggly()
{
    const float times[] = {0.0f, 0.2f, 0.45f, 0.6f, 1.1f, 1.3f, 2.0f};
    CameraPath path;
    for (int i = 0; i < 7; ++i)
    {
        CameraKey key;
        key.time = times[i] + 3.0f; // a path need not start at 0
        key.position = glm::vec3(std::sin(2.0f * i), 0.3f * i * i, std::cos(1.3f * i));
        key.orientation =
            Turn(0.4f * i, glm::vec3(0.2f, 1.0f, 0.1f * i)) * Turn(0.2f * std::sin(float(i)), {1, 0, 0});
        key.fovYDegrees = 45.0f + 10.0f * std::sin(float(i));
        EXPECT_TRUE(path.Add(key)) << i;
    }
    return path;
}

// The rotation vector of b relative to a, in a's frame.
glm::vec3 Relative(const glm::quat& a, const glm::quat& b)
{
    glm::quat d = glm::conjugate(a) * b;
    if (d.w < 0.0f)
    {
        d = -d;
    }
    const glm::vec3 v(d.x, d.y, d.z);
    const float s = glm::length(v);
    return s > 0.0f ? v * (2.0f * std::atan2(s, d.w) / s) : glm::vec3(0.0f);
}

float AngleBetween(const glm::quat& a, const glm::quat& b)
{
    return glm::length(Relative(a, b));
}

TEST(CameraPath, RunsThroughEveryKeyAtItsTimeAndHoldsItsEnds)
{
    const CameraPath path = Wiggly();
    const std::vector<CameraKey>& keys = path.Keys();
    EXPECT_FLOAT_EQ(path.Duration(), 2.0f);
    for (const CameraKey& key : keys)
    {
        const CameraKey s = path.Sample(key.time);
        EXPECT_EQ(s.position, key.position) << key.time;
        EXPECT_EQ(s.orientation, key.orientation) << key.time;
        EXPECT_EQ(s.fovYDegrees, key.fovYDegrees) << key.time;
    }
    // Before the first key and after the last the pose stands still.
    EXPECT_EQ(path.Sample(-10.0f).position, keys.front().position);
    EXPECT_EQ(path.Sample(2.9f).orientation, keys.front().orientation);
    EXPECT_EQ(path.Sample(5.0001f).position, keys.back().position);
    EXPECT_EQ(path.Sample(1e9f).orientation, keys.back().orientation);

    CameraPath single;
    single.Add(keys[2]);
    EXPECT_EQ(single.Duration(), 0.0f);
    EXPECT_EQ(single.Sample(7.0f).position, keys[2].position);
}

// Second-order one-sided differences just before and just after each inner key: a curve with a kink
// there (linear interpolation, or tangents not scaled by the uneven intervals) shows a jump of the
// order of the velocity itself.
TEST(CameraPath, VelocityAndAngularVelocityDoNotJumpAtKeys)
{
    const CameraPath path = Wiggly();
    const std::vector<CameraKey>& keys = path.Keys();
    const float e = 1e-3f;
    // The rate at t from values at t, t + s and t + 2s (s = -e: from before, s = e: from after).
    auto rate = [](auto at, auto near, auto far, float s)
    { return (4.0f * (near - at) - (far - at)) * (0.5f / s); };
    int checked = 0;
    for (size_t i = 1; i + 1 < keys.size(); ++i)
    {
        const float t = keys[i].time;
        const CameraKey at = path.Sample(t);
        CameraKey side[2][2];
        for (int k = 0; k < 2; ++k)
        {
            const float s = k == 0 ? -e : e;
            side[k][0] = path.Sample(t + s);
            side[k][1] = path.Sample(t + 2.0f * s);
        }
        const glm::vec3 vIn = rate(at.position, side[0][0].position, side[0][1].position, -e);
        const glm::vec3 vOut = rate(at.position, side[1][0].position, side[1][1].position, e);
        EXPECT_LT(glm::length(vOut - vIn), 0.01f + 0.01f * glm::length(vIn)) << "position at key " << i;
        const glm::vec3 zero(0.0f);
        const glm::vec3 wIn = rate(zero, Relative(at.orientation, side[0][0].orientation),
                                   Relative(at.orientation, side[0][1].orientation), -e);
        const glm::vec3 wOut = rate(zero, Relative(at.orientation, side[1][0].orientation),
                                    Relative(at.orientation, side[1][1].orientation), e);
        EXPECT_LT(glm::length(wOut - wIn), 0.01f + 0.01f * glm::length(wIn)) << "rotation at key " << i;
        const float fIn = rate(at.fovYDegrees, side[0][0].fovYDegrees, side[0][1].fovYDegrees, -e);
        const float fOut = rate(at.fovYDegrees, side[1][0].fovYDegrees, side[1][1].fovYDegrees, e);
        EXPECT_LT(std::fabs(fOut - fIn), 0.1f + 0.01f * std::fabs(fIn)) << "field of view at key " << i;
        checked += glm::length(vIn) > 1.0f && glm::length(wIn) > 0.5f;
    }
    EXPECT_GE(checked, 3) << "the flight moves and turns at most keys";
}

// A straight flight at constant speed turning at a constant rate, keyed at uneven times: every
// moment in between is where the steady motion was.
TEST(CameraPath, SteadyMotionStaysSteadyBetweenUnevenKeys)
{
    const glm::vec3 start(1.0f, -2.0f, 0.5f), velocity(0.7f, 0.1f, -2.0f),
        axis = glm::normalize(glm::vec3(1, 3, -1));
    const float rate = 1.4f; // radians per second
    const glm::quat base = Turn(0.3f, {0, 0, 1});
    auto pose = [&](float t)
    {
        CameraKey key;
        key.time = t;
        key.position = start + velocity * t;
        key.orientation = Turn(rate * t, axis) * base;
        key.fovYDegrees = 30.0f + 5.0f * t;
        return key;
    };
    CameraPath path;
    for (float t : {0.0f, 0.1f, 0.7f, 0.8f, 2.0f, 2.05f, 3.0f})
    {
        ASSERT_TRUE(path.Add(pose(t)));
    }
    for (float t = 0.0f; t <= 3.0f; t += 0.037f)
    {
        const CameraKey s = path.Sample(t), expected = pose(t);
        EXPECT_LT(glm::length(s.position - expected.position), 1e-4f) << t;
        EXPECT_LT(AngleBetween(s.orientation, expected.orientation), 1e-4f) << t;
        EXPECT_NEAR(s.fovYDegrees, expected.fovYDegrees, 1e-3f) << t;
    }
}

TEST(CameraPath, KeysAreCheckedAndTakeTheShorterWayRound)
{
    CameraKey key;
    CameraPath path;
    ASSERT_TRUE(path.Add(key));
    struct Case
    {
        const char* what;
        CameraKey key;
    };
    CameraKey same = key, earlier = key, nanPosition = key, noRotation = key, infFov = key;
    earlier.time = -1.0f;
    nanPosition.time = 1.0f;
    nanPosition.position.y = NAN;
    noRotation.time = 1.0f;
    noRotation.orientation = glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    infFov.time = 1.0f;
    infFov.fovYDegrees = INFINITY;
    for (const Case& c :
         {Case{"same time", same}, Case{"earlier", earlier}, Case{"nan position", nanPosition},
          Case{"no rotation", noRotation}, Case{"infinite fov", infFov}})
    {
        EXPECT_FALSE(path.Add(c.key)) << c.what;
    }
    EXPECT_EQ(path.Keys().size(), 1u);

    // The same turn given as q and -q, longer than unit: no spin through a full turn in between.
    CameraKey a = key, b = key;
    a.orientation = Turn(0.1f, {0, 1, 0}) * 2.0f;
    b.time = 1.0f;
    b.orientation = -Turn(0.3f, {0, 1, 0});
    CameraPath flip;
    ASSERT_TRUE(flip.Add(a));
    ASSERT_TRUE(flip.Add(b));
    EXPECT_NEAR(glm::length(flip.Keys()[0].orientation), 1.0f, 1e-6f);
    EXPECT_LT(AngleBetween(flip.Sample(0.5f).orientation, Turn(0.2f, {0, 1, 0})), 1e-4f);
}

// Frames of uneven length, some of none: a key when recording starts, then one as soon as a key
// interval has passed, and the last pose on stop; every key is a pose that was flown at its time.
TEST(CameraPathRecorder, KeysAStartEveryIntervalAndTheEnd)
{
    auto pose = [](float t)
    {
        CameraKey key;
        key.position = glm::vec3(t, 2.0f * t, 0.0f);
        key.orientation = Turn(t, {0, 1, 0});
        key.fovYDegrees = 45.0f + t;
        return key;
    };
    CameraPathRecorder recorder;
    EXPECT_TRUE(recorder.Stop().Empty()) << "stopping what never started";
    recorder.Start(pose(0.0f));
    EXPECT_TRUE(recorder.Recording());
    const float frames[] = {1.0f / 60, 1.0f / 30, 0.0f, 1.0f / 144, 0.05f};
    float clock = 0.0f;
    for (int i = 0; i < 70; ++i)
    {
        clock += frames[i % 5];
        recorder.Step(frames[i % 5], pose(clock));
    }
    const CameraPath path = recorder.Stop();
    EXPECT_FALSE(recorder.Recording());
    const std::vector<CameraKey>& keys = path.Keys();
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.front().time, 0.0f);
    EXPECT_NEAR(keys.back().time, clock, 1e-5f);
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const CameraKey flown = pose(keys[i].time);
        EXPECT_LT(glm::length(keys[i].position - flown.position), 1e-4f) << i;
        EXPECT_NEAR(keys[i].fovYDegrees, flown.fovYDegrees, 1e-4f) << i;
        if (i > 0 && i + 1 < keys.size())
        {
            const float gap = keys[i].time - keys[i - 1].time;
            EXPECT_GE(gap, CameraPathRecorder::KEY_INTERVAL - 1e-5f) << i;
            EXPECT_LT(gap, CameraPathRecorder::KEY_INTERVAL + 0.05f + 1e-5f) << i;
        }
    }
    // Steps outside a recording add nothing; a new start begins afresh.
    recorder.Step(0.5f, pose(9.0f));
    recorder.Start(pose(1.0f));
    EXPECT_EQ(recorder.Stop().Keys().size(), 1u);
}

class CameraPathFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::WarningLevel);
        dir = testpaths::ScratchDir("camera_path");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    int savedLevel = 0;
    std::string dir;
};

TEST_F(CameraPathFile, WritesAndReadsBackEveryBit)
{
    const CameraPath path = Wiggly();
    const std::string file = dir + "/flight_path.json";
    ASSERT_TRUE(path.ExportJson(file));
    CameraPath read;
    ASSERT_TRUE(read.ImportJson(file));
    ASSERT_EQ(read.Keys().size(), path.Keys().size());
    for (size_t i = 0; i < path.Keys().size(); ++i)
    {
        const CameraKey &a = path.Keys()[i], &b = read.Keys()[i];
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.position, b.position);
        // Written unit length, read back normalised: equal to the last bit or one off.
        EXPECT_LT(
            glm::length(glm::vec4(a.orientation.x - b.orientation.x, a.orientation.y - b.orientation.y,
                                  a.orientation.z - b.orientation.z, a.orientation.w - b.orientation.w)),
            2e-7f);
        EXPECT_EQ(a.fovYDegrees, b.fovYDegrees);
    }
    // Written again, the same text.
    const std::string again = dir + "/again_path.json";
    ASSERT_TRUE(read.ExportJson(again));
    std::ifstream first(file), second(again);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}),
              std::string(std::istreambuf_iterator<char>(second), {}));

    // Without a field of view a key has the viewer's default.
    CameraPath bare;
    ASSERT_TRUE(bare.ImportJson(Write("bare.json", R"({"keys": [{"time": 0, "position": [1, 2, 3],
                                                    "orientation": [0, 0, 1, 0]}]})")));
    EXPECT_EQ(bare.Keys()[0].fovYDegrees, 45.0f);
    EXPECT_EQ(bare.Keys()[0].orientation, glm::quat(0.0f, 0.0f, 1.0f, 0.0f));
}

TEST_F(CameraPathFile, UnusableFilesAreRefusedSayingWhy)
{
    const std::string good = R"({"time": 0, "position": [0, 0, 0], "orientation": [1, 0, 0, 0]})";
    struct Case
    {
        const char* what;
        std::string text;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not json", "{\"keys\": [", "parse error"},
        {"no keys", "{}", "key 'keys' not found"},
        {"empty", "{\"keys\": []}", "not a list of keys"},
        {"keys not a list", "{\"keys\": 3}", "not a list of keys"},
        {"key not an object", "{\"keys\": [" + good + ", 4]}", "(key 1): it is no object"},
        {"time goes back", "{\"keys\": [" + good + ", " + good + "]}", "(key 1): its time is not later"},
        {"no position", R"({"keys": [{"time": 0, "orientation": [1, 0, 0, 0]}]})", "'position' not found"},
        {"short position", R"({"keys": [{"time": 0, "position": [0, 0], "orientation": [1, 0, 0, 0]}]})",
         "three numbers"},
        {"far position", R"({"keys": [{"time": 0, "position": [0, 2e6, 0], "orientation": [1, 0, 0, 0]}]})",
         "beyond 1e6"},
        {"zero rotation", R"({"keys": [{"time": 0, "position": [0, 0, 0], "orientation": [0, 0, 0, 0]}]})",
         "no rotation"},
        {"text in rotation",
         R"({"keys": [{"time": 0, "position": [0, 0, 0], "orientation": [1, 0, "a", 0]}]})",
         "type must be number"},
        {"huge time", R"({"keys": [{"time": 1e39, "position": [0, 0, 0], "orientation": [1, 0, 0, 0]}]})",
         "out of float range"},
        {"narrow view",
         R"({"keys": [{"time": 0, "position": [0, 0, 0], "orientation": [1, 0, 0, 0], "fovY": 2}]})",
         "outside 10 to 120"},
    };
    for (const Case& c : cases)
    {
        const std::string file = Write(std::string(c.what) + ".json", c.text);
        CameraPath path = Wiggly();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(path.ImportJson(file)) << c.what;
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_EQ(logged.rfind("[ERROR] Camera path \"" + file + "\" is unusable", 0), 0u)
            << c.what << ": " << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << c.what << ": " << logged;
        EXPECT_EQ(path.Keys().size(), 7u) << c.what << ": a refused file leaves the path as it was";
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CameraPath().ImportJson(dir + "/absent.json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Could not open the camera path \"" + dir + "/absent.json\"\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Wiggly().ExportJson(dir + "/no/folder/path.json"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] Could not write the camera path"),
              std::string::npos);
}

} // namespace
