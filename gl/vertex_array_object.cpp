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
    glVertexAttribPointer(location, buffer->ComponentCount(), GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(location);
    glBindBuffer(buffer->Target(), 0);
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
    glDrawElements(mode, elementBuffer->ElementCount(), GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}
