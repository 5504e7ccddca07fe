// App, navigation besides the fly camera's sticks: framing the scene again, back to the start view,
// orbit mode (a left-drag turns the view around a target, the wheel dollies towards it) and the
// wheel's fly speed. The handlers only collect input; Process applies it once per frame, so that
// several mouse events in one frame build on each other. Active in both modes, on the fly camera.
#include "app/app.h"

#include <cmath>
#include <cstdio>

#include "app/log.h"
#include "input/cameras_config.h"
#include "input/fly_cam.h"
#include "input/orbit_view.h"

namespace
{

// Each wheel notch away from the user multiplies the fly speed by the first, or, in orbit mode, the
// distance to the target by the second.
const float WHEEL_SPEED_STEP = 1.25f;
const float WHEEL_DOLLY_STEP = 0.8f;
const float MIN_FLY_SPEED = 1e-4f;
const float MAX_FLY_SPEED = 1e5f;
// Radians of orbit per pixel of drag: a drag across a 1024 pixel window turns about one turn.
const float ORBIT_RADIANS_PER_PIXEL = 0.006f;

std::string SpeedText(float speed)
{
    char text[64];
    snprintf(text, sizeof(text), "fly speed %.3g units/s", speed);
    return text;
}

} // namespace

void App::FrameSceneAgain()
{
    if (sceneBox.empty)
    {
        return;
    }
    // From where the view faces now, so that framing again does not swing the scene around.
    const FramedStart framed = FrameBox(sceneBox, FramingFor(flyCam->CameraMatrix()));
    flySpeed = framed.travelSpeed;
    PlaceFlyCam(framed.cameraMat);
    ViewMoved();
    viewIsFramed = true;
    ShowNotice("framed the scene, " + SpeedText(flySpeed));
}

void App::ReturnToStart()
{
    if (camerasConfig && camerasConfig->CameraCount() > 0)
    {
        cameraIndex = 0;
        PlaceFlyCam(camerasConfig->CameraList()[0]);
    }
    else
    {
        PlaceFlyCam(startCameraMat);
    }
    ViewMoved();
    viewIsFramed = startFramed;
    viewIsStart = true;
}

void App::ToggleOrbitMode()
{
    orbitMode = !orbitMode;
    orbitDrag = glm::vec2(0.0f);
    ShowNotice(orbitMode ? "orbit mode: left-drag turns around the scene, the wheel dollies"
                         : "fly mode: the wheel sets the fly speed");
}

bool App::StillAtFramedStart() const
{
    return startFramed && viewIsStart;
}

void App::ViewMoved()
{
    placementMatchesView = false;
    viewIsFramed = false;
    viewIsStart = false;
    orbitTargetValid = false;
}

// The framed centre while the view is the framed one, else where the view meets the scene, else the
// point ahead as deep as the scene's centre.
glm::vec3 App::ChooseOrbitTarget(const glm::mat4& cameraMat) const
{
    const glm::vec3 eye(cameraMat[3]);
    const glm::vec3 forward = -glm::normalize(glm::vec3(cameraMat[2]));
    glm::vec3 target;
    if (viewIsFramed && !sceneBox.empty)
    {
        return sceneBox.Centre();
    }
    if (splatSample && PointAhead(*splatSample, cameraMat, target))
    {
        return target;
    }
    const float depth = sceneBox.empty ? 1.0f : glm::dot(sceneBox.Centre() - eye, forward);
    return eye + (depth > 0.0f ? depth : glm::length(sceneBox.Size())) * forward;
}

void App::ProcessNavigation()
{
    if (wheelNotches != 0.0f && !orbitMode)
    {
        flySpeed =
            glm::clamp(flySpeed * std::pow(WHEEL_SPEED_STEP, wheelNotches), MIN_FLY_SPEED, MAX_FLY_SPEED);
        flyCam->SetTravelSpeed(flySpeed);
        ShowNotice(SpeedText(flySpeed));
    }
    const float dolly = orbitMode ? std::pow(WHEEL_DOLLY_STEP, wheelNotches) : 1.0f;
    wheelNotches = 0.0f;
    if (!orbitMode || (orbitDrag == glm::vec2(0.0f) && dolly == 1.0f))
    {
        orbitDrag = glm::vec2(0.0f);
        return;
    }
    const glm::mat4 cameraMat = flyCam->CameraMatrix();
    if (!orbitTargetValid)
    {
        orbitTarget = ChooseOrbitTarget(cameraMat);
        orbitTargetValid = true;
        Log::Debug("Orbit target %.7g %.7g %.7g\n", orbitTarget.x, orbitTarget.y, orbitTarget.z);
    }
    // Dragging right turns the scene to the right (the view goes left around it); dragging down
    // lifts the view over it.
    const glm::vec2 turn = -orbitDrag * ORBIT_RADIANS_PER_PIXEL;
    flyCam->PlaceCamera(OrbitView(cameraMat, orbitTarget, sceneUp, turn.x, turn.y, dolly));
    orbitDrag = glm::vec2(0.0f);
    // Not ViewMoved: the target stays for the rest of the drag.
    placementMatchesView = false;
    viewIsFramed = false;
    viewIsStart = false;
}
