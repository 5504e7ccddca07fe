// EyeUnionFrustum: the frustum from behind the eyes' midpoint whose sides clear both eyes' frusta.
// Needs: glm.
#include "vr/eye_union_frustum.h"

#include <algorithm>
#include <array>
#include <limits>

#include <glm/gtc/quaternion.hpp>

namespace
{

// A side of the union stays at least this tangent (about 3 degrees) off its axis, so that the apex,
// which has to move back further the closer a side comes to the axis, stays near the eyes.
const double MIN_SIDE_TANGENT = 0.05;
// A corner ray of an eye must point at least this much (per unit length) along the union's axis;
// closer to sideways, the union would have to be nearly flat.
const double MIN_FORWARD = 1.0e-3;

glm::dquat RotationOf(const glm::mat4& pose)
{
    return glm::normalize(glm::quat_cast(glm::dmat3(glm::mat3(pose))));
}

// The view's corner rays in its own frame: left-down, right-down, left-up, right-up.
std::array<glm::dvec3, 4> CornerRays(const glm::vec4& t)
{
    return {glm::dvec3(t.x, t.w, -1.0), glm::dvec3(t.y, t.w, -1.0), glm::dvec3(t.x, t.z, -1.0),
            glm::dvec3(t.y, t.z, -1.0)};
}

} // namespace

bool EyeUnionFrustum(const ViewFrustum& eye0, const ViewFrustum& eye1, ViewFrustum& out)
{
    // The mean of the eyes' orientations, taken on the same side of the quaternion sphere.
    const glm::dquat q0 = RotationOf(eye0.pose);
    glm::dquat q1 = RotationOf(eye1.pose);
    if (glm::dot(q0, q1) < 0.0)
    {
        q1 = -q1;
    }
    const glm::dmat3 rotation = glm::mat3_cast(glm::normalize(q0 + q1));
    const glm::dmat3 toUnion = glm::transpose(rotation);
    const glm::dvec3 middle =
        0.5 * (glm::dvec3(glm::vec3(eye0.pose[3])) + glm::dvec3(glm::vec3(eye1.pose[3])));
    const ViewFrustum* eyes[2] = {&eye0, &eye1};

    // The sides: the widest tangents of every eye's corner rays, as seen along the union's axis.
    const double inf = std::numeric_limits<double>::infinity();
    double left = inf, right = -inf, up = -inf, down = inf;
    for (const ViewFrustum* eye : eyes)
    {
        const glm::dmat3 eyeToUnion = toUnion * glm::dmat3(glm::mat3(eye->pose));
        for (const glm::dvec3& ray : CornerRays(eye->tangents))
        {
            const glm::dvec3 dir = eyeToUnion * ray;
            const double forward = -dir.z;
            if (!(forward > MIN_FORWARD * glm::length(dir)))
            {
                return false;
            }
            left = std::min(left, dir.x / forward);
            right = std::max(right, dir.x / forward);
            up = std::max(up, dir.y / forward);
            down = std::min(down, dir.y / forward);
        }
    }
    left = std::min(left, -MIN_SIDE_TANGENT);
    right = std::max(right, MIN_SIDE_TANGENT);
    up = std::max(up, MIN_SIDE_TANGENT);
    down = std::min(down, -MIN_SIDE_TANGENT);

    // Every eye's frustum is the hull of its near and far corners. With the apex moved back along the
    // axis by `back`, a corner v (from the midpoint, in the union's frame) lies at depth back - v.z,
    // and inside the sides once that depth reaches v.x / right, v.x / left, v.y / up and v.y / down.
    std::array<glm::dvec3, 16> corners;
    size_t count = 0;
    for (const ViewFrustum* eye : eyes)
    {
        const glm::dmat3 eyeToUnion = toUnion * glm::dmat3(glm::mat3(eye->pose));
        const glm::dvec3 apex = toUnion * (glm::dvec3(glm::vec3(eye->pose[3])) - middle);
        for (const glm::dvec3& ray : CornerRays(eye->tangents))
        {
            corners[count++] = apex + eyeToUnion * (ray * double(eye->nearFar.x));
            corners[count++] = apex + eyeToUnion * (ray * double(eye->nearFar.y));
        }
    }
    double back = 0.0;
    for (const glm::dvec3& v : corners)
    {
        const double depth = std::max({v.x / right, v.x / left, v.y / up, v.y / down});
        back = std::max(back, depth + v.z);
    }
    double nearest = inf, farthest = 0.0;
    for (const glm::dvec3& v : corners)
    {
        nearest = std::min(nearest, back - v.z);
        farthest = std::max(farthest, back - v.z);
    }

    out.pose = glm::mat4(glm::mat3(rotation));
    out.pose[3] = glm::vec4(glm::vec3(middle + rotation * glm::dvec3(0.0, 0.0, back)), 1.0f);
    out.tangents = glm::vec4(float(left), float(right), float(up), float(down));
    out.nearFar = glm::vec2(float(nearest), float(farthest));
    return true;
}
