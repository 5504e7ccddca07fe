// EyeUnionFrustum: every point of either eye's frustum lies inside the union, the union's sides and near
// plane touch the eyes' frusta (it is no wider than needed), its axis halves the eyes' orientations, its
// apex lies behind their midpoint, and eyes that together look around half a turn are refused.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "vr/eye_union_frustum.h"

namespace
{

// Tangents (left, right, up, down) of a field of view given in degrees.
glm::vec4 Fov(float left, float right, float up, float down)
{
    return glm::tan(glm::radians(glm::vec4(left, right, up, down)));
}

glm::mat4 Yaw(float degrees)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 1, 0));
}

// The two eyes of a head: each ipd / 2 beside the head along its x axis, turned by its own yaw.
struct Head
{
    glm::mat4 pose;
    float ipd;
    float yaw0, yaw1;
};

ViewFrustum Eye(const Head& head, float side, float yaw, const glm::vec4& tangents)
{
    ViewFrustum eye;
    eye.pose =
        head.pose * glm::translate(glm::mat4(1.0f), glm::vec3(side * head.ipd * 0.5f, 0, 0)) * Yaw(yaw);
    eye.tangents = tangents;
    eye.nearFar = glm::vec2(0.1f, 1000.0f);
    return eye;
}

// Points of the frustum: a 3 x 3 grid of directions across the view (its edges and corners included)
// at depths from the near plane to the far plane.
std::vector<glm::vec3> Samples(const ViewFrustum& f)
{
    std::vector<glm::vec3> points;
    const glm::vec4& t = f.tangents;
    for (float tx : {t.x, 0.5f * (t.x + t.y), t.y})
    {
        for (float ty : {t.w, 0.5f * (t.z + t.w), t.z})
        {
            for (float depth : {f.nearFar.x, 0.13f, 1.0f, 30.0f, f.nearFar.y})
            {
                points.push_back(glm::vec3(f.pose * glm::vec4(tx * depth, ty * depth, -depth, 1.0f)));
            }
        }
    }
    return points;
}

float AngleBetweenAxes(const glm::mat4& a, const glm::mat4& b)
{
    return std::acos(std::clamp(glm::dot(glm::vec3(a[2]), glm::vec3(b[2])), -1.0f, 1.0f));
}

} // namespace

TEST(EyeUnionFrustum, HoldsBothEyesFrustaAndTouchesThem)
{
    const glm::mat4 standing = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.6f, 0.0f));
    const glm::mat4 turned = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 1.3f, -4.0f)) *
                             glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(0.3f, 1.0f, -0.4f)));
    struct Case
    {
        const char* name;
        Head head;
        glm::vec4 fov0, fov1;
        bool sidesClamped; // a side kept off the axis: it touches nothing
    };
    const Case cases[] = {
        {"simulated runtime's default",
         {standing, 0.063f, 0, 0},
         Fov(-50, 45, 47, -50),
         Fov(-45, 50, 47, -50),
         false},
        {"canted views", {standing, 0.063f, 0, 0}, Fov(-70, 30, 45, -45), Fov(-30, 70, 45, -45), false},
        {"headset-like", {standing, 0.064f, 0, 0}, Fov(-52, 44, 48, -50), Fov(-44, 52, 48, -50), false},
        {"eyes turned outwards",
         {standing, 0.063f, 10, -10},
         Fov(-55, 40, 45, -50),
         Fov(-40, 55, 45, -50),
         false},
        {"eyes turned inwards",
         {standing, 0.063f, -8, 8},
         Fov(-45, 45, 45, -45),
         Fov(-45, 45, 45, -45),
         false},
        {"head turned and tilted",
         {turned, 0.07f, 0, 0},
         Fov(-52, 44, 48, -50),
         Fov(-44, 52, 48, -50),
         false},
        {"wide eyes, narrow views",
         {standing, 0.3f, 0, 0},
         Fov(-20, 15, 10, -12),
         Fov(-15, 20, 10, -12),
         false},
        {"unequal views, eyes at different heights",
         {standing * glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1)), 0.063f, 0, 0},
         Fov(-40, 45, 30, -50),
         Fov(-50, 35, 45, -30),
         false},
        {"both views right of the axis",
         {standing, 0.063f, 0, 0},
         Fov(5, 40, 20, -20),
         Fov(8, 45, 20, -20),
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ViewFrustum eye0 = Eye(c.head, -1.0f, c.head.yaw0, c.fov0);
        const ViewFrustum eye1 = Eye(c.head, 1.0f, c.head.yaw1, c.fov1);
        ViewFrustum both;
        ASSERT_TRUE(EyeUnionFrustum(eye0, eye1, both));

        const glm::mat4 toUnion = glm::inverse(both.pose);
        const glm::vec4& t = both.tangents;
        ASSERT_LT(t.x, 0.0f);
        ASSERT_GT(t.y, 0.0f);
        ASSERT_GT(t.z, 0.0f);
        ASSERT_LT(t.w, 0.0f);
        // Extremes of the eyes' points as seen from the union: left, right, up, down tangents and depths.
        glm::vec4 reached(1e9f, -1e9f, -1e9f, 1e9f);
        glm::vec2 depths(1e9f, 0.0f);
        for (const ViewFrustum* eye : {&eye0, &eye1})
        {
            for (const glm::vec3& p : Samples(*eye))
            {
                const glm::vec3 v = glm::vec3(toUnion * glm::vec4(p, 1.0f));
                const float depth = -v.z;
                ASSERT_GT(depth, 0.0f);
                reached = glm::vec4(std::min(reached.x, v.x / depth), std::max(reached.y, v.x / depth),
                                    std::max(reached.z, v.y / depth), std::min(reached.w, v.y / depth));
                depths = glm::vec2(std::min(depths.x, depth), std::max(depths.y, depth));
            }
        }
        const float slack = 1e-5f;
        EXPECT_GE(reached.x, t.x - slack);
        EXPECT_LE(reached.y, t.y + slack);
        EXPECT_LE(reached.z, t.z + slack);
        EXPECT_GE(reached.w, t.w - slack);
        EXPECT_GE(depths.x, both.nearFar.x * (1.0f - slack));
        EXPECT_LE(depths.y, both.nearFar.y * (1.0f + slack));

        // No wider than needed: each side and both planes meet a point of an eye's frustum (the sides that
        // the eyes' far rays set are met within the eye offset over the far distance).
        const float touch = 2e-3f;
        EXPECT_NEAR(depths.x, both.nearFar.x, 1e-5f);
        EXPECT_NEAR(depths.y, both.nearFar.y, 1e-2f);
        if (c.sidesClamped)
        {
            EXPECT_FLOAT_EQ(t.x, -0.05f);
            EXPECT_NEAR(reached.y, t.y, touch);
        }
        else
        {
            EXPECT_NEAR(reached.x, t.x, touch);
            EXPECT_NEAR(reached.y, t.y, touch);
            EXPECT_NEAR(reached.z, t.z, touch);
            EXPECT_NEAR(reached.w, t.w, touch);
        }

        // Looking along the mean orientation, from the eyes' midpoint or behind it on the axis.
        EXPECT_NEAR(AngleBetweenAxes(both.pose, eye0.pose), AngleBetweenAxes(both.pose, eye1.pose), 1e-5f);
        const glm::vec3 middle = 0.5f * (glm::vec3(eye0.pose[3]) + glm::vec3(eye1.pose[3]));
        const glm::vec3 m = glm::vec3(toUnion * glm::vec4(middle, 1.0f));
        EXPECT_NEAR(m.x, 0.0f, 1e-5f);
        EXPECT_NEAR(m.y, 0.0f, 1e-5f);
        EXPECT_LE(m.z, 1e-6f);
        EXPECT_GT(m.z, -c.head.ipd / 0.05f);
    }
}

TEST(EyeUnionFrustum, SameOrientationGivesTheWidestTangentsWithTheApexBehindTheEyes)
{
    // Both eyes look the same way: the union's sides are the eyes' outermost sides, and its apex sits
    // where those sides cross the midline, half the eye distance over the side's tangent behind.
    const glm::mat4 standing = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.6f, 0.0f));
    const Head head{standing, 0.063f, 0, 0};
    const ViewFrustum eye0 = Eye(head, -1.0f, 0, Fov(-70, 30, 45, -45));
    const ViewFrustum eye1 = Eye(head, 1.0f, 0, Fov(-30, 70, 45, -45));
    ViewFrustum both;
    ASSERT_TRUE(EyeUnionFrustum(eye0, eye1, both));
    const glm::vec4 want = Fov(-70, 70, 45, -45);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(both.tangents[k], want[k], 1e-5f) << "side " << k;
    }
    const float back = 0.0315f / want.y;
    EXPECT_NEAR(glm::length(glm::vec3(both.pose[3]) - glm::vec3(0.0f, 1.6f, back)), 0.0f, 1e-6f);
    EXPECT_NEAR(both.nearFar.x, 0.1f + back, 1e-6f);
    EXPECT_NEAR(both.nearFar.y, 1000.0f + back, 1e-3f);
}

TEST(EyeUnionFrustum, EyesThatTogetherLookAroundHalfATurnAreRefused)
{
    const glm::mat4 standing = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.6f, 0.0f));
    const Head head{standing, 0.063f, 50, -50};
    const ViewFrustum eye0 = Eye(head, -1.0f, head.yaw0, Fov(-45, 45, 45, -45));
    const ViewFrustum eye1 = Eye(head, 1.0f, head.yaw1, Fov(-45, 45, 45, -45));
    ViewFrustum both;
    both.nearFar = glm::vec2(7.0f, 8.0f);
    EXPECT_FALSE(EyeUnionFrustum(eye0, eye1, both));
    EXPECT_EQ(both.nearFar, glm::vec2(7.0f, 8.0f));
}
