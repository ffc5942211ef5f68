/*
 * Tests mox_source_rate, which the cases show sums times and great-circle distances of non-NaN
 * nodes within 0.25 degree of the source and returns the ratio scaled by 3600 and a fixed
 * constant, or 0 when no distance is summed. rate_over_whole_map recomputes that sum over every
 * map node, so exact equality with it proves the search window misses no node near edges, poles or
 * high latitudes.
 */
#include "solver/source_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/numeric.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(SourceRate, SourceSurroundedByLandGivesZero)
{
    solver_grid g = make_padded(make_header(0, 1, 0, 1, 1.0 / 60, 1.0 / 60, 0),
                                [](int i, int j) { return i == 30 && j == 30 ? 0.0f : NaN; });
    // Only the source holds a time and it lies at distance 0, so the distance sum stays 0 and the
    // rate is 0.
    EXPECT_EQ(mox_source_rate(&g.h, g.v.data(), 30, 30), 0.0);
}

TEST(SourceRate, TimesGrowingUniformlyWithDistance)
{
    // 0.001 hour per 0.01 degree: 0.1 hour per degree.
    const grid_header h = make_header(-0.5, 0.5, -0.5, 0.5, 1.0 / 60, 1.0 / 60, 0);
    const double lon0 = MOX_node_lon(&h, 30), lat0 = MOX_node_lat(&h, 30);
    solver_grid g = make_padded(h, [&](int i, int j) {
        return static_cast<float>(0.1 * MOX_great_circle(lon0, lat0, MOX_node_lon(&h, i), MOX_node_lat(&h, j)));
    });
    EXPECT_NEAR(mox_source_rate(&g.h, g.v.data(), 30, 30), 3.2375537, 1e-6);
}

// Only the source (time 0) and one other node hold times: the rate is that
// node's time over its distance when it lies within the radius, else 0.
TEST(SourceRate, RadiusBoundsTheNodesThatCount)
{
    struct {
        const char* name;
        double lat0;
        int di, dj;
        bool counts;
    } cases[] = {
        {"0.25 degree north, just below in arithmetic", 0, 0, -5, true},
        {"0.25 degree south at 20N, just above in arithmetic", 20, 0, 5, false},
        {"0.2 degree east", 20, 4, 0, true},
        {"inside the window, beyond the radius", 0, 5, 1, false},
    };
    for (const auto& c : cases) {
        const grid_header h = make_header(10, 11, c.lat0 - 1, c.lat0 + 1, 0.05, 0.05, 0);
        // Row 20 must sit exactly on lat0 because the expected distance below is taken from
        // c.lat0, not from the grid.
        ASSERT_EQ(MOX_node_lat(&h, 20), c.lat0);
        solver_grid g = make_padded(h, [&](int i, int j) {
            if (i == 10 && j == 20) return 0.0f;
            return i == 10 + c.di && j == 20 + c.dj ? 0.02f : NaN;
        });
        const double d = MOX_great_circle(MOX_node_lon(&h, 10), c.lat0, MOX_node_lon(&h, 10 + c.di),
                                          MOX_node_lat(&h, 20 + c.dj));
        // Guards the case table itself: each case sits on the side of the 0.25 degree limit that
        // its name claims.
        ASSERT_EQ(d <= 0.25, c.counts) << c.name << ": distance " << d;
        // The source adds time 0 and distance 0, so the sums are just 0.02 and d.
        const double expected = c.counts ? (static_cast<double>(0.02f) / d) * 3600 * 0.00899320476651141 : 0.0;
        EXPECT_EQ(mox_source_rate(&g.h, g.v.data(), 10, 20), expected) << c.name;
    }
}

// The same sums over every node of the map, in the same order.
double rate_over_whole_map(const solver_grid& g, int i0, int j0)
{
    const double lon0 = MOX_node_lon(&g.h, i0), lat0 = MOX_node_lat(&g.h, j0);
    double sum_d = 0, sum_t = 0;
    for (int j = 0; j < g.h.ny; j++)
        for (int i = 0; i < g.h.nx; i++) {
            // NaN nodes add neither time nor distance.
            if (std::isnan(g.at(i, j))) continue;
            const double d = MOX_great_circle(lon0, lat0, MOX_node_lon(&g.h, i), MOX_node_lat(&g.h, j));
            if (d <= 0.25) {
                sum_d += d;
                sum_t += g.at(i, j);
            }
        }
    // Same scaling as the solver side; no node within the radius at a positive distance gives 0.
    return sum_d > 0 ? (sum_t / sum_d) * 3600 * 0.00899320476651141 : 0.0;
}

float scattered_time(int i, int j)
{
    // Leaves holes where (5i + 3j) is a multiple of 11, e.g. (0,0); elsewhere times run 0.00 to
    // 0.28, e.g. (1,0) gives 0.07.
    if ((i * 5 + j * 3) % 11 == 0) return NaN;
    return 0.01f * static_cast<float>((i * 7 + j * 13) % 29);
}

// The window must hold every node within the radius: it widens with the
// latitude, is cut at the map's edges and covers whole rows at a pole.
TEST(SourceRate, WindowHoldsEveryNodeWithinTheRadius)
{
    struct {
        const char* name;
        grid_header h;
        int i0, j0;
    } cases[] = {
        {"latitude 60, 30 columns each side", make_header(0, 2, 59, 61, 1.0 / 60, 1.0 / 60, 0), 60, 60},
        {"north-west corner", make_header(0, 1, -1, 0, 1.0 / 60, 1.0 / 60, 0), 0, 0},
        {"south-east corner", make_header(0, 1, -1, 0, 1.0 / 60, 1.0 / 60, 1), 59, 59},
        {"east edge", make_header(0, 1, 30, 31, 1.0 / 60, 1.0 / 60, 0), 60, 30},
        {"pixel row next to the pole", make_header(0, 10, 89, 90, 0.1, 0.05, 1), 40, 0},
        {"gridline row on the pole", make_header(0, 10, 89, 90, 0.1, 0.05, 0), 40, 0},
        {"gridline row on the south pole", make_header(0, 10, -90, -89, 0.1, 0.05, 0), 3, 20},
    };
    for (const auto& c : cases) {
        solver_grid g = make_padded(c.h, scattered_time);
        // The source is set to time 0 even where the pattern put a hole.
        g.at(c.i0, c.j0) = 0.0f;
        const double rate = mox_source_rate(&g.h, g.v.data(), c.i0, c.j0);
        EXPECT_TRUE(std::isfinite(rate) && rate > 0) << c.name << ": " << rate;
        // Exact equality holds only when both sides add the same nodes in the same row-then-column
        // order.
        EXPECT_EQ(rate, rate_over_whole_map(g, c.i0, c.j0)) << c.name;
    }
}

TEST(SourceRate, MapWithoutRowsGivesZero)
{
    grid_header h = make_header(0, 1, 0, 0, 0.1, 0.1, 1);
    // A pixel grid from latitude 0 to 0 has no rows at all.
    ASSERT_EQ(h.ny, 0);
    solver_grid g = make_padded(h, [](int, int) { return 0.0f; });
    EXPECT_EQ(mox_source_rate(&g.h, g.v.data(), 3, 0), 0.0);
}

}  // namespace
