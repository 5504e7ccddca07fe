#include "splat/scene_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/ply.h"
#include "splat/formats/ply_gaussians.h"
#include "splat/formats/splat_file.h"

namespace
{

// Enough for the format to be told from the file's first bytes (as the scene import reads them).
constexpr size_t HEAD_BYTES = 1 << 16;
constexpr size_t CULL_BLOCK = 256;
constexpr size_t MAX_BLOCK_SPLATS = 65536;
// How long the destructor waits for the workers to notice that they are stopped.
constexpr auto STOP_WAIT = std::chrono::milliseconds(250);

// What one worker keeps between the blocks it reads.
struct ReadScratch
{
    std::ifstream file;
    std::vector<uint8_t> bytes;
};

// Where the records of a block come from; Read runs on every worker at once.
class RecordSource
{
  public:
    virtual ~RecordSource() = default;
    // Records first to first + n - 1 into out (sized n); false after an Error.
    virtual bool Read(size_t first, size_t n, GaussianRecord* out, ReadScratch& scratch) const = 0;
    // File bytes those records take (0 where the file was read whole beforehand).
    virtual uint64_t BytesOf(size_t n) const = 0;
    // Before the first Read: keeps every record read, for Records; false when there is no room.
    virtual bool Keep(size_t count) = 0;
    // After the last Read: the records kept.
    virtual std::shared_ptr<GaussianCloud> Records() = 0;
};

// A PLY file mapped into memory, its body converted when read (as a GaussianCloud's decoder): the
// pages are the file's, which the system keeps or drops as it needs, not a copy of them.
class MappedPlyRecords : public GaussianDecoder
{
  public:
    MappedPlyRecords(const std::string& path, uint64_t bodyOffsetIn, uint64_t vertexSizeIn, size_t count,
                     const PlyGaussians& layoutIn)
        : bodyOffset(bodyOffsetIn), vertexSize(vertexSizeIn), layout(layoutIn)
    {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
        {
            return;
        }
        const size_t length = size_t(bodyOffset + count * vertexSize);
        void* mapped = length > 0 ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        close(fd);
        if (mapped != MAP_FAILED)
        {
            // The hierarchy's build reads the splats in the tree's order, not the file's.
            madvise(mapped, length, MADV_RANDOM);
            base = static_cast<const uint8_t*>(mapped);
            mappedBytes = length;
        }
    }
    ~MappedPlyRecords() override
    {
        if (base)
        {
            munmap(const_cast<uint8_t*>(base), mappedBytes);
        }
    }
    MappedPlyRecords(const MappedPlyRecords&) = delete;
    MappedPlyRecords& operator=(const MappedPlyRecords&) = delete;

    bool Mapped() const { return base != nullptr; }
    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        layout.Convert(base + bodyOffset + first * vertexSize, vertexSize, n, out);
    }
    int ShDegree() const override { return layout.ShDegree(); }
    bool Antialiased() const override { return layout.Antialiased(); }

  private:
    const uint8_t* base = nullptr;
    size_t mappedBytes = 0;
    uint64_t bodyOffset;
    uint64_t vertexSize;
    PlyGaussians layout;
};

// A PLY's body, read from the file a block at a time, each worker through its own stream.
class PlyBodySource : public RecordSource
{
  public:
    PlyBodySource(const std::string& pathIn, uint64_t bodyOffsetIn, uint64_t vertexSizeIn,
                  PlyGaussians layoutIn)
        : path(pathIn), bodyOffset(bodyOffsetIn), vertexSize(vertexSizeIn), layout(std::move(layoutIn))
    {
    }

    bool Read(size_t first, size_t n, GaussianRecord* out, ReadScratch& scratch) const override
    {
        std::ifstream& file = scratch.file;
        if (!file.is_open())
        {
            file.open(path, std::ios::binary);
        }
        scratch.bytes.resize(n * vertexSize);
        file.clear();
        file.seekg(std::streamoff(bodyOffset + first * vertexSize));
        file.read(reinterpret_cast<char*>(scratch.bytes.data()), std::streamsize(scratch.bytes.size()));
        if (!file || size_t(file.gcount()) != scratch.bytes.size())
        {
            // The file went away, shrank or could not be read after its header was.
            Log::Error("failed to read %s\n", path.c_str());
            return false;
        }
        layout.Convert(scratch.bytes.data(), vertexSize, n, out);
        return true;
    }

    uint64_t BytesOf(size_t n) const override { return n * vertexSize; }

    // The records stay in the file, mapped for the hierarchy's reads once the stream is through.
    bool Keep(size_t count) override
    {
        mapped = std::make_shared<MappedPlyRecords>(path, bodyOffset, vertexSize, count, layout);
        keptCount = count;
        return mapped->Mapped();
    }

    std::shared_ptr<GaussianCloud> Records() override
    {
        auto cloud = std::make_shared<GaussianCloud>();
        cloud->SetDecoder(keptCount, std::move(mapped));
        return cloud;
    }

  private:
    std::string path;
    uint64_t bodyOffset;
    uint64_t vertexSize;
    PlyGaussians layout;
    std::shared_ptr<MappedPlyRecords> mapped;
    size_t keptCount = 0;
};

// A compact format, read and decompressed whole into a cloud that converts records when read.
class CloudSource : public RecordSource
{
  public:
    explicit CloudSource(std::shared_ptr<GaussianCloud> cloudIn) : cloud(std::move(cloudIn)) {}
    bool Read(size_t first, size_t n, GaussianRecord* out, ReadScratch&) const override
    {
        cloud->ReadGaussians(first, n, out);
        return true;
    }
    uint64_t BytesOf(size_t) const override { return 0; }
    bool Keep(size_t) override { return true; }
    std::shared_ptr<GaussianCloud> Records() override { return std::move(cloud); }

  private:
    std::shared_ptr<GaussianCloud> cloud;
};

size_t ChooseBlockSplats(size_t count, size_t asked)
{
    if (asked > 0)
    {
        return std::max(CULL_BLOCK, asked / CULL_BLOCK * CULL_BLOCK);
    }
    const size_t share = (count / 64 + CULL_BLOCK - 1) / CULL_BLOCK * CULL_BLOCK;
    return std::min(MAX_BLOCK_SPLATS, std::max(CULL_BLOCK, share));
}

unsigned ChooseThreads(unsigned asked)
{
    if (asked > 0)
    {
        return asked;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return std::min(4u, std::max(1u, cores > 1 ? cores - 1 : 1u));
}

} // namespace

struct SceneStream::Shared
{
    std::string path;
    Options options;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> fileBytes{0};

    // Set once by the opening worker, under the mutex.
    State state = State::Opening;
    Scene scene;
    int uploadDegree = 3;
    size_t sampleTaken = 0;
    // The scene gets a level of detail: the blocks carry their leaves and the records are kept.
    bool forHierarchy = false;
    size_t blockSplats = CULL_BLOCK;
    size_t blocks = 0;
    std::unique_ptr<RecordSource> source;

    size_t nextClaim = 0;
    size_t nextPop = 0;
    std::map<size_t, Block> ready;
    unsigned running = 0;

    // Reads the header (a PLY) or the whole file (the compact formats); false after an Error.
    bool Open()
    {
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
        {
            // A SOG scene's folder: its reader finds the files in it.
            return OpenWhole();
        }
        std::ifstream file;
        if (!OpenToRead(path, file))
        {
            return false;
        }
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        fileBytes = size > 0 ? uint64_t(size) : 0;
        file.seekg(0);
        if (stopped)
        {
            // Stopped while the file took long to open.
            return false;
        }
        std::vector<uint8_t> head(HEAD_BYTES);
        file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        head.resize(size_t(file.gcount()));
        if (stopped)
        {
            return false;
        }
        if (DetectSplatFormat(head.data(), head.size(), path) != SplatFormat::Ply)
        {
            file.close();
            return OpenWhole();
        }
        file.clear();
        file.seekg(0);
        return OpenPly(file);
    }

    bool OpenPly(std::ifstream& file)
    {
        Ply ply;
        if (!ply.ParseHeader(file))
        {
            Log::Error("Error parsing ply file \"%s\"\n", path.c_str());
            return false;
        }
        if (PlyGaussians::IsPointCloud(ply))
        {
            // Its splats' size comes from all its points: read whole.
            file.close();
            return OpenWhole();
        }
        const uint64_t bodyOffset = uint64_t(file.tellg());
        if (!ply.TakeBodyOf(fileBytes >= bodyOffset ? fileBytes - bodyOffset : 0))
        {
            Log::Error("Error parsing ply file \"%s\"\n", path.c_str());
            return false;
        }
        PlyGaussians layout;
        if (!layout.Build(ply, path))
        {
            return false;
        }
        bytesRead = bodyOffset;
        const bool trainedAntialiased = layout.Antialiased();
        Publish(size_t(ply.GetVertexCount()), layout.ShDegree(), trainedAntialiased,
                std::make_unique<PlyBodySource>(path, bodyOffset, ply.GetVertexSize(), std::move(layout)));
        return true;
    }

    bool OpenWhole()
    {
        auto cloud = std::make_shared<GaussianCloud>();
        if (!ImportSplatScene(path, *cloud))
        {
            return false;
        }
        bytesRead = fileBytes.load();
        const size_t n = cloud->GetGaussianCount();
        const int degree = cloud->GetShDegree();
        const bool trainedAntialiased = cloud->IsAntialiased();
        Publish(n, degree, trainedAntialiased, std::make_unique<CloudSource>(std::move(cloud)));
        return true;
    }

    void Publish(size_t n, int degree, bool trainedAntialiased, std::unique_ptr<RecordSource> records)
    {
        std::lock_guard<std::mutex> lock(mutex);
        scene = {n, degree, trainedAntialiased};
        uploadDegree = SplatRenderer::UploadShDegree(degree, options.fullSH);
        sampleTaken = SampleSize(n, options.sampleSplats);
        forHierarchy = n >= options.hierarchyFrom;
        if (forHierarchy && !records->Keep(n))
        {
            Log::Warning("no room to keep the %zu splats for a level of detail: every splat is drawn\n", n);
            forHierarchy = false;
        }
        blockSplats = ChooseBlockSplats(n, options.blockSplats);
        blocks = (n + blockSplats - 1) / blockSplats;
        source = std::move(records);
        state = blocks == 0 ? State::Finished : State::Streaming;
        wake.notify_all();
    }

    void Fail()
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = State::Failed;
        wake.notify_all();
    }

    // Takes the next block to convert, waiting while the converted ones fill the window; false when
    // there is none left or the stream stopped or failed.
    bool Claim(size_t& index)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const size_t window = std::max<size_t>(1, options.blocksPerThread) * std::max(1u, options.threads);
        wake.wait(lock,
                  [&]
                  {
                      return stopped || state == State::Failed || state == State::Finished ||
                             (state == State::Streaming &&
                              (nextClaim >= blocks || nextClaim < nextPop + window));
                  });
        if (stopped || state != State::Streaming || nextClaim >= blocks)
        {
            return false;
        }
        index = nextClaim++;
        return true;
    }

    void Work(bool opener)
    {
        try
        {
            if (opener && !stopped && !Open())
            {
                Fail();
            }
            ConvertBlocks();
        }
        catch (const std::bad_alloc&)
        {
            Log::Error("out of memory while reading the scene \"%s\"\n", path.c_str());
            Fail();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        wake.notify_all();
    }

    void ConvertBlocks()
    {
        ReadScratch scratch;
        std::vector<GaussianRecord> records;
        size_t index = 0;
        while (Claim(index))
        {
            Block block;
            block.first = index * blockSplats;
            const size_t n = std::min(blockSplats, scene.count - block.first);
            records.resize(n);
            if (!source->Read(block.first, n, records.data(), scratch))
            {
                Fail();
                return;
            }
            SplatRenderer::ConvertForUpload(records.data(), n, uploadDegree, options.precision, forHierarchy,
                                            block.splats);
            SampleBlock(records.data(), block.first, n, scene.count, sampleTaken, block.sample);
            bytesRead += source->BytesOf(n);
            std::lock_guard<std::mutex> lock(mutex);
            ready.emplace(index, std::move(block));
            wake.notify_all();
        }
    }
};

SceneStream::SceneStream(const std::string& path, const Options& options) : shared(std::make_shared<Shared>())
{
    shared->path = path;
    shared->options = options;
    shared->options.threads = ChooseThreads(options.threads);
    shared->running = shared->options.threads;
    for (unsigned t = 0; t < shared->options.threads; ++t)
    {
        // Each worker holds the shared state, so one left behind by the destructor stays valid.
        workers.emplace_back([state = shared, t]() { state->Work(t == 0); });
    }
}

SceneStream::~SceneStream()
{
    shared->stopped = true;
    bool allDone = false;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.notify_all();
        allDone = shared->wake.wait_for(lock, STOP_WAIT, [this] { return shared->running == 0; });
    }
    for (std::thread& worker : workers)
    {
        if (allDone)
        {
            worker.join();
        }
        else
        {
            worker.detach();
        }
    }
}

SceneStream::State SceneStream::GetState() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->state;
}

SceneStream::Scene SceneStream::GetScene() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->scene;
}

uint64_t SceneStream::GetBytesRead() const
{
    return shared->bytesRead;
}

uint64_t SceneStream::GetFileBytes() const
{
    return shared->fileBytes;
}

std::shared_ptr<GaussianCloud> SceneStream::TakeRecords()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->state != State::Finished || !shared->forHierarchy || !shared->source)
    {
        return nullptr;
    }
    shared->forHierarchy = false;
    return shared->source->Records();
}

bool SceneStream::Pop(Block& block)
{
    return Pop(block, std::chrono::steady_clock::now());
}

bool SceneStream::Pop(Block& block, std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    auto found = shared->ready.find(shared->nextPop);
    while (found == shared->ready.end())
    {
        if (shared->state == State::Failed || shared->state == State::Finished ||
            shared->wake.wait_until(lock, until) == std::cv_status::timeout)
        {
            found = shared->ready.find(shared->nextPop);
            if (found == shared->ready.end())
            {
                return false;
            }
            break;
        }
        found = shared->ready.find(shared->nextPop);
    }
    block = std::move(found->second);
    shared->ready.erase(found);
    ++shared->nextPop;
    if (shared->nextPop == shared->blocks && shared->state == State::Streaming)
    {
        shared->state = State::Finished;
    }
    shared->wake.notify_all();
    return true;
}
