// DebugRenderer: line segments from client arrays through the debugdraw shaders.
#include "render/debug_renderer.h"

#include <GL/glew.h>

#include "app/log.h"
#include "gl/program.h"

DebugRenderer::DebugRenderer() = default;

DebugRenderer::~DebugRenderer() = default;

bool DebugRenderer::Init()
{
    // Render binds this program without a check, so Init must have returned true before the first
    // Render.
    lineProgram = std::make_shared<Program>();
    if (!lineProgram->LoadVertexFragment("shader/debugdraw_vert.glsl", "shader/debugdraw_frag.glsl"))
    {
        Log::Error("Error loading DebugRenderer shader!\n");
        return false;
    }
    return true;
}

void DebugRenderer::Render(const glm::mat4& cameraMat, const glm::mat4& projMat,
                           const glm::vec4& /*viewport*/, const glm::vec2& /*nearFar*/)
{
    lineProgram->Bind();
    // The segments are already in world space, so there is no model matrix; the inverse of the
    // camera-to-world pose is the view.
    lineProgram->SetUniform("modelViewProjMat", projMat * glm::inverse(cameraMat));

    // The attributes come from client memory: no vertex array and no array buffer may be bound.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // These pointers lead into the vectors, so no line may be added between here and the draw
    // call, which reads the memory.
    lineProgram->SetAttrib("position", linePositions.data());
    lineProgram->SetAttrib("color", lineColors.data());
    glDrawArrays(GL_LINES, 0, (GLsizei)linePositions.size());
}

void DebugRenderer::FinishFrame()
{
    linePositions.clear();
    lineColors.clear();
}

void DebugRenderer::AddLine(const glm::vec3& start, const glm::vec3& end, const glm::vec3& color)
{
    // One colour entry per vertex, not per segment, keeps both arrays the same length for
    // glDrawArrays.
    linePositions.push_back(start);
    linePositions.push_back(end);
    lineColors.push_back(color);
    lineColors.push_back(color);
}

void DebugRenderer::AddTransform(const glm::mat4& m, float axisLength)
{
    // Column 3 is the translation and columns 0 to 2 the axes. They are not normalised: a
    // transform scaled by 2 draws axes of 2 * axisLength.
    glm::vec3 origin(m[3]);
    AddLine(origin, origin + glm::vec3(m[0]) * axisLength, glm::vec3(1.0f, 0.0f, 0.0f));
    AddLine(origin, origin + glm::vec3(m[1]) * axisLength, glm::vec3(0.0f, 1.0f, 0.0f));
    AddLine(origin, origin + glm::vec3(m[2]) * axisLength, glm::vec3(0.0f, 0.0f, 1.0f));
}
