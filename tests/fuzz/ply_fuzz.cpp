// libFuzzer target: arbitrary bytes as a PLY file through the header reader, the reader and both
// importers. Every visited record is read to its last byte, so a record that reaches outside the
// body shows up under AddressSanitizer. Built and run by scripts/fuzz (clang), not by the CMake build.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/ply.h"
#include "splat/formats/ply_header.h"
#include "splat/point_cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Above every level: the importers' messages would only slow the run down.
    Log::SetLevel(Log::ErrorLevel + 1);
    const std::string file(reinterpret_cast<const char*>(bytes), size);
    {
        std::istringstream in(file);
        Ply ply;
        if (ply.Parse(in))
        {
            Ply::Property property;
            for (const char* name : {"x", "red", "f_rest_0", "opacity"})
            {
                if (ply.GetProperty(name, property) && property.offset + property.size > ply.GetVertexSize())
                {
                    __builtin_trap();
                }
            }
            volatile uint8_t checksum = 0;
            ply.VisitVertices(
                [&](const uint8_t* record, size_t recordSize)
                {
                    for (size_t i = 0; i < recordSize; ++i)
                    {
                        checksum = checksum ^ record[i];
                    }
                });
        }
    }
    {
        // The header reading that files of several elements use.
        std::istringstream in(file);
        PlyHeader header;
        if (ReadPlyHeader(in, PlyElements::Any, header))
        {
            for (const PlyElement& element : header.elements)
            {
                for (const PlyProperty& property : element.properties)
                {
                    if (property.offset + property.size > element.recordSize)
                    {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    {
        std::istringstream in(file);
        GaussianCloud cloud;
        if (cloud.ImportPly(in, "fuzz.ply") && cloud.GetGaussians().size() != cloud.GetGaussianCount())
        {
            __builtin_trap();
        }
    }
    {
        std::istringstream in(file);
        PointCloud cloud;
        cloud.ImportPly(in, "fuzz.ply");
    }
    return 0;
}
