// Key patterns for the GPU sorter tests and the order std::stable_sort gives them, shared by the GL
// sorter test and the Vulkan run of the subgroup sorting shaders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace sorttest
{

enum class KeyPattern
{
    Random,
    AllEqual,
    AllOnes,
    FewDistinct,
    Sorted,
    Reversed,
};

inline std::vector<uint32_t> MakeKeys(KeyPattern pattern, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t& k = keys[i];
        switch (pattern)
        {
        case KeyPattern::Random:
            k = rng();
            break;
        case KeyPattern::AllEqual:
            k = 0x12345678u;
            break;
        case KeyPattern::AllOnes:
            k = 0xFFFFFFFFu;
            break;
        case KeyPattern::FewDistinct:
            // Many ties mixed with the largest key, to catch filler keys leaking into the output.
            k = (rng() % 4 == 0) ? 0xFFFFFFFFu : (rng() % 5) << 28;
            break;
        case KeyPattern::Sorted:
            // Ascending (up to 2^21 keys) with runs of equal keys and every byte changing somewhere.
            k = uint32_t(i / 3) * 0x1F1Fu;
            break;
        case KeyPattern::Reversed:
            k = 0xFFFFFFFFu - uint32_t(i / 2) * 0x0F0Fu;
            break;
        }
    }
    return keys;
}

// The permutation std::stable_sort applies to the keys: element i is the input index of the i-th key.
inline std::vector<uint32_t> StableOrder(const std::vector<uint32_t>& keys)
{
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    return order;
}

// What a sorter must leave in its key and value buffers: the keys in stable order and, as values,
// their input indices, each followed by the tail of sentinels past the count that it must not touch.
struct SortedBuffers
{
    std::vector<uint32_t> keys, values;
};

inline SortedBuffers ExpectedBuffers(const std::vector<uint32_t>& keys, size_t tail, uint32_t sentinel)
{
    SortedBuffers expected;
    expected.values = StableOrder(keys);
    expected.keys.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        expected.keys[i] = keys[expected.values[i]];
    }
    expected.keys.insert(expected.keys.end(), tail, sentinel);
    expected.values.insert(expected.values.end(), tail, sentinel);
    return expected;
}

} // namespace sorttest
