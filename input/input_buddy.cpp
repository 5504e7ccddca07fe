// InputBuddy: SDL event dispatch and game-controller state (see input_buddy.h).
#include "input/input_buddy.h"

#include <cmath>

#include "app/log.h"

namespace
{

const float STICK_DEAD_ZONE = 0.15f;

// Small deflections read as centred; the remaining range is deliberately not rescaled.
float ApplyDeadZone(float value)
{
    return std::fabs(value) > STICK_DEAD_ZONE ? value : 0.0f;
}

float AxisToUnit(int16_t value)
{
    return (float)value / 32767.0f;
}

// Triggers rest at the axis minimum and read 0 there, 1 fully pressed.
float AxisToTrigger(int16_t value)
{
    return AxisToUnit(value) * 0.5f + 0.5f;
}

} // namespace

InputBuddy::InputBuddy()
{
    // Only the controller present at start-up is used; the handle is released by SDL_Quit.
    if (SDL_NumJoysticks() > 0)
    {
        SDL_Joystick* joystick = SDL_JoystickOpen(0);
        const char* name = joystick ? SDL_JoystickName(joystick) : nullptr;
        Log::Info("Found joystick \"%s\"\n", name ? name : "");
    }
    else
    {
        Log::Info("No joystick found\n");
    }
}

void InputBuddy::BindKey(SDL_Keycode key, KeyCallback cb)
{
    keyCallbackMap.emplace(key, cb);
}

void InputBuddy::ProcessEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_QUIT:
        if (quitCallback)
        {
            quitCallback();
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_RESIZED && resizeCallback)
        {
            resizeCallback(event.window.data1, event.window.data2);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        auto iter = keyCallbackMap.find(event.key.keysym.sym);
        if (iter != keyCallbackMap.end() && event.key.repeat == 0)
        {
            iter->second(event.type == SDL_KEYDOWN, event.key.keysym.mod);
        }
        break;
    }
    case SDL_MOUSEMOTION:
        if (mouseMotionCallback)
        {
            mouseMotionCallback(glm::ivec2(event.motion.x, event.motion.y),
                                glm::ivec2(event.motion.xrel, event.motion.yrel));
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Presses and releases that belong to a double (or longer) click are dropped.
        if (event.button.clicks == 1 && mouseButtonCallback)
        {
            mouseButtonCallback(event.button.button, event.button.state == SDL_PRESSED,
                                glm::ivec2(event.button.x, event.button.y));
        }
        break;
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        ProcessJoystickEvent(event);
        break;
    default:
        break;
    }
}

void InputBuddy::ProcessJoystickEvent(const SDL_Event& event)
{
    SDL_JoystickID which = event.type == SDL_JOYAXISMOTION  ? event.jaxis.which
                           : event.type == SDL_JOYHATMOTION ? event.jhat.which
                                                            : event.jbutton.which;
    // Only the controller opened at start-up (instance 0) drives the state.
    if (which != 0)
    {
        return;
    }

    if (event.type == SDL_JOYAXISMOTION)
    {
        int16_t v = event.jaxis.value;
        switch (event.jaxis.axis)
        {
        case 0:
            joypad.leftStick.x = ApplyDeadZone(AxisToUnit(v));
            break;
        case 1:
            joypad.leftStick.y = ApplyDeadZone(-AxisToUnit(v));
            break;
        case 2:
            joypad.rightStick.x = ApplyDeadZone(AxisToUnit(v));
            break;
        case 3:
            joypad.rightStick.y = ApplyDeadZone(-AxisToUnit(v));
            break;
        case 4:
            joypad.leftTrigger = AxisToTrigger(v);
            break;
        case 5:
            joypad.rightTrigger = AxisToTrigger(v);
            break;
        default:
            break;
        }
    }
    else if (event.type == SDL_JOYHATMOTION)
    {
        if (event.jhat.hat == 0)
        {
            uint8_t hat = event.jhat.value;
            joypad.dpadUp = (hat & SDL_HAT_UP) != 0;
            joypad.dpadRight = (hat & SDL_HAT_RIGHT) != 0;
            joypad.dpadDown = (hat & SDL_HAT_DOWN) != 0;
            joypad.dpadLeft = (hat & SDL_HAT_LEFT) != 0;
        }
    }
    else
    {
        bool pressed = event.jbutton.state == SDL_PRESSED;
        switch (event.jbutton.button)
        {
        case 0:
            joypad.buttonA = pressed;
            break;
        case 1:
            joypad.buttonB = pressed;
            break;
        case 2:
            joypad.buttonX = pressed;
            break;
        case 3:
            joypad.buttonY = pressed;
            break;
        case 4:
            joypad.leftBumper = pressed;
            break;
        case 5:
            joypad.rightBumper = pressed;
            break;
        case 6:
            joypad.back = pressed;
            break;
        case 7:
            joypad.start = pressed;
            break;
        case 8:
            joypad.leftStickButton = pressed;
            break;
        case 9:
            joypad.rightStickButton = pressed;
            break;
        default:
            break;
        }
    }
}

void InputBuddy::SetRelativeMouseMode(bool enabled)
{
    SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE);
}
