// render_headless: draws a Gaussian-splatting PLY file through the viewer's own SplatRenderer into
// an offscreen framebuffer of a hidden SDL window and writes it as a PNG file. The view is a
// training camera of the scene's "cameras.json" (with that camera's image size and focal lengths),
// a look-at pose, or the viewer's first frame, which a real App makes through the window's own start-up,
// first Process and Render; or every frame of a recorded camera path, as numbered PNG files.
// See README.md beside this file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "app/app.h"
#include "app/color_option.h"
#include "app/scene_framing.h"
#include "app/log.h"
#include "gl/frame_state.h"
#include "gl/math_helpers.h"
#include "gl/offscreen_target.h"
#include "gl/pixel_readback.h"
#include "gl/png_file.h"
#include "input/camera_path.h"
#include "input/cameras_config.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/splat_file.h"
#include "splat/splat_renderer.h"

namespace
{

const int DEFAULT_WIDTH = 1024;
const int DEFAULT_HEIGHT = 768;
const float DEFAULT_FOV_Y_DEGREES = 45.0f;
// Starting clip range. The projections of a Shot are built with it, and LoadSplats passes it on
// with the scene's box to get the range that is really drawn.
const glm::vec2 NEAR_FAR(0.1f, 1000.0f);

const char* const USAGE =
    "usage: render_headless [options] SCENE.ply\n"
    "  --out FILE        PNG file to write (required)\n"
    "  --camera I        view from training camera I of the scene's cameras.json, at its image size\n"
    "                    and focal lengths\n"
    "  --look-at EX EY EZ TX TY TZ\n"
    "                    view from eye E towards target T, +y up\n"
    "  --up UX UY UZ     the up direction of --look-at (default 0 1 0)\n"
    "  --viewer          the viewer's first frame: its start camera (or training camera I with\n"
    "                    --camera), 1024x768, 45 degree vertical field of view, 8-bit blending and\n"
    "                    the frame-rate text; this is the default without --camera and --look-at\n"
    "  --width W --height H\n"
    "                    image size; a training camera's focal lengths scale with it\n"
    "  --path FILE.json  every frame of a recorded camera path (the viewer's F5), --fps N a second\n"
    "                    (default 30), as DIR/frame_00000.png and on, with --out DIR\n"
    "  --fov DEGREES     vertical field of view without a training camera or path (default 45)\n"
    "  --background C    background colour: R,G,B (each 0-255, or 0.0-1.0 with a decimal point)\n"
    "                    or #rrggbb (default black)\n"
    "  --band1           upload only spherical-harmonic bands 0 and 1 (not with --viewer)\n"
    "  --sh-degree N     draw spherical-harmonic bands 0 to N only (at most the scene's degree), as\n"
    "                    the viewer's keys 0 to 3\n"
    "  --full-precision  32-bit float splat records on the GPU, as the viewer's --full-precision\n"
    "  --antialiased     draw the scene as trained with antialiasing, as the viewer's --antialiased\n"
    "  --splat-budget N  draw at most N splats through the level of detail, as the viewer does\n"
    "                    (default 3000000; 0: every splat, no level of detail)\n"
    "  --lod-threshold PX  projected size in pixels below which merged Gaussians stand for their\n"
    "                    splats (default 1.5; 0: only as far as the budget needs)\n"
    "  --debug           debug log level\n";

// Filled by ParseOptions and only read afterwards. Several defaults lie outside what an option
// accepts (-1 for the camera, the degree, the budget and the threshold), so later code can tell
// "not given" from a given 0. A width or height of 0 counts as not given.
struct Options
{
    std::string plyPath;
    std::string outPath;
    int cameraIndex = -1;
    bool lookAt = false;
    glm::vec3 eye{0.0f}, target{0.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    bool viewer = false;
    int width = 0;
    int height = 0;
    float fovYDegrees = DEFAULT_FOV_Y_DEGREES;
    bool fovGiven = false;
    std::string pathFile;
    int fps = 30;
    bool fpsGiven = false;
    // As given (the viewer parses it itself) and parsed.
    std::string backgroundText;
    glm::vec3 background{0.0f};
    bool fullSH = true;
    int shDegree = -1; // the degree drawn; -1: the scene's
    bool fullPrecision = false;
    bool antialiased = false;
    // Below 0: the viewer's defaults.
    long long splatBudget = -1;
    float lodThreshold = -1.0f;
    bool debug = false;
};

// The whole text must be a number: "1.5x", an empty text, "inf" and "nan" are refused. out is
// written even then, so a caller has to stop on false.
bool ParseNumber(const char* text, float& out)
{
    char* end = nullptr;
    out = std::strtof(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Accepts 0 to 99999 with nothing after the digits. As in ParseNumber, out is overwritten on
// failure too.
bool ParseInt(const char* text, int& out)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    out = int(value);
    return end != text && *end == '\0' && value >= 0 && value < 100000;
}

// Walks the arguments once, each option consuming its own values, and then checks the
// combinations. An option with too few values after it matches no branch of its own and ends in
// the refusal at the bottom, since it starts with a dash. Any false makes main print the usage and
// exit with 2.
bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // True when count more arguments follow the current one. With argc 3 and i = 2, next(1)
        // tests 3 < 3 and is false.
        auto next = [&](int count) { return i + count < argc; };
        if (arg == "--out" && next(1))
        {
            o.outPath = argv[++i];
        }
        else if (arg == "--camera" && next(1))
        {
            if (!ParseInt(argv[++i], o.cameraIndex))
            {
                return false;
            }
        }
        else if (arg == "--look-at" && next(6))
        {
            o.lookAt = true;
            for (int k = 0; k < 6; ++k)
            {
                // The first three numbers fill the eye and the next three the target. They are
                // taken by position, so a negative coordinate is not mistaken for an option.
                float& slot = k < 3 ? o.eye[k] : o.target[k - 3];
                if (!ParseNumber(argv[++i], slot))
                {
                    return false;
                }
            }
        }
        else if (arg == "--up" && next(3))
        {
            for (int k = 0; k < 3; ++k)
            {
                if (!ParseNumber(argv[++i], o.up[k]))
                {
                    return false;
                }
            }
        }
        else if (arg == "--viewer")
        {
            o.viewer = true;
        }
        else if ((arg == "--width" || arg == "--height") && next(1))
        {
            if (!ParseInt(argv[++i], arg == "--width" ? o.width : o.height))
            {
                return false;
            }
        }
        else if (arg == "--fov" && next(1))
        {
            o.fovGiven = true;
            if (!ParseNumber(argv[++i], o.fovYDegrees) || o.fovYDegrees <= 0.0f || o.fovYDegrees >= 180.0f)
            {
                return false;
            }
        }
        else if (arg == "--path" && next(1))
        {
            o.pathFile = argv[++i];
        }
        else if (arg == "--fps" && next(1))
        {
            o.fpsGiven = true;
            // ParseInt lets 0 through, but RenderPath divides by the rate, so at least 1 is asked
            // for here.
            if (!ParseInt(argv[++i], o.fps) || o.fps < 1 || o.fps > 1000)
            {
                return false;
            }
        }
        else if (arg == "--background" && next(1))
        {
            o.backgroundText = argv[++i];
            if (!ParseColorOption(o.backgroundText, o.background))
            {
                return false;
            }
        }
        else if (arg == "--sh-degree" && next(1))
        {
            if (!ParseInt(argv[++i], o.shDegree) || o.shDegree > 3)
            {
                return false;
            }
        }
        else if (arg == "--band1")
        {
            o.fullSH = false;
        }
        else if (arg == "--full-precision")
        {
            o.fullPrecision = true;
        }
        else if (arg == "--antialiased")
        {
            o.antialiased = true;
        }
        else if (arg == "--splat-budget" && next(1))
        {
            char* end = nullptr;
            o.splatBudget = std::strtoll(argv[++i], &end, 10);
            // The upper limit is the largest uint32_t, the type LoadSplats casts the budget to. A
            // number too long for strtoll comes back as its maximum and is refused by the same
            // test.
            if (*end != '\0' || o.splatBudget < 0 || o.splatBudget > 0xFFFFFFFFll)
            {
                return false;
            }
        }
        else if (arg == "--lod-threshold" && next(1))
        {
            if (!ParseNumber(argv[++i], o.lodThreshold) || o.lodThreshold < 0.0f)
            {
                return false;
            }
        }
        else if (arg == "--debug")
        {
            o.debug = true;
        }
        else if (!arg.empty() && arg[0] != '-' && o.plyPath.empty())
        {
            // Once plyPath is set, a further plain argument fails the condition of this branch and
            // is refused below.
            o.plyPath = SceneFileOf(arg);
        }
        else
        {
            return false;
        }
    }
    if (o.lookAt && (o.viewer || o.cameraIndex >= 0))
    {
        return false;
    }
    // A path brings its own poses and fields of view.
    const bool path = !o.pathFile.empty();
    if ((path && (o.lookAt || o.viewer || o.cameraIndex >= 0 || o.fovGiven)) || (o.fpsGiven && !path))
    {
        return false;
    }
    // This default has to come before the --band1 test that follows: --band1 without a camera,
    // look-at or path ends up in viewer mode and must be refused as well.
    if (!path && !o.lookAt && o.cameraIndex < 0)
    {
        o.viewer = true;
    }
    // The viewer always uploads every band.
    if (o.viewer && !o.fullSH)
    {
        return false;
    }
    return !o.plyPath.empty() && !o.outPath.empty() && o.width >= 0 && o.height >= 0;
}

// What to draw: camera pose, projection and image size.
struct Shot
{
    // Camera to world, the inverse of a view matrix, as the look-at branch of ChooseShot builds
    // it.
    glm::mat4 cameraMat{1.0f};
    glm::mat4 projMat{1.0f};
    int width = DEFAULT_WIDTH;
    int height = DEFAULT_HEIGHT;
};

// OpenGL projection of a pinhole camera with focal lengths in pixels and the principal point at the
// image centre, as the training cameras are.
glm::mat4 ProjectionFromFocal(float fx, float fy, int width, int height)
{
    // Half the image size over the focal length is the tangent of half the view angle: 1024 pixels
    // at fx = 1000 give 0.512. Because the principal point is central, the two sides differ only
    // in sign.
    const float tanX = 0.5f * float(width) / fx;
    const float tanY = 0.5f * float(height) / fy;
    return ProjectionFromTangents(-tanX, tanX, tanY, -tanY, NEAR_FAR.x, NEAR_FAR.y);
}

// Gives nullptr both when there is no cameras.json and when it cannot be read, with a warning only
// for the second. A missing file is normal for a scene that is not viewed through a training
// camera.
std::shared_ptr<CamerasConfig> LoadCameras(const std::string& plyPath)
{
    const std::string path = App::FindBesideScene(plyPath, "cameras.json");
    if (path.empty())
    {
        return nullptr;
    }
    auto cameras = std::make_shared<CamerasConfig>();
    if (!cameras->ImportJson(path))
    {
        Log::Warning("Error loading cameras.json\n");
        return nullptr;
    }
    return cameras;
}

// Fills the shot from the options before any window exists, so a wrong camera number fails early.
// In viewer mode only the image size is set, and the matrices stay identity because the App makes
// its own.
bool ChooseShot(const Options& o, Shot& shot)
{
    std::shared_ptr<CamerasConfig> cameras = LoadCameras(o.plyPath);
    if (o.cameraIndex >= 0 && (!cameras || o.cameraIndex >= cameras->CameraCount()))
    {
        Log::Error("no training camera %d (cameras.json has %d)\n", o.cameraIndex,
                   cameras ? cameras->CameraCount() : 0);
        return false;
    }
    const float fovY = glm::radians(o.fovYDegrees);
    shot.width = o.width > 0 ? o.width : DEFAULT_WIDTH;
    shot.height = o.height > 0 ? o.height : DEFAULT_HEIGHT;
    if (o.viewer)
    {
        // The App chooses the view.
        return true;
    }
    if (o.lookAt)
    {
        shot.cameraMat = glm::inverse(glm::lookAt(o.eye, o.target, o.up));
        shot.projMat = glm::perspective(fovY, float(shot.width) / float(shot.height), NEAR_FAR.x, NEAR_FAR.y);
        return true;
    }
    // Only a training camera is left here: ParseOptions turns "no camera, no look-at, no path"
    // into viewer mode, and main skips this function for a path. The index was checked above, so
    // cameras is not null.
    shot.cameraMat = cameras->CameraList()[o.cameraIndex];
    const CamerasConfig::CameraIntrinsics in = cameras->IntrinsicsList()[o.cameraIndex];
    const int cameraWidth = in.width > 0 ? in.width : DEFAULT_WIDTH;
    const int cameraHeight = in.height > 0 ? in.height : DEFAULT_HEIGHT;
    shot.width = o.width > 0 ? o.width : cameraWidth;
    shot.height = o.height > 0 ? o.height : cameraHeight;
    if (in.fx > 0.0f && in.fy > 0.0f)
    {
        // Scaling the focal length with the image keeps the view angle. For a camera 1600 pixels
        // wide with fx = 1200, a render 800 wide uses fx = 600, and both give a half-angle tangent
        // of 0.667. Width and height scale separately, so another aspect ratio stretches the
        // picture instead of cropping it.
        const float fx = in.fx * float(shot.width) / float(cameraWidth);
        const float fy = in.fy * float(shot.height) / float(cameraHeight);
        shot.projMat = ProjectionFromFocal(fx, fy, shot.width, shot.height);
    }
    else
    {
        // Without usable focal lengths the vertical field of view of --fov, or its default, takes
        // their place.
        shot.projMat = glm::perspective(fovY, float(shot.width) / float(shot.height), NEAR_FAR.x, NEAR_FAR.y);
    }
    return true;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbaBottomUp)
{
    // The result is an error number as strerror takes it, with 0 for success.
    const int error = WriteRgbaPng(path, width, height, rgbaBottomUp);
    if (error != 0)
    {
        Log::Error("cannot write \"%s\": %s\n", path.c_str(), std::strerror(error));
    }
    return error == 0;
}

// The scene, uploaded for drawing the splats alone, and the clip distances it needs, as the viewer
// chooses them; nullptr after an Error.
std::shared_ptr<SplatRenderer> LoadSplats(const Options& o, glm::vec2& nearFar)
{
    auto cloud = std::make_shared<GaussianCloud>();
    if (!ImportSplatScene(o.plyPath, *cloud))
    {
        Log::Error("Error loading GaussianCloud\n");
        return nullptr;
    }
    if (o.antialiased)
    {
        // The option can only switch this on. Without it, the cloud keeps what the import left
        // there.
        cloud->SetAntialiased(true);
    }
    // Handed back through the reference, so that the caller can sort, project and clip all its
    // frames with this one range.
    nearFar = SceneNearFar(RobustBox(SampleSplats(*cloud)), NEAR_FAR);
    auto splats = std::make_shared<SplatRenderer>();
    splats->SetRecordPrecision(o.fullPrecision ? SplatRenderer::RecordPrecision::Full
                                               : SplatRenderer::RecordPrecision::Compact);
    // A negative value means the option was not given and selects the renderer's default. A given
    // 0 is passed on, since it has a meaning of its own: no level of detail for the budget, and
    // merging only as far as the budget needs for the threshold.
    splats->SetLevelOfDetail(o.splatBudget >= 0 ? uint32_t(o.splatBudget)
                                                : SplatRenderer::DEFAULT_SPLAT_BUDGET,
                             o.lodThreshold >= 0.0f ? o.lodThreshold : SplatRenderer::DEFAULT_LOD_THRESHOLD);
    // The third argument is false only with --band1, which leaves the higher bands out of the
    // upload. That differs from --sh-degree below, which limits what is drawn after everything
    // chosen here has been uploaded.
    if (!splats->Init(cloud, false, o.fullSH, false))
    {
        Log::Error("Error initializing splat renderer!\n");
        return nullptr;
    }
    if (o.shDegree >= 0)
    {
        splats->SetDrawnShDegree(o.shDegree);
    }
    Log::Info("%zu splats\n", cloud->GetGaussianCount());
    return splats;
}

// The splats alone into the bound target of the shot's size, clipped at nearFar, blended in float and
// rounded to 8 bits once.
std::vector<uint8_t> DrawSplatFrame(SplatRenderer& splats, const Shot& shot, const glm::vec2& nearFar,
                                    const glm::vec3& background)
{
    const glm::vec4 viewport(0.0f, 0.0f, float(shot.width), float(shot.height));
    // The shot's matrix was built with NEAR_FAR. The scene's own range replaces it here, so that
    // the matrix agrees with the nearFar handed to Sort and Render.
    const glm::mat4 projMat = WithClipRange(shot.projMat, nearFar.x, nearFar.y);
    BeginViewerFrame(shot.width, shot.height, background);
    // Sort comes before Render and gets the same camera, projection and viewport, because the
    // blending depends on the order found for exactly this view. The counts logged below belong to
    // this frame too, so they are read after both calls.
    splats.Sort(shot.cameraMat, projMat, viewport, nearFar);
    splats.Render(shot.cameraMat, projMat, viewport, nearFar);
    Log::Info("%u splats visible%s\n", splats.GetVisibleCount(),
              splats.DrawsLevelOfDetail() ? " (entries of the level-of-detail cut)" : "");
    if (splats.DrawsLevelOfDetail())
    {
        const SplatRenderer::CutOutcome cut = splats.ReadCutOutcome();
        Log::Debug("level of detail: threshold %.3f pixels, %u entries counted, %u visited\n",
                   cut.thresholdPixels, cut.counted, cut.visited);
    }
    // Reads from the target that is still bound, so the caller must keep its OffscreenTarget alive
    // until this returns.
    return ReadOpaquePixels(shot.width, shot.height);
}

// A training camera or a look-at pose.
bool DrawSplats(const Options& o, const Shot& shot, std::vector<uint8_t>& rgba)
{
    glm::vec2 nearFar;
    std::shared_ptr<SplatRenderer> splats = LoadSplats(o, nearFar);
    if (!splats)
    {
        return false;
    }
    // The target and the renderer are locals, so their GL objects are released on return, while
    // main still holds the context.
    OffscreenTarget target(shot.width, shot.height, GL_RGBA32F);
    if (!target.Complete())
    {
        Log::Error("offscreen framebuffer of %dx%d is incomplete\n", shot.width, shot.height);
        return false;
    }
    rgba = DrawSplatFrame(*splats, shot, nearFar, o.background);
    return true;
}

// How many of the folder's frames "frame_N.png" are numbered from first on: an earlier, longer
// render's, which a video made from the folder would play after this one's. They are not removed:
// the folder may hold someone's own images of that name.
int CountFramesFrom(const std::string& folder, int first)
{
    const std::string prefix = "frame_", suffix = ".png";
    int count = 0;
    std::error_code ec;
    // The error_code forms are used so that a folder that cannot be read ends the loop instead of
    // throwing. The result is then the count reached so far, 0 if the folder could not be opened.
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
    {
        const std::string name = entry->path().filename().string();
        // The shortest match has 6 + 5 + 4 = 15 characters, as in "frame_00042.png". The length
        // test also keeps prefix and suffix from overlapping in a short name.
        if (name.size() < prefix.size() + 5 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        {
            continue;
        }
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Ten digits are enough for the largest int, the limit RenderPath sets on frame numbers,
        // and keep stoll from overflowing. The digit test comes first because stoll throws on text
        // without a number.
        if (digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos &&
            std::stoll(digits) >= first)
        {
            ++count;
        }
    }
    return count;
}

// Every frame of the camera path, fps a second from its first key on up to its last, as numbered PNG
// files in the output folder, with a progress line; later frames of an earlier render are warned of.
bool RenderPath(const Options& o)
{
    CameraPath path;
    if (!path.ImportJson(o.pathFile))
    {
        return false;
    }
    // In double: the keys' times may span more than a float (or an int of frames) holds. A frame
    // time within rounding of the last key still counts as reaching it.
    const double duration = double(path.Keys().back().time) - double(path.Keys().front().time);
    // Both ends of the path get a frame: 2 s at 30 a second give floor(60.001) + 1 = 61 frames,
    // and a path of no duration gives 1.
    const double frameCount = std::floor(duration * o.fps + 1e-3) + 1.0;
    // Written as a negated comparison so that a NaN is refused along with counts that are too
    // large. It must precede the conversion to int, which is undefined for values out of range.
    if (!(frameCount <= double(std::numeric_limits<int>::max())))
    {
        Log::Error("the camera path \"%s\" lasts %g s: at %d a second that is %.4g frames, more than can be "
                   "numbered\n",
                   o.pathFile.c_str(), duration, o.fps, frameCount);
        return false;
    }
    const int frames = int(frameCount);
    std::error_code ec;
    // Made before the scene is loaded, so an unusable folder is reported without that wait. A
    // folder that already exists is no error.
    std::filesystem::create_directories(o.outPath, ec);
    if (ec)
    {
        Log::Error("cannot make the folder \"%s\": %s\n", o.outPath.c_str(), ec.message().c_str());
        return false;
    }
    glm::vec2 nearFar;
    std::shared_ptr<SplatRenderer> splats = LoadSplats(o, nearFar);
    if (!splats)
    {
        return false;
    }
    Shot shot;
    shot.width = o.width > 0 ? o.width : DEFAULT_WIDTH;
    shot.height = o.height > 0 ? o.height : DEFAULT_HEIGHT;
    // One target and one renderer serve all frames. Each frame is read back and written before the
    // next one is drawn over it.
    OffscreenTarget target(shot.width, shot.height, GL_RGBA32F);
    if (!target.Complete())
    {
        Log::Error("offscreen framebuffer of %dx%d is incomplete\n", shot.width, shot.height);
        return false;
    }
    const float start = path.Keys().front().time;
    for (int frame = 0; frame < frames; ++frame)
    {
        // The time comes from the frame number and not from adding steps, so rounding errors do
        // not pile up over a long path. Frame 45 at 30 a second is sampled 1.5 s after the first
        // key.
        const CameraKey pose = path.Sample(start + float(double(frame) / o.fps));
        shot.cameraMat = pose.CameraMatrix();
        shot.projMat = glm::perspective(glm::radians(pose.fovYDegrees),
                                        float(shot.width) / float(shot.height), NEAR_FAR.x, NEAR_FAR.y);
        char name[32];
        // The number is padded to five digits and simply grows longer from frame 100000 on. The
        // buffer also holds the longest int.
        std::snprintf(name, sizeof(name), "frame_%05d.png", frame);
        const std::string file = (std::filesystem::path(o.outPath) / name).string();
        if (!WritePng(file, shot.width, shot.height, DrawSplatFrame(*splats, shot, nearFar, o.background)))
        {
            // Ends the progress line, which has no newline of its own.
            std::printf("\n");
            return false;
        }
        std::printf("\rframe %d/%d", frame + 1, frames);
        // The carriage return rewrites one line, and without a newline a buffered stream might not
        // show it until much later.
        std::fflush(stdout);
    }
    std::printf("\n%d frames of %.3f s at %d a second written to %s\n", frames, duration, o.fps,
                o.outPath.c_str());
    // Files 0 to frames - 1 were just written, so the search starts at frames. If an earlier
    // render left 100 files and this one wrote 61, it counts the 39 from frame_00061.png on.
    const int later = CountFramesFrom(o.outPath, frames);
    if (later > 0)
    {
        Log::Warning("\"%s\" also holds %d frames numbered from frame_%05d.png on, of an earlier render: a "
                     "video made from the folder would play them after this path\n",
                     o.outPath.c_str(), later, frames);
    }
    return true;
}

// A key pressed and released, as the window delivers it.
void PressKey(App& app, SDL_Keycode key)
{
    // Zeroed so that the fields not set below, such as the modifier keys, read as not pressed.
    // repeat stays 0 so that the press does not look like a held key.
    SDL_Event event = {};
    event.key.keysym.sym = key;
    event.key.repeat = 0;
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)})
    {
        event.type = type;
        event.key.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        app.ProcessEvent(event);
    }
}

// The viewer's first frame (after stepping to training camera I with --camera I, and after key N with
// --sh-degree N, whose notice it then shows), made by an App exactly as the window makes it once the
// scene is loaded: ParseArguments, Init, the whole load, one Process and one Render, into an 8-bit
// target like the window's.
bool DrawViewerFrame(const Options& o, const Shot& shot, std::vector<uint8_t>& rgba)
{
    PlatformContext platform;
    App app(platform);
    // The first entry stands where a program name stands in argv. The list holds bare pointers, so
    // the strings behind them must outlive the ParseArguments call.
    std::vector<const char*> args = {"trivelmont"};
    if (o.debug)
    {
        args.push_back("-d");
    }
    if (o.fullPrecision)
    {
        args.push_back("--full-precision");
    }
    if (o.antialiased)
    {
        args.push_back("--antialiased");
    }
    if (!o.backgroundText.empty())
    {
        args.push_back("--background");
        args.push_back(o.backgroundText.c_str());
    }
    // Named variables, because args keeps pointers into them and a temporary would be gone before
    // the arguments are parsed. They are made even when unused, and the tests below decide whether
    // they are passed.
    const std::string budget = std::to_string(o.splatBudget), threshold = std::to_string(o.lodThreshold);
    if (o.splatBudget >= 0)
    {
        args.insert(args.end(), {"--splat-budget", budget.c_str()});
    }
    if (o.lodThreshold >= 0.0f)
    {
        args.insert(args.end(), {"--lod-threshold", threshold.c_str()});
    }
    args.push_back(o.plyPath.c_str());
    // The calls run from left to right and stop at the first failure, so Init sees parsed
    // arguments and WaitForScene an initialised App.
    if (app.ParseArguments(int(args.size()), args.data()) != App::ArgsOutcome::Success || !app.Init() ||
        !app.WaitForScene())
    {
        Log::Error("the viewer's start-up failed\n");
        return false;
    }
    // Empty handlers: the hidden window has no loop here to end, and the image keeps the size of
    // the shot whatever the App asks for.
    app.SetQuitHandler([]() {});
    app.SetResizeHandler([](int, int) {});
    // One press for each step from the first camera: three for camera 3, none for camera 0 or for
    // the -1 of a missing --camera.
    for (int i = 0; i < o.cameraIndex; ++i)
    {
        PressKey(app, SDLK_n);
    }
    if (o.shDegree >= 0)
    {
        // SDL's key codes for the digits are consecutive, so degree 2 gives SDLK_2.
        PressKey(app, SDLK_0 + o.shDegree);
    }
    // Without input and at rest the first step only levels the camera, whatever its length.
    const float dt = 1.0f / 60.0f;
    OffscreenTarget target(shot.width, shot.height, GL_RGBA8);
    if (!target.Complete())
    {
        Log::Error("offscreen framebuffer of %dx%d is incomplete\n", shot.width, shot.height);
        return false;
    }
    // Process runs first so that Render draws the state it leaves. If either returns false, rgba
    // stays unfilled and main writes no PNG.
    if (!app.Process(dt) || !app.Render(dt, glm::ivec2(shot.width, shot.height)))
    {
        return false;
    }
    rgba = ReadOpaquePixels(shot.width, shot.height);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fputs(USAGE, stdout);
        return 2;
    }
    Log::SetAppName("render_headless");
    // At the warning level the splat counts logged as information stay hidden, and --debug brings
    // them out.
    Log::SetLevel(options.debug ? Log::DebugLevel : Log::WarningLevel);

    Shot shot;
    // A path skips this, since RenderPath builds its own shot from the keys of the path.
    if (options.pathFile.empty() && !ChooseShot(options, shot))
    {
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0)
    {
        Log::Error("SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // SDL applies these attributes when the window and its context are created, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    // The window only supplies a GL context. Its 64x64 size does not limit the images, which are
    // drawn into offscreen targets of the shot's size.
    SDL_Window* window =
        SDL_CreateWindow("render_headless", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // A missing window gives a null context as well, so the one test below covers both failures.
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
    {
        Log::Error("no OpenGL context: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // GLEW loads its function pointers from the current context, which SDL_GL_CreateContext has
    // just made current. No GL call may come before it.
    bool ok = glewInit() == GLEW_OK;
    std::vector<uint8_t> rgba;
    if (!ok)
    {
        Log::Error("glewInit failed\n");
    }
    else if (!options.pathFile.empty())
    {
        ok = RenderPath(options);
    }
    else
    {
        // The && keeps a failed draw from writing an image, and leaves an existing file of that
        // name untouched.
        ok = (options.viewer ? DrawViewerFrame(options, shot, rgba) : DrawSplats(options, shot, rgba)) &&
             WritePng(options.outPath, shot.width, shot.height, rgba);
    }
    // Reached after success and failure alike. The drawing functions have returned and released
    // their renderers and targets by now, which had to happen while the context existed.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return ok ? 0 : 1;
}
