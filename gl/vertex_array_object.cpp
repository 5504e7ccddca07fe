/*
 * Records in a GL vertex array which buffers feed which attribute locations, and shares ownership
 * of those buffers so that they outlive the recorded state. Each attach method binds the array,
 * changes it and leaves array 0 bound, so a caller's own array binding does not survive the call.
 * Draw needs an index buffer attached beforehand; Bind and Unbind serve callers that issue their
 * own draw.
 */
#include "gl/vertex_array_object.h"

#include <utility>

VertexArrayObject::VertexArrayObject()
{
    glGenVertexArrays(1, &vao);
}

VertexArrayObject::~VertexArrayObject()
{
    if (vao != 0)
    {
        glDeleteVertexArrays(1, &vao);
    }
}

// The source is left with name 0, so its destructor deletes nothing, and it holds no buffers.
VertexArrayObject::VertexArrayObject(VertexArrayObject&& other) noexcept
    : vao(std::exchange(other.vao, 0)), attachedBuffers(std::move(other.attachedBuffers)),
      elementBuffer(std::move(other.elementBuffer))
{
    other.attachedBuffers.clear();
}

VertexArrayObject& VertexArrayObject::operator=(VertexArrayObject&& other) noexcept
{
    if (this != &other)
    {
        // The old array's name would be lost once overwritten, so it is deleted first.
        if (vao != 0)
        {
            glDeleteVertexArrays(1, &vao);
        }
        vao = std::exchange(other.vao, 0);
        attachedBuffers = std::move(other.attachedBuffers);
        other.attachedBuffers.clear();
        elementBuffer = std::move(other.elementBuffer);
    }
    return *this;
}

void VertexArrayObject::AttachAttribute(int location, std::shared_ptr<BufferObject> buffer)
{
    glBindVertexArray(vao);
    glBindBuffer(buffer->Target(), buffer->GlName());
    // Captures the buffer bound to GL_ARRAY_BUFFER at this moment, which is why the bind comes
    // before it and the unbind may follow. Stride 0 means tightly packed values, starting at
    // offset 0.
    glVertexAttribPointer(location, buffer->ComponentCount(), GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(location);
    glBindBuffer(buffer->Target(), 0);
    // Attaching to the same location again adds another entry; the earlier buffer stays alive as
    // long as this object holds it.
    attachedBuffers.push_back(std::move(buffer));
    glBindVertexArray(0);
}

void VertexArrayObject::AttachInterleavedVec4s(std::shared_ptr<BufferObject> buffer, int count)
{
    // With count = 3 the stride is 48 bytes, and locations 0, 1 and 2 start at offsets 0, 16 and
    // 32.
    const GLsizei stride = GLsizei(count * 4 * sizeof(float));
    glBindVertexArray(vao);
    // Attribute pointers take their source from GL_ARRAY_BUFFER, so that target is used here
    // whatever buffer->Target() says.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->GlName());
    for (int location = 0; location < count; ++location)
    {
        const uintptr_t offset = uintptr_t(location) * 4 * sizeof(float);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(location);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    attachedBuffers.push_back(std::move(buffer));
    glBindVertexArray(0);
}

void VertexArrayObject::AttachIndexBuffer(std::shared_ptr<BufferObject> buffer)
{
    elementBuffer = std::move(buffer);
    glBindVertexArray(vao);
    // Bound while the array is bound, so the binding becomes part of the array's state;
    // it must not be cleared before the array is unbound.
    glBindBuffer(elementBuffer->Target(), elementBuffer->GlName());
    glBindVertexArray(0);
}

void VertexArrayObject::Bind() const
{
    glBindVertexArray(vao);
}

void VertexArrayObject::Unbind() const
{
    glBindVertexArray(0);
}

void VertexArrayObject::Draw(GLenum mode) const
{
    glBindVertexArray(vao);
    // The null pointer is a byte offset of 0 into the index buffer recorded in the array.
    glDrawElements(mode, elementBuffer->ElementCount(), GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}
