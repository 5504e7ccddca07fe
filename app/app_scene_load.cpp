// App, the scene load while the window runs: each Process takes the blocks the SceneStream has read
// (making the splat renderer once the header tells the scene's size, uploading for a slice of the
// frame, drawing a growing first part of the scene as a coarse view) and shows the progress in the
// screen texts (whatever F1 says); the load's failures end start-up. Needs the GL context current in
// Process and Render.
#include "app/app.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/load_progress.h"
#include "app/log.h"
#include "render/text_renderer.h"
#include "splat/gaussian_cloud.h"
#include "splat/host_memory.h"
#include "splat/scene_stream.h"
#include "splat/splat_hierarchy.h"
#include "splat/splat_renderer.h"

// The level of detail's tree, built on a thread of its own from the leaves and records it is given;
// a build still running when the App goes is left to end with the process.
class App::HierarchyBuild
{
  public:
    void Start(std::vector<SplatHierarchy::Leaf> leaves, std::shared_ptr<GaussianCloud> records, int shDegree,
               float mergePixels)
    {
        std::shared_ptr<State> job = state;
        std::thread(
            [job, leaves = std::move(leaves), records = std::move(records), shDegree, mergePixels]() mutable
            {
                const auto start = std::chrono::steady_clock::now();
                SplatHierarchy tree;
                const bool built =
                    tree.Build(std::move(leaves), *records, shDegree, mergePixels, &job->progress);
                // The records were kept for the build alone (a mapped file's pages go with them).
                records.reset();
                std::lock_guard<std::mutex> lock(job->mutex);
                job->tree = std::move(tree);
                job->built = built;
                job->seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                job->done = true;
            })
            .detach();
    }
    void Finish(bool built, SplatHierarchy tree, double seconds)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->tree = std::move(tree);
        state->built = built;
        state->seconds = seconds;
        state->done = true;
    }
    bool Done() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->done;
    }
    const SplatHierarchy::Progress& Progress() const { return state->progress; }
    // Once Done.
    bool Built() const { return state->built; }
    SplatHierarchy& Tree() { return state->tree; }
    double Seconds() const { return state->seconds; }
    // Whether the built tree went to the renderer.
    bool setupStarted = false;

  private:
    struct State
    {
        std::mutex mutex;
        bool done = false;
        bool built = false;
        SplatHierarchy tree;
        SplatHierarchy::Progress progress;
        double seconds = 0.0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace
{

// Time given to uploads in each frame: at least this, else as long as the last frame took, so that
// a frame slow to draw does not starve the load and a fast one is not held up by it.
const double MIN_UPLOAD_SLICE = 0.010;
const double MAX_UPLOAD_SLICE = 0.25;
// While the scene loads, at most this many of its first splats are drawn: enough for a coarse view
// of a scene in the trainer's order (a random subset), few enough to sort every frame (and, on a
// software rasterizer, one chunk of corner vertices, kept from frame to frame while the view rests).
const size_t PREVIEW_SPLATS = size_t(1) << 20;
// The preview starts this small and at most doubles from frame to frame, so that the first splats
// show after a short sort, however many the first slice brought.
const size_t FIRST_PREVIEW_SPLATS = size_t(1) << 16;
// Memory the hierarchy's build takes beyond the leaves it is given, measured at 70 to 82 bytes a
// splat for 10M and 50M splats.
const double HIERARCHY_BYTES_PER_SPLAT = 100.0;
// The hierarchy's share of the progress (in thousandths) from which it goes to the GPU, about where
// its build ends on this machine.
const uint64_t GPU_SETUP_FROM = 666;
const int PROGRESS_TEXT_ROWS = 40;
// The progress lines sit below the frame-rate text.
const int PROGRESS_FIRST_ROW = 2;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double App::SceneLoadSlice(float frameSeconds)
{
    return std::min(MAX_UPLOAD_SLICE, std::max(MIN_UPLOAD_SLICE, double(frameSeconds)));
}

bool App::WaitForScene()
{
    while (sceneStream)
    {
        if (!AdvanceSceneLoad(MAX_UPLOAD_SLICE))
        {
            return false;
        }
        if (sceneStream)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return sceneLoaded;
}

bool App::AdvanceSceneLoad(double sliceSeconds)
{
    const SceneStream::State state = sceneStream->GetState();
    if (state != SceneStream::State::Failed && state != SceneStream::State::Opening && !splatRenderer &&
        !MakeSplatRenderer())
    {
        sceneStream.reset();
        return false;
    }
    if (splatRenderer)
    {
        // Within the slice, waits for the blocks the workers are still converting.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(sliceSeconds));
        SceneStream::Block block;
        while (sceneStream->Pop(block, until))
        {
            splatRenderer->Upload(block.first, block.splats);
            neverDrawn.Add(block.splats.neverDrawn);
            loadSample.centres.insert(loadSample.centres.end(), block.sample.centres.begin(),
                                      block.sample.centres.end());
            loadSample.opacities.insert(loadSample.opacities.end(), block.sample.opacities.begin(),
                                        block.sample.opacities.end());
            splatsUploaded = block.first + block.splats.Count();
        }
    }
    if (sceneStream->GetState() == SceneStream::State::Failed)
    {
        Log::Error("Error loading GaussianCloud!\n");
        Log::Error("Error loading GaussianCloud\n");
        sceneStream.reset();
        return false;
    }
    if (splatRenderer)
    {
        // The preview grows with the splats uploaded, also while the tree is built and set up.
        const size_t grown = std::max(FIRST_PREVIEW_SPLATS, 2 * splatRenderer->GetDrawnCount());
        splatRenderer->SetDrawnCount(std::min({splatsUploaded, grown, PREVIEW_SPLATS}));
    }
    if (splatRenderer && splatsUploaded == splatRenderer->GetSplatCount())
    {
        if (!hierarchyBuild)
        {
            AllSplatsUploaded();
        }
        if (!hierarchyBuild->Done())
        {
            ShowLoadProgress();
            return true;
        }
        if (hierarchyBuild->Built() && !hierarchyBuild->setupStarted)
        {
            hierarchyBuild->setupStarted = true;
            splatRenderer->StartHierarchy(std::move(hierarchyBuild->Tree()), hierarchyBuild->Seconds());
            Log::Debug("level of detail: the tree goes to the GPU\n");
            ShowLoadProgress();
            return true;
        }
        // The preview goes on drawing while the tree goes to the GPU a slice a frame.
        if (hierarchyBuild->setupStarted &&
            splatRenderer->AdvanceHierarchy(sliceSeconds) == SplatRenderer::HierarchySetup::Working)
        {
            ShowLoadProgress();
            return true;
        }
        FinishSceneLoad();
        return true;
    }
    if (splatRenderer && splatsUploaded > 0 && !firstPartSampled)
    {
        // The coarse view shows the scene from where its first part frames it.
        firstPartSampled = true;
        FrameSplats(loadSample, true);
    }
    ShowLoadProgress();
    return true;
}

// The splats that can never be drawn are told, and a scene that gets a level of detail builds its
// hierarchy on a thread of its own while the loop goes on drawing the preview.
void App::AllSplatsUploaded()
{
    if (splatsUploaded > 0)
    {
        // An empty scene said so when its renderer was made.
        neverDrawn.Log(splatsUploaded);
    }
    hierarchyBuild = std::make_shared<HierarchyBuild>();
    if (!splatRenderer->BuildsLevelOfDetail())
    {
        hierarchyBuild->Finish(false, SplatHierarchy(), 0.0);
        return;
    }
    std::shared_ptr<GaussianCloud> records = sceneStream->TakeRecords();
    std::vector<SplatHierarchy::Leaf> leaves = splatRenderer->TakeLeaves();
    const double needed = double(splatsUploaded) * HIERARCHY_BYTES_PER_SPLAT;
    const double left = AvailableHostBytes();
    if (records && needed > left)
    {
        // Better every splat drawn than the process ended by the system half way through the build.
        Log::Warning(
            "no room for the level of detail of %zu splats: its build needs about %.2f GB, %.2f GB are "
            "left\n",
            splatsUploaded, needed / 1e9, left / 1e9);
        records.reset();
    }
    if (!records)
    {
        hierarchyBuild->Finish(false, SplatHierarchy(), 0.0);
        return;
    }
    hierarchyBuild->Start(std::move(leaves), std::move(records), splatRenderer->GetShDegree(),
                          splatRenderer->LodMergePixels());
}

void App::FinishSceneLoad()
{
    if (splatRenderer->BuildsLevelOfDetail() && !splatRenderer->DrawsLevelOfDetail())
    {
        Log::Info("no level of detail: every splat is drawn\n");
    }
    hierarchyBuild.reset();
    splatRenderer->SetDrawnCount(splatsUploaded);
    sceneStream.reset();
    sceneLoaded = true;
    RemoveLoadProgress();
    FrameSplats(loadSample, false);
    loadSample = SplatSample();
    Log::Debug("Loaded %zu splats from \"%s\" in %.2f s (%.2f GB of GPU buffers)\n", splatsUploaded,
               plyFilename.c_str(), SecondsSince(loadStart), splatRenderer->GetGpuBytes() / 1e9);
}

void App::ShowLoadProgress()
{
    LoadProgress progress;
    progress.bytesRead = sceneStream->GetBytesRead();
    progress.fileBytes = sceneStream->GetFileBytes();
    progress.countKnown = splatRenderer != nullptr;
    progress.splatCount = splatRenderer ? splatRenderer->GetSplatCount() : 0;
    progress.splatsUploaded = splatsUploaded;
    if (splatRenderer && splatRenderer->BuildsLevelOfDetail())
    {
        // In thousandths: the build on the CPU, then the last third the setup on the GPU.
        progress.hierarchyTotal = 1000;
        progress.hierarchyDone = 0;
        if (hierarchyBuild && hierarchyBuild->Done())
        {
            progress.hierarchyDone =
                GPU_SETUP_FROM +
                uint64_t(std::floor(splatRenderer->HierarchySetupFraction() * (999 - GPU_SETUP_FROM)));
            progress.hierarchyPhase = "to the GPU";
        }
        else if (hierarchyBuild)
        {
            const SplatHierarchy::Progress& build = hierarchyBuild->Progress();
            progress.hierarchyDone = uint64_t(std::floor(build.Fraction() * GPU_SETUP_FROM));
            progress.hierarchyPhase = SplatHierarchy::Progress::Name(build.phase);
        }
    }
    const std::vector<std::string> lines =
        progress.Lines(std::filesystem::path(plyFilename).filename().string());
    std::string shown;
    for (const std::string& line : lines)
    {
        shown += line + "\n";
    }
    if (shown == shownProgress)
    {
        return;
    }
    shownProgress = shown;
    RemoveLoadProgress();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        progressTextIds.push_back(
            AddScreenText(glm::ivec2(0, PROGRESS_FIRST_ROW + int(i)), PROGRESS_TEXT_ROWS, lines[i]));
    }
}

void App::RemoveLoadProgress()
{
    for (int id : progressTextIds)
    {
        textRenderer->RemoveText(id);
    }
    progressTextIds.clear();
}

void App::NoteSplatsDrawn()
{
    if (!splatRenderer || pointCloudVisible || splatRenderer->GetDrawnCount() == 0)
    {
        return;
    }
    if (!firstSplatsNoted)
    {
        firstSplatsNoted = true;
        Log::Debug("First frame with splats: %zu of %zu after %.2f s\n", splatRenderer->GetDrawnCount(),
                   splatRenderer->GetSplatCount(), SecondsSince(loadStart));
    }
    if (sceneLoaded && !allSplatsNoted)
    {
        allSplatsNoted = true;
        Log::Debug("First frame with all %zu splats after %.2f s\n", splatRenderer->GetSplatCount(),
                   SecondsSince(loadStart));
    }
}

App::LevelOfDetailState App::GetLevelOfDetailState() const
{
    LevelOfDetailState state;
    if (splatRenderer && splatRenderer->DrawsLevelOfDetail())
    {
        state.drawsCut = true;
        state.cuts = splatRenderer->CutCount();
        state.entries = splatRenderer->ReadCutOutcome().counted;
    }
    return state;
}
