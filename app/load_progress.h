// LoadProgress: how far the scene load has come (file bytes read, splats uploaded to the GPU, and
// the level-of-detail hierarchy over them where one is built) and the lines the window shows for it.
// GL-free; the App fills it from the SceneStream and the splat renderer every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoadProgress
{
    uint64_t bytesRead = 0;
    uint64_t fileBytes = 0;
    // 0 of 0 while the header is read.
    uint64_t splatsUploaded = 0;
    uint64_t splatCount = 0;
    bool countKnown = false;
    // A phase that exists only when total > 0.
    uint64_t hierarchyDone = 0;
    uint64_t hierarchyTotal = 0;
    // What the hierarchy's build is doing ("merging"), when it is under way.
    std::string hierarchyPhase;

    // The share of the load done, 0 to 1: each phase there is counts alike, and the file counts as
    // read once every splat is uploaded (a body cut short never reads its last bytes).
    double Fraction() const;
    // "Loading NAME: P%" and one line of the phases' figures.
    std::vector<std::string> Lines(const std::string& fileName) const;
};

// 1234567 as "1,234,567".
std::string GroupedDigits(uint64_t value);
// A byte count with one decimal in the unit that suits total: B, KB, MB or GB (10^3 steps), as
// "12.3 of 45.6 MB".
std::string BytesOfTotal(uint64_t bytes, uint64_t total);
