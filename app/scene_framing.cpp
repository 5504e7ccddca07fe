// SceneFraming: the splat sample, its robust box, the framed start and the point ahead (see
// scene_framing.h).
#include "app/scene_framing.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "gl/math_helpers.h"
#include "splat/gaussian_cloud.h"

namespace
{

const float LOW_PERCENTILE = 0.02f;
const float HIGH_PERCENTILE = 0.98f;
// No side of the box is thinner than this part of its largest one.
const float MIN_SIDE_RATIO = 0.01f;
// The desktop view looks this far down at the box's centre.
const float LOOK_DOWN_DEGREES = 20.0f;
// The box's corners reach this part of the view's half width or half height.
const float VIEW_FILL = 0.9f;
// The VR view the box must fit, level: +-40 degrees, inside every headset's field of view.
const float VR_TAN_HALF_VIEW = 0.83909963f;
// Seconds the framed fly speed takes from the camera to the box's centre.
const float SECONDS_TO_CENTRE = 3.0f;
// The point ahead: centres within these view-axis angles (tried in turn), the nearest tenth of them.
const float AHEAD_TAN_ANGLES[] = {0.035f, 0.09f};
const float AHEAD_NEAREST_PART = 0.1f;

// The clip distances as parts of the scene box's diagonal.
const float NEAR_PART_OF_SCENE = 0.1f;
const float FAR_MULTIPLE_OF_SCENE = 10.0f;

// The value below which the given part of the total weight lies, over values sorted with their weights.
float WeightedPercentile(std::vector<std::pair<float, float>>& valueWeight, float part, float total)
{
    const float wanted = part * total;
    float sum = 0.0f;
    for (const auto& vw : valueWeight)
    {
        sum += vw.second;
        if (sum >= wanted)
        {
            return vw.first;
        }
    }
    return valueWeight.back().first;
}

// The nearest distance at which every corner lies in front of the camera and inside the view: corner
// offsets from the aimed-at point in view axes (x right, y up, z along the view), t the tangents allowed.
float FittingDistance(const SceneBox& box, const glm::vec3& aim, const glm::vec3& x, const glm::vec3& y,
                      const glm::vec3& z, float yOffset, const glm::vec2& t)
{
    const glm::vec3 size = box.Size();
    float distance = 0.0f;
    float nearest = 0.0f;
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 p =
            box.low + size * glm::vec3(float(corner & 1), float((corner >> 1) & 1), float(corner >> 2));
        const glm::vec3 r = p - aim;
        const float depth = glm::dot(r, z);
        distance = std::max(distance, std::fabs(glm::dot(r, x)) / t.x - depth);
        distance = std::max(distance, std::fabs(glm::dot(r, y) - yOffset) / t.y - depth);
        nearest = std::min(nearest, depth);
    }
    // Outside the box, with a margin of a tenth of its size.
    return std::max(distance, -nearest + 0.1f * glm::length(size));
}

} // namespace

SplatSample SampleSplats(const GaussianCloud& cloud, size_t maxCount)
{
    SplatSample sample;
    const size_t count = cloud.GetGaussianCount();
    const size_t taken = SampleSize(count, maxCount);
    sample.centres.reserve(taken);
    sample.opacities.reserve(taken);
    GaussianRecord record;
    for (size_t k = 0; k < taken; ++k)
    {
        // Only the sampled records are read.
        const size_t index = SampleIndex(k, count, taken);
        cloud.ReadGaussians(index, 1, &record);
        SampleBlock(&record, index, 1, count, taken, sample);
    }
    return sample;
}

SceneBox RobustBox(const SplatSample& sample)
{
    SceneBox box;
    const size_t n = sample.centres.size();
    if (n == 0)
    {
        return box;
    }
    const float total = std::accumulate(sample.opacities.begin(), sample.opacities.end(), 0.0f);
    const bool weighted = total > 0.0f;
    std::vector<std::pair<float, float>> valueWeight(n);
    for (int axis = 0; axis < 3; ++axis)
    {
        for (size_t i = 0; i < n; ++i)
        {
            valueWeight[i] = {sample.centres[i][axis], weighted ? sample.opacities[i] : 1.0f};
        }
        std::sort(valueWeight.begin(), valueWeight.end());
        const float sum = weighted ? total : float(n);
        box.low[axis] = WeightedPercentile(valueWeight, LOW_PERCENTILE, sum);
        box.high[axis] = WeightedPercentile(valueWeight, HIGH_PERCENTILE, sum);
    }
    box.empty = false;

    const glm::vec3 size = box.Size();
    const float largest = std::max(size.x, std::max(size.y, size.z));
    const glm::vec3 centre = box.Centre();
    const glm::vec3 half =
        largest > 0.0f ? 0.5f * glm::max(size, glm::vec3(MIN_SIDE_RATIO * largest)) : glm::vec3(0.5f);
    box.low = centre - half;
    box.high = centre + half;
    return box;
}

glm::vec2 SceneNearFar(const SceneBox& box, const glm::vec2& defaults, float sceneUnitsPerViewUnit)
{
    const float size = glm::length(box.Size()) / sceneUnitsPerViewUnit;
    if (box.empty || !std::isfinite(size) || !(size > 0.0f))
    {
        return defaults;
    }
    return glm::vec2(std::min(defaults.x, NEAR_PART_OF_SCENE * size),
                     std::max(defaults.y, FAR_MULTIPLE_OF_SCENE * size));
}

FramedStart FrameBox(const SceneBox& box, const FramingView& view)
{
    const glm::vec3 up = glm::normalize(view.up);
    const glm::vec3 heading = glm::normalize(view.heading - glm::dot(view.heading, up) * up);
    const glm::vec3 side = glm::cross(heading, up);
    const glm::vec3 centre = box.Centre();
    FramedStart start;

    // Desktop: looking down at the centre along the heading.
    const float down = glm::radians(LOOK_DOWN_DEGREES);
    const glm::vec3 forward = std::cos(down) * heading - std::sin(down) * up;
    const glm::vec3 camZ = -forward;
    const glm::vec3 camX = side;
    const glm::vec3 camY = glm::cross(camZ, camX);
    const glm::vec2 t(view.tanHalfFovY * view.aspect * VIEW_FILL, view.tanHalfFovY * VIEW_FILL);
    const float distance = FittingDistance(box, centre, camX, camY, forward, 0.0f, t);
    start.cameraMat = glm::mat4(glm::vec4(camX, 0.0f), glm::vec4(camY, 0.0f), glm::vec4(camZ, 0.0f),
                                glm::vec4(centre - distance * forward, 1.0f));
    start.travelSpeed = distance / SECONDS_TO_CENTRE;

    // VR: the floor at the box's lowest corner along up, the user's eyes level and looking along the heading.
    float bottom = glm::dot(box.low, up);
    const glm::vec3 size = box.Size();
    for (int corner = 1; corner < 8; ++corner)
    {
        const glm::vec3 p =
            box.low + size * glm::vec3(float(corner & 1), float((corner >> 1) & 1), float(corner >> 2));
        bottom = std::min(bottom, glm::dot(p, up));
    }
    const glm::vec3 below = centre - (glm::dot(centre, up) - bottom) * up;
    const float vrDistance =
        FittingDistance(box, below, side, up, heading, view.eyeHeight, glm::vec2(VR_TAN_HALF_VIEW));
    start.floorMat = glm::mat4(glm::vec4(side, 0.0f), glm::vec4(up, 0.0f), glm::vec4(-heading, 0.0f),
                               glm::vec4(below - vrDistance * heading, 1.0f));
    return start;
}

bool PointAhead(const SplatSample& sample, const glm::mat4& cameraMat, glm::vec3& pointOut)
{
    const glm::vec3 eye(cameraMat[3]);
    const glm::vec3 forward = -glm::normalize(glm::vec3(cameraMat[2]));
    for (float tanAngle : AHEAD_TAN_ANGLES)
    {
        std::vector<std::pair<float, float>> depthWeight;
        float total = 0.0f;
        for (size_t i = 0; i < sample.centres.size(); ++i)
        {
            const glm::vec3 r = sample.centres[i] - eye;
            const float depth = glm::dot(r, forward);
            if (depth <= 0.0f || glm::length(r - depth * forward) > tanAngle * depth)
            {
                continue;
            }
            depthWeight.emplace_back(depth, sample.opacities[i]);
            total += sample.opacities[i];
        }
        if (total > 0.0f)
        {
            std::sort(depthWeight.begin(), depthWeight.end());
            pointOut = eye + WeightedPercentile(depthWeight, AHEAD_NEAREST_PART, total) * forward;
            return true;
        }
    }
    return false;
}
