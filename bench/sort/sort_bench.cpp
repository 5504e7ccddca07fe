// Sort benchmark: rgc::radix_sort::sorter on random 32-bit keys with values, the key count given by
// the host and read from a GPU buffer, against one-thread std::stable_sort of the same pairs, all in
// one run, rounds interleaved; medians of the rounds. "x stable_sort" above 1 means the GPU sort is
// faster. Run with a display (scripts/with-display sets the Mesa overrides llvmpipe needs).
#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "bench/bench_helpers.h"
#include "splat/radix_sort.h"

namespace
{

using bench::Clock;
using bench::Median;
using bench::Milliseconds;

GLuint MakeStorage(const std::vector<uint32_t>& data)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(data.size() * 4), data.data(), GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

void BenchCount(size_t n, int rounds)
{
    std::mt19937 rng{uint32_t(n)};
    std::vector<uint32_t> keys(n), values(n);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(n);
    for (size_t i = 0; i < n; ++i)
    {
        keys[i] = rng();
        values[i] = uint32_t(i);
        pairs[i] = {keys[i], values[i]};
    }
    GLuint keyBuffer = MakeStorage(keys);
    GLuint valueBuffer = MakeStorage(values);
    GLuint countBuffer = MakeStorage({uint32_t(n)});
    rgc::radix_sort::sorter sorter(n);

    std::vector<double> hostCount, gpuCount, cpu;
    for (int round = 0; round < rounds + 1; ++round)
    {
        for (int source = 0; source < 2; ++source)
        {
            glNamedBufferSubData(keyBuffer, 0, GLsizeiptr(n * 4), keys.data());
            glNamedBufferSubData(valueBuffer, 0, GLsizeiptr(n * 4), values.data());
            glFinish();
            const Clock::time_point start = Clock::now();
            if (source == 0)
            {
                sorter.sort(keyBuffer, valueBuffer, n);
            }
            else
            {
                sorter.sort(keyBuffer, valueBuffer, countBuffer, 0, n);
            }
            glFinish();
            // The first round warms up the programs and caches.
            if (round > 0)
            {
                (source == 0 ? hostCount : gpuCount).push_back(Milliseconds(start));
            }
        }
        std::vector<std::pair<uint32_t, uint32_t>> copy = pairs;
        const Clock::time_point start = Clock::now();
        std::stable_sort(copy.begin(), copy.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (round > 0)
        {
            cpu.push_back(Milliseconds(start));
        }
    }
    const double h = Median(hostCount), g = Median(gpuCount), c = Median(cpu);
    std::printf("%9zu %11.2f %8.2f %11.2f %8.2f %13.2f %8.2f %16.2f %9.2f\n", n, h, h * 1e6 / n, g,
                g * 1e6 / n, c, c * 1e6 / n, c / h, c / g);
    glDeleteBuffers(1, &keyBuffer);
    glDeleteBuffers(1, &valueBuffer);
    glDeleteBuffers(1, &countBuffer);
}

// The cost of the dispatch chain alone: 2 keys from the host (12 dispatches of one tile), and a count
// of 0 read on the GPU (13 dispatches, the tile ones empty).
void FixedCost()
{
    GLuint keyBuffer = MakeStorage({2, 1});
    GLuint valueBuffer = MakeStorage({0, 1});
    GLuint countBuffer = MakeStorage({0});
    rgc::radix_sort::sorter sorter(2);
    std::vector<double> host, gpu;
    for (int round = 0; round < 21; ++round)
    {
        glFinish();
        Clock::time_point start = Clock::now();
        sorter.sort(keyBuffer, valueBuffer, 2);
        glFinish();
        host.push_back(Milliseconds(start));
        start = Clock::now();
        sorter.sort(keyBuffer, valueBuffer, countBuffer, 0, 2);
        glFinish();
        gpu.push_back(Milliseconds(start));
    }
    std::printf("fixed cost: 2 keys from the host %.2f ms, 0 keys counted on the GPU %.2f ms\n", Median(host),
                Median(gpu));
    glDeleteBuffers(1, &keyBuffer);
    glDeleteBuffers(1, &valueBuffer);
    glDeleteBuffers(1, &countBuffer);
}

} // namespace

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        std::printf("no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 6);
    SDL_Window* window = SDL_CreateWindow("bench_sort", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || glewInit() != GLEW_OK)
    {
        std::printf("no GL context\n");
        return 1;
    }
    std::printf("%s; 4 passes of 3 dispatches (+1 reading a GPU count)\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    FixedCost();
    std::printf("%9s %11s %8s %11s %8s %13s %8s %16s %9s\n", "pairs", "host-n ms", "ns/pair", "gpu-n ms",
                "ns/pair", "stable_sort ms", "ns/pair", "x stable_sort", "(gpu-n)");
    for (size_t n : {size_t(100000), size_t(1000000), size_t(4000000)})
    {
        BenchCount(n, n >= 4000000 ? 5 : 9);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
