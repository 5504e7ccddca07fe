// Point cloud renderer benchmark: for generated clouds of 10k, 100k and 1M points, the frame time of
// PointRenderer::Render (GPU finished) facing the cloud and turned away from it, per visible point, and
// the turned-away frame as a fraction of the facing one (culled points should cost little after the
// presort); then the demo scene's structure-from-motion cloud (demo/input.ply) seen whole from outside
// its bounds. Run from the repository root (shader/, texture/ and demo/ resolve against it), with a
// display.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/point_renderer.h"
#include "splat/point_cloud.h"

namespace
{
// A cube of random points 4 units across, 6 units in front of a camera at the origin.
std::shared_ptr<PointCloud> MakeCloud(int n, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << n
        << "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    // The fixed seed gives every run the same points, and a smaller cloud is the beginning of a
    // larger one.
    uint32_t seed = 1;
    auto next = [&seed]()
    {
        // The unsigned product wraps modulo 2^32, which is well defined and serves as the
        // generator's modulus.
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the largest result is
        // 16777215 / 16777216 and 1.0 is never reached.
        return (seed >> 8) / 16777216.0f;
    };
    for (int i = 0; i < n; i++)
    {
        // A braced list is evaluated left to right, so the draws go to x, y and z in that order. A
        // draw of 0.5 gives 0 for x or y and -6 for z.
        float p[3] = {next() * 4.0f - 2.0f, next() * 4.0f - 2.0f, -4.0f - next() * 4.0f};
        unsigned char c[3] = {(unsigned char)(next() * 255), (unsigned char)(next() * 255), 128};
        // Position and colour are written separately to give the 15 packed bytes per vertex that
        // the header declares; one struct holding both would be padded to 16. The floats go out in
        // the machine's own byte order, so it has to be little-endian.
        out.write(reinterpret_cast<const char*>(p), sizeof(p));
        out.write(reinterpret_cast<const char*>(c), sizeof(c));
    }
    // Closing flushes the buffered tail, which the import below needs because it reopens the file
    // by its path.
    out.close();
    auto cloud = std::make_shared<PointCloud>();
    return cloud->ImportPly(path) ? cloud : nullptr;
}

// Returns the mean milliseconds per frame over the whole loop, so frames must be above zero. Needs
// a current context and a 1024 by 768 viewport to match the projection.
double FrameMs(PointRenderer& renderer, const glm::mat4& camera, int frames)
{
    const glm::mat4 proj = glm::perspective(glm::radians(45.0f), 1024.0f / 768.0f, 0.1f, 1000.0f);
    const glm::vec4 viewport(0.0f, 0.0f, 1024.0f, 768.0f);
    renderer.Render(camera, proj, viewport, glm::vec2(0.1f, 1000.0f)); // warm-up
    // Waits for the warm-up frame, so that none of its GPU work falls into the timed span.
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
    {
        // The clear is inside the timed loop, so its cost is part of the result.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.Render(camera, proj, viewport, glm::vec2(0.1f, 1000.0f));
    }
    // GL calls may return before the GPU has done the work, so the clock is read only after this
    // wait. It comes once after the loop, not per frame, which lets successive frames overlap.
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           frames;
}
} // namespace

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        std::printf("no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("bench_points", 0, 0, 1024, 768, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    // The order matters: glewInit needs the context that SDL has just made current, and is not
    // reached without one.
    if (!context || glewInit() != GLEW_OK)
    {
        std::printf("no GL context\n");
        return 1;
    }
    glViewport(0, 0, 1024, 768);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Source colour is added unscaled, that is, taken as already multiplied by its alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);

    std::string path = (std::filesystem::temp_directory_path() / "trivelmont_bench_points.ply").string();
    const glm::mat4 facing(1.0f);
    // The identity pose looks down -z, where the generated points lie; half a turn about y leaves
    // them all behind the camera.
    const glm::mat4 away = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    std::printf("%10s %10s %12s %14s %12s %16s\n", "points", "visible", "facing ms", "ns per point",
                "away ms", "away / facing");
    for (int n : {10000, 100000, 1000000})
    {
        auto cloud = MakeCloud(n, path);
        PointRenderer renderer;
        if (!cloud || !renderer.Init(cloud, false))
        {
            std::printf("setup failed for %d points\n", n);
            return 1;
        }
        int frames = n >= 1000000 ? 5 : 20;
        double facingMs = FrameMs(renderer, facing, frames);
        // Read before the turned-away frames are rendered, so that the count belongs to the facing
        // view.
        uint32_t visible = renderer.VisibleCount();
        double awayMs = FrameMs(renderer, away, frames);
        // The time per point divides by n, the whole cloud: 2 ms for 10000 points prints as 200
        // ns.
        std::printf("%10d %10u %12.2f %14.1f %12.2f %16.3f\n", n, visible, facingMs, facingMs * 1e6 / n,
                    awayMs, awayMs / facingMs);
    }
    std::filesystem::remove(path);

    auto demo = std::make_shared<PointCloud>();
    // A missing or unreadable demo cloud only drops this row; the run still ends with success.
    if (std::filesystem::exists("demo/input.ply") && demo->ImportPly("demo/input.ply"))
    {
        // The bounds start inverted, so the first point replaces both.
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const PointRecord& p : demo->GetPoints())
        {
            const glm::vec3 v(p.position[0], p.position[1], p.position[2]);
            lo = glm::min(lo, v);
            hi = glm::max(hi, v);
        }
        const glm::vec3 centre = 0.5f * (lo + hi);
        // Half the box's diagonal. A box of 2 by 3 by 6 has a diagonal of 7, so the radius is 3.5
        // and the camera stands 8.75 from the centre, outside the box.
        const float radius = 0.5f * glm::length(hi - lo);
        // lookAt maps world to camera, while FrameMs takes the camera's pose in the world, hence
        // the inverse.
        const glm::mat4 camera = glm::inverse(
            glm::lookAt(centre + glm::vec3(0.0f, 0.0f, 2.5f * radius), centre, glm::vec3(0.0f, 1.0f, 0.0f)));
        // Multiplying on the right turns the camera about its own y axis where it stands; on the
        // left it would swing it around the world origin.
        const glm::mat4 demoAway = camera * away;
        PointRenderer renderer;
        if (!renderer.Init(demo, false))
        {
            std::printf("setup failed for the demo cloud\n");
            return 1;
        }
        const int n = int(demo->GetPoints().size());
        double facingMs = FrameMs(renderer, camera, 50);
        uint32_t visible = renderer.VisibleCount();
        double awayMs = FrameMs(renderer, demoAway, 50);
        std::printf("%10s %10u %12.2f %14.1f %12.2f %16.3f   (demo/input.ply, %d points)\n", "demo", visible,
                    facingMs, facingMs * 1e6 / n, awayMs, awayMs / facingMs, n);
    }
    // Both renderers are scoped to the blocks above, so they are destroyed while the context still
    // exists.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
