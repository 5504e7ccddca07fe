// SceneStream: reads a scene file on worker threads while the viewer keeps drawing, and hands the
// splats over in file order, a block at a time, already converted for the splat renderer's upload
// (SplatRenderer::ConvertForUpload). A PLY's body is read a block at a time from the file, so the
// whole file is never in memory, and at most a few blocks wait converted; the compact formats are
// read whole (they are small) and decoded a block at a time. GL-free: the caller uploads the blocks
// on its GL thread. Needs splat/formats/ (the readers), splat/splat_renderer.h (the block type) and
// app/log.h; failures log the messages the scene import logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "splat/splat_renderer.h"
#include "splat/splat_sample.h"

class GaussianCloud;

class SceneStream
{
  public:
    struct Options
    {
        // As the renderer is given them: which SH bands are converted, and how the records are kept.
        bool fullSH = true;
        SplatRenderer::RecordPrecision precision = SplatRenderer::RecordPrecision::Compact;
        // Workers reading and converting blocks (0: up to 4, leaving a core to the caller).
        unsigned threads = 0;
        // Splats per block, a multiple of 256 (0: about 1/64 of the scene, 256 to 65536).
        size_t blockSplats = 0;
        // Converted blocks that may wait for the caller, per worker.
        size_t blocksPerThread = 4;
        // The splats of an even sample through the file (splat/splat_sample.h) that each block
        // carries: at most this many in all.
        size_t sampleSplats = 0;
        // A scene of at least this many splats gets a level of detail: its blocks carry the leaves
        // and the stream keeps its records (TakeRecords) for the hierarchy's build.
        size_t hierarchyFrom = SIZE_MAX;
    };

    enum class State
    {
        Opening,   // the file's header (or a compact file) is being read
        Streaming, // count and SH degree known; blocks arrive
        Finished,  // every block was taken
        Failed     // an Error was logged; no further block comes
    };

    struct Block
    {
        size_t first = 0;
        SplatRenderer::UploadBlock splats;
        // Its splats of the sample, in file order.
        SplatSample sample;
    };

    // Starts reading path.
    SceneStream(const std::string& path, const Options& options);
    // Stops the workers. One stuck in a read that does not return (a hung network file) is left
    // behind rather than waited for: the caller may be quitting.
    ~SceneStream();

    SceneStream(const SceneStream&) = delete;
    SceneStream& operator=(const SceneStream&) = delete;

    State GetState() const;
    // What the renderer is made for, known from Streaming on: the splats the file holds (a body cut
    // short counts its complete records), its SH degree, whether it was trained with antialiasing
    // (see GaussianCloud::IsAntialiased).
    struct Scene
    {
        size_t count = 0;
        int shDegree = 3;
        bool antialiased = false;
    };
    Scene GetScene() const;
    // Bytes of the file read so far, and its size.
    uint64_t GetBytesRead() const;
    uint64_t GetFileBytes() const;

    // Moves the next block in file order into block, when it is converted; false when it is not
    // (yet). Blocks come back to back from splat 0 on.
    bool Pop(Block& block);
    // The same, waiting for the block until then at most.
    bool Pop(Block& block, std::chrono::steady_clock::time_point until);
    // Once Finished, for a scene that gets a level of detail: every record, as a cloud that reads
    // them (the PLY's body kept in memory, or the compact file's decoded arrays); else null.
    std::shared_ptr<GaussianCloud> TakeRecords();

    struct Shared;

  private:
    std::shared_ptr<Shared> shared;
    std::vector<std::thread> workers;
};
