// DebugRenderer: coloured world-space line segments for debugging, drawn as GL lines from client
// memory for every view and emptied once per frame. Needs the GL context and the debugdraw shaders.
#pragma once

#include <memory>
#include <vector>

#include <glm/glm.hpp>

class Program;

class DebugRenderer
{
  public:
    DebugRenderer();
    ~DebugRenderer();

    bool Init();
    // Draws this frame's segments; the viewport and nearFar are not used.
    void Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                const glm::vec2& nearFar);
    // Empties the segments without releasing their memory.
    void FinishFrame();

    void AddLine(const glm::vec3& start, const glm::vec3& end, const glm::vec3& color);
    // The x, y and z axes of a transform in red, green and blue, each axisLength long.
    void AddTransform(const glm::mat4& m, float axisLength = 1.0f);

    size_t VertexCount() const { return linePositions.size(); }

  private:
    std::shared_ptr<Program> lineProgram;
    std::vector<glm::vec3> linePositions;
    std::vector<glm::vec3> lineColors;
};
