// convert: reads a Gaussian scene in any format the viewer opens (PLY, compressed PLY, .spz,
// .splat) and writes it as a PLY, a ".splat" or a ".spz" (version 4), chosen by the output
// file's extension. Prints the sizes of both files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
#include "tools/convert/gaussian_ply_writer.h"

namespace
{

const char* const USAGE = "usage: convert [--spz-version 2|3|4] [--debug] IN OUT\n"
                          "  IN   a PLY, compressed PLY, .spz or .splat scene\n"
                          "  OUT  ending in .ply, .splat or .spz: the format to write\n"
                          "  --spz-version N  the .spz version to write (default 4; 2 and 3 are gzip)\n";

bool HasSuffix(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

long long FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? (long long)in.tellg() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::WarningLevel);
    int spzVersion = 4;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--spz-version") == 0 && i + 1 < argc)
        {
            spzVersion = std::atoi(argv[++i]);
        }
        else if (std::strcmp(argv[i], "--debug") == 0)
        {
            Log::SetLevel(Log::DebugLevel);
        }
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::fputs(USAGE, stdout);
            return 0;
        }
        else
        {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2 || spzVersion < 2 || spzVersion > 4)
    {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string& in = paths[0];
    const std::string& out = paths[1];
    GaussianCloud cloud;
    if (!ImportSplatScene(in, cloud))
    {
        return 1;
    }
    const std::vector<GaussianRecord>& gaussians = cloud.GetGaussians();
    bool written = false;
    if (HasSuffix(out, ".splat"))
    {
        written = WriteBytes(out, splatrecords::Write(gaussians));
    }
    else if (HasSuffix(out, ".spz"))
    {
        std::vector<uint8_t> bytes;
        written = spz::Write(gaussians, spzVersion, bytes) && WriteBytes(out, bytes);
    }
    else if (HasSuffix(out, ".ply"))
    {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        written = WriteGaussianPly(file, gaussians);
    }
    else
    {
        Log::Error("\"%s\": the output must end in .ply, .splat or .spz\n", out.c_str());
        return 2;
    }
    if (!written)
    {
        Log::Error("failed to write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu Gaussians, %lld bytes -> %s: %lld bytes\n", in.c_str(), gaussians.size(),
                FileSize(in), out.c_str(), FileSize(out));
    return 0;
}
