// Load<T>: a value of type T read from file bytes at any alignment, in the machine's byte order
// (the scene formats are little-endian, as every target is). Shared by the scene file readers.
#pragma once

#include <cstdint>
#include <cstring>

namespace filebytes
{

template <typename T> T Load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace filebytes
