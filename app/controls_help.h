// ControlsHelp: the one table of the viewer's controls, desktop and VR, from which the controls
// part of the help text is made. A line names its keys by SDL key code (its label is made from
// them), or names a non-key input in words; tests hold the keys the App binds to this table.
// To document a new control, add its line here. Needs SDL2's key names only (no SDL_Init).
#pragma once

#include <string>
#include <vector>

#include <SDL2/SDL.h>

struct ControlHelp
{
    enum Mode
    {
        Desktop,
        Vr
    };
    Mode mode;
    // Shown as "w a s d"; empty for an input that is not a key.
    std::vector<SDL_Keycode> keys;
    // The input in words when keys is empty ("mouse wheel"), else "" or words after the keys.
    const char* input;
    const char* action;
};

const std::vector<ControlHelp>& ControlsTable();

// "w", "Return", "Home", "F1", "Left", "Minus": lower case for letters, words for - and =, SDL's key
// name for the rest.
std::string KeyLabel(SDL_Keycode key);

// The controls part of the help text, both sections, ending in an empty line.
std::string ControlsText();
