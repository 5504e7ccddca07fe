// The 3D covariance the splat renderer uploads, from log scales and unnormalised quaternions.
#include <gtest/gtest.h>

#include <cmath>

#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"

#include <glm/gtx/matrix_operation.hpp>

namespace
{

// A record with only scale and rotation set; everything else is zero. Scales are natural
// logarithms and the quaternion has w first.
GaussianRecord Record(glm::vec3 logScale, glm::vec4 rotWxyz)
{
    GaussianRecord g{};
    for (int i = 0; i < 3; ++i)
    {
        g.scale[i] = logScale[i];
    }
    for (int i = 0; i < 4; ++i)
    {
        g.rot[i] = rotWxyz[i];
    }
    return g;
}

} // namespace

// The covariance is the rotation applied on both sides of the diagonal matrix of squared scales,
// so a log scale of ln 2 gives a deviation of 2 and a variance of 4.
TEST(SplatCovariance, FollowsScaleAndRotation)
{
    const float ln2 = std::log(2.0f);
    // A quaternion holds half the angle: for 90 degrees both w and z are cos 45 = sin 45 = 0.7071.
    const float h = std::sqrt(0.5f);
    const struct
    {
        const char* name;
        glm::vec3 logScale;
        glm::vec4 rot;
        glm::mat3 expected;
    } cases[] = {
        {"zero quaternion: no rotation",
         {ln2, 0, -ln2},
         {0, 0, 0, 0},
         glm::mat3(glm::diagonal3x3(glm::vec3(4, 1, 0.25f)))},
        {"unnormalised identity", {ln2, 0, 0}, {2, 0, 0, 0}, glm::mat3(glm::diagonal3x3(glm::vec3(4, 1, 1)))},
        {"unit scale, any rotation", {0, 0, 0}, {0.3f, -0.5f, 0.7f, 0.1f}, glm::mat3(1.0f)},
        {"90 degrees about z swaps x and y",
         {ln2, 0, 0},
         {h, 0, 0, h},
         glm::mat3(glm::diagonal3x3(glm::vec3(1, 4, 1)))},
        {"45 degrees about z mixes x and y",
         {ln2, 0, 0},
         {std::cos(0.3926991f), 0, 0, std::sin(0.3926991f)},
         glm::mat3(2.5f, 1.5f, 0, 1.5f, 2.5f, 0, 0, 0, 1)},
    };
    // The 45 degree case uses half of it, 0.3926991 radians. Variances 4 and 1 then mix to (4 + 1)
    // / 2 = 2.5 on the diagonal and (4 - 1) / 2 = 1.5 beside it.
    for (const auto& c : cases)
    {
        const glm::mat3 sigma = SplatRenderer::Covariance(Record(c.logScale, c.rot));
        for (int col = 0; col < 3; ++col)
        {
            for (int row = 0; row < 3; ++row)
            {
                EXPECT_NEAR(sigma[col][row], c.expected[col][row], 1e-5f)
                    << c.name << " [" << col << "][" << row << "]";
            }
        }
    }
}
