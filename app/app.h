// App: owns every viewer object, builds the scene in Init and drives it each frame.
// The entry point (main.cpp) owns the window and GL context and calls these operations.
// Desktop path: app.cpp (Init, Render, frame-rate text, companion files) and app_controls.cpp
// (input handlers, Process); VR path: app_vr.cpp; screenshots, camera paths, field of view and the
// SH degree drawn: app_tools.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <glm/glm.hpp>

#include "app/scene_framing.h"
#include "splat/splat_drawability.h"

class BlendTarget;
class CameraPath;
class CameraPathRecorder;
class CamerasConfig;
class DebugRenderer;
class FlyCam;
class InputBuddy;
class MagicCarpet;
class PointCloud;
class PointRenderer;
class Program;
class SceneStream;
class ScreenshotFiles;
class SplatRenderer;
class TextRenderer;
class VrConfig;
class XrBuddy;
struct CameraKey;
struct GamepadState;

// Empty record made by main and handed unchanged to the OpenXR wrapper.
struct PlatformContext
{
};

class App
{
  public:
    enum class ArgsOutcome
    {
        Success = 0,
        Failure = 1,
        Quit = 2
    };

    explicit App(PlatformContext& mainContextIn);
    ~App();

    ArgsOutcome ParseArguments(int argc, const char* argv[]);
    bool Init();
    void ProcessEvent(const SDL_Event& event);
    bool Process(float dt);
    bool Render(float dt, const glm::ivec2& windowSize);
    void ShowFrameRate(float fps);
    // A short text shown in the window for about two seconds, below the view, never where the
    // frame-rate text stands; a newer notice replaces the one showing. For the effect of a control
    // that the view does not show by itself (a speed, a mode, a file written).
    void ShowNotice(const std::string& text);

    using VoidCallback = std::function<void()>;
    using ResizeCallback = std::function<void(int, int)>;
    void SetQuitHandler(VoidCallback cb) { quitCallback = cb; }
    void SetResizeHandler(ResizeCallback cb) { resizeCallback = cb; }

    bool IsFullscreen() const { return fullscreen; }
    bool IsVrMode() const { return vrMode; }
    // The desktop view's camera-to-world matrix after Init: the fly camera's, or the played-back
    // camera path's.
    glm::mat4 ViewMatrix() const;
    // True from Init until the whole scene is on the GPU: the scene loads while the main loop runs
    // (each Process takes what was read and shows the progress), and start-up ends only then.
    bool IsLoading() const { return !sceneLoaded; }
    // Loads the rest of the scene at once, without frames, for callers that draw the whole scene from
    // their first frame (tools, tests). False after an Error.
    bool WaitForScene();
    // The keys with a handler (after Init), for holding them to the controls table of the help text.
    std::vector<SDL_Keycode> BoundKeys() const;
    // --full-precision: the splat renderer keeps 32-bit float records.
    bool UsesFullPrecision() const { return fullPrecision; }
    // --antialiased: the scene is drawn as trained with antialiasing even where its file does not
    // say so.
    bool DrawsAntialiased() const { return antialiased; }
    // --splat-budget and --lod-threshold (the renderer's defaults without them).
    uint32_t SplatBudget() const { return splatBudget; }
    float LodThreshold() const { return lodThreshold; }
    // The level of detail as drawn: whether the splats are drawn through a cut, how many cuts were
    // chosen so far, and how many entries the latest one drew (before the cull).
    struct LevelOfDetailState
    {
        bool drawsCut = false;
        uint64_t cuts = 0;
        uint32_t entries = 0;
    };
    LevelOfDetailState GetLevelOfDetailState() const;

    // The path of name in the PLY file's folder, its parent or its grandparent (first found),
    // or "" when there is none or the PLY file itself is missing.
    static std::string FindBesideScene(const std::string& plyPath, const std::string& name);
    // The placement file's name for a PLY file: its stem followed by "_vr.json".
    static std::string PlacementFileName(const std::string& plyPath);
    // The camera path file's name for a PLY file: its stem followed by "_path.json".
    static std::string CameraPathFileName(const std::string& plyPath);
    // Where the view and the floor start: the first training camera, and an orthonormal floor level
    // with the plane fitted to the cameras, one eye height below camera 0 and facing its heading;
    // overridden by a saved placement (which without cameras also places the camera).
    // Without either the start is -y up at the origin, until the loaded splats frame the scene.
    static void InitialPlacement(const CamerasConfig* cameras, const VrConfig* placement,
                                 glm::mat4& floorMatOut, glm::mat4& cameraMatOut);
    // The floor saved from a desktop camera: the camera's pose lowered 1.5 along its own up axis.
    static glm::mat4 FloorBelowCamera(const glm::mat4& cameraMat);

    struct FlyCamInput
    {
        glm::vec2 leftStick;
        glm::vec2 rightStick;
        float roll;
        float upDown;
    };
    // Game controller, virtual key sticks and mouse look combined into one FlyCam step's input.
    // The mouse term is divided by dt because the FlyCam turns in proportion to dt.
    static FlyCamInput CombineFlyCamInput(const GamepadState& jp, const glm::vec2& keyMove,
                                          const glm::vec2& keyLook, const glm::vec2& mouseLook, float keyRoll,
                                          float keyRise, float dt);

  private:
    // The values of --splat-budget and --lod-threshold (null: not given); false after printing why
    // one is refused.
    bool ParseLevelOfDetail(const char* budget, const char* threshold);

    // Desktop controls (app_controls.cpp).
    void RegisterInputHandlers();
    void JumpToCamera(int step);
    void SavePlacement();

    // Navigation besides the fly camera's sticks (app_navigation.cpp).
    void FrameSceneAgain();
    void ReturnToStart();
    void ToggleOrbitMode();
    // The view moved by other means than the orbit: it is neither the saved nor the framed one, and
    // the next orbit chooses its target afresh.
    void ViewMoved();
    // Whether the view is the framed start view of a scene that nothing placed, unmoved.
    bool StillAtFramedStart() const;
    glm::vec3 ChooseOrbitTarget(const glm::mat4& cameraMat) const;
    void ProcessNavigation();

    // VR-only steps (app_vr.cpp).
    bool InitXr();
    bool InitMirror();
    bool ProcessVr(float dt);
    bool RenderVr(const glm::ivec2& windowSize);
    bool SortForEveryEye(const glm::vec4& viewport);
    void AddControllerMarks();

    // A new fly camera at cameraMat, levelled against sceneUp, at flySpeed.
    void PlaceFlyCam(const glm::mat4& cameraMat);
    // What framing the scene from a view needs: the scene's up, the view's heading, the window's shape.
    FramingView FramingFor(const glm::mat4& cameraMat) const;

    bool InitCameras();
    void InitPlacementFile();
    bool InitPointCloud();
    void RenderDesktop(const glm::ivec2& windowSize);
    // A screen text in the frame-rate text's colours, in the cell of a grid of rows rows; its id.
    int AddScreenText(const glm::ivec2& cell, int rows, const std::string& text);

    // The scene load: started by Init, advanced by Process (app_scene_load.cpp); the stream and the
    // splat renderer are made in app.cpp.
    void StartSceneLoad();
    // Takes the blocks read so far, for at most sliceSeconds; false after an Error (the load failed).
    bool AdvanceSceneLoad(double sliceSeconds);
    // The upload time of a frame after one of frameSeconds.
    static double SceneLoadSlice(float frameSeconds);
    bool MakeSplatRenderer();
    // Keeps sample (an even sample of the splat centres, of the whole scene or of its part loaded so
    // far) for framing and orbiting and, when neither training cameras nor a saved placement say where
    // to start, places the view and the VR floor so that they frame it. The whole scene frames the
    // view again only where its part framed it and it has not moved since.
    void FrameSplats(const SplatSample& sample, bool part);
    void ShowLoadProgress();
    void RemoveLoadProgress();
    void AllSplatsUploaded();
    void FinishSceneLoad();
    // After a frame is drawn: logs the first frame with splats and the first with all of them.
    void NoteSplatsDrawn();
    void SetFrameRateVisible(bool visible);
    void ExpireNotice(float dt);

    // Screenshots, camera paths, field of view, the SH degree drawn (app_tools.cpp).
    // Writes the window's image as it stands before the texts are drawn, when F12 asked for it.
    void SaveScreenshotIfRequested(const glm::ivec2& windowSize);
    void ToggleRecording();
    void FinishRecording();
    void TogglePlayback();
    void StopPlayback();
    // Advances the playback (when playing) and the recording (when recording) by one frame; false
    // when the view was not played back, so the fly camera moves as usual.
    bool StepPlayback(float dt);
    void StepRecording(float dt);
    CameraKey ViewPose() const;
    void ChangeFieldOfView(float wider);
    // Ctrl + wheel: a step of the field of view a whole notch, narrower for notches away from the user.
    void FieldOfViewWheel(float notches);
    void ShowShDegree(int degree);

    PlatformContext& mainContext;
    bool vrMode = false;
    bool fullscreen = false;
    bool carpetVisible = false;
    bool pointCloudVisible = false;
    // What c shows when there is no point cloud to switch to, and why.
    std::string noPointCloudNotice;
    bool debugLogging = false;
    bool fullPrecision = false;
    bool antialiased = false;
    // The splat renderer's defaults (set by the constructor) unless the command line says otherwise.
    uint32_t splatBudget;
    float lodThreshold;
    bool frameRateVisible = true;
    // The desktop view's vertical field of view, and the colour behind the scene (display values).
    float fovYDegrees = 45.0f;
    float fovWheelNotches = 0.0f;
    glm::vec3 background = glm::vec3(0.0f);
    std::string plyFilename;
    // Where the placement was found, else where it will be saved: beside the PLY file.
    std::string vrConfigFilename;
    // True while the desktop view is the one vrConfig's floor gives (started from it, or saved
    // and not moved since): Return then keeps the saved numbers, which the view's round trip
    // through a quaternion would change in their last bits.
    bool placementMatchesView = false;

    std::shared_ptr<DebugRenderer> debugRenderer;
    std::shared_ptr<TextRenderer> textRenderer;
    std::shared_ptr<XrBuddy> xrBuddy;
    std::shared_ptr<CamerasConfig> camerasConfig;
    std::shared_ptr<VrConfig> vrConfig;
    int cameraIndex = 0;
    std::shared_ptr<FlyCam> flyCam;
    // The up reference the fly camera starts with (the start floor's y), its speed, and the start view.
    glm::vec3 sceneUp = glm::vec3(0.0f, 1.0f, 0.0f);
    float flySpeed = 0.0f;
    glm::mat4 startCameraMat = glm::mat4(1.0f);
    // Whether the start waits for the splats to be framed, and whether the view is still the framed one.
    bool startFramed = false;
    bool viewIsFramed = false;
    // Whether the view is the start view (framed, or camera 0's), unmoved since it was placed.
    bool viewIsStart = false;
    // The window's width over height as last drawn (its size at start before that).
    float windowAspect = 1024.0f / 768.0f;
    std::shared_ptr<SplatSample> splatSample;
    SceneBox sceneBox;
    std::shared_ptr<MagicCarpet> magicCarpet;
    std::shared_ptr<PointCloud> pointCloud;
    std::shared_ptr<PointRenderer> pointRenderer;
    std::shared_ptr<SplatRenderer> splatRenderer;
    std::shared_ptr<Program> mirrorProgram;
    std::shared_ptr<InputBuddy> inputBuddy;
    // The scene is blended here in float, then copied to the window or to each eye's image.
    std::shared_ptr<BlendTarget> blendTarget;

    // Virtual sticks from held keys: each key adds its amount on press and takes it back on
    // release, so opposite keys cancel. Not clamped here; CombineFlyCamInput clamps.
    glm::vec2 keyMoveAxes = glm::vec2(0.0f);
    glm::vec2 keyLookAxes = glm::vec2(0.0f);
    glm::vec2 mouseLookAxes = glm::vec2(0.0f);
    bool mouseLookHeld = false;
    float keyRollAxis = 0.0f;
    float keyRiseAxis = 0.0f;
    // Orbit mode, the left-drag and wheel collected since the last Process, and the point orbited.
    bool orbitMode = false;
    bool orbitDragHeld = false;
    glm::vec2 orbitDrag = glm::vec2(0.0f);
    float wheelNotches = 0.0f;
    bool orbitTargetValid = false;
    glm::vec3 orbitTarget = glm::vec3(0.0f);

    // Whether this headset frame's sort serves every eye.
    bool sortedForEveryEye = false;

    int frameRateTextId = 0;
    std::string frameRateText = "fps:";
    // The notice's text id while one shows (-1 otherwise), and how long it still shows.
    int noticeTextId = -1;
    float noticeSecondsLeft = 0.0f;
    bool noticeJustShown = false;
    // While the scene loads: the stream reading it, the progress lines shown (whatever F1 says), the
    // splats on the GPU and those never drawn among them, and when the load began.
    std::unique_ptr<SceneStream> sceneStream;
    class HierarchyBuild;
    std::shared_ptr<HierarchyBuild> hierarchyBuild;
    std::string shownProgress;
    std::vector<int> progressTextIds;
    size_t splatsUploaded = 0;
    NeverDrawnCount neverDrawn;
    SplatSample loadSample;
    // Whether the part loaded first was sampled, and whether it framed the view and floor (as the
    // start view faced).
    bool firstPartSampled = false;
    bool partFramed = false;
    glm::mat4 unframedStartMat = glm::mat4(1.0f);
    glm::mat4 framedFloorMat = glm::mat4(1.0f);
    bool sceneLoaded = false;
    std::chrono::steady_clock::time_point loadStart;
    bool firstSplatsNoted = false;
    bool allSplatsNoted = false;
    // Whether the GL error flags were looked at after the first frame with the whole scene.
    bool firstFrameChecked = false;

    std::shared_ptr<ScreenshotFiles> screenshotFiles;
    bool screenshotRequested = false;
    // The camera path: recorded by F5 into the file beside the scene, played back by F6 (the path
    // recorded in this run, else the file's) on its own clock.
    std::string cameraPathFilename;
    std::shared_ptr<CameraPathRecorder> pathRecorder;
    std::shared_ptr<CameraPath> cameraPath;
    bool pathPlaying = false;
    float pathClock = 0.0f;
    glm::mat4 playbackCameraMat = glm::mat4(1.0f);

    VoidCallback quitCallback;
    ResizeCallback resizeCallback;
};
