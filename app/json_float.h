// Reading a JSON number (or boolean) as a float for the scene's companion files, and writing one.
// A value beyond float range is refused rather than turned into an infinity that would poison the
// matrices built from it. Header only, on nlohmann-json.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Throws std::out_of_range for a number beyond float range, and nlohmann's type error for a
// value that is no number.
inline float ReadJsonFloat(const nlohmann::json& value)
{
    if (value.is_number_float())
    {
        const double d = value.get<double>();
        if (!(std::fabs(d) <= double(FLT_MAX)))
        {
            throw std::out_of_range("number " + value.dump() + " is out of float range");
        }
        return float(d);
    }
    return value.get<float>();
}

// The fewest significant digits (at most nine, which always suffice) that read back as the same
// float: 0.1 stays 0.1, and 1234.5677 no longer becomes 1234.57. A negative zero is written with
// a fraction, since "-0" reads back as the integer 0.
inline std::string JsonFloatText(float value)
{
    if (value == 0.0f && std::signbit(value))
    {
        return "-0.0";
    }
    char text[32];
    for (int digits = 6; digits <= 9; digits++)
    {
        snprintf(text, sizeof(text), "%.*g", digits, double(value));
        // Read back as the reader does: a double, then rounded to float.
        if (float(strtod(text, nullptr)) == value)
        {
            break;
        }
    }
    return text;
}
