/*
 * Exercises the buffer and vertex array wrappers on a real GL context and judges them by asking GL
 * itself what is stored, what is bound and which names still exist. Buffers are compared as raw
 * bytes read back from GL against the bytes of the array they were built from, so one comparison
 * serves every element type. The later tests wire such buffers into a vertex array, draw with it
 * into an offscreen target, and follow shared ownership through weak pointers and use counts. Each
 * test needs a current context before it creates an object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gl/buffer_object.h"
#include "gl/gl_test_helpers.h"
#include "gl/program.h"
#include "gl/vertex_array_object.h"
#include "gl_context.h"
#include "test_paths.h"

namespace
{

// Starts at -1 because a query that fails leaves the variable untouched, and a 0 there would pass
// for "nothing bound". It takes other binding queries too, such as GL_VERTEX_ARRAY_BINDING.
GLint BoundBuffer(GLenum bindingQuery)
{
    GLint bound = -1;
    glGetIntegerv(bindingQuery, &bound);
    return bound;
}

// Reads through GL_COPY_READ_BUFFER, so the bindings that the tests check are not disturbed. The
// size comes from GL rather than from the wrapper, so storage of the wrong length fails the
// comparison as well.
std::vector<uint8_t> Contents(const BufferObject& buffer)
{
    GLint size = 0;
    glBindBuffer(GL_COPY_READ_BUFFER, buffer.GlName());
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> bytes(size);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

template <typename T> std::vector<uint8_t> Bytes(const std::vector<T>& values)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(values.data());
    return std::vector<uint8_t>(p, p + values.size() * sizeof(T));
}

TEST(BufferObject, HoldsItsArrayAndRestoresTheBinding)
{
    REQUIRE_GL_CONTEXT();
    const std::vector<uint32_t> ints = {1, 2, 3, 0xffffffffu};
    const std::vector<glm::vec2> vec2s = {{1, 2}, {3, 4}};
    const std::vector<glm::vec3> vec3s = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const std::vector<glm::vec4> vec4s = {{1, 2, 3, 4}};

    // All four buffers are built before the loop starts, so the binding checks see the state left
    // after the last construction.
    struct Case
    {
        std::shared_ptr<BufferObject> buffer;
        GLenum bindingQuery;
        int components, elements;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, ints), GL_ELEMENT_ARRAY_BUFFER_BINDING, 1, 4,
         Bytes(ints)},
        {std::make_shared<BufferObject>(GL_ARRAY_BUFFER, vec2s), GL_ARRAY_BUFFER_BINDING, 2, 2, Bytes(vec2s)},
        {std::make_shared<BufferObject>(GL_SHADER_STORAGE_BUFFER, vec3s), GL_SHADER_STORAGE_BUFFER_BINDING, 3,
         3, Bytes(vec3s)},
        {std::make_shared<BufferObject>(GL_ARRAY_BUFFER, vec4s, GL_DYNAMIC_STORAGE_BIT),
         GL_ARRAY_BUFFER_BINDING, 4, 1, Bytes(vec4s)},
    };
    for (const Case& c : cases)
    {
        EXPECT_NE(c.buffer->GlName(), 0u);
        EXPECT_EQ(c.buffer->ComponentCount(), c.components);
        EXPECT_EQ(c.buffer->ElementCount(), c.elements);
        EXPECT_EQ(BoundBuffer(c.bindingQuery), 0) << "components " << c.components;
        EXPECT_EQ(Contents(*c.buffer), c.bytes) << "components " << c.components;
    }
    // The loop has already matched these bytes against GL's own size, so the storage is 36 bytes
    // as well, not the 48 that a 16-byte stride would take.
    EXPECT_EQ(cases[2].bytes.size(), 12u * 3u) << "vec3 elements are tightly packed";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(BufferObject, UpdateAndReadTouchOnlyTheBeginning)
{
    REQUIRE_GL_CONTEXT();
    // Immutable storage accepts glBufferSubData only with GL_DYNAMIC_STORAGE_BIT, and mapping for
    // reading only with GL_MAP_READ_BIT.
    BufferObject counter(GL_ATOMIC_COUNTER_BUFFER, std::vector<uint32_t>{10, 20, 30, 40},
                         GL_DYNAMIC_STORAGE_BIT | GL_MAP_READ_BIT);
    counter.Update({7, 8});
    EXPECT_EQ(BoundBuffer(GL_ATOMIC_COUNTER_BUFFER_BINDING), 0);
    EXPECT_EQ(Contents(counter), Bytes(std::vector<uint32_t>{7, 8, 30, 40}));

    // The vector's size decides how much is read: one element gives {7}, and the 99 shows that the
    // old value is overwritten.
    std::vector<uint32_t> first = {99};
    counter.Read(first);
    EXPECT_EQ(first, std::vector<uint32_t>{7});
    std::vector<uint32_t> all(4, 0);
    counter.Read(all);
    EXPECT_EQ(all, (std::vector<uint32_t>{7, 8, 30, 40}));
    EXPECT_EQ(BoundBuffer(GL_ATOMIC_COUNTER_BUFFER_BINDING), 0);
    // Starts as mapped, so a failed query cannot pass for an unmapped buffer.
    GLint mapped = 1;
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter.GlName());
    glGetBufferParameteriv(GL_ATOMIC_COUNTER_BUFFER, GL_BUFFER_MAPPED, &mapped);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
    EXPECT_EQ(mapped, GL_FALSE) << "Read unmaps";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(BufferObject, EmptyArrayGivesAUsableBuffer)
{
    REQUIRE_GL_CONTEXT();
    // glBufferStorage rejects a size of zero with GL_INVALID_VALUE, so the error check below would
    // catch an empty array's size being passed straight through.
    BufferObject empty(GL_SHADER_STORAGE_BUFFER, std::vector<uint32_t>{});
    EXPECT_NE(empty.GlName(), 0u);
    EXPECT_EQ(empty.ElementCount(), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(BufferObject, MoveLeavesSourceEmpty)
{
    REQUIRE_GL_CONTEXT();
    BufferObject source(GL_ARRAY_BUFFER, std::vector<glm::vec3>{{1, 2, 3}});
    const GLuint name = source.GlName();
    BufferObject moved(std::move(source));
    EXPECT_EQ(source.GlName(), 0u);
    EXPECT_EQ(source.ElementCount(), 0);
    EXPECT_EQ(moved.GlName(), name);
    EXPECT_EQ(moved.ComponentCount(), 3);

    BufferObject other(GL_ARRAY_BUFFER, std::vector<uint32_t>{5});
    const GLuint otherName = other.GlName();
    // Assigning onto a live buffer has to release the old name as well as take over the new one,
    // or the old storage would leak.
    other = std::move(moved);
    EXPECT_EQ(moved.GlName(), 0u);
    EXPECT_EQ(other.GlName(), name);
    EXPECT_FALSE(glIsBuffer(otherName)) << "the overwritten buffer is deleted";
    {
        BufferObject dropped(std::move(other));
    }
    EXPECT_FALSE(glIsBuffer(name)) << "the last owner deletes the buffer";
}

// Positions pass through as clip coordinates, so the vertices below say directly which part of the
// target they cover.
const char* kVert = R"(/*%%HEADER%%*/
in vec2 position;
in vec4 color;
out vec4 vColor;
void main() { vColor = color; gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* kFrag = R"(/*%%HEADER%%*/
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

TEST(VertexArrayObject, WiresBuffersKeepsThemAliveAndDraws)
{
    REQUIRE_GL_CONTEXT();
    const std::string dir = testpaths::ScratchDir("vertex_array_gltest");
    Program program;
    ASSERT_TRUE(program.LoadVertexFragment(gltest::WriteFile(dir, "v.glsl", kVert),
                                           gltest::WriteFile(dir, "f.glsl", kFrag)));

    // The left half of the screen as two triangles, then a third triangle covering the
    // right half that the index buffer does not reach.
    auto positions = std::make_shared<BufferObject>(
        GL_ARRAY_BUFFER,
        std::vector<glm::vec2>{{-1, -1}, {0, -1}, {0, 1}, {-1, 1}, {0, -1}, {1, -1}, {1, 1}});
    auto colors =
        std::make_shared<BufferObject>(GL_ARRAY_BUFFER, std::vector<glm::vec4>(7, glm::vec4(1, 0, 1, 1)));
    auto indices =
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, std::vector<uint32_t>{0, 1, 2, 0, 2, 3});
    // Weak pointers do not keep the buffers alive, so they show whether the vertex array holds
    // references of its own.
    std::weak_ptr<BufferObject> watchPositions = positions, watchColors = colors;

    auto vao = std::make_shared<VertexArrayObject>();
    // The shader fixes no locations, so the linker chooses them and they must be looked up.
    const int positionLoc = program.AttribLocation("position");
    const int colorLoc = program.AttribLocation("color");
    vao->AttachAttribute(positionLoc, positions);
    vao->AttachAttribute(colorLoc, colors);
    vao->AttachIndexBuffer(indices);
    EXPECT_EQ(BoundBuffer(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(BoundBuffer(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(vao->IndexBuffer(), indices);

    // The vertex array's own state holds the wiring.
    vao->Bind();
    // glGetVertexAttribiv and the element array binding both report on the bound vertex array, so
    // these queries must come before Unbind.
    GLint bufferBinding = 0, size = 0, enabled = 0;
    glGetVertexAttribiv(colorLoc, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bufferBinding);
    glGetVertexAttribiv(colorLoc, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(colorLoc, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ((GLuint)bufferBinding, colors->GlName());
    EXPECT_EQ(size, 4);
    EXPECT_EQ(enabled, GL_TRUE);
    glGetVertexAttribiv(positionLoc, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    EXPECT_EQ(size, 2);
    EXPECT_EQ((GLuint)BoundBuffer(GL_ELEMENT_ARRAY_BUFFER_BINDING), indices->GlName());
    vao->Unbind();
    EXPECT_EQ(BoundBuffer(GL_VERTEX_ARRAY_BINDING), 0);

    // From here on only the vertex array keeps the buffers alive, and the draws below depend on
    // that.
    positions.reset();
    colors.reset();
    indices.reset();
    EXPECT_FALSE(watchPositions.expired());
    EXPECT_FALSE(watchColors.expired());

    gltest::OffscreenTarget target(16);
    program.Bind();
    vao->Draw(GL_TRIANGLES);
    EXPECT_EQ(BoundBuffer(GL_VERTEX_ARRAY_BINDING), 0);
    // On 16 pixels, the centre of (2, 2) is at about (-0.69, -0.69) in clip space, inside the
    // first triangle; (5, 13) is at (-0.31, 0.69), inside the second.
    EXPECT_EQ(target.Pixel(2, 2), (std::vector<uint8_t>{255, 0, 255, 255}));
    EXPECT_EQ(target.Pixel(5, 13), (std::vector<uint8_t>{255, 0, 255, 255}));
    // This centre, about (0.69, -0.69), lies inside the triangle of vertices 4, 5 and 6, which
    // would be filled if all seven vertices were drawn.
    EXPECT_EQ(target.Pixel(13, 2), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "only the index buffer's count is drawn";

    // A replaced index buffer draws its own count.
    vao->AttachIndexBuffer(
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, std::vector<uint32_t>{4, 5, 6}));
    vao->Draw(GL_TRIANGLES);
    EXPECT_EQ(target.Pixel(13, 2), (std::vector<uint8_t>{255, 0, 255, 255}));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    vao.reset();
    EXPECT_TRUE(watchPositions.expired()) << "the buffers go with the vertex array";
    EXPECT_TRUE(watchColors.expired());
}

TEST(VertexArrayObject, MoveLeavesSourceEmpty)
{
    REQUIRE_GL_CONTEXT();
    VertexArrayObject source;
    auto buffer = std::make_shared<BufferObject>(GL_ARRAY_BUFFER, std::vector<glm::vec2>{{0, 0}});
    source.AttachAttribute(0, buffer);
    source.AttachIndexBuffer(
        std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, std::vector<uint32_t>{0}));
    const GLuint name = source.GlName();
    ASSERT_NE(name, 0u);
    VertexArrayObject moved(std::move(source));
    EXPECT_EQ(source.GlName(), 0u);
    EXPECT_EQ(source.IndexBuffer(), nullptr);
    EXPECT_EQ(moved.GlName(), name);
    EXPECT_NE(moved.IndexBuffer(), nullptr);
    // One reference is the test's and one the vertex array's; a copy left behind in the source
    // would make it 3.
    EXPECT_EQ(buffer.use_count(), 2) << "the attached buffer moved, not copied";
    {
        VertexArrayObject dropped(std::move(moved));
    }
    EXPECT_FALSE(glIsVertexArray(name));
    EXPECT_EQ(buffer.use_count(), 1);
}

} // namespace
