#include "solver/propagate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "solver/slowness.h"
#include "solver/stencil.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

constexpr uint32_t STORED_NAN = 0x7FFFFFFF;
const float NaN = std::numeric_limits<float>::quiet_NaN();

std::string landlocked(int n)
{
    return "\nmox: Warning: " + std::to_string(n) + " Landlocked nodes not reached\n";
}

// Runs the solver from raw padded indices; returns its messages, which must
// tell of as many unreached nodes as the solver's report.
std::string propagate_from(solver_grid& g, const std::vector<int64_t>& nodes)
{
    std::string err;
    // The library prints nothing itself: its messages go to the sink it is given.
    testing::internal::CaptureStderr();
    const propagate_result r = solve_nodes(g, nodes, false, mox_propagate, false, &err);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(err, r.unreached > 0 ? landlocked(r.unreached) : "");
    return err;
}

// 41 x 21 nodes of 1/60 degree; the northern row lies on the equator.
grid_header equator_header()
{
    return make_header(0, 40.0 / 60, -20.0 / 60, 0, 1.0 / 60, 1.0 / 60, 0);
}

solver_grid uniform(const grid_header& h, float depth)
{
    return make_padded(h, [depth](int, int) { return depth; });
}

bool whole_seconds(float hours)
{
    const double seconds = std::floor(static_cast<double>(hours) * 3600 + 0.5);
    return hours_of(static_cast<int32_t>(seconds)) == hours;
}

TEST(Propagate, SingleSourceInWaterOfConstantDepth)
{
    solver_grid g = uniform(equator_header(), -4000.0f);
    EXPECT_EQ(solve(g, {{20, 0}}), "");
    EXPECT_EQ(bits_of(g.at(20, 0)), 0u);
    // Neighbours reached by one link: 9 s east and west, 13 s on the diagonal (the worked link case).
    EXPECT_EQ(g.at(21, 0), hours_of(9));
    EXPECT_EQ(g.at(19, 0), hours_of(9));
    EXPECT_EQ(g.at(21, 1), hours_of(13));
    EXPECT_EQ(g.at(19, 1), hours_of(13));
    for (int j = 0; j < g.h.ny; j++)
        for (int i = 0; i < g.h.nx; i++) {
            ASSERT_TRUE(g.at(i, j) >= 0.0f && whole_seconds(g.at(i, j))) << i << "," << j << " " << g.at(i, j);
            // times grow away from the source
            if (i > 20) {
                EXPECT_GE(g.at(i, j), g.at(i - 1, j)) << i << "," << j;
            }
            if (i < 20) {
                EXPECT_GE(g.at(i, j), g.at(i + 1, j)) << i << "," << j;
            }
            if (j > 0) {
                EXPECT_GE(g.at(i, j), g.at(i, j - 1)) << i << "," << j;
            }
        }
    // The border is never written and ends as the stored NaN.
    for (int i = -5; i < g.h.nx + 5; i++) EXPECT_EQ(bits_of(g.at(i, -1)), STORED_NAN);
}

TEST(Propagate, RepeatedSourceIsSeededOnce)
{
    solver_grid once = uniform(equator_header(), -3000.0f);
    solver_grid twice = once;
    const std::string err_once = solve(once, {{7, 4}});
    const std::string err_twice = solve(twice, {{7, 4}, {7, 4}});
    EXPECT_EQ(err_twice, err_once);
    ASSERT_EQ(once.v.size(), twice.v.size());
    for (size_t k = 0; k < once.v.size(); k++) ASSERT_EQ(bits_of(once.v[k]), bits_of(twice.v[k])) << k;
}

TEST(Propagate, SeveralSourcesAllStartAtZero)
{
    solver_grid g = uniform(equator_header(), -3000.0f);
    solver_grid first_only = g;
    solve(g, {{3, 3}, {35, 15}});
    solve(first_only, {{3, 3}});
    EXPECT_EQ(g.at(3, 3), 0.0f);
    EXPECT_EQ(g.at(35, 15), 0.0f);
    EXPECT_LT(g.at(36, 15), first_only.at(36, 15));
    for (size_t k = 0; k < g.v.size(); k++) {
        if (!std::isnan(g.v[k])) {
            EXPECT_LE(g.v[k], first_only.v[k]) << k;
        }
    }
}

// Sea in columns 0-9, a band of land five nodes wide, a lake in columns 15-29.
solver_grid sea_and_lake()
{
    return make_padded(make_header(0, 29.0 / 60, 0, 11.0 / 60, 1.0 / 60, 1.0 / 60, 0),
                       [](int i, int) { return i >= 10 && i < 15 ? 12.0f : -200.0f; });
}

TEST(Propagate, LakeBehindLandIsReportedAndLeftWithoutTimes)
{
    solver_grid g = sea_and_lake();
    ASSERT_EQ(g.h.nx, 30);
    ASSERT_EQ(g.h.ny, 12);
    EXPECT_EQ(solve(g, {{2, 5}}), landlocked(15 * 12));
    for (int j = 0; j < g.h.ny; j++)
        for (int i = 0; i < g.h.nx; i++)
            if (i < 10)
                EXPECT_TRUE(g.at(i, j) >= 0.0f) << i << "," << j;
            else
                EXPECT_EQ(bits_of(g.at(i, j)), STORED_NAN) << i << "," << j;
    solver_grid again = sea_and_lake();
    EXPECT_EQ(propagate_from(again, {again.index(2, 5)}), landlocked(15 * 12));
}

std::vector<int> printed_percents(const std::string& err)
{
    std::vector<int> out;
    const std::string tag = "mox: Completed ";
    for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1))
        out.push_back(std::stoi(err.substr(at + tag.size(), 3)));
    return out;
}

TEST(Propagate, VerboseProgressRisesToOneHundred)
{
    solver_grid g = uniform(equator_header(), -4000.0f);
    const std::string err = solve(g, {{20, 0}}, 1);
    const std::string last = "mox: Completed 100 %\n";
    ASSERT_GE(err.size(), last.size());
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line end, at the very end";
    const std::vector<int> p = printed_percents(err);
    ASSERT_GE(p.size(), 3u);
    for (size_t k = 1; k + 1 < p.size(); k++) EXPECT_GT(p[k], p[k - 1]);
    EXPECT_EQ(p[p.size() - 2], 100);
    EXPECT_NE(err.find("mox: Completed   1 %\r"), std::string::npos);
}

TEST(Propagate, VerboseWithALakeStopsShortOfOneHundred)
{
    solver_grid g = sea_and_lake();
    const std::string err = solve(g, {{2, 5}}, 1);
    const std::string tail = landlocked(180) + "mox: Completed  40 %\n";  // 120 of 300 nodes
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

// A map of one ocean node warned of "0 Landlocked nodes" and counted its
// progress to 200 %.
TEST(Propagate, SingleActiveNodeNeitherWarnsNorPassesOneHundred)
{
    for (int verbose : {0, 1}) {
        solver_grid g = uniform(make_header(0, 0, 0, 0, 1, 1, 0), -10.0f);
        ASSERT_EQ(g.h.nx * g.h.ny, 1);
        EXPECT_EQ(solve(g, {{0, 0}}, verbose), verbose ? "mox: Completed 100 %\rmox: Completed 100 %\n" : "");
        EXPECT_EQ(bits_of(g.at(0, 0)), 0u);
    }
}

TEST(Propagate, GlobalGridlineGridWrapsAcrossTheSeam)
{
    const grid_header h = make_header(0, 360, -10, 10, 1, 1, 0);
    auto depth = [](int, int j) { return -1000.0f - 150.0f * static_cast<float>(j); };
    std::vector<solver_grid> runs;
    for (int source : {100, 359, 0}) {
        runs.push_back(load_padded(h, depth));
        ASSERT_EQ(runs.back().h.periodic, 1);
        ASSERT_EQ(runs.back().h.nx, 361);
        EXPECT_EQ(solve(runs.back(), {{source, 7}}), "") << "source column " << source;
    }
    const solver_grid &at100 = runs[0], &at359 = runs[1], &at0 = runs[2];
    // One link east of column 359 is column 0, as one link west is column 358.
    EXPECT_EQ(at359.at(0, 7), at359.at(358, 7));
    EXPECT_EQ(at359.at(1, 7), at359.at(357, 7));
    // Every distinct column takes part alike: turning the source round the
    // globe turns the whole result with it, across the seam.
    for (int j = 0; j < h.ny; j++)
        for (int i = 0; i < 360; i++) {
            ASSERT_EQ(bits_of(at359.at((i + 259) % 360, j)), bits_of(at100.at(i, j))) << i << "," << j;
            ASSERT_EQ(bits_of(at0.at((i + 260) % 360, j)), bits_of(at100.at(i, j))) << i << "," << j;
        }
    for (const solver_grid& g : runs)
        for (int r = -5; r < h.ny + 5; r++) EXPECT_EQ(bits_of(g.at(360, r)), bits_of(g.at(0, r))) << "row " << r;
}

TEST(Propagate, LinksCrossThePoleHalfATurnAway)
{
    const double K = METRES_PER_DEGREE;
    struct {
        const char* name;
        double y_min, y_max;
        int node_offset;
        int source_row, target_row;
        double source_lat, target_lat;
    } cases[] = {
        // pixel: the pole lies between the first row and its mirror image
        {"pixel north", 40, 90, 1, 0, 0, 85, 85},
        {"pixel south", -90, -40, 1, 4, 4, -85, -85},
        // gridline: the pole row is mirrored onto the row next to it; the
        // rest of the pole row is land so that only the crossing link gets there
        {"gridline north", 40, 90, 0, 0, 1, 90, 80},
        {"gridline south", -90, -40, 0, 5, 4, -90, -80},
    };
    for (const auto& c : cases) {
        const grid_header h = make_header(0, 360, c.y_min, c.y_max, 10, 10, c.node_offset);
        const int pole_row = c.y_max == 90 ? 0 : h.ny - 1;
        solver_grid g = load_padded(h, [&](int i, int j) {
            return c.node_offset == 0 && j == pole_row && i % 36 != 0 ? NaN : -4000.0f;
        });
        ASSERT_EQ(g.h.north_pole + g.h.south_pole, 1) << c.name;
        solve(g, {{0, c.source_row}});
        const double seg_0_1 = (0.5 * 10) * K;
        double sum = 0.0;
        sum += slowness_at(-4000, c.source_lat);
        sum += slowness_at(-4000, c.target_lat);
        const int32_t seconds = static_cast<int32_t>(std::floor(-sum * seg_0_1 + 0.5));
        EXPECT_EQ(g.at(18, c.target_row), hours_of(seconds)) << c.name;
    }
}

// Depths of nanometres give link times near the int32 range: a key wrapped
// to a negative number and broke the queue.
TEST(Propagate, KeysThatWouldPassTheMarkersAreNotTaken)
{
    // At 1 degree on the equator, 2e-9 m makes one link east about 8e8 s:
    // columns 0-2 are within 2^31 s of the source in column 0, column 3 is not.
    solver_grid g = uniform(make_header(0, 11, -1, 1, 1, 1, 0), -1.975e-9f);
    ASSERT_EQ(g.h.nx, 12);
    ASSERT_EQ(g.h.ny, 3);
    EXPECT_EQ(solve(g, {{0, 1}}), landlocked(27));
    const float limit = hours_of(STATE_UNREACHED - 1);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 12; i++)
            if (i < 3)
                EXPECT_TRUE(g.at(i, j) >= 0.0f && g.at(i, j) <= limit) << i << "," << j << " " << g.at(i, j);
            else
                EXPECT_EQ(bits_of(g.at(i, j)), STORED_NAN) << i << "," << j;
    EXPECT_GT(g.at(2, 0), hours_of(1700000000));
}

TEST(Propagate, DryingAndDenormalDepthsStayInRange)
{
    const float denormals[] = {-1e-40f, -std::numeric_limits<float>::denorm_min()};
    solver_grid g = make_padded(equator_header(), [&](int i, int j) {
        if (i == 10 && j == 5) return -1e-6f;  // a micrometre: slow, but priced
        if (i == 30 && j == 5) return denormals[0];
        if (i == 30 && j == 15) return denormals[1];
        if (i == 5 && j == 15) return -std::numeric_limits<float>::infinity();
        return -4000.0f;
    });
    // The denormal nodes cost more than any key can hold; the -infinity node is no data.
    EXPECT_EQ(solve(g, {{20, 10}}), landlocked(2));
    for (int j = 0; j < g.h.ny; j++)
        for (int i = 0; i < g.h.nx; i++) {
            const bool none = (i == 30 && (j == 5 || j == 15)) || (i == 5 && j == 15);
            if (none)
                EXPECT_EQ(bits_of(g.at(i, j)), STORED_NAN) << i << "," << j;
            else
                EXPECT_TRUE(g.at(i, j) >= 0.0f && g.at(i, j) < 1000.0f) << i << "," << j << " " << g.at(i, j);
        }
    EXPECT_GT(g.at(10, 5), g.at(11, 5));
}

TEST(Propagate, SourcesThatTakeNoPartNeitherCrashNorHang)
{
    const grid_header h = make_header(0, 10.0 / 60, 0, 10.0 / 60, 1.0 / 60, 1.0 / 60, 0);  // 11 x 11
    auto land_at_centre = [](int i, int j) { return i == 5 && j == 5 ? 5.0f : -1000.0f; };
    struct {
        const char* name;
        std::vector<std::pair<int, int>> sources;  // map nodes; (-9, -9) stands for index -1
        std::string err;
    } cases[] = {
        {"land only", {{5, 5}}, landlocked(120)},
        {"border only", {{-1, 3}}, landlocked(120)},
        {"outside the array", {{-9, -9}}, landlocked(120)},
        // the land source is counted, so the water source's front still takes every water node
        {"land, then water", {{5, 5}, {0, 0}}, ""},
        {"border, then water", {{3, -2}, {0, 0}}, ""},
    };
    for (const auto& c : cases) {
        solver_grid g = make_padded(h, land_at_centre);
        std::vector<int64_t> nodes;
        for (const auto& [i, j] : c.sources) nodes.push_back(i == -9 ? -1 : g.index(i, j));
        EXPECT_EQ(propagate_from(g, nodes), c.err) << c.name;
        for (int j = 0; j < 11; j++)
            for (int i = 0; i < 11; i++) {
                if (i == 5 && j == 5) continue;
                EXPECT_EQ(std::isnan(g.at(i, j)), !c.err.empty()) << c.name << " " << i << "," << j;
            }
    }
}

TEST(Propagate, SourceOnTheDuplicateColumnEndsLikeColumnZero)
{
    const grid_header h = make_header(0, 360, -10, 10, 1, 1, 0);
    solver_grid g = load_padded(h, [](int, int) { return -2000.0f; });
    EXPECT_EQ(propagate_from(g, {g.index(360, 7)}), "");
    for (int j = 0; j < h.ny; j++) {
        EXPECT_EQ(bits_of(g.at(360, j)), bits_of(g.at(0, j))) << j;
        for (int i = 0; i < 360; i++) ASSERT_GE(g.at(i, j), 0.0f) << i << "," << j;
    }
}

}  // namespace
