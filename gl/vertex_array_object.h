// VertexArrayObject: one GL vertex array wiring BufferObjects in as float attributes and
// as the index buffer; it keeps those buffers alive. Needs a current GL context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <GL/glew.h>

#include "gl/buffer_object.h"

class VertexArrayObject
{
  public:
    VertexArrayObject();
    ~VertexArrayObject();

    VertexArrayObject(const VertexArrayObject&) = delete;
    VertexArrayObject& operator=(const VertexArrayObject&) = delete;
    VertexArrayObject(VertexArrayObject&& other) noexcept;
    VertexArrayObject& operator=(VertexArrayObject&& other) noexcept;

    // The location normally comes from Program::AttribLocation.
    void AttachAttribute(int location, std::shared_ptr<BufferObject> buffer);
    // count vec4 attributes at locations 0 to count - 1, interleaved per vertex (a stride of count
    // vec4), whatever target the buffer was made for.
    void AttachInterleavedVec4s(std::shared_ptr<BufferObject> buffer, int count);
    // Replaces any previous index buffer; it must hold 32-bit unsigned indices.
    void AttachIndexBuffer(std::shared_ptr<BufferObject> buffer);
    std::shared_ptr<BufferObject> IndexBuffer() const { return elementBuffer; }

    // For callers drawing their own count with glDrawElements.
    void Bind() const;
    void Unbind() const;

    // Draws the whole index buffer.
    void Draw(GLenum mode) const;

    uint32_t GlName() const { return vao; }

  protected:
    uint32_t vao = 0;
    std::vector<std::shared_ptr<BufferObject>> attachedBuffers;
    std::shared_ptr<BufferObject> elementBuffer;
};
