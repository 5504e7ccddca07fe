/*
 * Owns one GL buffer name, which can be moved but not copied. The typed constructors share Create,
 * while the byte-count constructor allocates its storage without initial data. The storage size is
 * fixed from then on, so the update methods write inside it and never grow it. Creating, updating
 * and reading all leave the buffer's target bound to 0, so a caller that had another buffer bound
 * there must bind it again.
 */
#include "gl/buffer_object.h"

#include <algorithm>
#include <cstring>
#include <utility>

BufferObject::BufferObject(int targetIn, const std::vector<uint32_t>& data, unsigned int storageFlags)
    : target(targetIn), componentCount(1)
{
    Create(data.data(), sizeof(uint32_t), data.size(), storageFlags);
}

BufferObject::BufferObject(int targetIn, const std::vector<glm::vec2>& data, unsigned int storageFlags)
    : target(targetIn), componentCount(2)
{
    Create(data.data(), sizeof(glm::vec2), data.size(), storageFlags);
}

BufferObject::BufferObject(int targetIn, const std::vector<glm::vec3>& data, unsigned int storageFlags)
    : target(targetIn), componentCount(3)
{
    // Elements are packed at sizeof(glm::vec3), normally 12 bytes, whereas a vec3 array in a
    // std430 shader block steps by 16.
    Create(data.data(), sizeof(glm::vec3), data.size(), storageFlags);
}

BufferObject::BufferObject(int targetIn, const std::vector<glm::vec4>& data, unsigned int storageFlags)
    : target(targetIn), componentCount(4)
{
    Create(data.data(), sizeof(glm::vec4), data.size(), storageFlags);
}

BufferObject::BufferObject(int targetIn, size_t byteCount, unsigned int storageFlags)
    : target(targetIn), componentCount(1)
{
    // Counts whole 32-bit words: 10 bytes give 2 elements, and 0 bytes give 0 although 4 bytes are
    // allocated.
    elementCount = int(byteCount / sizeof(uint32_t));
    glGenBuffers(1, &glName);
    glBindBuffer(target, glName);
    glBufferStorage(target, GLsizeiptr(std::max<size_t>(byteCount, sizeof(uint32_t))), nullptr, storageFlags);
    glBindBuffer(target, 0);
}

BufferObject::~BufferObject()
{
    if (glName != 0)
    {
        glDeleteBuffers(1, &glName);
    }
}

// The source is left with name 0, so its destructor deletes nothing and the buffer has one owner.
BufferObject::BufferObject(BufferObject&& other) noexcept
    : target(other.target), glName(std::exchange(other.glName, 0)),
      componentCount(std::exchange(other.componentCount, 0)),
      elementCount(std::exchange(other.elementCount, 0))
{
}

BufferObject& BufferObject::operator=(BufferObject&& other) noexcept
{
    // Without this test, assigning an object to itself would delete the buffer it is about to
    // keep.
    if (this != &other)
    {
        if (glName != 0)
        {
            glDeleteBuffers(1, &glName);
        }
        target = other.target;
        glName = std::exchange(other.glName, 0);
        componentCount = std::exchange(other.componentCount, 0);
        elementCount = std::exchange(other.elementCount, 0);
    }
    return *this;
}

void BufferObject::Create(const void* bytes, size_t elementSize, size_t count, unsigned int storageFlags)
{
    // Stays 0 for empty data even though one element is allocated below, so draws or dispatches
    // sized by ElementCount cover nothing.
    elementCount = (int)count;
    glGenBuffers(1, &glName);
    glBindBuffer(target, glName);
    if (count > 0)
    {
        glBufferStorage(target, (GLsizeiptr)(count * elementSize), bytes, storageFlags);
    }
    else
    {
        // GL refuses zero-sized storage; one zeroed element keeps the buffer bindable.
        std::vector<unsigned char> zeros(elementSize, 0);
        glBufferStorage(target, (GLsizeiptr)elementSize, zeros.data(), storageFlags);
    }
    glBindBuffer(target, 0);
}

void BufferObject::Update(const std::vector<uint32_t>& data)
{
    glBindBuffer(target, glName);
    // Data larger than the storage is a GL error and writes nothing; shorter data leaves the tail
    // and elementCount as they were.
    glBufferSubData(target, 0, (GLsizeiptr)(data.size() * sizeof(uint32_t)), data.data());
    glBindBuffer(target, 0);
}

void BufferObject::UpdateBytes(size_t byteOffset, const void* bytes, size_t byteCount)
{
    glBindBuffer(target, glName);
    glBufferSubData(target, GLintptr(byteOffset), GLsizeiptr(byteCount), bytes);
    glBindBuffer(target, 0);
}

void BufferObject::Read(std::vector<uint32_t>& data)
{
    // The size of data decides how much is read: a vector of 4 elements reads 16 bytes, and an
    // empty one reads nothing.
    const GLsizeiptr byteCount = (GLsizeiptr)(data.size() * sizeof(uint32_t));
    glBindBuffer(target, glName);
    const void* mapped = glMapBufferRange(target, 0, byteCount, GL_MAP_READ_BIT);
    // When mapping fails, data keeps what the caller had in it.
    if (mapped)
    {
        memcpy(data.data(), mapped, (size_t)byteCount);
    }
    glUnmapBuffer(target);
    glBindBuffer(target, 0);
}
