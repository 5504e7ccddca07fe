// App, desktop viewing path: Init (the common start-up sequence of both modes), companion files
// beside the scene, the initial camera and floor placement, the desktop Render and the
// frame-rate text. Needs the GL context current for Init and Render.
#include "app/app.h"

#include <cmath>
#include <filesystem>
#include <new>
#include <string>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/gl_requirements.h"
#include "app/log.h"
#include "gl/blend_target.h"
#include "gl/frame_state.h"
#include "gl/gl_errors.h"
#include "gl/math_helpers.h"
#include "gl/program.h"
#include "input/camera_path.h"
#include "input/cameras_config.h"
#include "input/fly_cam.h"
#include "input/input_buddy.h"
#include "render/debug_renderer.h"
#include "render/point_renderer.h"
#include "render/text_renderer.h"
#include "splat/point_cloud.h"
#include "splat/scene_stream.h"
#include "splat/splat_renderer.h"
#include "vr/magic_carpet.h"
#include "vr/vr_config.h"
#include "xr/xr_buddy.h"

namespace
{

const float Z_NEAR = 0.1f;
const float Z_FAR = 1000.0f;
const float FLY_TRAVEL_SPEED = 2.5f;
// A scene that nothing places is shown with -y up (the trainers' and the shared formats' convention),
// from its +z side: the web editors turn such a scene half a turn about z and look down their -z.
const glm::mat4 UNPLACED_START(glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, -1.0f, 0.0f, 0.0f),
                               glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
const float FLY_TURN_SPEED = 1.15f;
const float CARPET_STRIDE_SPEED = 2.5f;
// Eye height of the view above the floor: a saved one, and the one fitted below the cameras.
const float EYE_HEIGHT = 1.5f;
const int FRAME_RATE_TEXT_ROWS = 25;
// Notices use the frame-rate text's grid, near its bottom row, clear of the frame rate at the top.
const glm::ivec2 NOTICE_CELL(0, FRAME_RATE_TEXT_ROWS - 2);
const float NOTICE_SECONDS = 2.0f;
// Every colour coefficient the scene has is drawn, by the subgroup sorter where the GL has it.
const bool USE_FULL_SH = true;
const bool FORCE_FALLBACK_SORT = false;
const glm::vec4 TEXT_COLOR(1.0f);
const glm::vec4 TEXT_SHADOW(0.0f, 0.0f, 0.0f, 1.0f);
// The carpet, the points and the splats are blended in the blend target, which is not sRGB-encoded
// in either mode.
const bool SRGB_SCENE_TARGET = false;

SplatRenderer::RecordPrecision PrecisionOf(bool fullPrecision)
{
    return fullPrecision ? SplatRenderer::RecordPrecision::Full : SplatRenderer::RecordPrecision::Compact;
}

bool IsRegularFile(const std::filesystem::path& path)
{
    // A status query that fails (access denied, say) counts as not found.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

App::App(PlatformContext& mainContextIn)
    : mainContext(mainContextIn), splatBudget(SplatRenderer::DEFAULT_SPLAT_BUDGET),
      lodThreshold(SplatRenderer::DEFAULT_LOD_THRESHOLD)
{
}

App::~App()
{
    // Quitting while recording keeps the flight: it is saved as F5 would save it.
    if (pathRecorder && pathRecorder->Recording())
    {
        FinishRecording();
    }
}

bool App::Init()
{
    if (vrMode)
    {
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
    else
    {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }

    GLenum glewResult = glewInit();
    if (glewResult != GLEW_OK)
    {
        Log::Error("Error: %s\n", glewGetErrorString(glewResult));
        return false;
    }
    if (!GlRequirements::Check())
    {
        return false;
    }

    debugRenderer = std::make_shared<DebugRenderer>();
    if (!debugRenderer->Init())
    {
        Log::Error("DebugRenderer Init failed\n");
        return false;
    }

    textRenderer = std::make_shared<TextRenderer>();
    if (!textRenderer->Init("font/JetBrainsMono-Medium.json", "font/JetBrainsMono-Medium.png"))
    {
        Log::Error("TextRenderer Init failed\n");
        return false;
    }

    if (vrMode && !InitXr())
    {
        return false;
    }

    InitCameras();
    InitPlacementFile();
    cameraPathFilename =
        (std::filesystem::path(plyFilename).parent_path() / CameraPathFileName(plyFilename)).string();
    cameraPath = std::make_shared<CameraPath>();
    pathRecorder = std::make_shared<CameraPathRecorder>();

    glm::mat4 floorMat, cameraMat;
    InitialPlacement(camerasConfig.get(), vrConfig.get(), floorMat, cameraMat);
    cameraIndex = 0;
    // Without cameras the view starts from the saved floor itself.
    placementMatchesView = vrConfig && !camerasConfig;
    // Nothing says where to start: the view and the floor frame the splats once they are loaded.
    startFramed = !vrConfig && !(camerasConfig && camerasConfig->CameraCount() > 0);

    // A placement saved after scaling the world in VR has a longer than unit y column; the fly
    // camera wants a unit up reference.
    sceneUp = NormalizeOrFallback(glm::vec3(floorMat[1]), glm::vec3(0.0f, 1.0f, 0.0f));
    flySpeed = FLY_TRAVEL_SPEED;
    startCameraMat = cameraMat;
    unframedStartMat = cameraMat;
    PlaceFlyCam(cameraMat);

    magicCarpet = std::make_shared<MagicCarpet>(floorMat, CARPET_STRIDE_SPEED);
    if (!magicCarpet->Init(SRGB_SCENE_TARGET))
    {
        Log::Error("Error initalizing MagicCarpet\n");
        return false;
    }

    if (!InitPointCloud())
    {
        return false;
    }
    StartSceneLoad();

    blendTarget = std::make_shared<BlendTarget>();
    if (!blendTarget->Init())
    {
        return false;
    }

    if (vrMode && !InitMirror())
    {
        return false;
    }

    inputBuddy = std::make_shared<InputBuddy>();
    RegisterInputHandlers();

    frameRateTextId = textRenderer->AddShadowedScreenText(glm::ivec2(0, 0), FRAME_RATE_TEXT_ROWS, TEXT_COLOR,
                                                          TEXT_SHADOW, frameRateText);
    return true;
}

// A missing or broken camera list only loses the training cameras.
bool App::InitCameras()
{
    std::string camerasFilename = FindBesideScene(plyFilename, "cameras.json");
    if (camerasFilename.empty())
    {
        Log::Debug("Could not find cameras.json\n");
        return false;
    }
    camerasConfig = std::make_shared<CamerasConfig>();
    if (!camerasConfig->ImportJson(camerasFilename))
    {
        Log::Warning("Error loading cameras.json\n");
        camerasConfig.reset();
        return false;
    }
    return true;
}

// A missing or broken placement file only loses the saved floor; its path is kept for saving.
// The placement belongs to its own PLY: it is only looked for beside it, since every trained scene
// is called point_cloud.ply and one nested in another run's folder must not take that placement.
void App::InitPlacementFile()
{
    std::string name = PlacementFileName(plyFilename);
    vrConfigFilename = (std::filesystem::path(plyFilename).parent_path() / name).string();
    if (!IsRegularFile(vrConfigFilename))
    {
        Log::Debug("Could not find %s\n", name.c_str());
        return;
    }
    vrConfig = std::make_shared<VrConfig>();
    if (!vrConfig->ImportJson(vrConfigFilename))
    {
        Log::Info("Could not load vr.json\n");
        vrConfig.reset();
    }
}

// The point cloud is optional: an absent one is skipped quietly, a broken or unsupported one with
// a Warning naming the file and why; c then says that there is none. Only a point renderer that
// cannot start (its shaders are missing) ends start-up.
bool App::InitPointCloud()
{
    std::string pointCloudFilename = FindBesideScene(plyFilename, "input.ply");
    if (pointCloudFilename.empty())
    {
        Log::Debug("Could not find input.ply\n");
        noPointCloudNotice = "No point cloud: no input.ply beside the scene";
        return true;
    }
    pointCloud = std::make_shared<PointCloud>();
    bool imported = false;
    std::string reason;
    {
        Log::ErrorsAsWarnings optional;
        imported = pointCloud->ImportPly(pointCloudFilename);
        reason = optional.FirstError();
    }
    if (!imported)
    {
        Log::Warning("Skipping the point cloud \"%s\": %s\n", pointCloudFilename.c_str(), reason.c_str());
        noPointCloudNotice = "No point cloud: input.ply could not be read";
        pointCloud.reset();
        return true;
    }
    pointRenderer = std::make_shared<PointRenderer>();
    if (!pointRenderer->Init(pointCloud, SRGB_SCENE_TARGET))
    {
        Log::Error("Error initializing point renderer!\n");
        return false;
    }
    // The renderer holds its own copy; nothing reads the points again.
    pointCloud.reset();
    return true;
}

// The scene is read on worker threads while the loop draws; failures end start-up from Process.
void App::StartSceneLoad()
{
    loadStart = std::chrono::steady_clock::now();
    SceneStream::Options options;
    options.fullSH = USE_FULL_SH;
    options.precision = PrecisionOf(fullPrecision);
    options.sampleSplats = defaultSampleSplats;
    options.hierarchyFrom =
        SplatRenderer::HierarchyFrom(splatBudget, SplatRenderer::DEFAULT_LOD_MINIMUM_SPLATS);
    sceneStream = std::make_unique<SceneStream>(plyFilename, options);
}

// Made once the scene's header tells its size; its splats come while the scene loads.
bool App::MakeSplatRenderer()
{
    const SceneStream::Scene scene = sceneStream->GetScene();
    splatRenderer = std::make_shared<SplatRenderer>();
    splatRenderer->SetRecordPrecision(PrecisionOf(fullPrecision));
    splatRenderer->SetLevelOfDetail(splatBudget, lodThreshold);
    bool initialized = false;
    try
    {
        initialized =
            splatRenderer->InitForUpload(scene.count, scene.shDegree, scene.antialiased || antialiased,
                                         SRGB_SCENE_TARGET, USE_FULL_SH, FORCE_FALLBACK_SORT);
    }
    catch (const std::bad_alloc&)
    {
        // Start-up ends with a message and exit 1, not an abort, whatever allocation gave out.
        Log::Error("scene of %zu splats does not fit in memory while its GPU data is built\n", scene.count);
    }
    if (!initialized)
    {
        Log::Error("Error initializing splat renderer!\n");
        splatRenderer.reset();
        return false;
    }
    return true;
}

int App::AddScreenText(const glm::ivec2& cell, int rows, const std::string& text)
{
    return textRenderer->AddShadowedScreenText(cell, rows, TEXT_COLOR, TEXT_SHADOW, text);
}

std::string App::FindBesideScene(const std::string& plyPath, const std::string& name)
{
    if (!IsRegularFile(plyPath))
    {
        Log::Error("PLY file does not exist or is not a file: \"%s\"\n", plyPath.c_str());
        return "";
    }
    // The scene's own folder, its parent and its grandparent: a trained scene keeps its PLY
    // two folders below the files of the training run.
    std::filesystem::path dir = std::filesystem::path(plyPath).parent_path();
    for (int level = 0; level < 3; level++)
    {
        std::filesystem::path candidate = dir / name;
        if (IsRegularFile(candidate))
        {
            return candidate.string();
        }
        if (dir.parent_path().empty())
        {
            break;
        }
        dir = dir.parent_path();
    }
    return "";
}

std::string App::PlacementFileName(const std::string& plyPath)
{
    return std::filesystem::path(plyPath).stem().string() + "_vr.json";
}

void App::InitialPlacement(const CamerasConfig* cameras, const VrConfig* placement, glm::mat4& floorMatOut,
                           glm::mat4& cameraMatOut)
{
    const bool placed = placement || (cameras && cameras->CameraCount() > 0);
    floorMatOut = placed ? glm::mat4(1.0f) : UNPLACED_START;
    cameraMatOut = floorMatOut;

    if (cameras && cameras->CameraCount() > 0)
    {
        const glm::mat4& firstCamera = cameras->CameraList()[0];
        cameraMatOut = firstCamera;

        // The floor is level with the fitted plane of the cameras and lies one eye height below camera 0,
        // facing where it faced: a standing head in VR sees what camera 0 saw, from where it stood. (The
        // cameras' centroid, for a capture circling an object, would be inside the object.)
        glm::vec3 normal, planePos;
        cameras->FitFloorPlane(normal, planePos);
        const glm::vec3 back = -FlatHeading(firstCamera, normal);
        const glm::vec3 side = glm::cross(normal, back);
        const glm::vec3 origin = glm::vec3(firstCamera[3]) - EYE_HEIGHT * normal;
        floorMatOut = glm::mat4(glm::vec4(side, 0.0f), glm::vec4(normal, 0.0f), glm::vec4(back, 0.0f),
                                glm::vec4(origin, 1.0f));
    }

    if (placement)
    {
        floorMatOut = placement->GetFloorMat();
        if (!cameras)
        {
            cameraMatOut = floorMatOut;
            cameraMatOut[3] = floorMatOut * glm::vec4(0.0f, EYE_HEIGHT, 0.0f, 1.0f);
        }
    }
}

void App::FrameSplats(const SplatSample& sample, bool part)
{
    splatSample = std::make_shared<SplatSample>(sample);
    sceneBox = RobustBox(*splatSample);
    if (!startFramed || sceneBox.empty)
    {
        return;
    }
    // Moved (the view, or the world in VR) since the first part framed it: the user's view stays.
    if (partFramed && (!viewIsFramed || magicCarpet->CarpetMatrix() != framedFloorMat))
    {
        return;
    }
    const FramedStart framed = FrameBox(sceneBox, FramingFor(unframedStartMat));
    flySpeed = framed.travelSpeed;
    startCameraMat = framed.cameraMat;
    PlaceFlyCam(framed.cameraMat);
    magicCarpet->SetCarpetMatrix(framed.floorMat);
    framedFloorMat = framed.floorMat;
    viewIsFramed = true;
    viewIsStart = true;
    partFramed = part;

    const glm::vec3 low = sceneBox.low, high = sceneBox.high, centre = sceneBox.Centre();
    const glm::vec3 eye(framed.cameraMat[3]), up(framed.cameraMat[1]);
    if (part)
    {
        Log::Debug(
            "Framed the scene's first part (%zu splats of the sample): camera at %.7g %.7g %.7g looking "
            "at %.7g %.7g %.7g\n",
            sample.centres.size(), eye.x, eye.y, eye.z, centre.x, centre.y, centre.z);
        return;
    }
    Log::Debug("Framed the scene: box %.7g %.7g %.7g to %.7g %.7g %.7g, camera at %.7g %.7g %.7g looking at "
               "%.7g %.7g %.7g with up %.7g %.7g %.7g, fly speed %.7g\n",
               low.x, low.y, low.z, high.x, high.y, high.z, eye.x, eye.y, eye.z, centre.x, centre.y, centre.z,
               up.x, up.y, up.z, flySpeed);
    const glm::mat4& f = framed.floorMat;
    Log::Debug("Framed the scene for VR: floor at %.7g %.7g %.7g, its x %.7g %.7g %.7g, y %.7g %.7g %.7g, "
               "z %.7g %.7g %.7g\n",
               f[3].x, f[3].y, f[3].z, f[0].x, f[0].y, f[0].z, f[1].x, f[1].y, f[1].z, f[2].x, f[2].y,
               f[2].z);
}

FramingView App::FramingFor(const glm::mat4& cameraMat) const
{
    FramingView view;
    view.up = sceneUp;
    view.heading = FlatHeading(cameraMat, sceneUp);
    view.tanHalfFovY = std::tan(glm::radians(0.5f * fovYDegrees));
    view.aspect = windowAspect;
    view.eyeHeight = EYE_HEIGHT;
    return view;
}

void App::PlaceFlyCam(const glm::mat4& cameraMat)
{
    glm::vec3 scale, pos;
    glm::quat rot;
    SplitTransform(cameraMat, scale, rot, pos);
    flyCam = std::make_shared<FlyCam>(sceneUp, pos, rot, flySpeed, FLY_TURN_SPEED);
}

glm::mat4 App::FloorBelowCamera(const glm::mat4& cameraMat)
{
    glm::mat4 floorMat = cameraMat;
    floorMat[3] = glm::vec4(glm::vec3(cameraMat[3]) - EYE_HEIGHT * glm::vec3(cameraMat[1]), 1.0f);
    return floorMat;
}

bool App::Render(float, const glm::ivec2& windowSize)
{
    bool rendered = true;
    if (vrMode)
    {
        rendered = RenderVr(windowSize);
    }
    else
    {
        RenderDesktop(windowSize);
    }
    NoteSplatsDrawn();
    if (!firstFrameChecked && sceneLoaded)
    {
        // One look, after everything start-up made (the scene's buffers too) has been used once; a
        // check every frame would stall the pipeline.
        firstFrameChecked = true;
        LogGlErrors("after the first frame");
    }
    return rendered;
}

void App::RenderDesktop(const glm::ivec2& windowSize)
{
    const int w = windowSize.x;
    const int h = windowSize.y;
    const glm::mat4 cameraMat = ViewMatrix();
    const glm::vec4 viewport(0.0f, 0.0f, (float)w, (float)h);
    // Scenes of a millimetre or of kilometres need clip distances of their own.
    const glm::vec2 nearFar = SceneNearFar(sceneBox, glm::vec2(Z_NEAR, Z_FAR));
    const glm::mat4 projMat =
        glm::perspective(glm::radians(fovYDegrees), (float)w / (float)h, nearFar.x, nearFar.y);
    if (w > 0 && h > 0)
    {
        windowAspect = (float)w / (float)h;
    }

    // The scene is blended in float and reaches the window once, clamped; without a usable target
    // (an empty window) it is drawn into the window itself.
    const bool blended = blendTarget->Begin(w, h);
    BeginViewerFrame(w, h, background);
    if (carpetVisible)
    {
        magicCarpet->Render(cameraMat, projMat, viewport, nearFar);
    }
    if (pointCloudVisible && pointRenderer)
    {
        pointRenderer->Render(cameraMat, projMat, viewport, nearFar);
    }
    else if (splatRenderer)
    {
        splatRenderer->Sort(cameraMat, projMat, viewport, nearFar);
        splatRenderer->Render(cameraMat, projMat, viewport, nearFar);
    }
    if (blended)
    {
        blendTarget->Finish(glm::ivec2(0, 0), BlendTarget::Output::DisplayValues);
        // The debug lines go over the scene.
        glClear(GL_DEPTH_BUFFER_BIT);
    }

    debugRenderer->Render(cameraMat, projMat, viewport, nearFar);
    SaveScreenshotIfRequested(windowSize);
    // The frame-rate text is in the renderer only while it is visible; notices show either way.
    if (textRenderer->TextCount() > 0)
    {
        textRenderer->Render(cameraMat, projMat, viewport, nearFar);
    }
    debugRenderer->FinishFrame();
}

void App::ShowFrameRate(float fps)
{
    frameRateText = "fps: " + std::to_string((int)fps);
    if (frameRateVisible)
    {
        textRenderer->RemoveText(frameRateTextId);
        frameRateTextId = textRenderer->AddShadowedScreenText(glm::ivec2(0, 0), FRAME_RATE_TEXT_ROWS,
                                                              TEXT_COLOR, TEXT_SHADOW, frameRateText);
    }
}

void App::SetFrameRateVisible(bool visible)
{
    if (visible == frameRateVisible)
    {
        return;
    }
    frameRateVisible = visible;
    textRenderer->RemoveText(frameRateTextId);
    if (visible)
    {
        frameRateTextId = textRenderer->AddShadowedScreenText(glm::ivec2(0, 0), FRAME_RATE_TEXT_ROWS,
                                                              TEXT_COLOR, TEXT_SHADOW, frameRateText);
    }
}

void App::ShowNotice(const std::string& text)
{
    if (!textRenderer)
    {
        return;
    }
    textRenderer->RemoveText(noticeTextId);
    noticeTextId =
        textRenderer->AddShadowedScreenText(NOTICE_CELL, FRAME_RATE_TEXT_ROWS, TEXT_COLOR, TEXT_SHADOW, text);
    noticeSecondsLeft = NOTICE_SECONDS;
    noticeJustShown = true;
    Log::Debug("Notice: %s\n", text.c_str());
}

// Counted in frame time; the step in which the notice appeared does not count, its dt passed before.
void App::ExpireNotice(float dt)
{
    if (noticeTextId < 0)
    {
        return;
    }
    if (noticeJustShown)
    {
        noticeJustShown = false;
        return;
    }
    noticeSecondsLeft -= dt;
    if (noticeSecondsLeft <= 0.0f)
    {
        textRenderer->RemoveText(noticeTextId);
        noticeTextId = -1;
    }
}
