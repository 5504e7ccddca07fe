// Points the OpenXR loader at the simulated runtime of tools/xr_sim_runtime and hands it a script, so that
// tests run against the real loader with a scripted headset. Header-only: the test globs take only
// *_test.cpp and *_gltest.cpp files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_paths.h"

namespace xrtest
{

// The sim runtime's manifest in the build tree, or "" when it was not built.
inline std::string SimRuntimeManifest()
{
    std::filesystem::path manifest =
        std::filesystem::path(testpaths::BinaryDir()) / "tools" / "xr_sim_runtime" / "xr_sim_runtime.json";
    std::error_code ec;
    return std::filesystem::is_regular_file(manifest, ec) ? manifest.string() : "";
}

// Sets XR_RUNTIME_JSON to the sim runtime and TRIVELMONT_XR_SIM_SCRIPT to a file holding scriptJson in a
// fresh scratch folder; returns that folder, or "" when the sim runtime is missing.
inline std::string UseSimScript(const std::string& testName, const std::string& scriptJson)
{
    const std::string manifest = SimRuntimeManifest();
    if (manifest.empty())
    {
        return "";
    }
    const std::string dir = testpaths::ScratchDir("xr_" + testName);
    const std::string scriptPath = dir + "/script.json";
    std::ofstream(scriptPath) << scriptJson;
    setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
    setenv("TRIVELMONT_XR_SIM_SCRIPT", scriptPath.c_str(), 1);
    return dir;
}

} // namespace xrtest
