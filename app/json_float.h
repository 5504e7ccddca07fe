// Reading a JSON number (or boolean) as a float for the scene's companion files. A value beyond
// float range is refused rather than turned into an infinity that would poison the matrices built
// from it. Header only, on nlohmann-json.
#pragma once

#include <cfloat>
#include <cmath>
#include <stdexcept>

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
