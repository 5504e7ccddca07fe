// The bounds a pose or placement read from a scene's companion files must keep to be drawable:
// every number of the matrix and of its inverse finite and no larger than a scene can measure.
// That refuses zero or collapsed axes (no inverse), scales like 1e30 and numbers near the float
// limit that overflow once multiplied. Header only, on glm.
#pragma once

#include <cmath>
#include <string>

#include <glm/glm.hpp>

// Scenes are metres to kilometres across; beyond this a float has no precision left for detail.
const float TRANSFORM_MAGNITUDE_LIMIT = 1.0e6f;

// "" for a usable matrix, else what is wrong with it.
inline std::string TransformProblem(const glm::mat4& m)
{
    auto withinLimit = [](const glm::mat4& a)
    {
        for (int c = 0; c < 4; c++)
        {
            for (int r = 0; r < 4; r++)
            {
                if (!(std::fabs(a[c][r]) <= TRANSFORM_MAGNITUDE_LIMIT))
                {
                    return false;
                }
            }
        }
        return true;
    };
    if (!withinLimit(m))
    {
        return "a number is not finite or beyond 1e6 in magnitude";
    }
    // In double, so that the test itself cannot overflow; a singular matrix gives infinities.
    const glm::dmat4 inverse = glm::inverse(glm::dmat4(m));
    if (!withinLimit(glm::mat4(inverse)))
    {
        return "the matrix has no usable inverse (an axis is zero, collapsed or tiny)";
    }
    return "";
}
