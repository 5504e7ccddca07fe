// Why a splat can never be drawn: each reason on its own, which one wins when several apply, the
// edges of the scale limit and of the faintest drawn opacity, and the Warnings that count them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/log.h"
#include "splat/splat_drawability.h"

namespace
{

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();
// The scale limit as a deviation, while records hold logarithms: ln 10000 is about 9.2103. The
// cases at 9.2 (9897) and 9.22 (10097) lie on either side.
const float maxDeviation = 1.0e4f;

// A splat that passes every check, so a case that changes one value tests that value alone. Its
// opacity of 2 is a logit, about 0.88 after the sigmoid.
GaussianRecord Plain()
{
    GaussianRecord g = {};
    g.position[2] = -4.0f;
    g.opacity = 2.0f;
    for (float& s : g.scale)
    {
        s = std::log(0.05f);
    }
    g.rot[0] = 1.0f;
    return g;
}

// Cases with two faults fix the precedence: a position that is not finite wins over missing
// opacity, and a bad scale wins over a colour that is not finite.
TEST(SplatDrawability, EachReasonAndWhichComesFirst)
{
    struct Case
    {
        const char* what;
        // Receives the covariance as well as the record, because the two are passed to the check
        // separately and a NaN in the covariance alone must be noticed.
        std::function<void(GaussianRecord&, glm::mat3&)> change;
        NeverDrawn expected;
    } cases[] = {
        {"plain", [](GaussianRecord&, glm::mat3&) {}, NeverDrawn::No},
        {"NaN x", [](GaussianRecord& g, glm::mat3&) { g.position[0] = nan; }, NeverDrawn::NoFinitePosition},
        {"infinite z", [](GaussianRecord& g, glm::mat3&) { g.position[2] = -inf; },
         NeverDrawn::NoFinitePosition},
        {"NaN position and no opacity",
         [](GaussianRecord& g, glm::mat3&)
         {
             // Either change would be a reason by itself. A logit of -50 is far below the faintest
             // drawn opacity, so the result shows which check comes first.
             g.position[1] = nan;
             g.opacity = -50.0f;
         },
         NeverDrawn::NoFinitePosition},
        {"scale just under the limit", [](GaussianRecord& g, glm::mat3&) { g.scale[1] = 9.2f; },
         NeverDrawn::No},
        {"scale just over the limit", [](GaussianRecord& g, glm::mat3&) { g.scale[1] = 9.22f; },
         NeverDrawn::ScaleBeyondLimit},
        {"scale 1e30", [](GaussianRecord& g, glm::mat3&) { g.scale[0] = std::log(1e30f); },
         NeverDrawn::ScaleBeyondLimit},
        {"infinite scale", [](GaussianRecord& g, glm::mat3&) { g.scale[2] = inf; },
         NeverDrawn::ScaleBeyondLimit},
        {"scale of minus infinity", [](GaussianRecord& g, glm::mat3&) { g.scale[2] = -inf; },
         NeverDrawn::ScaleBeyondLimit},
        {"NaN scale and NaN colour",
         [](GaussianRecord& g, glm::mat3&)
         {
             // Again two faults at once: the colour alone would give NotFinite, but the scale is
             // reported.
             g.scale[0] = nan;
             g.f_dc[0] = nan;
         },
         NeverDrawn::ScaleBeyondLimit},
        {"NaN colour", [](GaussianRecord& g, glm::mat3&) { g.f_dc[2] = nan; }, NeverDrawn::NotFinite},
        {"NaN opacity", [](GaussianRecord& g, glm::mat3&) { g.opacity = nan; }, NeverDrawn::NotFinite},
        {"infinite rotation", [](GaussianRecord& g, glm::mat3&) { g.rot[3] = inf; }, NeverDrawn::NotFinite},
        {"NaN covariance", [](GaussianRecord&, glm::mat3& cov) { cov[1][2] = nan; }, NeverDrawn::NotFinite},
        {"infinite uploaded coefficient", [](GaussianRecord& g, glm::mat3&) { g.f_rest[15 + 2] = inf; },
         NeverDrawn::NotFinite},
        {"infinite coefficient that is not uploaded",
         [](GaussianRecord& g, glm::mat3&) { g.f_rest[30 + 3] = inf; }, NeverDrawn::No},
        // sigmoid(-5.55) = 0.00387 is below 1/255 = 0.00392, sigmoid(-5.5) = 0.00407 is not.
        {"opacity just below 1/255", [](GaussianRecord& g, glm::mat3&) { g.opacity = -5.55f; },
         NeverDrawn::NoOpacity},
        {"opacity just above 1/255", [](GaussianRecord& g, glm::mat3&) { g.opacity = -5.5f; },
         NeverDrawn::No},
        {"opacity of minus infinity", [](GaussianRecord& g, glm::mat3&) { g.opacity = -inf; },
         NeverDrawn::NoOpacity},
        {"opacity of infinity", [](GaussianRecord& g, glm::mat3&) { g.opacity = inf; }, NeverDrawn::No},
    };
    // Infinities are not all alike. A scale of minus infinity is refused although its exponential
    // is 0, while an opacity of minus infinity counts as 0 and one of plus infinity as 1, which is
    // drawn.
    for (const Case& c : cases)
    {
        GaussianRecord g = Plain();
        // A diagonal matrix with 0.05 squared, the variance that belongs to the plain splat's
        // scale. Cases that change the scale leave it as it is, so their result comes from the
        // record.
        glm::mat3 covariance(0.0025f);
        c.change(g, covariance);
        // The 3 is the number of coefficients uploaded per channel. Channels are 15 apart in
        // f_rest, so 15 + 2 is the last one uploaded for the second channel and 30 + 3 the first
        // one left out for the third.
        EXPECT_EQ(int(WhyNeverDrawn(g, 3, covariance, maxDeviation)), int(c.expected)) << c.what;
    }
}

// Returns what the count logs for a scene of the given number of splats. The level is set to
// Warning for the call, so the text does not depend on the level other tests use, and is restored
// afterwards.
std::string Logged(const NeverDrawnCount& count, uint64_t splats)
{
    const int saved = Log::GetLevel();
    Log::SetLevel(Log::WarningLevel);
    testing::internal::CaptureStdout();
    count.Log(splats);
    Log::SetLevel(saved);
    return testing::internal::GetCapturedStdout();
}

TEST(SplatDrawability, TheWarningsCountEachReasonAndSayWhenTheViewStaysEmpty)
{
    NeverDrawnCount some;
    // The reasons are added out of order and mixed with drawable splats. Each reason must still
    // give one line with its total, and the two drawable splats none.
    for (NeverDrawn reason : {NeverDrawn::No, NeverDrawn::NoFinitePosition, NeverDrawn::NoOpacity,
                              NeverDrawn::NoFinitePosition, NeverDrawn::No})
    {
        some.Add(reason);
    }
    EXPECT_EQ(Logged(some, 5), "[WARNING] 2 of 5 splats have no finite position, they are not drawn\n"
                               "[WARNING] 1 of 5 splats have no opacity (below 1/255), they are not drawn\n");

    // One splat for each of two reasons makes 2 of 2, so the line about the empty view follows the
    // counts. Above, 3 of 5 were ruled out and it had to be missing.
    NeverDrawnCount all;
    all.Add(NeverDrawn::ScaleBeyondLimit);
    all.Add(NeverDrawn::NotFinite);
    EXPECT_EQ(Logged(all, 2), "[WARNING] 1 of 2 splats have a scale that is not finite or beyond the "
                              "renderer's limit, they are not "
                              "drawn\n"
                              "[WARNING] 1 of 2 splats have a colour, opacity or rotation that is not a "
                              "finite number, they are not "
                              "drawn\n"
                              "[WARNING] None of the 2 splats can be drawn: the view will stay empty\n");

    NeverDrawnCount drawable;
    drawable.Add(NeverDrawn::No);
    EXPECT_EQ(Logged(drawable, 1), "");
    // With no splats there is no reason to count, and the message is a different one from that for
    // a scene whose splats are all ruled out.
    EXPECT_EQ(Logged(NeverDrawnCount(), 0), "[WARNING] The scene has no splats: the view will stay empty\n");
}

} // namespace
