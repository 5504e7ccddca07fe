// The App's companion-file search beside a scene, the placement file's name, the initial camera
// and floor placement, and the floor saved from a desktop camera. Real files in scratch folders.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_access.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "app/app.h"
#include "app/log.h"
#include "input/cameras_config.h"
#include "test_paths.h"
#include "vr/vr_config.h"

namespace fs = std::filesystem;

namespace
{

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path);
    out << text;
}

void ExpectMatNear(const glm::mat4& actual, const glm::mat4& expected, float tol)
{
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            EXPECT_NEAR(actual[c][r], expected[c][r], tol) << "column " << c << " row " << r;
        }
    }
}

// One training camera in the file's convention: rotation rows, columns = right, down, forward.
std::string CameraJson(int id, const glm::vec3& pos, const glm::mat3& glRotation)
{
    // The file's down and forward axes are the OpenGL camera's up and backward axes negated.
    glm::mat3 r = glRotation;
    r[1] = -r[1];
    r[2] = -r[2];
    std::string rows;
    for (int row = 0; row < 3; row++)
    {
        rows += std::string(row ? ", " : "") + "[" + std::to_string(r[0][row]) + ", " +
                std::to_string(r[1][row]) + ", " + std::to_string(r[2][row]) + "]";
    }
    return "{\"id\": " + std::to_string(id) + ", \"img_name\": \"c" + std::to_string(id) +
           "\", \"position\": [" + std::to_string(pos.x) + ", " + std::to_string(pos.y) + ", " +
           std::to_string(pos.z) + "], \"rotation\": [" + rows + "]}";
}

class SceneFilesTest : public testing::Test
{
  protected:
    fs::path root;
    int oldLevel = 0;
    void SetUp() override
    {
        root = testpaths::ScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        oldLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
    }
    void TearDown() override { Log::SetLevel(oldLevel); }
};

TEST_F(SceneFilesTest, SearchesOwnFolderThenParentThenGrandparent)
{
    // A trained-scene layout: the PLY two folders below the run's files.
    const fs::path ply = root / "run" / "point_cloud" / "iteration_30000" / "point_cloud.ply";
    WriteFile(ply, "ply");
    WriteFile(root / "run" / "cameras.json", "[]");
    WriteFile(root / "run" / "input.ply", "ply");
    WriteFile(root / "run" / "point_cloud" / "input.ply", "nearer");
    WriteFile(root / "run" / "point_cloud" / "iteration_30000" / "point_cloud_vr.json", "{}");
    WriteFile(root / "far.json", "{}"); // three folders up: out of reach
    fs::create_directories(root / "run" / "point_cloud" / "iteration_30000" / "folder.json");

    struct Case
    {
        const char* name;
        fs::path expected;
    };
    const Case cases[] = {
        {"point_cloud_vr.json", root / "run" / "point_cloud" / "iteration_30000" / "point_cloud_vr.json"},
        {"input.ply", root / "run" / "point_cloud" / "input.ply"},
        {"cameras.json", root / "run" / "cameras.json"},
        {"far.json", ""},
        {"folder.json", ""}, // a directory is not a companion file
        {"missing.json", ""},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        std::string found = App::FindBesideScene(ply.string(), c.name);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(found, c.expected.string()) << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
}

TEST_F(SceneFilesTest, RelativePathStopsAtTheWorkingDirectory)
{
    WriteFile(root / "a" / "b" / "scene.ply", "ply");
    WriteFile(root / "cameras.json", "[]");
    WriteFile(root / "a" / "input.ply", "ply");
    WriteFile(root / "beside.json", "{}");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(root);
    std::string fromSubfolder = App::FindBesideScene("a/b/scene.ply", "input.ply");
    // "a/b" -> "a" -> stop: the working directory itself is not searched for a relative path.
    std::string notAbove = App::FindBesideScene("a/b/scene.ply", "cameras.json");
    WriteFile(root / "bare.ply", "ply");
    std::string bare = App::FindBesideScene("bare.ply", "beside.json");
    fs::current_path(oldCwd);

    EXPECT_EQ(fromSubfolder, "a/input.ply");
    EXPECT_EQ(notAbove, "");
    EXPECT_EQ(bare, "beside.json");
}

TEST_F(SceneFilesTest, MissingOrNonFilePlyIsReported)
{
    for (const fs::path& ply : {root / "nothing.ply", root})
    {
        testing::internal::CaptureStdout();
        std::string found = App::FindBesideScene(ply.string(), "cameras.json");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(found, "");
        EXPECT_EQ(out, "[ERROR] PLY file does not exist or is not a file: \"" + ply.string() + "\"\n");
    }
}

TEST(PlacementFileName, IsTheStemWithSuffix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"scene.ply", "scene_vr.json"},
        {"data/garden.ply", "garden_vr.json"},
        {"/abs/dir.with.dots/a.b.ply", "a.b_vr.json"},
        {"noext", "noext_vr.json"},
        {"dir/.ply", ".ply_vr.json"}, // a leading dot alone is part of the stem
        {"dir/..", ".._vr.json"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(App::PlacementFileName(c.first), c.second) << c.first;
    }
}

// The trainers' axes: -y up. Seen from the +z side, as the web editors show such a scene, until the
// loaded splats are framed.
const glm::mat4 UNPLACED(glm::vec4(-1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0),
                         glm::vec4(0, 0, 0, 1));

TEST_F(SceneFilesTest, BarePlyStartsAtTheOriginWithMinusYUp)
{
    glm::mat4 floorMat(2.0f), cameraMat(3.0f);
    App::InitialPlacement(nullptr, nullptr, floorMat, cameraMat);
    ExpectMatNear(floorMat, UNPLACED, 0.0f);
    ExpectMatNear(cameraMat, UNPLACED, 0.0f);
}

void ExpectOrthonormal(const glm::mat4& m, float tol)
{
    for (int c = 0; c < 3; c++)
    {
        EXPECT_NEAR(glm::length(glm::vec3(m[c])), 1.0f, tol) << "column " << c;
        EXPECT_NEAR(glm::dot(glm::vec3(m[c]), glm::vec3(m[(c + 1) % 3])), 0.0f, tol) << "columns " << c;
    }
    EXPECT_NEAR(glm::determinant(glm::mat3(m)), 1.0f, 3.0f * tol) << "a rotation, not a reflection";
}

TEST_F(SceneFilesTest, CamerasPlaceTheViewAndAnOrthonormalFloorBelowCameraZero)
{
    // Camera 0 looks along -x, pitched down by the given angle (rolled a little in one case); camera 1
    // is pitched as far up and camera 2 stands level, so that the fitted normal is the cameras' mean up
    // (straight up when they are not rolled) and camera 0 looking straight down looks along it.
    struct Case
    {
        float pitchDegrees, rollDegrees;
    } cases[] = {{0, 0}, {30, 0}, {45, 3}, {60, 0}, {89.9f, 0}, {90, 0}, {-90, 0}, {-60, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitchDegrees << ", roll " << c.rollDegrees);
        auto pose = [&c](float pitch)
        {
            return glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(-pitch), glm::vec3(1, 0, 0)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(c.rollDegrees), glm::vec3(0, 0, 1)));
        };
        WriteFile(root / "cameras.json", "[" + CameraJson(0, glm::vec3(1, 2, 3), pose(c.pitchDegrees)) +
                                             ", " + CameraJson(1, glm::vec3(5, 4, 0), pose(-c.pitchDegrees)) +
                                             ", " + CameraJson(2, glm::vec3(-2, 2.5f, 1), glm::mat3(1.0f)) +
                                             "]");
        CamerasConfig cameras;
        ASSERT_TRUE(cameras.ImportJson((root / "cameras.json").string()));
        const glm::mat4& camera0 = cameras.CameraList()[0];

        glm::mat4 floorMat, cameraMat;
        App::InitialPlacement(&cameras, nullptr, floorMat, cameraMat);
        ExpectMatNear(cameraMat, camera0, 0.0f);

        glm::vec3 n, p;
        cameras.FitFloorPlane(n, p);
        ExpectOrthonormal(floorMat, 2e-6f);
        EXPECT_NEAR(glm::distance(glm::vec3(floorMat[1]), n), 0.0f, 1e-6f) << "y is the fitted normal";
        // One eye height below camera 0 along the normal: a head standing on it is where camera 0 was.
        EXPECT_NEAR(glm::distance(glm::vec3(floorMat[3]), glm::vec3(camera0[3]) - 1.5f * n), 0.0f, 1e-5f);
        EXPECT_EQ(glm::row(floorMat, 3), glm::vec4(0, 0, 0, 1));
        // Its -z is camera 0's heading on the floor: the view direction flattened or, looking straight
        // down or up, the top or the bottom of its image.
        const glm::vec3 forward = -glm::vec3(camera0[2]);
        glm::vec3 heading = forward - glm::dot(forward, n) * n;
        if (std::fabs(c.pitchDegrees) == 90.0f)
        {
            heading = glm::vec3(camera0[1]) * (c.pitchDegrees > 0 ? 1.0f : -1.0f);
            heading -= glm::dot(heading, n) * n;
        }
        EXPECT_NEAR(glm::dot(-glm::vec3(floorMat[2]), glm::normalize(heading)), 1.0f, 1e-5f);

        // Saved as it is (Return in VR before moving) and read back, it is still a rotation.
        VrConfig saved;
        saved.SetFloorMat(floorMat);
        const std::string file = (root / "saved_vr.json").string();
        ASSERT_TRUE(saved.ExportJson(file));
        VrConfig loaded;
        ASSERT_TRUE(loaded.ImportJson(file));
        ExpectMatNear(loaded.GetFloorMat(), floorMat, 0.0f);
    }
}

TEST_F(SceneFilesTest, SavedPlacementOverridesTheFloorAndWithoutCamerasPlacesTheView)
{
    glm::mat4 saved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                      glm::rotate(glm::mat4(1.0f), glm::radians(40.0f), glm::vec3(0, 0, 1));
    VrConfig placement;
    placement.SetFloorMat(saved);

    glm::mat4 floorMat, cameraMat;
    App::InitialPlacement(nullptr, &placement, floorMat, cameraMat);
    ExpectMatNear(floorMat, saved, 0.0f);
    glm::mat4 raised = saved;
    raised[3] = saved * glm::vec4(0, 1.5f, 0, 1);
    ExpectMatNear(cameraMat, raised, 1e-6f);

    // With cameras, even none, the view is not taken from the placement.
    WriteFile(root / "empty.json", "[]");
    WriteFile(root / "one.json", "[" + CameraJson(7, glm::vec3(9, 8, 7), glm::mat3(1.0f)) + "]");
    CamerasConfig none, one;
    ASSERT_TRUE(none.ImportJson((root / "empty.json").string()));
    ASSERT_TRUE(one.ImportJson((root / "one.json").string()));
    App::InitialPlacement(&none, &placement, floorMat, cameraMat);
    ExpectMatNear(floorMat, saved, 0.0f);
    ExpectMatNear(cameraMat, glm::mat4(1.0f), 0.0f);
    App::InitialPlacement(&one, &placement, floorMat, cameraMat);
    ExpectMatNear(floorMat, saved, 0.0f);
    ExpectMatNear(cameraMat, one.CameraList()[0], 0.0f);

    // An empty camera list places nothing either.
    App::InitialPlacement(&none, nullptr, floorMat, cameraMat);
    ExpectMatNear(floorMat, UNPLACED, 0.0f);
    ExpectMatNear(cameraMat, UNPLACED, 0.0f);
}

// Saving from a desktop camera and starting again without cameras puts the view back.
TEST_F(SceneFilesTest, FloorSavedBelowTheCameraRestoresTheView)
{
    glm::mat4 camera = glm::translate(glm::mat4(1.0f), glm::vec3(-2, 0.5f, 4)) *
                       glm::rotate(glm::mat4(1.0f), glm::radians(25.0f), glm::vec3(1, 0, 1));
    glm::mat4 floor = App::FloorBelowCamera(camera);
    for (int col = 0; col < 3; col++)
    {
        EXPECT_EQ(floor[col], camera[col]);
    }
    EXPECT_NEAR(glm::distance(glm::vec3(floor[3]), glm::vec3(camera[3]) - 1.5f * glm::vec3(camera[1])), 0.0f,
                1e-6f);
    EXPECT_EQ(floor[3].w, 1.0f);

    VrConfig saved;
    saved.SetFloorMat(floor);
    const std::string file = (root / "scene_vr.json").string();
    ASSERT_TRUE(saved.ExportJson(file));
    VrConfig loaded;
    ASSERT_TRUE(loaded.ImportJson(file));
    glm::mat4 floorMat, cameraMat;
    App::InitialPlacement(nullptr, &loaded, floorMat, cameraMat);
    // Six significant digits in the file.
    ExpectMatNear(cameraMat, camera, 1e-5f);
}

} // namespace
