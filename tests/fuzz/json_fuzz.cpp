// libFuzzer target: arbitrary bytes as "cameras.json" and as a placement file. A successful read
// must give finite matrices and one intrinsics entry per camera; a failed placement read must
// leave the matrix as it was. Built and run by scripts/fuzz (clang), not by the CMake build.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/log.h"
#include "gl/math_helpers.h"
#include "input/cameras_config.h"
#include "vr/vr_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Log::SetLevel(Log::ErrorLevel + 1);
    static const std::string path = "/tmp/trivelmont_json_fuzz_" + std::to_string(getpid()) + ".json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    }

    CamerasConfig cameras;
    if (cameras.ImportJson(path))
    {
        if (cameras.IntrinsicsList().size() != cameras.CameraList().size())
            __builtin_trap();
        for (const glm::mat4& camera : cameras.CameraList())
            if (!IsFinite(camera))
                __builtin_trap();
    }
    glm::vec3 normal, position;
    cameras.FitFloorPlane(normal, position);

    VrConfig placement;
    glm::mat4 before(2.0f);
    placement.SetFloorMat(before);
    if (placement.ImportJson(path))
    {
        if (!IsFinite(placement.GetFloorMat()))
            __builtin_trap();
    }
    else if (placement.GetFloorMat() != before)
    {
        __builtin_trap();
    }
    return 0;
}
