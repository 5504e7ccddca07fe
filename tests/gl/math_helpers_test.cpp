/*
 * Checks the transform, projection and colour helpers against results built with glm, against
 * values worked out by hand, or by taking a result apart and putting it together again. The small
 * Expect functions compare within a tolerance and name the failing part, and a tolerance of 0 asks
 * for exact agreement. Nothing here needs a GL context, and the tests share no state. Much of the
 * weight lies on edge input: zero quaternions, mirrored scales, vectors whose squared length
 * leaves the float range, and an infinite far plane.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/string_cast.hpp>

#include "gl/math_helpers.h"

namespace
{

// Matrices are indexed column first, so the element printed as [3][0] is the x translation.
void ExpectMatNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance,
                   const std::string& what)
{
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance)
                << what << " element [" << c << "][" << r << "]\n actual " << glm::to_string(actual)
                << "\n expected " << glm::to_string(expected);
        }
    }
}

// The tolerance bounds the distance between the two points, not the error of a single component.
void ExpectVecNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance,
                   const std::string& what)
{
    EXPECT_NEAR(glm::length(actual - expected), 0.0f, tolerance)
        << what << ": " << glm::to_string(actual) << " vs " << glm::to_string(expected);
}

// The same rotation: q or -q.
void ExpectSameRotation(const glm::quat& actual, const glm::quat& expected, const std::string& what)
{
    // For unit quaternions the dot product is 1 when they are equal and -1 when one is the
    // negative of the other, hence the absolute value. Both arguments have to be of unit length
    // for this to hold.
    EXPECT_NEAR(std::fabs(glm::dot(actual, expected)), 1.0f, 1e-5f)
        << what << ": " << glm::to_string(actual) << " vs " << glm::to_string(expected);
}

// The axis is normalised here, so callers can write one such as {1, 2, -3}. It must not be zero.
glm::quat AxisAngle(float degrees, glm::vec3 axis)
{
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

TEST(ComposeMat4, MatchesTranslateRotateScale)
{
    struct Case
    {
        glm::vec3 scale;
        glm::quat rotation;
        glm::vec3 translation;
    } cases[] = {
        {{1, 1, 1}, glm::quat(1, 0, 0, 0), {0, 0, 0}},
        {{2, 3, 4}, AxisAngle(90, {0, 1, 0}), {1, -2, 3}},
        {{0.5f, 0.5f, 0.5f}, AxisAngle(33, {1, 2, -3}), {-10, 0.25f, 7}},
        {{-1, 2, 1}, AxisAngle(170, {0, 0, 1}), {0, 5, 0}},
    };
    for (const Case& c : cases)
    {
        // The rightmost factor acts first: a point is scaled, then rotated, then moved.
        glm::mat4 expected = glm::translate(glm::mat4(1), c.translation) * glm::mat4_cast(c.rotation) *
                             glm::scale(glm::mat4(1), c.scale);
        ExpectMatNear(ComposeMat4(c.scale, c.rotation, c.translation), expected, 1e-5f,
                      "three-argument form");
    }

    glm::quat q = AxisAngle(40, {1, 1, 0});
    glm::vec3 t(1, 2, 3);
    // The shorter overloads must agree with the three-argument form exactly, not just closely.
    ExpectMatNear(ComposeMat4(2.5f, q, t), ComposeMat4(glm::vec3(2.5f), q, t), 0.0f, "uniform scale form");
    ExpectMatNear(ComposeMat4(q, t), ComposeMat4(glm::vec3(1), q, t), 0.0f, "unit scale form");
}

TEST(ComposeMat4, ZeroQuaternionMeansNoRotation)
{
    // This quaternion has no direction, and normalising it would divide by zero. The helper has to
    // give a plain scale and translation instead.
    const glm::quat zero(0, 0, 0, 0);
    // Starting from all zeros makes the test demand that the elements not set below are zero.
    glm::mat4 expected(0.0f);
    expected[0][0] = 2;
    expected[1][1] = 3;
    expected[2][2] = 4;
    expected[3] = glm::vec4(5, 6, 7, 1);
    ExpectMatNear(ComposeMat4(glm::vec3(2, 3, 4), zero, glm::vec3(5, 6, 7)), expected, 0.0f,
                  "zero quaternion");

    glm::mat4 translation(1.0f);
    translation[3] = glm::vec4(-1, 0, 0, 1);
    ExpectMatNear(ComposeMat4(zero, glm::vec3(-1, 0, 0)), translation, 0.0f, "zero quaternion, unit scale");
}

TEST(SplitTransform, RecoversComposedParts)
{
    struct Case
    {
        glm::vec3 scale;
        glm::quat rotation;
        glm::vec3 translation;
    } cases[] = {
        {{2, 3, 4}, AxisAngle(30, {0, 1, 0}), {1, 2, 3}},
        {{2, 3, 4}, AxisAngle(179, {1, -1, 0.5f}), {-4, 0, 0.5f}},
        {{1, 1, 1}, glm::quat(1, 0, 0, 0), {0, 0, 0}},
        {{0.01f, 100, 1}, AxisAngle(-75, {0, 0, 1}), {1e3f, -1e3f, 0}},
    };
    for (const Case& c : cases)
    {
        glm::mat4 m = ComposeMat4(c.scale, c.rotation, c.translation);
        glm::vec3 scale, translation;
        glm::quat rotation;
        SplitTransform(m, scale, rotation, translation);
        // The tolerance grows with the scale. For {0.01, 100, 1} the length is about 100, which
        // allows an error of about 0.01.
        ExpectVecNear(scale, c.scale, 1e-4f * glm::length(c.scale), "scale");
        ExpectSameRotation(rotation, c.rotation, "rotation");
        // The translation has to survive unchanged, so no tolerance is given.
        EXPECT_EQ(translation, c.translation);

        glm::vec3 scale3;
        glm::quat rotation3;
        // The mat3 form sees the same upper-left 3 x 3 part and must give identical values, not
        // merely an equivalent rotation.
        SplitTransform(glm::mat3(m), scale3, rotation3);
        EXPECT_EQ(scale3, scale) << "mat3 form";
        EXPECT_EQ(rotation3, rotation) << "mat3 form";
    }
}

// A mirrored matrix does not reveal which axis was flipped, because flipping one axis equals
// flipping another and adding a half turn. The convention tested here puts the sign on x. A scale
// of {2, 3, -4} can thus come back as {-2, 3, 4}, with a half turn about y added to the rotation.
TEST(SplitTransform, ReflectionGoesIntoXScale)
{
    const glm::quat q = AxisAngle(25, {0, 1, 1});
    const glm::vec3 t(3, -1, 2);
    const glm::vec3 mirrors[] = {{1, -1, 1}, {-1, 1, 1}, {2, 3, -4}};
    for (const glm::vec3& mirror : mirrors)
    {
        glm::mat4 m = ComposeMat4(mirror, q, t);
        glm::vec3 scale, translation;
        glm::quat rotation;
        SplitTransform(m, scale, rotation, translation);
        EXPECT_LT(scale.x, 0.0f) << glm::to_string(mirror);
        EXPECT_GT(scale.y, 0.0f) << glm::to_string(mirror);
        EXPECT_GT(scale.z, 0.0f) << glm::to_string(mirror);
        // Only the signs and the rotation may change, so the magnitudes keep their overall length,
        // about 5.385 for {2, 3, -4}.
        EXPECT_NEAR(glm::length(glm::abs(scale)), glm::length(mirror), 1e-5f);
        // Putting the parts back together gives the mirrored matrix again.
        ExpectMatNear(ComposeMat4(scale, rotation, translation), m, 1e-5f, "recomposed mirror");
    }
}

TEST(RotationAboutPoint, KeepsPivotAndRotatesAroundIt)
{
    const glm::vec3 pivot(1, 2, 3);
    const glm::quat q = AxisAngle(90, {0, 1, 0});
    // The point (2, 2, 3), one unit from the pivot along x, should end at (1, 2, 2).
    glm::mat4 m = RotationAboutPoint(pivot, q);
    ExpectVecNear(TransformPoint(m, pivot), pivot, 1e-6f, "pivot");
    // One unit along +x from the pivot turns to one unit along -z.
    ExpectVecNear(TransformPoint(m, pivot + glm::vec3(1, 0, 0)), pivot + glm::vec3(0, 0, -1), 1e-6f,
                  "offset");
}

TEST(TransformPointAndVector, DivideAndIgnoreAsStated)
{
    glm::mat4 proj = glm::perspective(glm::radians(60.0f), 1.5f, 0.1f, 100.0f);
    glm::vec3 p(0.5f, -0.25f, -3.0f);
    // A perspective matrix sets w to -z, here 3, so a helper that forgot to divide would be off by
    // that factor.
    glm::vec4 clip = proj * glm::vec4(p, 1.0f);
    ExpectVecNear(TransformPoint(proj, p), glm::vec3(clip) / clip.w, 1e-6f, "projected point");

    // A vector along x is doubled by the scale and then turned onto y, which gives (0, 2, 0). The
    // translation must leave no trace.
    glm::mat4 m = ComposeMat4(glm::vec3(2, 1, 1), AxisAngle(90, {0, 0, 1}), glm::vec3(10, 20, 30));
    m[0][3] = 5.0f; // fourth row: must not enter a vector
    m[3][3] = 7.0f;
    ExpectVecNear(TransformVector(m, glm::vec3(1, 0, 0)), glm::vec3(0, 2, 0), 1e-6f, "vector");
}

TEST(NormalizeOrFallback, ZeroGivesFallbackAnythingElseIsNormalised)
{
    const glm::vec3 fallback(0.25f, -7.0f, 3.0f);
    EXPECT_EQ(NormalizeOrFallback(glm::vec3(0.0f), fallback), fallback);
    EXPECT_EQ(NormalizeOrFallback(glm::vec3(-0.0f, 0.0f, -0.0f), fallback), fallback);
    // A single NaN component is enough to select the fallback, although the vector is not zero.
    EXPECT_EQ(NormalizeOrFallback(glm::vec3(NAN, 1.0f, 0.0f), fallback), fallback);
    // In the ordinary range the result is glm's own, bit for bit.
    const glm::vec3 ordinary(0.3f, -1.7f, 2.2f);
    EXPECT_EQ(NormalizeOrFallback(ordinary, fallback), glm::normalize(ordinary));

    struct Case
    {
        glm::vec3 v;
        glm::vec3 expected;
    } cases[] = {
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
        {{1e-20f, 0, 0}, {1, 0, 0}},                            // squared length underflows
        {{0, 1e-45f, -1e-45f}, {0, 0.70710678f, -0.70710678f}}, // denormal
        {{1e-19f, 0, -1e-19f}, {0.70710678f, 0, -0.70710678f}}, // squared length is denormal
        {{1e30f, 1e30f, 0}, {0.70710678f, 0.70710678f, 0}},     // squared length overflows
    };
    // Squaring 1e30 overflows to infinity and squaring 1e-45 gives 0, so dividing by a length
    // computed straight from the squares would lose these directions.
    for (const Case& c : cases)
    {
        glm::vec3 n = NormalizeOrFallback(c.v, fallback);
        ExpectVecNear(n, c.expected, 1e-6f, glm::to_string(c.v));
    }
}

TEST(IsFinite, AnyInfinityOrNanInAnyElementFails)
{
    EXPECT_TRUE(IsFinite(glm::mat4(1.0f)));
    // The diagonal lies just inside the float range. Adding two of these elements would already
    // overflow, so a check based on a sum would wrongly fail here.
    EXPECT_TRUE(IsFinite(glm::mat4(-3.4e38f)));
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            // A fresh identity for each position leaves exactly one bad element.
            glm::mat4 m(1.0f);
            m[c][r] = INFINITY;
            EXPECT_FALSE(IsFinite(m)) << "infinity at column " << c << " row " << r;
            m[c][r] = NAN;
            EXPECT_FALSE(IsFinite(m)) << "NaN at column " << c << " row " << r;
        }
    }
}

TEST(LinearFromSrgb, DecodesColourKeepsAlpha)
{
    struct Case
    {
        float in;
        float expected;
    } cases[] = {
        {0.0f, 0.0f},
        {0.04045f, 0.04045f / 12.92f}, // the threshold takes the linear branch
        {0.5f, powf((0.5f + 0.055f) / 1.055f, 2.4f)},
        {1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        // Decoding would turn the alpha of 0.5 into about 0.214, so a helper that treated alpha as
        // a colour would be caught.
        glm::vec4 out = LinearFromSrgb(glm::vec4(c.in, c.in, c.in, 0.5f));
        EXPECT_FLOAT_EQ(out.r, c.expected) << c.in;
        EXPECT_FLOAT_EQ(out.g, c.expected) << c.in;
        EXPECT_FLOAT_EQ(out.b, c.expected) << c.in;
        EXPECT_EQ(out.a, 0.5f);
    }
    // Channels are independent.
    glm::vec4 mixed = LinearFromSrgb(glm::vec4(1.0f, 0.0f, 0.04045f, 1.0f));
    EXPECT_FLOAT_EQ(mixed.r, 1.0f);
    EXPECT_FLOAT_EQ(mixed.g, 0.0f);
    EXPECT_FLOAT_EQ(mixed.b, 0.04045f / 12.92f);
}

TEST(ProjectionFromTangents, MatchesFrustumAndHandlesInfiniteFar)
{
    const float left = -1.1f, right = 0.9f, up = 0.8f, down = -1.2f, nearZ = 0.05f, farZ = 200.0f;
    glm::mat4 m = ProjectionFromTangents(left, right, up, down, nearZ, farZ);
    // Tangents become edges on the near plane when multiplied by its distance, for example -1.1 *
    // 0.05 = -0.055 for the left edge.
    glm::mat4 expected = glm::frustum(left * nearZ, right * nearZ, down * nearZ, up * nearZ, nearZ, farZ);
    ExpectMatNear(m, expected, 1e-5f, "finite far");
    EXPECT_EQ(m[3][3], 0.0f);

    // A far distance equal to the near one, or 0, asks for an infinite far plane.
    for (float far : {nearZ, 0.0f})
    {
        glm::mat4 inf = ProjectionFromTangents(left, right, up, down, nearZ, far);
        // As far grows, -(far + near) / (far - near) tends to -1 and -2 * far * near / (far -
        // near) to -2 * near, here -0.1.
        EXPECT_EQ(inf[2][2], -1.0f) << far;
        EXPECT_EQ(inf[3][2], -2.0f * nearZ) << far;
        EXPECT_EQ(inf[2][3], -1.0f) << far;
        EXPECT_EQ(inf[3][3], 0.0f) << far;
        // The x and y terms do not depend on the far distance, so they must match the finite
        // matrix exactly.
        EXPECT_EQ(inf[0][0], m[0][0]) << far;
        EXPECT_EQ(inf[2][1], m[2][1]) << far;
        // A point far away lands just inside the far end of clip space.
        glm::vec3 ndc = TransformPoint(inf, glm::vec3(0, 0, -1e6f));
        // Depth here is 1 - 0.1 / 1e6, close to 1 but still below it.
        EXPECT_LT(ndc.z, 1.0f);
        EXPECT_GT(ndc.z, 0.99f);
    }
}

} // namespace
