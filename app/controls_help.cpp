// ControlsHelp: the controls table and the help text made from it (see controls_help.h).
#include "app/controls_help.h"

#include <cctype>

namespace
{

using H = ControlHelp;

// Rows print in this order within their mode, so a new row's place here is its place in the help
// text. A key that works in both modes needs a row under each, since a section takes only the rows
// of its own mode. The words must be "" rather than null on key rows, because Section reads their
// first character.
const std::vector<ControlHelp> kControls = {
    {H::Desktop, {SDLK_w, SDLK_a, SDLK_s, SDLK_d}, "", "move"},
    {H::Desktop, {SDLK_LEFT, SDLK_RIGHT, SDLK_UP, SDLK_DOWN}, "", "look"},
    {H::Desktop, {}, "right mouse button", "hold down for mouse look"},
    {H::Desktop, {}, "mouse wheel", "fly faster or slower; in orbit mode, come closer or go back"},
    {H::Desktop, {}, "Ctrl + mouse wheel", "narrow or widen the field of view, as Equals and Minus"},
    {H::Desktop, {SDLK_o}, "", "orbit mode on or off"},
    {H::Desktop, {}, "left mouse drag", "in orbit mode, turn around the framed centre or the point ahead"},
    {H::Desktop, {SDLK_x}, "", "frame the whole scene; the fly speed follows its size"},
    {H::Desktop, {SDLK_HOME}, "", "back to the start view (training camera 0 where there are cameras)"},
    {H::Desktop, {SDLK_q, SDLK_e}, "", "roll left and right"},
    {H::Desktop, {SDLK_t, SDLK_g}, "", "rise and sink along the view's up axis"},
    {H::Desktop, {}, "gamepad", "right stick to rotate, left stick to move, bumpers to roll"},
    {H::Desktop, {SDLK_c}, "", "toggle between the SfM point cloud (if present) and the splats"},
    {H::Desktop, {SDLK_n}, "", "jump to the next training camera"},
    {H::Desktop, {SDLK_p}, "", "jump to the previous training camera"},
    {H::Desktop, {SDLK_f}, "", "show or hide the floor carpet (where the VR floor lies)"},
    {H::Desktop, {SDLK_RETURN}, "", "save the floor 1.5 below the view into <stem>_vr.json"},
    {H::Desktop, {SDLK_F1}, "", "show or hide the frame-rate text"},
    {H::Desktop,
     {SDLK_F12},
     "",
     "save a screenshot of the view (without texts) as <stem>_screenshot_NNNN.png beside the scene"},
    {H::Desktop,
     {SDLK_F5},
     "",
     "start or stop recording the camera path into <stem>_path.json beside the scene"},
    {H::Desktop, {SDLK_F6}, "", "play the camera path back (again: stop)"},
    {H::Desktop, {SDLK_MINUS, SDLK_EQUALS}, "", "widen or narrow the field of view (10 to 120 degrees)"},
    {H::Desktop,
     {SDLK_0, SDLK_1, SDLK_2, SDLK_3},
     "",
     "draw spherical harmonics up to this degree (at most the scene's)"},
    {H::Desktop, {SDLK_ESCAPE}, "", "quit"},

    {H::Vr, {SDLK_c}, "", "toggle between the SfM point cloud (if present) and the splats"},
    {H::Vr, {}, "left stick", "move along the head's heading"},
    {H::Vr, {}, "right stick", "snap turn by 30 degrees"},
    {H::Vr, {SDLK_f}, "", "show or hide the floor carpet"},
    {H::Vr, {}, "single grab", "translate the world"},
    {H::Vr, {}, "double grab", "rotate and translate the world"},
    {H::Vr, {}, "triple grab", "(double grab, a trigger held) scale, rotate and translate the world"},
    {H::Vr, {}, "grab", "the grip button; select on simple controllers (no triple grab)"},
    {H::Vr, {}, "controllers", "drawn while tracked: their axes and a yellow pointer along their aim"},
    {H::Vr, {SDLK_RETURN}, "", "save the placement of the world into <stem>_vr.json"},
    {H::Vr, {SDLK_F1}, "", "show or hide the frame-rate text in the window"},
    {H::Vr, {SDLK_F12}, "", "save a screenshot of the window"},
    {H::Vr,
     {SDLK_0, SDLK_1, SDLK_2, SDLK_3},
     "",
     "draw spherical harmonics up to this degree (at most the scene's)"},
    {H::Vr, {SDLK_ESCAPE}, "", "quit"},
};

// Builds one mode's part of the help: the title, a row of dashes as long as the title, then a
// bullet for each matching row. The first Desktop row becomes "* w a s d - move".
std::string Section(ControlHelp::Mode mode, const char* title)
{
    std::string text =
        std::string(title) + "\n" + std::string(std::char_traits<char>::length(title), '-') + "\n";
    for (const ControlHelp& line : kControls)
    {
        if (line.mode != mode)
        {
            continue;
        }
        std::string input;
        for (SDL_Keycode key : line.keys)
        {
            // The space goes in only once something is there, so the labels are separated without
            // a leading blank.
            input += (input.empty() ? "" : " ") + KeyLabel(key);
        }
        // Words follow any keys on the same line; with no keys they stand alone, as in "* mouse
        // wheel - ...".
        if (line.input[0] != '\0')
        {
            input += (input.empty() ? "" : " ") + std::string(line.input);
        }
        text += "* " + input + " - " + line.action + "\n";
    }
    return text;
}

} // namespace

// Hands out the table itself, not a copy. The table is filled during static initialisation, so
// another file's static initialiser must not count on it being ready.
const std::vector<ControlHelp>& ControlsTable()
{
    return kControls;
}

std::string KeyLabel(SDL_Keycode key)
{
    // SDL's codes for letter keys are their lower-case ASCII values, so the cast gives the label
    // directly; SDL_GetKeyName would return "W" for the w key.
    if (key >= SDLK_a && key <= SDLK_z)
    {
        return std::string(1, char(key));
    }
    // The help line separates keys from their action with " - ", so "-" is named in words.
    if (key == SDLK_MINUS)
    {
        return "Minus";
    }
    // Spelled out like "Minus", its partner in the field-of-view row; the Ctrl + mouse wheel row
    // names both keys by these words, so a changed label must be changed there too.
    if (key == SDLK_EQUALS)
    {
        return "Equals";
    }
    // Copied into the returned string at once, as SDL may reuse its buffer on a later call. A key
    // without a name gives an empty label.
    return SDL_GetKeyName(key);
}

std::string ControlsText()
{
    // Section already ends its last bullet with a newline, so each "\n" added after a section
    // makes an empty line, one between the two and one at the end. The leading "\n" sets the text
    // off from whatever is printed before it.
    return "\n" + Section(ControlHelp::Desktop, "Desktop controls") + "\n" +
           Section(ControlHelp::Vr, "VR controls") + "\n";
}
