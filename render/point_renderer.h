// PointRenderer: the structure-from-motion point cloud drawn as textured sprites, back to front.
// Each frame the presort compute shader writes a depth key and an index per kept point, the GPU radix
// sorter orders them, and the sorted indices become the index buffer of the draw; only the kept count
// is read back. Needs the GL 4.6 context, the point and presort shaders and "texture/sphere.png".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

class BufferObject;
class PointCloud;
class Program;
class VertexArrayObject;
struct Texture;

namespace rgc::radix_sort
{
class sorter;
}

class PointRenderer
{
  public:
    PointRenderer();
    ~PointRenderer();

    // srgbFramebuffer: the target framebuffer encodes to sRGB (VR).
    bool Init(std::shared_ptr<PointCloud> pointCloud, bool srgbFramebufferIn);
    // Presort, sort and draw for one view; nearFar is not used.
    void Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                const glm::vec2& nearFar);

    // Workgroups along x and y that the presort and the sorter may ask for (z keeps GL's limit): GL's
    // limits unless lowered here, which lets a test run the grid a huge cloud needs on a small one.
    void LimitWorkgroupCount(uint32_t limit);

    // The number of points the latest Render kept and drew.
    uint32_t VisibleCount() const { return visibleCountData.empty() ? 0 : visibleCountData[0]; }

  private:
    void BuildPointArrays(std::shared_ptr<PointCloud> pointCloud);

    std::shared_ptr<Texture> spriteTexture;
    std::shared_ptr<Program> pointProgram;
    std::shared_ptr<Program> presortProgram;
    std::shared_ptr<VertexArrayObject> pointVertexArray;
    std::vector<uint32_t> pointIndices;
    std::vector<uint32_t> depthKeys;
    std::vector<glm::vec4> pointPositions;
    std::vector<uint32_t> visibleCountData;
    std::shared_ptr<BufferObject> keyBuffer;
    std::shared_ptr<BufferObject> valueBuffer;
    std::shared_ptr<BufferObject> positionBuffer;
    std::shared_ptr<BufferObject> visibleCountBuffer;
    std::shared_ptr<rgc::radix_sort::sorter> sorter;
    bool srgbFramebuffer = false;
    std::array<uint32_t, 3> maxWorkgroups = {65535, 65535, 65535};
};
