// Splat drawability: why a splat can never be drawn, whatever the view, and the load-time
// Warnings that count them ("3 of 10 splats have no finite position, they are not drawn"), so
// that a scene that draws nothing says why. The renderer leaves splats with unusable numbers out
// of its GPU data and culls the too faint ones every frame. GL-free; needs glm and app/log.h.
#pragma once

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "splat/gaussian_cloud.h"

// The first reason that applies, in this order.
enum class NeverDrawn
{
    No = 0,
    // A coordinate is NaN or infinite.
    NoFinitePosition,
    // A log scale that is not finite or gives a standard deviation beyond the renderer's limit.
    ScaleBeyondLimit,
    // Colour coefficients, opacity, rotation or the covariance made from them.
    NotFinite,
    // Fainter than 1/255 everywhere: no 8-bit pixel ever changes.
    NoOpacity,
    Kinds
};

// Splats fainter than this alpha at their centre are culled (as MIN_ALPHA in the shaders).
constexpr float minDrawnAlpha = 1.0f / 255.0f;

// Why g can never be drawn: the first reason, or No. restPerChannel is how many of its f_rest
// coefficients per colour channel reach the GPU; the others do not count.
NeverDrawn WhyNeverDrawn(const GaussianRecord& g, int restPerChannel, const glm::mat3& covariance,
                         float maxStandardDeviation);

// The splats of a scene counted by reason, then logged once.
class NeverDrawnCount
{
  public:
    void Add(NeverDrawn reason) { ++counts[int(reason)]; }
    // Adds the counts of another part of the scene.
    void Add(const NeverDrawnCount& part)
    {
        for (int kind = 0; kind < int(NeverDrawn::Kinds); ++kind)
        {
            counts[kind] += part.counts[kind];
        }
    }
    uint64_t Of(NeverDrawn reason) const { return counts[int(reason)]; }

    // All that can never be drawn, whatever the reason.
    uint64_t Never() const;

    // One Warning per reason of the scene of splats splats, and when none can be drawn (an empty
    // scene too) that the view will stay empty.
    void Log(uint64_t splats) const;
    // Only the Warning per reason, each ending in what becomes of those splats ("they are not drawn").
    void LogReasons(uint64_t splats, const std::string& fate) const;

  private:
    uint64_t counts[int(NeverDrawn::Kinds)] = {};
};
