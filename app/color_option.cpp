/*
 * Turns colour text into three channels from 0 to 1. A leading '#' picks the hex reader; other
 * text is split at its commas and read one component at a time. Both routes fill a local colour
 * first, so colorOut stays untouched when any part is refused.
 */
#include "app/color_option.h"

#include <cctype>
#include <cstdlib>

const char* const COLOR_OPTION_FORMS = "R,G,B (each 0-255, or 0.0-1.0 with a decimal point) or #rrggbb";

namespace
{

bool ParseHex(const std::string& digits, glm::vec3& colorOut)
{
    if (digits.size() != 6)
    {
        return false;
    }
    // Checked beforehand because strtol would also take a sign or leading space, as in "+f".
    for (char c : digits)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    // "ff8000" gives 1, 128/255 (about 0.502) and 0.
    for (int channel = 0; channel < 3; ++channel)
    {
        colorOut[channel] = float(std::strtol(digits.substr(2 * channel, 2).c_str(), nullptr, 16)) / 255.0f;
    }
    return true;
}

// One component: digits with at most one decimal point, nothing else (no sign, no exponent).
bool ParseComponent(const std::string& text, float& out)
{
    size_t points = 0, digits = 0;
    for (char c : text)
    {
        points += c == '.';
        digits += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    // Any other character makes points + digits fall short of the size; a lone "." has no digit.
    if (digits == 0 || points > 1 || points + digits != text.size() || text.size() > 12)
    {
        return false;
    }
    const float value = std::strtof(text.c_str(), nullptr);
    // The point alone picks the scale: "1" is 1/255, "1.0" is full.
    out = points ? value : value / 255.0f;
    return points ? value <= 1.0f : value <= 255.0f;
}

} // namespace

bool ParseColorOption(const std::string& text, glm::vec3& colorOut)
{
    glm::vec3 color;
    if (!text.empty() && text[0] == '#')
    {
        if (!ParseHex(text.substr(1), color))
        {
            return false;
        }
        colorOut = color;
        return true;
    }
    size_t start = 0;
    for (int channel = 0; channel < 3; ++channel)
    {
        const size_t comma = text.find(',', start);
        // Channels 0 and 1 must end at a comma and channel 2 must not, so both "1,2" and "1,2,3,4"
        // fail.
        if ((comma == std::string::npos) != (channel == 2))
        {
            return false;
        }
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (!ParseComponent(text.substr(start, end - start), color[channel]))
        {
            return false;
        }
        start = end + 1;
    }
    colorOut = color;
    return true;
}
