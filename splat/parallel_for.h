// ParallelFor: splits [0, count) into contiguous ranges and runs body(begin, end) on each from a
// few threads (the hardware's count, at most maxThreads; one range at a time per thread, taken in
// order). Ranges are at least grain long, so small counts run on the calling thread alone. body must
// not throw. Needs <thread>.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <typename Body>
void ParallelFor(size_t count, size_t grain, const Body& body, unsigned maxThreads = 16)
{
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t ranges = std::max<size_t>(1, count / std::max<size_t>(grain, 1));
    const unsigned threads = unsigned(std::min<size_t>({hardware, maxThreads, ranges}));
    if (threads <= 1)
    {
        if (count > 0)
        {
            body(size_t(0), count);
        }
        return;
    }
    // A few ranges per thread, so that uneven ones even out.
    const size_t pieces = std::min(ranges, size_t(threads) * 8);
    const size_t step = (count + pieces - 1) / pieces;
    std::atomic<size_t> next(0);
    auto worker = [&]()
    {
        for (size_t piece = next++; piece < pieces; piece = next++)
        {
            const size_t begin = piece * step;
            if (begin < count)
            {
                body(begin, std::min(count, begin + step));
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
    {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool)
    {
        thread.join();
    }
}
