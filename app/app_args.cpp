// App::ParseArguments: the command line turned into the App's start-up settings, with the
// usage text and the controls table (app/controls_help.cpp) for help.
#include "app/app.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/color_option.h"
#include "app/controls_help.h"
#include "app/log.h"
#include "app/option_parser.h"
#include "app/scene_folder.h"
#include "splat/formats/splat_file.h"

namespace
{

// Checks the command line in stages and stores the results in the App's members, each stage ending
// the parse as soon as it fails. The option table ties every spelling to one of these indices,
// which ParseArguments then uses to query the parser. Flags are copied directly, the
// level-of-detail numbers go through ParseLevelOfDetail, and the background goes through the
// colour parser. The scene argument comes last: a folder is resolved to the file inside it, and
// IsRegularFile has the final say on the path.
enum OptionIndex
{
    // Shared by the table's text-only rows and the options the parser cannot match, so a real
    // option must not take 0.
    OPT_UNKNOWN = 0,
    OPT_OPENXR = 1,
    OPT_FULLSCREEN = 2,
    OPT_DEBUG = 3,
    OPT_HELP = 4,
    OPT_FULL_PRECISION = 5,
    OPT_BACKGROUND = 6,
    OPT_ANTIALIASED = 7,
    OPT_SPLAT_BUDGET = 8,
    OPT_LOD_THRESHOLD = 9
};

// The help text shows "--fullscreen" while the long name has always been "fullscren"; the
// extra entry (left out of the usage) accepts the spelling the help text promises.
const std::vector<OptionParser::Descriptor> kOptionTable = {
    {OPT_UNKNOWN, "", "", "USAGE: trivelmont [options] FILE.ply|FOLDER\n\nOptions:"},
    {OPT_HELP, "h", "help", "  -h, --help        Print usage and exit."},
    {OPT_OPENXR, "v", "openxr", "  -v, --openxr      Launch app in vr mode, using openxr runtime."},
    {OPT_FULLSCREEN, "f", "fullscren", "  -f, --fullscreen  Launch window in fullscreen."},
    {OPT_FULLSCREEN, "", "fullscreen", nullptr},
    {OPT_DEBUG, "d", "debug", "  -d, --debug       Enable verbose debug logging."},
    {OPT_FULL_PRECISION, "", "full-precision",
     "      --full-precision\n                    Keep 32-bit float splat records on the GPU."},
    {OPT_ANTIALIASED, "", "antialiased",
     "      --antialiased\n                    Draw the scene as trained with antialiasing (gsplat's\n"
     "                    antialiased mode, whose files do not say so)."},
    {OPT_BACKGROUND, "", "background",
     "      --background COLOUR\n                    Background colour, R,G,B (0-255 or 0.0-1.0) or #rrggbb.",
     true},
    {OPT_SPLAT_BUDGET, "", "splat-budget",
     "      --splat-budget N\n                    Draw at most N splats a frame (default 3000000; 0: every\n"
     "                    splat, without level of detail).",
     true},
    {OPT_LOD_THRESHOLD, "", "lod-threshold",
     "      --lod-threshold PX\n                    Merged splats stand in below PX pixels (default 1.5).", true},
    {OPT_UNKNOWN, "", "",
     "\nExamples:\n  trivelmont data/test.ply\n  trivelmont -v data/test.ply\n"
     "  trivelmont run_folder   (opens its highest iteration_N/point_cloud.ply)\n"
     "  trivelmont scene.sog    (also .spz, .splat, .ksplat, .compressed.ply, .ply.gz,\n"
     "                          a SOG folder, its meta.json or lod-meta.json)"},
};

// A status query that fails for any reason (absent, access denied, ...) makes the file invalid.
bool IsRegularFile(const std::string& path)
{
    // The error_code overload reports failure through its argument instead of throwing. It also
    // follows symbolic links, so a link to a regular file passes.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::is_regular_file(status);
}

} // namespace

// A null pointer means the option was not given, and its member keeps the value it had. The budget
// is stored before the threshold is looked at, so a bad threshold returns false with the new
// budget already in place.
bool App::ParseLevelOfDetail(const char* budget, const char* threshold)
{
    if (budget)
    {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so a stale error would
        // reject a good number.
        errno = 0;
        const unsigned long long value = std::strtoull(budget, &end, 10);
        // An empty text leaves end at the start, and "12x" leaves it on the x. The minus needs its
        // own test because strtoull accepts one: "-0" would otherwise pass as 0. The largest
        // budget accepted is 4294967295, the most that uint32_t holds.
        if (end == budget || *end != '\0' || budget[0] == '-' || errno != 0 || value > 0xFFFFFFFFull)
        {
            printf("Invalid splat budget: %s (a count of splats, 0 for every splat)\n", budget);
            fflush(stdout);
            return false;
        }
        splatBudget = uint32_t(value);
    }
    if (threshold)
    {
        char* end = nullptr;
        const float value = std::strtof(threshold, &end);
        // strtof also reads "nan" and "inf", and NaN would slip past the comparison with 0.
        // Overflow returns infinity, so isfinite catches that too and errno is not needed.
        if (end == threshold || *end != '\0' || !std::isfinite(value) || value < 0.0f)
        {
            printf("Invalid level-of-detail threshold: %s (pixels, 0 or more)\n", threshold);
            fflush(stdout);
            return false;
        }
        lodThreshold = value;
    }
    return true;
}

// Members are written while the checks run, so after Failure some already hold new values;
// plyFilename names a checked file only on Success.
App::ArgsOutcome App::ParseArguments(int argc, const char* argv[])
{
    OptionParser parser(kOptionTable, OPT_UNKNOWN);
    if (!parser.Parse(argc, argv))
    {
        printf("%s\n", parser.Error().c_str());
        fflush(stdout);
        return ArgsOutcome::Failure;
    }

    // Tested before any value is checked, so help combined with a bad budget still prints the
    // usage and quits.
    if (parser.Has(OPT_HELP) || parser.ArgumentCount() == 0)
    {
        fputs(parser.Usage(80).c_str(), stdout);
        fputs(ControlsText().c_str(), stdout);
        fflush(stdout);
        return ArgsOutcome::Quit;
    }

    vrMode = parser.Has(OPT_OPENXR);
    fullscreen = parser.Has(OPT_FULLSCREEN);
    debugLogging = parser.Has(OPT_DEBUG);
    fullPrecision = parser.Has(OPT_FULL_PRECISION);
    antialiased = parser.Has(OPT_ANTIALIASED);
    // Any temporary string behind c_str() lives until the whole condition is evaluated, so the
    // pointers stay valid during the call.
    if (!ParseLevelOfDetail(parser.Has(OPT_SPLAT_BUDGET) ? parser.Value(OPT_SPLAT_BUDGET).c_str() : nullptr,
                            parser.Has(OPT_LOD_THRESHOLD) ? parser.Value(OPT_LOD_THRESHOLD).c_str()
                                                          : nullptr))
    {
        return ArgsOutcome::Failure;
    }

    // Every unknown option is printed before failing, so several typing mistakes show in one run.
    const std::vector<OptionParser::Option> unknown = parser.OptionsWithIndex(OPT_UNKNOWN);
    if (!unknown.empty())
    {
        for (const OptionParser::Option& option : unknown)
        {
            printf("Unknown option: %s\n", option.name.c_str());
        }
        fflush(stdout);
        return ArgsOutcome::Failure;
    }

    if (parser.Has(OPT_BACKGROUND) && !ParseColorOption(parser.Value(OPT_BACKGROUND), background))
    {
        printf("Invalid background colour \"%s\": expected %s\n", parser.Value(OPT_BACKGROUND).c_str(),
               COLOR_OPTION_FORMS);
        fflush(stdout);
        return ArgsOutcome::Failure;
    }

    // Guards the [0] below; only the first non-option argument is used.
    if (parser.NonOptions().empty())
    {
        printf("Expected filename argument\n");
        fflush(stdout);
        return ArgsOutcome::Failure;
    }

    // A SOG scene's folder stands for its meta.json (or a streamed one's lod-meta.json), beside
    // which the companion files are then looked for.
    plyFilename = SceneFileOf(parser.NonOptions()[0]);

    // Set before the first Log call here; the failures above use printf and do not depend on the
    // level.
    Log::SetLevel(debugLogging ? Log::DebugLevel : Log::WarningLevel);

    // A training run's folder (or its point_cloud/) stands for its last saved scene.
    std::error_code error;
    // An error, such as a missing path, gives false here and is left for the regular-file check to
    // report.
    if (std::filesystem::is_directory(plyFilename, error))
    {
        const std::string scene = TrainedScenePly(plyFilename);
        if (scene.empty())
        {
            Log::Error("No point_cloud/iteration_N/point_cloud.ply in the folder \"%s\"\n",
                       plyFilename.c_str());
            return ArgsOutcome::Failure;
        }
        // Logged before the assignment, while plyFilename still names the folder.
        Log::Notice("Opening \"%s\", the highest iteration in \"%s\"\n", scene.c_str(), plyFilename.c_str());
        plyFilename = scene;
    }

    if (!IsRegularFile(plyFilename))
    {
        Log::Error("Invalid file \"%s\"\n", plyFilename.c_str());
        return ArgsOutcome::Failure;
    }
    return ArgsOutcome::Success;
}
