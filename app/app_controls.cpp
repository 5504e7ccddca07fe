// App, desktop controls: the handlers registered on the InputBuddy (keys, mouse buttons, motion and
// wheel, quit and resize), stepping through the training cameras, saving the placement file, and the
// part of Process that turns keyboard, mouse and game controller into one FlyCam step. Active in both
// modes.
#include "app/app.h"

#include <GL/glew.h>
#include <glm/gtc/quaternion.hpp>

#include "app/log.h"
#include "input/cameras_config.h"
#include "input/fly_cam.h"
#include "input/input_buddy.h"
#include "vr/magic_carpet.h"
#include "vr/vr_config.h"

namespace
{

// Radians of turn per pixel of mouse motion, before the FlyCam's turn speed.
const float MOUSE_LOOK_SCALE = 0.001f;

float Clamp1(float value)
{
    return glm::clamp(value, -1.0f, 1.0f);
}

} // namespace

void App::ProcessEvent(const SDL_Event& event)
{
    if (inputBuddy)
    {
        inputBuddy->ProcessEvent(event);
    }
}

void App::RegisterInputHandlers()
{
    inputBuddy->SetQuitHandler([this]() { quitCallback(); });
    inputBuddy->SetResizeHandler(
        [this](int width, int height)
        {
            glViewport(0, 0, width, height);
            resizeCallback(width, height);
        });

    // Table order matters only in that the first binding of a key wins.
    inputBuddy->BindKey(SDLK_ESCAPE, [this](bool, uint16_t) { quitCallback(); });
    inputBuddy->BindKey(SDLK_c,
                        [this](bool down, uint16_t)
                        {
                            if (down && pointRenderer)
                            {
                                pointCloudVisible = !pointCloudVisible;
                            }
                            else if (down)
                            {
                                ShowNotice(noPointCloudNotice);
                            }
                        });
    inputBuddy->BindKey(SDLK_n,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                JumpToCamera(1);
                            }
                        });
    inputBuddy->BindKey(SDLK_p,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                JumpToCamera(-1);
                            }
                        });
    inputBuddy->BindKey(SDLK_f,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                carpetVisible = !carpetVisible;
                            }
                        });
    inputBuddy->BindKey(SDLK_RETURN,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                SavePlacement();
                            }
                        });
    inputBuddy->BindKey(SDLK_F1,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                SetFrameRateVisible(!frameRateVisible);
                            }
                        });
    inputBuddy->BindKey(SDLK_x,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                FrameSceneAgain();
                            }
                        });
    inputBuddy->BindKey(SDLK_HOME,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                ReturnToStart();
                            }
                        });
    inputBuddy->BindKey(SDLK_o,
                        [this](bool down, uint16_t)
                        {
                            if (down)
                            {
                                ToggleOrbitMode();
                            }
                        });

    // Screenshots, camera paths, the field of view and the SH degree drawn (app_tools.cpp).
    auto onPress = [this](SDL_Keycode key, std::function<void()> action)
    {
        inputBuddy->BindKey(key,
                            [action](bool down, uint16_t)
                            {
                                if (down)
                                {
                                    action();
                                }
                            });
    };
    onPress(SDLK_F12, [this]() { screenshotRequested = true; });
    onPress(SDLK_F5, [this]() { ToggleRecording(); });
    onPress(SDLK_F6, [this]() { TogglePlayback(); });
    onPress(SDLK_MINUS, [this]() { ChangeFieldOfView(1.0f); });
    onPress(SDLK_EQUALS, [this]() { ChangeFieldOfView(-1.0f); });
    for (int degree = 0; degree <= 3; ++degree)
    {
        onPress(SDLK_0 + degree, [this, degree]() { ShowShDegree(degree); });
    }

    // Held keys as virtual sticks: the amount goes in on press and comes out on release.
    auto bindAxis = [this](SDL_Keycode key, float* axis, float amount)
    { inputBuddy->BindKey(key, [axis, amount](bool down, uint16_t) { *axis += down ? amount : -amount; }); };
    bindAxis(SDLK_a, &keyMoveAxes.x, -1.0f);
    bindAxis(SDLK_d, &keyMoveAxes.x, 1.0f);
    bindAxis(SDLK_w, &keyMoveAxes.y, 1.0f);
    bindAxis(SDLK_s, &keyMoveAxes.y, -1.0f);
    bindAxis(SDLK_LEFT, &keyLookAxes.x, -1.0f);
    bindAxis(SDLK_RIGHT, &keyLookAxes.x, 1.0f);
    bindAxis(SDLK_UP, &keyLookAxes.y, 1.0f);
    bindAxis(SDLK_DOWN, &keyLookAxes.y, -1.0f);
    bindAxis(SDLK_q, &keyRollAxis, -1.0f);
    bindAxis(SDLK_e, &keyRollAxis, 1.0f);
    bindAxis(SDLK_t, &keyRiseAxis, 1.0f);
    bindAxis(SDLK_g, &keyRiseAxis, -1.0f);

    // Mouse look while the right button is held; relative mode only toggles on a change. The left
    // button drags the orbit.
    inputBuddy->BindMouseButton(
        [this](uint8_t button, bool down, glm::ivec2)
        {
            if (button == SDL_BUTTON_LEFT)
            {
                orbitDragHeld = down;
            }
            if (button != SDL_BUTTON_RIGHT)
            {
                return;
            }
            if (mouseLookHeld != down)
            {
                inputBuddy->SetRelativeMouseMode(down);
            }
            mouseLookHeld = down;
        });
    inputBuddy->BindMouseMotion(
        [this](glm::ivec2, glm::ivec2 rel)
        {
            if (mouseLookHeld)
            {
                // Screen y grows downwards; moving the mouse up pitches up.
                mouseLookAxes.x += (float)rel.x * MOUSE_LOOK_SCALE;
                mouseLookAxes.y -= (float)rel.y * MOUSE_LOOK_SCALE;
            }
            if (orbitDragHeld && orbitMode)
            {
                orbitDrag += glm::vec2(rel);
            }
        });
    // With Ctrl held the wheel steps the field of view instead (app_tools.cpp): held when the notch
    // was turned, which on a slow frame can be before a release that is already queued.
    inputBuddy->BindMouseWheel(
        [this](float notches)
        {
            if (inputBuddy->Modifiers() & KMOD_CTRL)
            {
                FieldOfViewWheel(notches);
            }
            else
            {
                wheelNotches += notches;
            }
        });
}

void App::JumpToCamera(int step)
{
    if (!camerasConfig || camerasConfig->CameraCount() == 0)
    {
        return;
    }
    const int count = camerasConfig->CameraCount();
    cameraIndex = (cameraIndex + count + step) % count;
    flyCam->PlaceCamera(camerasConfig->CameraList()[cameraIndex]);
    ViewMoved();
}

void App::SavePlacement()
{
    if (!vrConfig)
    {
        vrConfig = std::make_shared<VrConfig>();
    }
    if (vrMode)
    {
        vrConfig->SetFloorMat(magicCarpet->CarpetMatrix());
    }
    else if (StillAtFramedStart())
    {
        // The floor below a framed view would tilt with its downward look; the level floor that
        // framing chose (the one the carpet shows and VR starts on) is what was meant.
        vrConfig->SetFloorMat(framedFloorMat);
    }
    else if (!placementMatchesView)
    {
        vrConfig->SetFloorMat(FloorBelowCamera(ViewMatrix()));
    }

    if (vrConfig->ExportJson(vrConfigFilename))
    {
        Log::Info("Wrote \"%s\"\n", vrConfigFilename.c_str());
        placementMatchesView = !vrMode;
    }
    else
    {
        Log::Error("Writing \"%s\" failed\n", vrConfigFilename.c_str());
    }
}

App::FlyCamInput App::CombineFlyCamInput(const GamepadState& jp, const glm::vec2& keyMove,
                                         const glm::vec2& keyLook, const glm::vec2& mouseLook, float keyRoll,
                                         float keyRise, float dt)
{
    FlyCamInput input;
    input.roll = Clamp1((jp.rightBumper ? 1.0f : 0.0f) - (jp.leftBumper ? 1.0f : 0.0f) + keyRoll);
    input.upDown = Clamp1(keyRise);
    // Two iterations within one millisecond give dt = 0; the FlyCam then turns by nothing.
    const float d = dt > 0.0f ? dt : 1.0f;
    input.leftStick = glm::vec2(Clamp1(jp.leftStick.x + keyMove.x), Clamp1(jp.leftStick.y + keyMove.y));
    input.rightStick = glm::vec2(mouseLook.x / d + Clamp1(jp.rightStick.x + keyLook.x),
                                 mouseLook.y / d + Clamp1(jp.rightStick.y + keyLook.y));
    return input;
}

bool App::Process(float dt)
{
    if (sceneStream && !AdvanceSceneLoad(SceneLoadSlice(dt)))
    {
        return false;
    }
    if (vrMode && !ProcessVr(dt))
    {
        return false;
    }

    // A camera path playing back moves the view instead of the fly camera.
    if (!StepPlayback(dt))
    {
        ProcessNavigation();
        FlyCamInput input = CombineFlyCamInput(inputBuddy->GetGamepadState(), keyMoveAxes, keyLookAxes,
                                               mouseLookAxes, keyRollAxis, keyRiseAxis, dt);
        if (input.leftStick != glm::vec2(0.0f) || input.rightStick != glm::vec2(0.0f) || input.roll != 0.0f ||
            input.upDown != 0.0f)
        {
            ViewMoved();
        }
        flyCam->Process(input.leftStick, input.rightStick, input.roll, input.upDown, dt);
    }
    mouseLookAxes = glm::vec2(0.0f);
    StepRecording(dt);
    ExpireNotice(dt);
    return true;
}

glm::mat4 App::ViewMatrix() const
{
    if (pathPlaying)
    {
        return playbackCameraMat;
    }
    return flyCam ? flyCam->CameraMatrix() : glm::mat4(1.0f);
}

std::vector<SDL_Keycode> App::BoundKeys() const
{
    return inputBuddy ? inputBuddy->BoundKeys() : std::vector<SDL_Keycode>();
}
