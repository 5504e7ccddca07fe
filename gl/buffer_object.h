// BufferObject: one GL buffer with immutable storage made from a CPU array, remembering its
// element count and float components per element. Needs a current GL context.
#pragma once

#include <cstdint>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>

class BufferObject
{
  public:
    // storageFlags: 0 (fixed contents), GL_DYNAMIC_STORAGE_BIT (Update), | GL_MAP_READ_BIT (Read).
    BufferObject(int targetIn, const std::vector<uint32_t>& data, unsigned int storageFlags = 0);
    BufferObject(int targetIn, const std::vector<glm::vec2>& data, unsigned int storageFlags = 0);
    BufferObject(int targetIn, const std::vector<glm::vec3>& data, unsigned int storageFlags = 0);
    BufferObject(int targetIn, const std::vector<glm::vec4>& data, unsigned int storageFlags = 0);
    // Storage of byteCount bytes (at least 4) with undefined contents, filled by shaders or UpdateBytes.
    BufferObject(int targetIn, size_t byteCount, unsigned int storageFlags);
    ~BufferObject();

    BufferObject(const BufferObject&) = delete;
    BufferObject& operator=(const BufferObject&) = delete;
    BufferObject(BufferObject&& other) noexcept;
    BufferObject& operator=(BufferObject&& other) noexcept;

    // Replaces the first data.size() elements; needs GL_DYNAMIC_STORAGE_BIT.
    void Update(const std::vector<uint32_t>& data);
    // Replaces byteCount bytes from byteOffset on; needs GL_DYNAMIC_STORAGE_BIT.
    void UpdateBytes(size_t byteOffset, const void* bytes, size_t byteCount);
    // Fills data (sized by the caller) from the start of the buffer; needs GL_MAP_READ_BIT.
    // Waits for the GPU; after a dispatch, issue the matching memory barrier first.
    void Read(std::vector<uint32_t>& data);

    int Target() const { return target; }
    uint32_t GlName() const { return glName; }
    int ComponentCount() const { return componentCount; }
    int ElementCount() const { return elementCount; }

  protected:
    void Create(const void* bytes, size_t elementSize, size_t count, unsigned int storageFlags);

    int target = 0;
    uint32_t glName = 0;
    int componentCount = 0;
    int elementCount = 0;
};
