// App, the tools around viewing: screenshots of the window (F12), recording and playing back the
// desktop camera's path (F5, F6) into and from "<stem>_path.json" beside the scene, the desktop
// field of view (- and =) and the spherical-harmonic degree drawn (0 to 3). Each says what it did in
// a notice. Needs the GL context for screenshots and the SH degree.
#include "app/app.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/log.h"
#include "app/screenshot_files.h"
#include "gl/math_helpers.h"
#include "gl/pixel_readback.h"
#include "input/camera_path.h"
#include "input/fly_cam.h"
#include "splat/splat_renderer.h"

namespace
{

const float FOV_STEP_DEGREES = 5.0f;

std::string Seconds(float seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", double(seconds));
    return text;
}

std::string FileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::string App::CameraPathFileName(const std::string& plyPath)
{
    return std::filesystem::path(plyPath).stem().string() + "_path.json";
}

void App::SaveScreenshotIfRequested(const glm::ivec2& windowSize)
{
    if (!screenshotRequested)
    {
        return;
    }
    screenshotRequested = false;
    if (windowSize.x <= 0 || windowSize.y <= 0)
    {
        return;
    }
    if (!screenshotFiles)
    {
        screenshotFiles = std::make_shared<ScreenshotFiles>(plyFilename);
    }
    const std::string path =
        screenshotFiles->Write(windowSize.x, windowSize.y, ReadOpaquePixels(windowSize.x, windowSize.y));
    if (path.empty())
    {
        ShowNotice("Could not save the screenshot (see the log)");
    }
    else if (std::filesystem::path(path).parent_path() == std::filesystem::path(plyFilename).parent_path())
    {
        ShowNotice("Screenshot saved: " + FileName(path));
    }
    else
    {
        ShowNotice("Screenshot saved to " + path);
    }
}

CameraKey App::ViewPose() const
{
    CameraKey pose;
    glm::vec3 scale;
    SplitTransform(ViewMatrix(), scale, pose.orientation, pose.position);
    pose.fovYDegrees = fovYDegrees;
    return pose;
}

void App::ToggleRecording()
{
    if (vrMode)
    {
        ShowNotice("Camera paths follow the desktop view only");
        return;
    }
    if (pathRecorder->Recording())
    {
        FinishRecording();
        return;
    }
    if (pathPlaying)
    {
        StopPlayback();
    }
    pathRecorder->Start(ViewPose());
    ShowNotice("Recording the camera path (F5 stops)");
}

void App::FinishRecording()
{
    CameraPath path = pathRecorder->Stop();
    if (path.Keys().size() < 2)
    {
        ShowNotice("Recording stopped before the first frame");
        return;
    }
    *cameraPath = path;
    if (cameraPath->ExportJson(cameraPathFilename))
    {
        Log::Notice("Camera path of %s saved to \"%s\"\n", Seconds(path.Duration()).c_str(),
                    cameraPathFilename.c_str());
        ShowNotice("Camera path of " + Seconds(path.Duration()) + " saved: " + FileName(cameraPathFilename));
    }
    else
    {
        ShowNotice("Could not save the camera path (see the log); F6 plays it");
    }
}

void App::TogglePlayback()
{
    if (vrMode)
    {
        ShowNotice("Camera paths follow the desktop view only");
        return;
    }
    if (pathPlaying)
    {
        StopPlayback();
        ShowNotice("Camera path stopped");
        return;
    }
    if (pathRecorder->Recording())
    {
        FinishRecording();
    }
    // The path recorded in this run, else the one saved beside the scene by an earlier run.
    if (cameraPath->Empty())
    {
        std::error_code ec;
        if (std::filesystem::exists(cameraPathFilename, ec))
        {
            cameraPath->ImportJson(cameraPathFilename);
        }
    }
    if (cameraPath->Empty() || cameraPath->Duration() <= 0.0f)
    {
        ShowNotice("No camera path to play: F5 records one");
        return;
    }
    pathPlaying = true;
    pathClock = 0.0f;
    ViewMoved();
    const CameraKey start = cameraPath->Sample(cameraPath->Keys().front().time);
    playbackCameraMat = start.CameraMatrix();
    fovYDegrees = start.fovYDegrees;
    ShowNotice("Playing the camera path of " + Seconds(cameraPath->Duration()) + " (F6 stops)");
}

// The fly camera takes over where the playback stands, at rest.
void App::StopPlayback()
{
    pathPlaying = false;
    flyCam->PlaceCamera(playbackCameraMat);
    flyCam->Process(glm::vec2(0.0f), glm::vec2(0.0f), 0.0f, 0.0f, 0.0f);
}

bool App::StepPlayback(float dt)
{
    if (!pathPlaying)
    {
        return false;
    }
    pathClock += dt;
    const CameraKey pose = cameraPath->Sample(cameraPath->Keys().front().time + pathClock);
    playbackCameraMat = pose.CameraMatrix();
    fovYDegrees = pose.fovYDegrees;
    if (pathClock >= cameraPath->Duration())
    {
        StopPlayback();
        ShowNotice("Camera path played");
    }
    return true;
}

void App::StepRecording(float dt)
{
    if (pathRecorder->Recording())
    {
        pathRecorder->Step(dt, ViewPose());
    }
}

void App::ChangeFieldOfView(float wider)
{
    if (vrMode)
    {
        ShowNotice("The headset sets the field of view");
        return;
    }
    // To the next multiple of the step in that direction, also from a field of view a path left.
    const float steps = fovYDegrees / FOV_STEP_DEGREES;
    const float target = wider > 0.0f ? std::floor(steps + 1e-3f) + wider : std::ceil(steps - 1e-3f) + wider;
    fovYDegrees =
        glm::clamp(target * FOV_STEP_DEGREES, CameraPath::MIN_FOV_Y_DEGREES, CameraPath::MAX_FOV_Y_DEGREES);
    ShowNotice("Field of view " + std::to_string(int(std::lround(fovYDegrees))) + " degrees");
}

void App::FieldOfViewWheel(float notches)
{
    // Fractions of a precise wheel add up to whole steps.
    fovWheelNotches += notches;
    const float whole = std::trunc(fovWheelNotches);
    fovWheelNotches -= whole;
    if (whole != 0.0f)
    {
        ChangeFieldOfView(-whole);
    }
}

void App::ShowShDegree(int degree)
{
    const int drawn = splatRenderer->SetDrawnShDegree(degree);
    const int stored = splatRenderer->GetShDegree();
    std::string text = "SH degree " + std::to_string(drawn) + " of " + std::to_string(stored);
    if (degree > stored)
    {
        text += ": the scene has no higher bands";
    }
    else if (drawn != degree)
    {
        text += ": degree " + std::to_string(degree) + " could not be built (see the log)";
    }
    ShowNotice(text);
}
