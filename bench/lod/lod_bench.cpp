// lod_bench: what the compact records and the level of detail buy, on whatever GL the display
// offers (llvmpipe under Xvfb here). Prints
// - the GPU bytes per splat, stored and read by the projection, with full-precision and compact
//   records at SH degrees 0 to 3 (from the renderer's own record sizes), and the projection's time
//   with either on the real capture;
// - for the real capture tiled to each given size (10 M and 50 M splats by default; tiles are the
//   capture moved on a grid, decoded when read, so no file is written): the time to build the
//   hierarchy, then a far view (the whole grid) and a near view (one tile close up), each drawn
//   without and with level of detail in turn, as median frame times (sort and draw), drawn counts,
//   their ratio and the PSNR of the cut's image against the full render.
// A scene whose GPU copy would not fit in the memory the system has free is skipped, saying so.
// Usage: lod_bench [--frames F] [--splats N,N,...] [--debug] [CAPTURE.ply]
// (run from the repository root under scripts/with-display; CAPTURE defaults to the shared capture).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "gl/offscreen_target.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"

namespace
{

using bench::Clock;
using bench::Milliseconds;

const int WIDTH = 1024, HEIGHT = 768;
const glm::vec2 NEAR_FAR(0.1f, 1000.0f);

// The capture repeated on a grid in x and z: tile t is the capture moved by offsets[t].
class TiledCapture : public GaussianDecoder
{
  public:
    TiledCapture(std::shared_ptr<const GaussianCloud> captureIn, std::vector<glm::vec3> offsetsIn)
        : capture(std::move(captureIn)), offsets(std::move(offsetsIn)),
          tileSplats(capture->GetGaussianCount())
    {
    }
    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        while (n > 0)
        {
            const size_t tile = first / tileSplats, within = first % tileSplats;
            const size_t run = std::min(n, tileSplats - within);
            capture->ReadGaussians(within, run, out);
            for (size_t i = 0; i < run; ++i)
            {
                for (int axis = 0; axis < 3; ++axis)
                {
                    out[i].position[axis] += offsets[tile][axis];
                }
            }
            first += run;
            n -= run;
            out += run;
        }
    }
    int ShDegree() const override { return capture->GetShDegree(); }

  private:
    std::shared_ptr<const GaussianCloud> capture;
    std::vector<glm::vec3> offsets;
    size_t tileSplats;
};

// What the system can still give (MemAvailable of /proc/meminfo), 0 when it does not say.
double MemAvailableBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    while (meminfo >> key >> kilobytes)
    {
        if (key == "MemAvailable:")
        {
            return kilobytes * 1024.0;
        }
        meminfo.ignore(256, '\n');
    }
    return 0.0;
}

struct Box
{
    glm::vec3 lo{1e30f}, hi{-1e30f};
};

// The capture's extent from every 97th splat's centre (outliers included, so tiles never overlap).
Box Extent(const GaussianCloud& cloud)
{
    Box box;
    GaussianRecord g;
    for (size_t i = 0; i < cloud.GetGaussianCount(); i += 97)
    {
        cloud.ReadGaussians(i, 1, &g);
        const glm::vec3 p(g.position[0], g.position[1], g.position[2]);
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
        {
            box.lo = glm::min(box.lo, p);
            box.hi = glm::max(box.hi, p);
        }
    }
    return box;
}

void BytesPerSplat()
{
    using Precision = SplatRenderer::RecordPrecision;
    printf("GPU bytes per splat (centre and opacity 16, reach 4, record; the projection reads centre and "
           "record)\n");
    printf("%-9s %10s %10s %7s %12s %12s %7s\n", "SH degree", "full", "compact", "ratio", "proj. full",
           "proj. compact", "ratio");
    for (int degree = 0; degree <= 3; ++degree)
    {
        const size_t full = SplatRenderer::RecordBytes(Precision::Full, degree);
        const size_t compact = SplatRenderer::RecordBytes(Precision::Compact, degree);
        printf("%-9d %10zu %10zu %7.2f %12zu %12zu %7.2f\n", degree, 20 + full, 20 + compact,
               double(20 + compact) / double(20 + full), 16 + full, 16 + compact,
               double(16 + compact) / double(16 + full));
    }
}

struct Frame
{
    double sort = 0, draw = 0;
    uint32_t drawn = 0;
    double Total() const { return sort + draw; }
};

// A view rolled a little about its axis per frame, so that every frame is culled and sorted anew.
glm::mat4 Rolled(const glm::mat4& cameraMat, int frame)
{
    return cameraMat * glm::rotate(glm::mat4(1.0f), 0.0005f * float(frame + 1), glm::vec3(0, 0, 1));
}

Frame TimeFrame(SplatRenderer& renderer, const glm::mat4& cameraMat, const glm::mat4& projMat)
{
    const glm::vec4 viewport(0, 0, WIDTH, HEIGHT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    Frame f;
    Clock::time_point start = Clock::now();
    renderer.Sort(cameraMat, projMat, viewport, NEAR_FAR);
    glFinish();
    f.sort = Milliseconds(start);
    start = Clock::now();
    renderer.Render(cameraMat, projMat, viewport, NEAR_FAR);
    glFinish();
    f.draw = Milliseconds(start);
    f.drawn = renderer.GetVisibleCount();
    return f;
}

Frame MedianFrame(std::vector<Frame> frames)
{
    std::sort(frames.begin(), frames.end(),
              [](const Frame& a, const Frame& b) { return a.Total() < b.Total(); });
    return frames[frames.size() / 2];
}

std::vector<uint8_t> ReadImage()
{
    std::vector<uint8_t> rgba(size_t(WIDTH) * HEIGHT * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (i % 4 != 3)
        {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(a.size()) * 0.75);
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

// The projection alone with either record on the capture, from where every splat is in view.
void ProjectionTime(const std::shared_ptr<GaussianCloud>& capture, const Box& box, int frames)
{
    const glm::vec3 centre = 0.5f * (box.lo + box.hi);
    const glm::mat4 cameraMat = glm::inverse(glm::lookAt(
        centre + glm::vec3(0.0f, 0.0f, 2.0f * glm::length(box.hi - box.lo)), centre, glm::vec3(0, 1, 0)));
    const glm::mat4 projMat =
        glm::perspective(glm::radians(45.0f), float(WIDTH) / HEIGHT, NEAR_FAR.x, NEAR_FAR.y);
    double draw[2] = {0, 0};
    for (int compact = 0; compact < 2; ++compact)
    {
        SplatRenderer renderer;
        renderer.SetRecordPrecision(compact ? SplatRenderer::RecordPrecision::Compact
                                            : SplatRenderer::RecordPrecision::Full);
        renderer.SetLevelOfDetail(0, 0.0f);
        if (!renderer.Init(capture, false, true, false))
        {
            return;
        }
        std::vector<Frame> times;
        TimeFrame(renderer, cameraMat, projMat);
        for (int f = 0; f < frames; ++f)
        {
            times.push_back(TimeFrame(renderer, Rolled(cameraMat, f), projMat));
        }
        draw[compact] = MedianFrame(times).draw;
    }
    printf("capture, projection and draw of %zu splats: full precision %.1f ms, compact %.1f ms (%.2f)\n",
           capture->GetGaussianCount(), draw[0], draw[1], draw[1] / draw[0]);
}

void TiledScene(const std::shared_ptr<GaussianCloud>& capture, const Box& box, size_t splats, int frames)
{
    const size_t tiles = (splats + capture->GetGaussianCount() - 1) / capture->GetGaussianCount();
    const int columns = int(std::ceil(std::sqrt(double(tiles))));
    const glm::vec3 size = box.hi - box.lo;
    const float spacing = 1.05f * std::max(size.x, size.z);
    std::vector<glm::vec3> offsets;
    for (size_t t = 0; t < tiles; ++t)
    {
        offsets.emplace_back(spacing * float(int(t) % columns), 0.0f, spacing * float(int(t) / columns));
    }
    const size_t count = tiles * capture->GetGaussianCount();
    // The GPU copy at SH degree 2 with the hierarchy: about 200 bytes a splat on llvmpipe (host memory),
    // and the build's own arrays.
    const double needed = double(count) * 260.0;
    const double free = MemAvailableBytes();
    if (free > 0 && needed > 0.8 * free)
    {
        printf("\n%zu splats (%zu tiles): skipped, needs about %.1f GB, %.1f GB free\n", count, tiles,
               needed / 1e9, free / 1e9);
        return;
    }
    auto tiled = std::make_shared<GaussianCloud>();
    tiled->SetDecoder(count, std::make_shared<TiledCapture>(capture, offsets));
    printf("\n%zu splats: the capture tiled %zu times on a %d-wide grid, %.2f units apart\n", count, tiles,
           columns, spacing);
    SplatRenderer renderer;
    renderer.SetLevelOfDetail(SplatRenderer::DEFAULT_SPLAT_BUDGET, SplatRenderer::DEFAULT_LOD_THRESHOLD);
    const Clock::time_point start = Clock::now();
    if (!renderer.Init(tiled, false, true, false))
    {
        printf("Init failed\n");
        return;
    }
    const double initSeconds = bench::Seconds(start);
    printf("Init %.1f s, of which the hierarchy (%zu merged Gaussians) %.1f s: %.2f s per 10 M splats; peak "
           "memory %.1f GB\n",
           initSeconds, renderer.GetNodeCount(), renderer.GetLodBuildSeconds(),
           renderer.GetLodBuildSeconds() * 1e7 / double(count), double(bench::StatusBytes("VmHWM:")) / 1e9);

    const glm::vec3 captureCentre = 0.5f * (box.lo + box.hi);
    const glm::vec3 gridCentre =
        captureCentre + glm::vec3(0.5f * spacing * float(columns - 1), 0.0f,
                                  0.5f * spacing * float((int(tiles) + columns - 1) / columns - 1));
    const float gridWidth = spacing * float(columns);
    // The capture's y points down: "above" is -y.
    struct Shot
    {
        const char* name;
        glm::mat4 cameraMat;
    };
    const Shot shots[] = {
        {"far ", glm::inverse(glm::lookAt(gridCentre + glm::vec3(0.0f, -0.55f, 0.9f) * gridWidth, gridCentre,
                                          glm::vec3(0, 1, 0)))},
        {"near", glm::inverse(glm::lookAt(captureCentre + glm::vec3(0.0f, -0.05f, 1.0f) * size.x,
                                          captureCentre, glm::vec3(0, 1, 0)))},
    };
    const glm::mat4 projMat =
        glm::perspective(glm::radians(45.0f), float(WIDTH) / HEIGHT, NEAR_FAR.x, NEAR_FAR.y);
    for (const Shot& shot : shots)
    {
        Frame medians[2];
        std::vector<uint8_t> images[2];
        std::vector<Frame> times[2];
        // Without and with level of detail in turn, a frame each, after a few of each to warm up (a
        // cut follows the one before, reaching the view's own within a few frames of a jump).
        const int warmUp = 4;
        for (int f = -warmUp; f < frames; ++f)
        {
            for (int lod = 0; lod < 2; ++lod)
            {
                if (lod == 0 && f < -1)
                {
                    // Only the cut needs the frames before to settle.
                    continue;
                }
                renderer.SetLevelOfDetail(lod ? SplatRenderer::DEFAULT_SPLAT_BUDGET : 0,
                                          SplatRenderer::DEFAULT_LOD_THRESHOLD);
                const Frame t =
                    TimeFrame(renderer, f < 0 ? shot.cameraMat : Rolled(shot.cameraMat, f), projMat);
                if (f == -1)
                {
                    images[lod] = ReadImage();
                }
                else if (f >= 0)
                {
                    times[lod].push_back(t);
                }
            }
        }
        for (int lod = 0; lod < 2; ++lod)
        {
            medians[lod] = MedianFrame(times[lod]);
        }
        const SplatRenderer::CutOutcome cut = renderer.ReadCutOutcome();
        printf("%s view: without lod %9u drawn, sort %8.0f ms, draw %8.0f ms | with lod %9u drawn, sort "
               "%7.0f ms, "
               "draw %7.0f ms (threshold %.1f px, %u visited) | frame ratio %.3f, PSNR %.2f dB\n",
               shot.name, medians[0].drawn, medians[0].sort, medians[0].draw, medians[1].drawn,
               medians[1].sort, medians[1].draw, cut.thresholdPixels, cut.visited,
               medians[1].Total() / medians[0].Total(), Psnr(images[0], images[1]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 3;
    bool debug = false;
    std::vector<size_t> sizes = {10000000, 50000000};
    const char* data = std::getenv("TRIVELMONT_TESTDATA");
    std::string capturePath =
        std::string(data && *data ? data : "../shared/testdata") + "/medium_playbot/playbot_lod0.ply";
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--debug")
        {
            debug = true;
        }
        else if (arg == "--frames" && i + 1 < argc)
        {
            frames = std::max(1, std::atoi(argv[++i]));
        }
        else if (arg == "--splats" && i + 1 < argc)
        {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
            {
                sizes.push_back(size_t(std::atof(item.c_str())));
            }
        }
        else
        {
            capturePath = arg;
        }
    }
    Log::SetLevel(debug ? Log::DebugLevel : Log::WarningLevel);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("lod_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || glewInit() != GLEW_OK)
    {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    BytesPerSplat();
    auto capture = std::make_shared<GaussianCloud>();
    if (!ImportSplatScene(capturePath, *capture))
    {
        printf("no capture at %s: the tiled scenes are skipped\n", capturePath.c_str());
        return 0;
    }
    {
        OffscreenTarget target(WIDTH, HEIGHT, GL_RGBA16F);
        glViewport(0, 0, WIDTH, HEIGHT);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 1);
        glEnable(GL_DEPTH_TEST);
        const Box box = Extent(*capture);
        ProjectionTime(capture, box, frames);
        for (size_t splats : sizes)
        {
            TiledScene(capture, box, splats, frames);
        }
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
