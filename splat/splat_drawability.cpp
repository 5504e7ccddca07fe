/*
 * Sorts each splat into at most one reason for never being drawn, and turns the per-reason tallies
 * into warnings. WhyNeverDrawn runs its tests in a fixed order and stops at the first that
 * applies, so a splat with several faults is counted once when its result is added. Log prints the
 * reasons through LogReasons, then adds a line if nothing is left to draw.
 */
#include "splat/splat_drawability.h"

#include <cmath>

#include "app/log.h"

namespace
{

bool AllFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
        {
            return false;
        }
    }
    return true;
}

// Each text is the middle of the sentence LogReasons prints, after the counts and before the fate.
const char* Describe(NeverDrawn reason)
{
    switch (reason)
    {
    case NeverDrawn::NoFinitePosition:
        return "have no finite position";
    case NeverDrawn::ScaleBeyondLimit:
        return "have a scale that is not finite or beyond the renderer's limit";
    case NeverDrawn::NotFinite:
        return "have a colour, opacity or rotation that is not a finite number";
    case NeverDrawn::NoOpacity:
        return "have no opacity (below 1/255)";
    case NeverDrawn::No:
    case NeverDrawn::Kinds:
        break;
    }
    return "";
}

} // namespace

NeverDrawn WhyNeverDrawn(const GaussianRecord& g, int restPerChannel, const glm::mat3& covariance,
                         float maxStandardDeviation)
{
    if (!AllFinite(g.position, 3))
    {
        return NeverDrawn::NoFinitePosition;
    }
    // Scales are stored as logarithms, so the limit is converted once: a limit of 100 becomes
    // about 4.6, and a log scale of 5 exceeds it.
    const float maxLogScale = std::log(maxStandardDeviation);
    for (float logScale : g.scale)
    {
        if (!std::isfinite(logScale) || logScale > maxLogScale)
        {
            return NeverDrawn::ScaleBeyondLimit;
        }
    }
    // Opacity is tested only for NaN because infinities still work below: plus infinity gives
    // alpha 1, minus infinity gives 0. f_rest holds 15 coefficients per channel, hence the starts
    // at 0, 15 and 30.
    if (!AllFinite(g.f_dc, 3) || std::isnan(g.opacity) || !AllFinite(g.rot, 4) ||
        !AllFinite(&covariance[0][0], 9) || !AllFinite(&g.f_rest[0], restPerChannel) ||
        !AllFinite(&g.f_rest[15], restPerChannel) || !AllFinite(&g.f_rest[30], restPerChannel))
    {
        return NeverDrawn::NotFinite;
    }
    // Opacity is stored before the sigmoid: -5.5 gives about 0.0041 and passes 1/255 (0.0039), -6
    // gives about 0.0025 and does not.
    const float alpha = 1.0f / (1.0f + std::exp(-g.opacity));
    return alpha >= minDrawnAlpha ? NeverDrawn::No : NeverDrawn::NoOpacity;
}

uint64_t NeverDrawnCount::Never() const
{
    uint64_t never = 0;
    for (int kind = int(NeverDrawn::No) + 1; kind < int(NeverDrawn::Kinds); ++kind)
    {
        never += counts[kind];
    }
    return never;
}

void NeverDrawnCount::Log(uint64_t splats) const
{
    LogReasons(splats, "they are not drawn");
    // Tested first, since an empty scene also has Never() equal to splats.
    if (splats == 0)
    {
        Log::Warning("The scene has no splats: the view will stay empty\n");
    }
    else if (Never() == splats)
    {
        Log::Warning("None of the %llu splats can be drawn: the view will stay empty\n",
                     static_cast<unsigned long long>(splats));
    }
}

void NeverDrawnCount::LogReasons(uint64_t splats, const std::string& fate) const
{
    using ull = unsigned long long;
    for (int kind = int(NeverDrawn::No) + 1; kind < int(NeverDrawn::Kinds); ++kind)
    {
        if (counts[kind] > 0)
        {
            Log::Warning("%llu of %llu splats %s, %s\n", ull(counts[kind]), ull(splats),
                         Describe(NeverDrawn(kind)), fate.c_str());
        }
    }
}
