#include "gl/math_helpers.h"

#include <cfloat>
#include <cmath>

glm::mat4 ComposeMat4(const glm::vec3& scale, const glm::quat& rotation, const glm::vec3& translation)
{
    // Rotating the scaled axes (rather than building a rotation matrix) keeps the all-zero
    // quaternion meaning "no rotation": glm's quat * vec3 then returns the vector unchanged.
    glm::vec3 xAxis = rotation * glm::vec3(scale.x, 0.0f, 0.0f);
    glm::vec3 yAxis = rotation * glm::vec3(0.0f, scale.y, 0.0f);
    glm::vec3 zAxis = rotation * glm::vec3(0.0f, 0.0f, scale.z);
    return glm::mat4(glm::vec4(xAxis, 0.0f), glm::vec4(yAxis, 0.0f), glm::vec4(zAxis, 0.0f),
                     glm::vec4(translation, 1.0f));
}

glm::mat4 ComposeMat4(float scale, const glm::quat& rotation, const glm::vec3& translation)
{
    return ComposeMat4(glm::vec3(scale, scale, scale), rotation, translation);
}

glm::mat4 ComposeMat4(const glm::quat& rotation, const glm::vec3& translation)
{
    return ComposeMat4(glm::vec3(1.0f, 1.0f, 1.0f), rotation, translation);
}

glm::mat4 RotationAboutPoint(const glm::vec3& pivot, const glm::quat& rotation)
{
    glm::mat4 toPivot = glm::mat4(1.0f);
    toPivot[3] = glm::vec4(pivot, 1.0f);
    glm::mat4 fromPivot = glm::mat4(1.0f);
    fromPivot[3] = glm::vec4(-pivot, 1.0f);
    glm::mat4 rotationMat = ComposeMat4(rotation, glm::vec3(0.0f));
    return (toPivot * rotationMat) * fromPivot;
}

static void SplitColumns(const glm::vec3& c0, const glm::vec3& c1, const glm::vec3& c2, float determinant,
                         glm::vec3& scaleOut, glm::quat& rotationOut)
{
    float sx = glm::length(c0);
    float sy = glm::length(c1);
    float sz = glm::length(c2);
    if (determinant < 0.0f)
    {
        sx = -sx;
    }
    scaleOut = glm::vec3(sx, sy, sz);
    glm::mat3 rotationMat(c0 / sx, c1 / sy, c2 / sz);
    rotationOut = glm::normalize(glm::quat_cast(rotationMat));
}

// Expanded in the same order for both overloads so they agree to the last bit.
static float Determinant3(const float m00, const float m01, const float m02, const float m10, const float m11,
                          const float m12, const float m20, const float m21, const float m22)
{
    return (m22 * m11 - m21 * m12) * m00 - (m22 * m01 - m21 * m02) * m10 + (m12 * m01 - m11 * m02) * m20;
}

void SplitTransform(const glm::mat4& m, glm::vec3& scaleOut, glm::quat& rotationOut,
                    glm::vec3& translationOut)
{
    float d = Determinant3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    SplitColumns(glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2]), d, scaleOut, rotationOut);
    translationOut = glm::vec3(m[3]);
}

void SplitTransform(const glm::mat3& m, glm::vec3& scaleOut, glm::quat& rotationOut)
{
    float d = Determinant3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    SplitColumns(m[0], m[1], m[2], d, scaleOut, rotationOut);
}

glm::vec3 TransformPoint(const glm::mat4& m, const glm::vec3& p)
{
    glm::vec4 h = m * glm::vec4(p, 1.0f);
    return glm::vec3(h) / h.w;
}

glm::vec3 TransformVector(const glm::mat4& m, const glm::vec3& v)
{
    return glm::mat3(m) * v;
}

glm::vec3 FlatHeading(const glm::mat4& cameraMat, const glm::vec3& up)
{
    // Below this length relative to the axis the flattened forward direction is too short to tell.
    const float degenerate = 1e-4f;
    auto flat = [&up](const glm::vec3& v) { return v - glm::dot(v, up) * up; };
    const glm::vec3 forward = -glm::vec3(cameraMat[2]);
    const glm::vec3 flatForward = flat(forward);
    if (glm::length(flatForward) > degenerate * glm::length(forward))
    {
        return glm::normalize(flatForward);
    }
    const glm::vec3 cameraUp = glm::vec3(cameraMat[1]) * (glm::dot(forward, up) < 0.0f ? 1.0f : -1.0f);
    // Any direction on the plane when the camera's axes say nothing either.
    const glm::vec3 across =
        std::fabs(up.x) < 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return NormalizeOrFallback(flat(cameraUp), glm::normalize(flat(across)));
}

glm::vec3 NormalizeOrFallback(const glm::vec3& v, const glm::vec3& fallback)
{
    const float squaredLength = glm::dot(v, v);
    if (squaredLength >= FLT_MIN && squaredLength <= FLT_MAX)
    {
        return glm::normalize(v);
    }
    if (std::isnan(squaredLength))
    {
        return fallback;
    }
    // The squared length of a very short vector underflows (to 0 or a denormal) and that of
    // a very long one overflows, so glm's normalize would give garbage; scaled to a largest
    // component of 1 first, the direction comes out right.
    const float largest = glm::max(glm::abs(v.x), glm::max(glm::abs(v.y), glm::abs(v.z)));
    if (largest > 0.0f && std::isfinite(largest))
    {
        return glm::normalize(v / largest);
    }
    return fallback;
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            if (!std::isfinite(m[c][r]))
            {
                return false;
            }
        }
    }
    return true;
}

static float LinearFromSrgbChannel(float x)
{
    if (x <= 0.04045f)
    {
        return x / 12.92f;
    }
    return powf((x + 0.055f) / 1.055f, 2.4f);
}

glm::vec4 LinearFromSrgb(const glm::vec4& color)
{
    return glm::vec4(LinearFromSrgbChannel(color.r), LinearFromSrgbChannel(color.g),
                     LinearFromSrgbChannel(color.b), color.a);
}

glm::mat4 ProjectionFromTangents(float tanLeft, float tanRight, float tanUp, float tanDown, float nearZ,
                                 float farZ)
{
    const float width = tanRight - tanLeft;
    const float height = tanUp - tanDown;
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f / width;
    m[2][0] = (tanRight + tanLeft) / width;
    m[1][1] = 2.0f / height;
    m[2][1] = (tanUp + tanDown) / height;
    m[2][3] = -1.0f;
    if (farZ > nearZ)
    {
        return WithClipRange(m, nearZ, farZ);
    }
    m[2][2] = -1.0f;
    m[3][2] = -2.0f * nearZ;
    return m;
}

glm::mat4 WithClipRange(const glm::mat4& projection, float nearZ, float farZ)
{
    // Only the depth row depends on the clip planes.
    glm::mat4 m = projection;
    m[2][2] = -(farZ + nearZ) / (farZ - nearZ);
    m[3][2] = -(farZ * 2.0f * nearZ) / (farZ - nearZ);
    return m;
}
