/*
 * Checks how a JSON list of cameras becomes OpenGL camera matrices, intrinsics and a floor plane,
 * and how bad input is refused. Except in the missing-file test, text is written to a scratch file
 * and imported into a new CamerasConfig while stdout is captured. The outcome is then read from
 * three places: the returned flag, the captured log text and the number of cameras kept. Larger
 * groups of inputs are tables of cases run by one loop, with the case name or text attached to a
 * failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/log.h"
#include "input/cameras_config.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

// The log level is reached through static functions and so outlives a test. The fixture therefore
// puts the earlier level back after each one.
class CamerasConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Has to come before SetLevel, or TearDown would restore the debug level instead of the
        // one found here.
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("cameras_config");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // The return value carries the captured text, so the import's own result goes out through the
    // reference. Repeated calls overwrite the same cameras.json, which lets a loop of cases share
    // one path.
    std::string ImportLogged(CamerasConfig& config, const std::string& text, bool& result)
    {
        const std::string path = dir + "/cameras.json";
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // cannot be used in a function that returns a string.
        EXPECT_TRUE(scenegen::WriteFile(path, text));
        // Capture starts after the file is written, so the text holds only what the import prints.
        testing::internal::CaptureStdout();
        result = config.ImportJson(path);
        return testing::internal::GetCapturedStdout();
    }

    int savedLevel = 0;
    std::string dir;
};

// One camera object without the surrounding array; cases add the brackets themselves. It has no
// image name, size or focal lengths, so its use in successful imports also shows that those keys
// are optional.
const std::string identityCamera =
    R"({"id": 0, "position": [1, 2, 3], "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]})";

// glm indexes a matrix by column first, so m[c][r] is row r of column c. The message reports both,
// as a transposed matrix would otherwise be hard to tell from a wrong one.
void ExpectMat(const glm::mat4& m, const glm::mat4& expected, const char* what)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(m[c][r], expected[c][r], 1e-6f) << what << " column " << c << " row " << r;
}

TEST_F(CamerasConfigTest, ConvertsToOpenGlCameraMatrices)
{
    CamerasConfig config;
    bool result = false;
    // The second camera stretches what is accepted: id is a boolean, position and the first
    // rotation row carry a fourth number that must be ignored, and an unknown key holds null.
    const std::string text =
        "[" + identityCamera +
        R"(, {"id": true, "img_name": "b.png", "width": 1024, "height": 768, "fx": 900.5, "fy": 901,)"
        R"( "position": [4, 5, 6, 99], "rotation": [[0, 1, 0, 7], [0, 0, 1], [1, 0, 0]], "extra": null}])";
    EXPECT_EQ(ImportLogged(config, text, result), "");
    ASSERT_TRUE(result);
    ASSERT_EQ(config.CameraCount(), 2);
    // The file's rotation columns are right, down and forward, while the OpenGL matrix wants
    // right, up and backward. Columns 1 and 2 are therefore negated: for the identity, (0,1,0)
    // becomes (0,-1,0) and (0,0,1) becomes (0,0,-1). The position is the last column, unchanged.
    ExpectMat(config.CameraList()[0],
              glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, -1, 0),
                        glm::vec4(1, 2, 3, 1)),
              "identity");
    // Rows [0 1 0] [0 0 1] [1 0 0]: columns right (0,0,1), down (1,0,0), forward (0,1,0).
    ExpectMat(config.CameraList()[1],
              glm::mat4(glm::vec4(0, 0, 1, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, -1, 0, 0),
                        glm::vec4(4, 5, 6, 1)),
              "permuted");

    // A camera without intrinsics still gets an entry, so index i means the same camera in both
    // lists.
    ASSERT_EQ(config.IntrinsicsList().size(), 2u);
    const CamerasConfig::CameraIntrinsics& first = config.IntrinsicsList()[0];
    EXPECT_EQ(first.imgName, "");
    EXPECT_EQ(first.width, 0);
    EXPECT_EQ(first.fx, 0.0f);
    const CamerasConfig::CameraIntrinsics& second = config.IntrinsicsList()[1];
    EXPECT_EQ(second.imgName, "b.png");
    EXPECT_EQ(second.width, 1024);
    EXPECT_EQ(second.height, 768);
    // Exact comparison works because 900.5 has an exact float representation.
    EXPECT_EQ(second.fx, 900.5f);
    EXPECT_EQ(second.fy, 901.0f);
}

// An empty array is a successful import of zero cameras, unlike an empty object, which is refused.
// The other cases sit just inside the limits: 999999 is below the 1e6 bound, and a rotation off by
// 1e-7 is not rejected as distorted.
TEST_F(CamerasConfigTest, EmptyListAndPosesAtTheBoundsAreRead)
{
    struct Case
    {
        std::string text;
        int count;
    } cases[] = {
        {"[]", 0},
        {"[" + identityCamera + "]", 1},
        // Far out but drawable: a kilometre-scale scene, a camera rotation scaled by rounding.
        {R"([{"id": 0, "position": [999999, -5e5, 1e-30], "rotation": [[0, 0, 1], [1, 0, 0], [0, 1, 0]]}])",
         1},
        {R"([{"id": 0, "position": [0, 0, 0], "rotation": [[0.9999999, 0, 0], [0, 1, 0], [0, 0, 1.0000001]]}])",
         1},
    };
    for (const Case& c : cases)
    {
        CamerasConfig config;
        bool result = false;
        EXPECT_EQ(ImportLogged(config, c.text, result), "") << c.text;
        EXPECT_TRUE(result) << c.text;
        EXPECT_EQ(config.CameraCount(), c.count) << c.text;
    }
}

// Files that parse but hold nothing drawable fail like broken ones, saying what is wrong.
TEST_F(CamerasConfigTest, UnusableValuesAreRefused)
{
    // Both arguments are pasted in as raw JSON text, so a case can pass whatever numbers it likes
    // without escaping.
    auto camera = [](const std::string& position, const std::string& rotation)
    { return R"({"id": 0, "position": )" + position + R"(, "rotation": )" + rotation + "}"; };
    const std::string identity = "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]";
    // The rotations fail for two reasons. Scaled by 1e-30, the determinant is 1e-90, far below the
    // smallest float, although no row is zero. Scaled by 3e38, the numbers still fit a float
    // (limit about 3.4e38) but exceed the 1e6 bound, which is reported before any talk of an
    // inverse.
    struct Case
    {
        const char* what;
        std::string text;
        const char* message;
        // Cameras accepted before the refused one stay in the list, so a failed import can leave a
        // count above zero.
        int camerasKept;
    } cases[] = {
        {"all-zero rotation", "[" + camera("[0, 0, 0]", "[[0, 0, 0], [0, 0, 0], [0, 0, 0]]") + "]",
         "camera 0 is no usable pose: the matrix has no usable inverse", 0},
        {"rotation with two equal rows", "[" + camera("[0, 0, 0]", "[[1, 0, 0], [1, 0, 0], [0, 0, 1]]") + "]",
         "camera 0 is no usable pose: the matrix has no usable inverse", 0},
        {"collapsed rotation",
         "[" + camera("[0, 0, 0]", "[[1e-30, 0, 0], [0, 1e-30, 0], [0, 0, 1e-30]]") + "]",
         "camera 0 is no usable pose: the matrix has no usable inverse", 0},
        {"rotation near the float limit",
         "[" + camera("[0, 0, 0]", "[[3e38, 0, 0], [0, 3e38, 0], [0, 0, 3e38]]") + "]",
         "camera 0 is no usable pose: a number is not finite or beyond 1e6", 0},
        {"position near the float limit", "[" + camera("[3e38, -3e38, 0]", identity) + "]",
         "camera 0 is no usable pose: a number is not finite or beyond 1e6", 0},
        {"second camera unusable", "[" + identityCamera + ", " + camera("[1e7, 0, 0]", identity) + "]",
         "camera 1 is no usable pose", 1},
        {"root null", "null", "the top level is null, not an array of cameras", 0},
        {"root an empty object", "{}", "the top level is object, not an array of cameras", 0},
        {"root an object of cameras", R"({"a": )" + identityCamera + "}",
         "the top level is object, not an array of cameras", 0},
        {"root one camera", identityCamera, "the top level is object, not an array of cameras", 0},
    };
    for (const Case& c : cases)
    {
        CamerasConfig config;
        bool result = true;
        const std::string logged = ImportLogged(config, c.text, result);
        EXPECT_FALSE(result) << c.what;
        // rfind with start position 0 can only match at the beginning, which makes this a
        // starts-with test. The text after the given message stays free, so the second-camera case
        // can leave out the reason.
        EXPECT_EQ(logged.rfind(std::string("[ERROR] CamerasConfig::ImportJson exception: ") + c.message, 0),
                  0u)
            << c.what << ": " << logged;
        EXPECT_EQ(config.CameraCount(), c.camerasKept) << c.what;
    }
}

// Every broken file is reported through the exception message and fails; cameras read before
// the broken one stay.
TEST_F(CamerasConfigTest, MalformedFilesFailWithTheExceptionMessage)
{
    // Valid halves, so that a case built from them breaks in just the one place it names.
    const std::string position = R"("position": [1, 2, 3])";
    const std::string rotation = R"("rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]])";
    // The truncated case keeps 0 cameras although its first camera is complete: the missing
    // bracket must fail the parse before a camera is taken over. 1e300 fits a double but not a
    // float, while 1e400 fits neither. The deep nesting is balanced, yet has to end as a failed
    // import and not exhaust the stack.
    struct Case
    {
        const char* what;
        std::string text;
        int camerasKept;
    } cases[] = {
        {"not JSON", "cameras", 0},
        {"truncated", "[" + identityCamera, 0},
        {"no id", "[{" + position + ", " + rotation + "}]", 0},
        {"id is a string", R"([{"id": "0", )" + position + ", " + rotation + "}]", 0},
        {"two position numbers", R"([{"id": 0, "position": [1, 2], )" + rotation + "}]", 0},
        {"position is a string", R"([{"id": 0, "position": "1 2 3", )" + rotation + "}]", 0},
        {"two rotation rows", R"([{"id": 0, )" + position + R"(, "rotation": [[1, 0, 0], [0, 1, 0]]}])", 0},
        {"short rotation row",
         R"([{"id": 0, )" + position + R"(, "rotation": [[1, 0, 0], [0, 1], [0, 0, 1]]}])", 0},
        {"null in rotation",
         R"([{"id": 0, )" + position + R"(, "rotation": [[1, 0, 0], [0, null, 0], [0, 0, 1]]}])", 0},
        {"number beyond float range", R"([{"id": 0, "position": [1e300, 2, 3], )" + rotation + "}]", 0},
        {"number beyond double range", R"([{"id": 0, "position": [1e400, 2, 3], )" + rotation + "}]", 0},
        {"top level is a number", "42", 0},
        {"second camera broken", "[" + identityCamera + R"(, {"id": 1}])", 1},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), 0},
    };
    for (const Case& c : cases)
    {
        CamerasConfig config;
        bool result = true;
        const std::string logged = ImportLogged(config, c.text, result);
        EXPECT_FALSE(result) << c.what;
        // Only the prefix is fixed here; the wording after it differs from case to case.
        EXPECT_EQ(logged.rfind("[ERROR] CamerasConfig::ImportJson exception: ", 0), 0u)
            << c.what << ": " << logged;
        EXPECT_EQ(logged.back(), '\n') << c.what;
        EXPECT_EQ(config.CameraCount(), c.camerasKept) << c.what;
        // Both lists must have grown together. A camera that fails halfway may not leave an entry
        // in just one of them.
        EXPECT_EQ(config.IntrinsicsList().size(), size_t(c.camerasKept)) << c.what;
    }
}

// The numbers are read in file order, x before y before z and position before rotation, so the
// message names the first bad value.
TEST_F(CamerasConfigTest, ExceptionNamesTheFirstBadValue)
{
    // The rows hold more than one fault, and the reported type tells which was met first: for
    // ["1", null, 3] it must be string, for [null, "2", 3] null. C++ leaves the evaluation order
    // of function arguments open, so an importer that read x, y and z inside one call's
    // parentheses could name a different value per compiler.
    struct Case
    {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"string before null in position", R"([{"id": 0, "position": ["1", null, 3], "rotation": [[1]]}])",
         "type must be number, but is string"},
        {"null before string in position", R"([{"id": 0, "position": [null, "2", 3], "rotation": [[1]]}])",
         "type must be number, but is null"},
        {"bad position before short rotation", R"([{"id": 0, "position": [1, 2, "3"], "rotation": [[1]]}])",
         "type must be number, but is string"},
        {"first rotation row before the second",
         R"([{"id": 0, "position": [1, 2, 3], "rotation": [[1, 0, "0"], [0, null, 0], [0, 0, 1]]}])",
         "type must be number, but is string"},
    };
    for (const Case& c : cases)
    {
        CamerasConfig config;
        bool result = true;
        const std::string logged = ImportLogged(config, c.text, result);
        EXPECT_FALSE(result) << c.what;
        const std::string prefix =
            "[ERROR] CamerasConfig::ImportJson exception: [json.exception.type_error.302] ";
        // Compared in full, unlike the prefix checks above, so a second log line or an added
        // detail would fail too.
        EXPECT_EQ(logged, prefix + c.message + "\n") << c.what;
    }
}

// Calls ImportJson directly, since ImportLogged would create the file. A file that cannot be
// opened is told apart from a broken one by its silence: false, but no error line.
TEST_F(CamerasConfigTest, MissingFileFailsSilently)
{
    CamerasConfig config;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.ImportJson(dir + "/absent.json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// With no cameras the plane falls back to +y through the origin. In the second case the up axes
// are -y and +y and sum to zero, so the normal falls back to +y again, while the position is still
// the mean: (4 + 2) / 2 = 3.
TEST_F(CamerasConfigTest, FloorPlaneFromTheCameras)
{
    struct Case
    {
        const char* what;
        std::string text;
        glm::vec3 normal, position;
    } cases[] = {
        {"no cameras", "[]", {0, 1, 0}, {0, 0, 0}},
        // One camera upright (up = +y), one upside down: the up axes cancel.
        {"up axes cancel",
         R"([{"id": 0, "position": [0, 4, 0], "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]},)"
         R"( {"id": 1, "position": [0, 2, 0], "rotation": [[1, 0, 0], [0, -1, 0], [0, 0, -1]]}])",
         {0, 1, 0},
         {0, 3, 0}},
    };
    for (const Case& c : cases)
    {
        CamerasConfig config;
        bool result = false;
        ImportLogged(config, c.text, result);
        ASSERT_TRUE(result) << c.what;
        // Starting from 9 shows that both outputs are written, even when there are no cameras.
        glm::vec3 normal(9.0f), position(9.0f);
        config.FitFloorPlane(normal, position);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_NEAR(normal[a], c.normal[a], 1e-6f) << c.what;
            EXPECT_NEAR(position[a], c.position[a], 1e-5f) << c.what;
        }
    }
}

// Cameras written as a training run writes them: a ring of cameras tilted down at the centre
// averages to an upright floor at their height, and each looks at the target.
TEST_F(CamerasConfigTest, RingOfTrainingCamerasGivesAnUprightFloor)
{
    std::vector<scenegen::TrainingCamera> cameras;
    const glm::vec3 target(0.0f, 0.5f, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        // Steps of 45 degrees on a circle of radius 3 at height 2. Camera 0 stands at (0, 2, 3)
        // and camera 4 opposite at (0, 2, -3), so the sideways parts of their tilted up axes
        // cancel and the vertical parts add up.
        const float angle = 6.2831853f * float(i) / 8.0f;
        cameras.push_back(scenegen::LookAtCamera(i, glm::vec3(3 * std::sin(angle), 2, 3 * std::cos(angle)),
                                                 target, glm::vec3(0, 1, 0), 640, 480, 0.8f));
    }
    CamerasConfig config;
    bool result = false;
    EXPECT_EQ(ImportLogged(config, scenegen::CamerasJsonText(cameras), result), "");
    ASSERT_TRUE(result);
    ASSERT_EQ(config.CameraCount(), 8);
    // Index 3 carries the name of camera 3, so the order of the file is kept.
    EXPECT_EQ(config.IntrinsicsList()[3].imgName, "00003.png");
    EXPECT_EQ(config.IntrinsicsList()[3].height, 480);

    glm::vec3 normal, position;
    config.FitFloorPlane(normal, position);
    EXPECT_NEAR(glm::length(normal - glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(position - glm::vec3(0, 2, 0)), 0.0f, 1e-4f);

    for (const glm::mat4& camera : config.CameraList())
    {
        const glm::vec3 eye(camera[3]);
        // An OpenGL camera looks along its negative z axis, hence the minus sign on column 2.
        const glm::vec3 lookDirection = -glm::vec3(camera[2]);
        EXPECT_NEAR(glm::dot(lookDirection, glm::normalize(target - eye)), 1.0f, 1e-5f);
        EXPECT_GT(camera[1][1], 0.0f) << "camera up points up";
        // The triple product of three orthonormal axes is +1 when right-handed and -1 when
        // mirrored. Negating only one of the down and forward columns during conversion would show
        // up here.
        EXPECT_NEAR(glm::dot(glm::cross(glm::vec3(camera[0]), glm::vec3(camera[1])), glm::vec3(camera[2])),
                    1.0f, 1e-5f)
            << "right-handed";
    }
}

} // namespace
