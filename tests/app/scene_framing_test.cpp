// Framing a scene nothing places: the splat sample, the robust box of its centres, the framed desktop
// view and VR floor, the clip distances a scene of any size needs, and the point ahead of a view.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/scene_framing.h"
#include "splat/gaussian_cloud.h"

namespace
{

// A grid of centres filling the box from low to high, n per side, all of one opacity.
SplatSample Grid(const glm::vec3& low, const glm::vec3& high, int n, float opacity)
{
    SplatSample s;
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            for (int k = 0; k < n; ++k)
            {
                const glm::vec3 t = (glm::vec3(i, j, k) + 0.5f) / float(n);
                s.centres.push_back(low + t * (high - low));
                s.opacities.push_back(opacity);
            }
        }
    }
    return s;
}

void Add(SplatSample& s, const glm::vec3& centre, float opacity, int copies = 1)
{
    for (int i = 0; i < copies; ++i)
    {
        s.centres.push_back(centre);
        s.opacities.push_back(opacity);
    }
}

void ExpectVecNear(const glm::vec3& a, const glm::vec3& b, float tol, const char* what)
{
    EXPECT_NEAR(glm::distance(a, b), 0.0f, tol) << what << ": (" << a.x << ", " << a.y << ", " << a.z
                                                << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

std::vector<glm::vec3> Corners(const SceneBox& box)
{
    std::vector<glm::vec3> corners;
    for (int c = 0; c < 8; ++c)
    {
        corners.push_back(glm::mix(box.low, box.high, glm::vec3(c & 1, (c >> 1) & 1, c >> 2)));
    }
    return corners;
}

void ExpectRotation(const glm::mat4& m)
{
    const glm::mat3 r(m);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(glm::length(r[c]), 1.0f, 1e-5f) << "column " << c;
        EXPECT_NEAR(glm::dot(r[c], r[(c + 1) % 3]), 0.0f, 1e-5f) << "columns " << c;
    }
    EXPECT_NEAR(glm::determinant(r), 1.0f, 1e-5f);
}

} // namespace

TEST(SceneFraming, RobustBoxIgnoresFarFloatersAndFaintSplats)
{
    const glm::vec3 low(-1.0f, -2.0f, 0.0f), high(3.0f, 0.0f, 1.0f);
    // A grid of 16^3 centres: the 2nd and 98th percentiles lie a little inside its faces.
    const float inset = 0.02f;
    struct Case
    {
        const char* name;
        SplatSample sample;
    };
    std::vector<Case> cases;
    cases.push_back({"grid", Grid(low, high, 16, 0.9f)});
    cases.push_back({"grid and 1% opaque floaters far out", Grid(low, high, 16, 0.9f)});
    for (int i = 0; i < 40; ++i)
    {
        Add(cases.back().sample, glm::vec3(i % 2 ? 500.0f : -500.0f, 300.0f * float(i % 3), -900.0f), 0.9f);
    }
    cases.push_back({"grid and as many faint floaters", Grid(low, high, 16, 0.9f)});
    Add(cases.back().sample, glm::vec3(-80.0f, 90.0f, 700.0f), 0.0005f, 4096);
    cases.push_back({"all transparent: unweighted", Grid(low, high, 16, 0.0f)});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SceneBox box = RobustBox(c.sample);
        ASSERT_FALSE(box.empty);
        const glm::vec3 tol = (high - low) * 0.03f;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float d = (high[axis] - low[axis]) * inset;
            EXPECT_NEAR(box.low[axis], low[axis] + d, tol[axis]) << "axis " << axis;
            EXPECT_NEAR(box.high[axis], high[axis] - d, tol[axis]) << "axis " << axis;
        }
    }
}

TEST(SceneFraming, DegenerateSamplesGiveABoxWithVolume)
{
    EXPECT_TRUE(RobustBox(SplatSample()).empty);

    SplatSample point;
    Add(point, glm::vec3(4.0f, 5.0f, 6.0f), 0.5f, 3);
    SceneBox box = RobustBox(point);
    ASSERT_FALSE(box.empty);
    ExpectVecNear(box.Centre(), glm::vec3(4, 5, 6), 1e-6f, "centre");
    ExpectVecNear(box.Size(), glm::vec3(1.0f), 1e-6f, "a unit cube around a point");

    // A flat sheet of 10 x 10 in the plane z = 2: its thickness becomes a hundredth of its width.
    SplatSample sheet;
    for (int i = 0; i < 100; ++i)
    {
        Add(sheet, glm::vec3(float(i % 10), float(i / 10), 2.0f), 0.7f);
    }
    box = RobustBox(sheet);
    EXPECT_NEAR(box.Size().z, 0.01f * box.Size().x, 1e-5f);
    EXPECT_NEAR(box.Centre().z, 2.0f, 1e-5f);
}

TEST(SceneFraming, SampleIsEvenlySpreadAndSkipsBrokenCentres)
{
    std::vector<GaussianRecord> records(10);
    for (size_t i = 0; i < records.size(); ++i)
    {
        records[i] = GaussianRecord{};
        records[i].position[0] = float(i);
        records[i].opacity = 0.0f; // a logit: opacity one half
    }
    records[6].position[1] = std::nanf("");
    GaussianCloud cloud;
    cloud.SetGaussians(std::move(records), 0);

    const SplatSample all = SampleSplats(cloud, 100);
    ASSERT_EQ(all.centres.size(), 9u) << "every splat but the one with a NaN";
    EXPECT_FLOAT_EQ(all.opacities[0], 0.5f);

    // Four of ten: one from the middle of each quarter of the file.
    const SplatSample four = SampleSplats(cloud, 4);
    ASSERT_EQ(four.centres.size(), 3u) << "the pick at 6 has the NaN";
    EXPECT_EQ(four.centres[0].x, 1.0f);
    EXPECT_EQ(four.centres[1].x, 3.0f);
    EXPECT_EQ(four.centres[2].x, 8.0f);
}

TEST(SceneFraming, FramedViewSeesTheWholeBoxFromOutsideAndTheFloorLiesUnderIt)
{
    const glm::vec3 down(0.0f, -1.0f, 0.0f);
    const glm::vec3 tilted = glm::normalize(glm::vec3(0.3f, 1.0f, -0.2f));
    struct Case
    {
        const char* name;
        SceneBox box;
        glm::vec3 up, heading;
        float aspect;
    } cases[] = {
        {"cube, -y up", {{-1, -1, -1}, {1, 1, 1}, false}, down, {0, 0, -1}, 4.0f / 3.0f},
        {"wide flat capture, -y up", {{-6, -0.5f, -4}, {6, 0.2f, 5}, false}, down, {0, 0, -1}, 4.0f / 3.0f},
        {"tall thin, portrait window", {{-0.1f, -5, -0.1f}, {0.1f, 0, 0.1f}, false}, down, {1, 0, 1}, 0.5f},
        {"far from the origin, +y up",
         {{1000, 20, -3000}, {1010, 23, -2990}, false},
         {0, 1, 0},
         {0, 0, -1},
         2.0f},
        {"tilted up, heading not flat", {{-2, -1, -3}, {2, 1, 3}, false}, tilted, {0.5f, -0.8f, -1}, 1.0f},
    };
    const float tanHalfY = std::tan(glm::radians(22.5f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FramingView view;
        view.up = c.up;
        view.heading = c.heading;
        view.tanHalfFovY = tanHalfY;
        view.aspect = c.aspect;
        view.eyeHeight = 1.5f;
        const FramedStart start = FrameBox(c.box, view);
        const glm::vec3 centre = c.box.Centre();

        // Desktop: a level camera outside the box, looking at its centre, every corner in view and the
        // farthest out near the edge.
        const glm::mat4& cam = start.cameraMat;
        ExpectRotation(cam);
        EXPECT_NEAR(glm::dot(glm::vec3(cam[0]), c.up), 0.0f, 1e-5f) << "level: no roll";
        EXPECT_GT(glm::dot(glm::vec3(cam[1]), c.up), 0.5f) << "upright";
        const glm::vec3 eye(cam[3]);
        EXPECT_GT(glm::dot(-glm::vec3(cam[2]), glm::normalize(centre - eye)), 0.99999f)
            << "looks at the centre";
        const glm::bvec3 inside = glm::lessThan(glm::abs(eye - centre), 0.5f * c.box.Size());
        EXPECT_FALSE(inside.x && inside.y && inside.z) << "outside the box";
        const glm::mat4 proj = glm::perspective(glm::radians(45.0f), c.aspect, 0.1f, 1e5f);
        float reach = 0.0f;
        for (const glm::vec3& corner : Corners(c.box))
        {
            const glm::vec4 clip = proj * glm::inverse(cam) * glm::vec4(corner, 1.0f);
            ASSERT_GT(clip.w, 0.0f) << "every corner in front";
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            EXPECT_LE(std::max(std::fabs(ndc.x), std::fabs(ndc.y)), 0.9f + 1e-4f);
            reach = std::max(reach, std::max(std::fabs(ndc.x), std::fabs(ndc.y)));
        }
        EXPECT_GT(reach, 0.85f) << "the box fills most of the view";
        EXPECT_NEAR(start.travelSpeed, glm::distance(eye, centre) / 3.0f, 1e-3f * start.travelSpeed);

        // VR: a level floor under the box's lowest corner, the box ahead of a standing user, centred,
        // every corner within 40 degrees of the level view.
        const glm::mat4& floor = start.floorMat;
        ExpectRotation(floor);
        ExpectVecNear(glm::vec3(floor[1]), glm::normalize(c.up), 1e-5f, "floor y is up");
        float bottom = 1e30f;
        for (const glm::vec3& corner : Corners(c.box))
        {
            bottom = std::min(bottom, glm::dot(corner, glm::normalize(c.up)));
        }
        EXPECT_NEAR(glm::dot(glm::vec3(floor[3]), glm::normalize(c.up)), bottom, 1e-3f);
        const glm::mat4 head = floor * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.5f, 0.0f));
        const glm::vec3 ahead = glm::vec3(glm::inverse(head) * glm::vec4(centre, 1.0f));
        EXPECT_LT(ahead.z, 0.0f) << "the box's centre is ahead";
        EXPECT_NEAR(ahead.x, 0.0f, 1e-3f * std::fabs(ahead.z)) << "straight ahead";
        float vrReach = 0.0f;
        for (const glm::vec3& corner : Corners(c.box))
        {
            const glm::vec3 p = glm::vec3(glm::inverse(head) * glm::vec4(corner, 1.0f));
            ASSERT_LT(p.z, 0.0f) << "every corner ahead";
            vrReach = std::max(vrReach, std::max(std::fabs(p.x), std::fabs(p.y)) / -p.z);
        }
        EXPECT_LE(vrReach, std::tan(glm::radians(40.0f)) + 1e-4f);
        EXPECT_GT(vrReach, std::tan(glm::radians(30.0f))) << "and not farther than it must";
    }
}

// A framed scene of any size lies between the clip planes, on the desktop and in VR (also after the
// world is scaled down in the room); scenes of everyday sizes keep the viewer's usual planes.
TEST(SceneFraming, ClipDistancesHoldAFramedSceneOfAnySize)
{
    const glm::vec2 defaults(0.1f, 1000.0f);
    const struct
    {
        float side;          // of the cubic box, in scene units
        float unitsPerMetre; // of a VR world scaled in the room
        bool keepsDefaults;
    } cases[] = {{1e-3f, 1.0f, false}, {0.05f, 1.0f, false}, {1.0f, 1.0f, true},   {50.0f, 1.0f, true},
                 {1e4f, 1.0f, false},  {1e4f, 1e3f, true},   {1e-3f, 1e-3f, true}, {2e6f, 1.0f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("side " + std::to_string(c.side) + ", scale " + std::to_string(c.unitsPerMetre));
        const glm::vec3 offset(0.3f * c.side, -2.0f * c.side, 7.0f * c.side);
        SceneBox box;
        box.low = offset - 0.5f * glm::vec3(c.side);
        box.high = offset + 0.5f * glm::vec3(c.side);
        box.empty = false;
        FramingView view;
        view.up = glm::vec3(0.0f, -1.0f, 0.0f);
        const FramedStart start = FrameBox(box, view);

        const glm::vec2 desktop = SceneNearFar(box, defaults);
        const glm::mat4 world = glm::scale(start.floorMat, glm::vec3(c.unitsPerMetre));
        const glm::vec2 vr = SceneNearFar(box, defaults, c.unitsPerMetre);
        // In VR the box is seen in the room's metres, from a head 1.5 m above the floor.
        const glm::mat4 head = world * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.5f, 0.0f));
        for (const glm::vec3& corner : Corners(box))
        {
            const float depth = -(glm::inverse(start.cameraMat) * glm::vec4(corner, 1.0f)).z;
            EXPECT_GT(depth, desktop.x);
            EXPECT_LT(depth, desktop.y);
            if (c.unitsPerMetre == 1.0f)
            {
                const float vrDepth = -(glm::inverse(head) * glm::vec4(corner, 1.0f)).z;
                EXPECT_GT(vrDepth, vr.x);
                EXPECT_LT(vrDepth, vr.y);
            }
        }
        EXPECT_EQ(vr == defaults, c.keepsDefaults);
        if (c.unitsPerMetre == 1.0f)
        {
            EXPECT_EQ(desktop, vr);
        }
    }
    EXPECT_EQ(SceneNearFar(SceneBox(), defaults), defaults);
}

TEST(SceneFraming, PointAheadIsTheNearSurfaceTheViewMeets)
{
    // A wall 5 ahead and a brighter one 10 ahead, seen from the origin looking down -z.
    SplatSample s;
    for (int i = -20; i <= 20; ++i)
    {
        for (int j = -20; j <= 20; ++j)
        {
            Add(s, glm::vec3(0.05f * float(i), 0.05f * float(j), -5.0f), 0.6f);
            Add(s, glm::vec3(0.1f * float(i), 0.1f * float(j), -10.0f), 0.99f);
        }
    }
    Add(s, glm::vec3(0.0f, 0.0f, 3.0f), 1.0f, 50); // behind the camera
    glm::vec3 p;
    ASSERT_TRUE(PointAhead(s, glm::mat4(1.0f), p));
    ExpectVecNear(p, glm::vec3(0.0f, 0.0f, -5.0f), 1e-4f, "the near wall");

    // Looking past the walls' edge at nothing: no point; turned around, the splats behind.
    const glm::mat4 aside = glm::rotate(glm::mat4(1.0f), glm::radians(60.0f), glm::vec3(0, 1, 0));
    EXPECT_FALSE(PointAhead(s, aside, p));
    const glm::mat4 back = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(0, 1, 0));
    ASSERT_TRUE(PointAhead(s, back, p));
    ExpectVecNear(p, glm::vec3(0.0f, 0.0f, 3.0f), 1e-4f, "the splats behind");
}
