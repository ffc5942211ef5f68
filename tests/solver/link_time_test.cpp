/*
 * Tests mox_link_times, which gives each stencil link of one start node a usable flag and a whole
 * number of seconds. link_setup builds a 21 x 21 map filled with one value, with its stencil and
 * per-row segment lengths. Tests then overwrite single nodes with slownesses (negative floats) or
 * with values that block (NaN, zero, positive). evaluate runs the function on one node into out,
 * and unusable collects the blocked links. Expected times are rebuilt by hand from segment lengths
 * and weighted slownesses, rounded half up.
 */
#include "solver/link_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "solver/slowness.h"
#include "solver/stencil.h"
#include "support/numeric.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

// A map 21 x 21 nodes of 1/60 degree whose northern row lies on the equator,
// with the stencil and the link lengths set up.
struct link_setup {
    solver_grid g;
    grid_stencil stencil;
    link_lengths lengths;
    // Holds the result of the last evaluate; it is zeroed until the first call.
    link_times out{};

    // Every node gets value; the stencil and lengths come from the header, for MAX_LINKS links.
    explicit link_setup(float value)
        : g(make_padded(make_header(0, 20.0 / 60, -20.0 / 60, 0, 1.0 / 60, 1.0 / 60, 0),
                        [value](int, int) { return value; })),
          stencil(mox_stencil(g.h, MAX_LINKS)),
          lengths(mox_link_lengths(g.h, MAX_LINKS))
    {
    }

    // Row j is passed beside the node index because segment lengths vary by row (lengths.row(j)).
    // Links from link_count up are reported unusable, as OnlyTheLinksInUseAreEvaluated shows.
    void evaluate(int i, int j, int link_count = MAX_LINKS)
    {
        out = mox_link_times(g.v.data(), g.index(i, j), j, stencil, lengths, link_count);
    }
    // Returns the indices of the links marked unusable, as a set so cases compare regardless of
    // order.
    std::set<int> unusable() const
    {
        std::set<int> found;
        for (int k = 0; k < MAX_LINKS; k++)
            if (!out.usable[k]) found.insert(k);
        return found;
    }
};

TEST(LinkTime, WorkedCaseOnTheEquator)
{
    link_setup s(-4000.0f);
    // Turns the depth of -4000 into a negative slowness in place, so node values below are
    // slownesses.
    mox_slowness(&s.g.h, s.g.v.data(), -1.0);
    // 0 to 20/60 degree at 1/60 gives 21 columns, both ends included.
    ASSERT_EQ(s.g.h.nx, 21);
    s.evaluate(10, 0);
    const double slowness = s.g.at(10, 0);
    EXPECT_NEAR(slowness, -0.00505584, 1e-8);
    // The (1, 0) segment is half that link, so each end's slowness is multiplied by one segment.
    EXPECT_NEAR(s.lengths.row(0)[SEG_1_0], 926.6254, 1e-4);
    // 2 x 0.00505584 x 926.6254 = 9.3697, which rounds to the 9 expected below; the diagonal gives
    // 13.2508, so 13.
    EXPECT_NEAR(-(slowness + slowness) * s.lengths.row(0)[SEG_1_0], 9.3697, 1e-4);
    EXPECT_NEAR(-(slowness + slowness) * s.lengths.row(0)[SEG_1_1], 13.2508, 1e-4);
    EXPECT_TRUE(s.out.usable[0]);
    EXPECT_EQ(s.out.seconds[0], 9);  // (1, 0)
    EXPECT_TRUE(s.out.usable[6]);
    EXPECT_EQ(s.out.seconds[6], 13);  // (1, 1)
    EXPECT_FALSE(s.out.usable[3]);    // north of the map: the unfilled border is land
}

// Every usable link of uniform water costs its length times the slowness:
// the weights of a link add up to 2m and a segment is a 2m-th of the link.
TEST(LinkTime, UniformWaterCostsLengthTimesSlowness)
{
    link_setup s(-3000.0f);
    mox_slowness(&s.g.h, s.g.v.data(), -1.0);
    const int j = 10;
    s.evaluate(10, j);
    const double slowness = s.g.at(10, j);
    for (int k = 0; k < MAX_LINKS; k++) {
        // The offset of link k; signs are dropped because length does not depend on direction.
        const int a = std::abs(stencil_node_col[k]), b = std::abs(stencil_node_row[k]);
        // Twice a half-step segment is one full step, so this is the link's full length.
        const double length = MOX_hypot(a * 2 * s.lengths.row(j)[SEG_1_0], b * 2 * s.lengths.row(j)[SEG_0_1]);
        const double t = -slowness * length;
        // A time ending in exactly .5 would depend on rounding error, so such a link must not
        // occur here.
        ASSERT_GT(std::fabs(t - std::floor(t) - 0.5), 1e-6) << "a tie would make this case ambiguous";
        EXPECT_TRUE(s.out.usable[k]) << "link " << k;
        EXPECT_EQ(s.out.seconds[k], static_cast<int32_t>(std::floor(t + 0.5))) << "link " << k;
    }
}

struct sample {
    int dc, dr;
    double weight;
};

// Slowness that differs from node to node, so that a wrong node or weight
// moves the time by many seconds.
float varied_slowness(int i, int j)
{
    // (i * 7 + j * 13) % 17 runs 0 to 16, so slownesses lie between -0.01 and -0.09 in steps of
    // 0.005.
    return -0.01f - 0.005f * static_cast<float>((i * 7 + j * 13) % 17);
}

// Each case names a link, its segment kind and the nodes it samples after the start, with weights.
// With the start's weight of 1 they add up to 2m: link 10 gives 1 + 1 + 1 + 1 = 4, and link 16
// gives 4/3 + 2/3 + 2/3 + 4/3 + 1 + 1 = 6.
TEST(LinkTime, WeightedSamplesOfEveryFamily)
{
    const double third = 1.0 / 3, two_thirds = 2.0 / 3, four_thirds = 4.0 / 3, five_thirds = 5.0 / 3;
    struct {
        int link;
        segment_kind kind;
        std::vector<sample> samples;  // after the start node, in order
    } cases[] = {
        {0, SEG_1_0, {{1, 0, 1}}},
        {3, SEG_0_1, {{0, -1, 1}}},
        {7, SEG_1_1, {{-1, -1, 1}}},
        {10, SEG_2_1, {{1, 0, 1}, {1, 1, 1}, {2, 1, 1}}},
        {16, SEG_3_1, {{1, 0, four_thirds}, {1, -1, two_thirds}, {2, 0, two_thirds}, {2, -1, four_thirds}, {3, -1, 1}}},
        {21, SEG_1_3, {{0, 1, four_thirds}, {-1, 1, two_thirds}, {0, 2, two_thirds}, {-1, 2, four_thirds}, {-1, 3, 1}}},
        {25, SEG_3_2, {{-1, 0, 0.5}, {-1, 1, 1.5}, {-2, 1, 1.5}, {-2, 2, 0.5}, {-3, 2, 1}}},
        {36, SEG_1_4, {{0, -1, 1.5}, {1, -1, 0.5}, {0, -2, 1}, {1, -2, 1}, {0, -3, 0.5}, {1, -3, 1.5}, {1, -4, 1}}},
        {42,
         SEG_4_3,
         {{1, 0, third}, {1, 1, five_thirds}, {2, 1, 1}, {2, 2, 1}, {3, 2, five_thirds}, {3, 3, third}, {4, 3, 1}}},
        {46,
         SEG_3_4,
         {{0, 1, third}, {1, 1, five_thirds}, {1, 2, 1}, {2, 2, 1}, {2, 3, five_thirds}, {3, 3, third}, {3, 4, 1}}},
        {51,
         SEG_5_1,
         {{-1, 0, 1.6},
          {-1, -1, 0.4},
          {-2, 0, 1.2},
          {-2, -1, 0.8},
          {-3, 0, 0.8},
          {-3, -1, 1.2},
          {-4, 0, 0.4},
          {-4, -1, 1.6},
          {-5, -1, 1}}},
        {56,
         SEG_5_2,
         {{1, 0, 1.2},
          {1, -1, 0.8},
          {2, 0, 0.3},
          {2, -1, 1.7},
          {3, -1, 1.7},
          {3, -2, 0.3},
          {4, -1, 0.8},
          {4, -2, 1.2},
          {5, -2, 1}}},
        {63,
         SEG_2_5,
         {{0, -1, 1.2},
          {-1, -1, 0.8},
          {0, -2, 0.3},
          {-1, -2, 1.7},
          {-1, -3, 1.7},
          {-2, -3, 0.3},
          {-1, -4, 0.8},
          {-2, -4, 1.2},
          {-2, -5, 1}}},
    };
    link_setup s(0.0f);
    for (int j = 0; j < s.g.h.ny; j++)
        for (int i = 0; i < s.g.h.nx; i++) s.g.at(i, j) = varied_slowness(i, j);
    // The centre node keeps the longest links, five nodes out, inside columns and rows 0 to 20.
    const int i0 = 10, j0 = 10;
    s.evaluate(i0, j0);
    for (const auto& c : cases) {
        double sum = 0.0;
        // The start node always counts with weight 1.
        sum += 1.0 * static_cast<double>(s.g.at(i0, j0));
        for (const sample& p : c.samples) sum += p.weight * static_cast<double>(s.g.at(i0 + p.dc, j0 + p.dr));
        const double seg = s.lengths.row(j0)[c.kind];
        EXPECT_TRUE(s.out.usable[c.link]) << "link " << c.link;
        EXPECT_EQ(s.out.seconds[c.link], static_cast<int32_t>(std::floor(-sum * seg + 0.5))) << "link " << c.link;
    }
}

TEST(LinkTime, RoundsHalfSecondsUpAndSaturatesBeyondInt32)
{
    struct {
        float start, end;
        int32_t time;
    } cases[] = {
        {-6.25f, -6.25f, 13},       // 12.5 s
        {-6.245f, -6.245f, 12},     // 12.49 s
        {-0.25f, -0.25f, 1},        // 0.5 s
        {-0.2f, -0.24f, 0},         // 0.44 s: a link may add no time
        {-1073741760.0f, -1073741760.0f, 2147483520},
        {-1073741824.0f, -1073741824.0f, LINK_TIME_UNREACHABLE},  // 2^31 s
        {-1e30f, -std::numeric_limits<float>::max(), LINK_TIME_UNREACHABLE},
    };
    link_setup s(-0.001f);
    for (const auto& c : cases) {
        // Row 10's (0, 1) segment is set to 1, so link 2 costs -(start + end). For example -6.25
        // twice gives 12.5, which rounds up to 13, while 2 x 2^30 = 2^31 passes the int32 range
        // and saturates.
        s.lengths.rows[10 * SEGMENT_KINDS + SEG_0_1] = 1.0;  // link (0, 1) then costs the two slownesses added
        s.g.at(10, 10) = c.start;
        s.g.at(10, 11) = c.end;
        s.evaluate(10, 10);
        // A saturated time still leaves the link usable.
        EXPECT_TRUE(s.out.usable[2]);
        EXPECT_EQ(s.out.seconds[2], c.time) << c.start << " " << c.end;
    }
}

TEST(LinkTime, UnpricedStartNodeSaturates)
{
    link_setup s(-0.001f);
    s.g.at(10, 10) = std::numeric_limits<float>::quiet_NaN();
    s.evaluate(10, 10);
    for (int k = 0; k < MAX_LINKS; k++) {
        // A NaN start enters every sum, so every link saturates although none is blocked.
        EXPECT_TRUE(s.out.usable[k]) << "the start node itself is not tested";
        EXPECT_EQ(s.out.seconds[k], LINK_TIME_UNREACHABLE) << "link " << k;
    }
}

// Each case sets one node near (10, 10) and lists the links it must block. Those are the link
// ending there and every link whose samples include it. -0.0 blocks like NaN, zero and positive
// values, while -0.001 does not.
TEST(LinkTime, LandAndFinalNodesBlockEveryLinkThatPassesThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        int dc, dr;
        float value;
        std::set<int> unusable;
    } cases[] = {
        {5, 5, nan, {}},  // not a stencil node
        {5, -2, nan, {56}},
        {5, -2, -0.0f, {56}},  // a time of 0 hours, final
        {2, 0, 0.5f, {16, 18, 32, 34, 48, 50, 56, 58}},
        {1, 0, nan, {0, 8, 10, 16, 18, 24, 26, 32, 34, 40, 42, 48, 50, 56, 58}},
        {0, 1, 0.0f, {2, 13, 14, 21, 22, 29, 30, 37, 38, 45, 46, 53, 54, 61, 62}},
    };
    for (const auto& c : cases) {
        // A fresh map each case, so only one node differs from uniform water.
        link_setup s(-0.001f);
        s.g.at(10 + c.dc, 10 + c.dr) = c.value;
        s.evaluate(10, 10);
        EXPECT_EQ(s.unusable(), c.unusable) << "node (" << c.dc << ", " << c.dr << ") = " << c.value;
    }
}

TEST(LinkTime, DiagonalPassesBetweenTwoLandNodes)
{
    link_setup s(-0.001f);
    s.g.at(11, 10) = std::numeric_limits<float>::quiet_NaN();
    s.g.at(10, 11) = std::numeric_limits<float>::quiet_NaN();
    s.evaluate(10, 10);
    // The diagonal only touches the two land nodes at its corners and stays usable, while links
    // ending on them or sampling them do not.
    EXPECT_TRUE(s.out.usable[6]);  // (1, 1)
    EXPECT_FALSE(s.out.usable[0]);
    EXPECT_FALSE(s.out.usable[2]);
    EXPECT_FALSE(s.out.usable[10]);  // (2, 1) grazes (1, 0)
    EXPECT_FALSE(s.out.usable[14]);  // (1, 2) grazes (0, 1)
}

TEST(LinkTime, OnlyTheLinksInUseAreEvaluated)
{
    link_setup s(-0.001f);
    s.evaluate(10, 10, 8);
    for (int k = 0; k < MAX_LINKS; k++) EXPECT_EQ(s.out.usable[k], k < 8) << "link " << k;
}

}  // namespace
