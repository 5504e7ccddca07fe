// convert: reads a Gaussian scene in any format the viewer opens (PLY, gzip-compressed or not,
// compressed PLY, .spz, .splat, .ksplat, SOG as a .sog archive, a folder or its meta.json, a
// streamed SOG's lod-meta.json) and writes it as a PLY, a compressed PLY, a ".splat" or a ".spz"
// (version 4), chosen by the output file's extension. A scene trained with antialiasing stays
// marked so where the output can say it; splats whose numbers the viewer cannot draw are left out,
// saying so.
// Prints the counts and sizes of both files. The output replaces OUT only once it is complete on
// disk (app/file_replacement.h); any failure, running out of memory included, ends with an Error
// and exit code 1 and leaves an earlier OUT as it was.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/file_access.h"
#include "app/file_replacement.h"
#include "app/log.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/splat_records.h"
#include "splat/splat_drawability.h"
#include "splat/splat_renderer.h"
#include "splat/formats/spz.h"
#include "tools/convert/gaussian_ply_writer.h"

namespace
{

// The usage names the program as it was started: "convert" in the build tree, "trivelmont-convert"
// where it is installed.
void PrintUsage(std::FILE* to, const char* argv0)
{
    const std::string name = argv0 && *argv0 ? std::filesystem::path(argv0).filename().string() : "convert";
    std::fprintf(
        to,
        "usage: %s [--spz-version 2|3|4] [--debug] IN OUT\n"
        "  IN   a scene the viewer opens: PLY, .ply.gz, compressed PLY, .spz, .splat, .ksplat, .sog,\n"
        "       a SOG folder or its meta.json, a streamed SOG's lod-meta.json (at its finest level)\n"
        "  OUT  ending in .ply, .compressed.ply, .splat or .spz: the format to write\n"
        "  --spz-version N  the .spz version to write (default 4; 2 and 3 are gzip)\n",
        name.c_str());
}

enum class OutputFormat
{
    Unknown,
    Ply,
    CompressedPly,
    Splat,
    Spz
};

OutputFormat FormatOf(const std::string& path)
{
    return EndsWithIgnoringCase(path, ".compressed.ply") ? OutputFormat::CompressedPly
           : EndsWithIgnoringCase(path, ".ply")          ? OutputFormat::Ply
           : EndsWithIgnoringCase(path, ".splat")        ? OutputFormat::Splat
           : EndsWithIgnoringCase(path, ".spz")          ? OutputFormat::Spz
                                              : OutputFormat::Unknown;
}

// What is written: the records, the highest SH band they have, and whether the scene was trained
// with antialiasing.
struct Scene
{
    const std::vector<GaussianRecord>& gaussians;
    int shDegree;
    bool antialiased;
};

// Encodes the records into the temporary of out; false when encoding or writing failed (a
// failed encoder has logged why, a failed write left its reason in out.Problem()).
bool Encode(OutputFormat format, const Scene& scene, int spzVersion, FileReplacement& out,
            bool& encoderFailed)
{
    const std::vector<GaussianRecord>& gaussians = scene.gaussians;
    std::vector<uint8_t> bytes;
    switch (format)
    {
    case OutputFormat::Ply:
        return WriteGaussianPly([&out](const void* data, size_t size) { return out.Write(data, size); },
                                gaussians, scene.antialiased);
    case OutputFormat::CompressedPly:
        bytes = compressedply::Write(gaussians, scene.shDegree, scene.antialiased);
        break;
    case OutputFormat::Splat:
        bytes = splatrecords::Write(gaussians);
        break;
    case OutputFormat::Spz:
        encoderFailed = !spz::Write(gaussians, spzVersion, bytes, scene.antialiased);
        if (encoderFailed)
        {
            return false;
        }
        break;
    case OutputFormat::Unknown:
        return false;
    }
    return out.Write(bytes.data(), bytes.size());
}

// Replaces path with the encoded records only once all of them are on disk: on any failure an
// earlier file at path stays as it was, no temporary is left, and the Error names the cause.
bool WriteOutput(const std::string& path, OutputFormat format, const Scene& scene, int spzVersion)
{
    FileReplacement out(path);
    bool encoderFailed = false;
    const bool written = out.Open() && Encode(format, scene, spzVersion, out, encoderFailed) && out.Commit();
    if (!written)
    {
        Log::Error("failed to write \"%s\": %s\n", path.c_str(),
                   encoderFailed ? "the encoder failed" : out.Problem().c_str());
    }
    return written;
}

// Whether the viewer leaves g off the GPU: a quantising encoder would turn its numbers into
// drawable ones (a NaN position into a chunk's corner, a scale beyond the renderer's limit into the
// largest its code holds). Too faint splats are kept: quantised, they stay too faint to see.
NeverDrawn Unusable(const GaussianRecord& g, int restPerChannel)
{
    const NeverDrawn reason =
        WhyNeverDrawn(g, restPerChannel, SplatRenderer::Covariance(g), SplatRenderer::MAX_STANDARD_DEVIATION);
    return reason == NeverDrawn::NoOpacity ? NeverDrawn::No : reason;
}

// The splats of all without the unusable ones, or nothing when none is (all then serves as it is),
// with those counted by reason.
std::vector<GaussianRecord> UsableOnly(const std::vector<GaussianRecord>& all, int shDegree,
                                       NeverDrawnCount& unusable)
{
    const int restPerChannel = (shDegree + 1) * (shDegree + 1) - 1;
    for (const GaussianRecord& g : all)
    {
        unusable.Add(Unusable(g, restPerChannel));
    }
    std::vector<GaussianRecord> usable;
    if (unusable.Never() > 0)
    {
        usable.reserve(all.size() - unusable.Never());
        for (const GaussianRecord& g : all)
        {
            if (Unusable(g, restPerChannel) == NeverDrawn::No)
            {
                usable.push_back(g);
            }
        }
    }
    return usable;
}

int Convert(const std::string& in, const std::string& out, OutputFormat format, int spzVersion)
{
    GaussianCloud cloud;
    if (!ImportSplatScene(in, cloud))
    {
        return 1;
    }
    const std::vector<GaussianRecord>& all = cloud.GetGaussians();
    NeverDrawnCount unusable;
    const std::vector<GaussianRecord> usable = UsableOnly(all, cloud.GetShDegree(), unusable);
    const std::vector<GaussianRecord>& gaussians = unusable.Never() > 0 ? usable : all;
    unusable.LogReasons(all.size(), "they are left out of \"" + out + "\"");
    if (gaussians.empty())
    {
        // Not even a .splat can say that: it would be an empty file, which no reader takes.
        Log::Error("\"%s\" holds no splat that can be drawn: nothing to write\n", in.c_str());
        return 1;
    }
    if (!WriteOutput(out, format, {gaussians, cloud.GetShDegree(), cloud.IsAntialiased()}, spzVersion))
    {
        return 1;
    }
    std::printf("%s: %zu Gaussians, %lld bytes -> %s: %zu Gaussians, %lld bytes\n", in.c_str(), all.size(),
                SceneBytesOnDisk(in), out.c_str(), gaussians.size(), SceneBytesOnDisk(out));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::WarningLevel);
#ifdef SIGXFSZ
    // A write past the file size limit then fails and is reported, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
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
            PrintUsage(stdout, argv[0]);
            return 0;
        }
        else
        {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2 || spzVersion < 2 || spzVersion > 4)
    {
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    const std::string& in = paths[0];
    const std::string& out = paths[1];
    const OutputFormat format = FormatOf(out);
    if (format == OutputFormat::Unknown)
    {
        Log::Error("\"%s\": the output must end in .ply, .compressed.ply, .splat or .spz\n", out.c_str());
        return 2;
    }
    try
    {
        return Convert(in, out, format, spzVersion);
    }
    catch (const std::bad_alloc&)
    {
        // Whatever allocation gave out (the records whole, an encoder's arrays): a message, not an abort.
        Log::Error("not enough memory to convert \"%s\"\n", in.c_str());
        return 1;
    }
}
