// JsonValueText: a JSON value from a scene file as an error message quotes it: a number, boolean,
// null or short string as written, anything else by its kind. Containers are never dumped: dump()
// recurses once per level of nesting, so a crafted file could exhaust the stack through a message.
// Needs nlohmann-json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

inline std::string JsonValueText(const nlohmann::json& value)
{
    const size_t longestQuoted = 40;
    if (value.is_array())
    {
        return "an array";
    }
    if (value.is_object())
    {
        return "an object";
    }
    if (value.is_string() && value.get_ref<const std::string&>().size() > longestQuoted)
    {
        return "a string of " + std::to_string(value.get_ref<const std::string&>().size()) + " characters";
    }
    return value.dump();
}
