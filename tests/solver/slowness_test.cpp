#include "solver/slowness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

constexpr uint32_t STORED_NAN = 0x7FFFFFFF;

TEST(NormalGravity, GivesTheGrs80SeriesValues)
{
    struct {
        double lat, g;
    } cases[] = {
        {0.0, 9.7803267715},
        {45.0, 9.80619904791828},
        {90.0, 9.832185127240837},
        {-90.0, 9.832185127240837},
    };
    for (const auto& c : cases) EXPECT_EQ(mox_normal_gravity(c.lat), c.g) << "latitude " << c.lat;
}

// One gridline node at the given latitude, converted with the given numerator.
float convert_one(float value, double lat, double numerator = -1.0)
{
    solver_grid g = make_padded(make_header(0, 0, lat, lat, 1, 1, 0), [value](int, int) { return value; });
    mox_slowness(&g.h, g.v.data(), numerator);
    return g.at(0, 0);
}

TEST(Slowness, WaterBecomesNegativeSlownessOfItsRowsGravity)
{
    struct {
        float depth;
        double lat;
        float slowness;
    } cases[] = {
        {-4000.0f, 0.0, -0.005055840127170086f},
        {-4000.0f, 45.0, -0.005049165803939104f},
        {-1.0f, 0.0, static_cast<float>(-1.0 / std::sqrt(9.7803267715))},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_one(c.depth, c.lat), c.slowness) << c.depth << " at " << c.lat;
    EXPECT_NEAR(convert_one(-1.0f, 0.0), -0.31975940, 1e-8);
}

TEST(Slowness, LandAndNoDataBecomeTheStoredNan)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, -0.0f, 1.0f, 8848.0f, inf, std::numeric_limits<float>::quiet_NaN(),
                            float_of_bits(0xFFC00000),  // a NaN with its sign bit set
                            // A depth of -infinity gave a slowness of -0.0, which the solver read as
                            // a node final at 0 hours.
                            -inf};
    for (float v : values) EXPECT_EQ(bits_of(convert_one(v, 10.0)), STORED_NAN) << "value " << v;
}

TEST(Slowness, DryingWaterStaysFiniteAndNegative)
{
    const float values[] = {-1e-6f, -1e-30f, -1e-40f /* denormal */, -std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::max()};
    for (float v : values) {
        const float s = convert_one(v, 0.0);
        EXPECT_TRUE(std::isfinite(s) && s < 0.0f) << "depth " << v << " gave " << s;
    }
}

TEST(Slowness, PositiveNumeratorGivesPositiveSlowness)
{
    EXPECT_EQ(convert_one(-4000.0f, 0.0, 1.0), 0.005055840127170086f);
}

TEST(Slowness, UnfilledBorderBecomesLandAndNanLeavesNeighboursAlone)
{
    solver_grid g = make_padded(make_header(0, 4, 0, 4, 1, 1, 0), [](int i, int j) {
        return i == 2 && j == 2 ? std::numeric_limits<float>::quiet_NaN() : -4000.0f;
    });
    mox_slowness(&g.h, g.v.data(), -1.0);
    for (int j = -5; j < g.h.ny + 5; j++)
        for (int i = -5; i < g.h.nx + 5; i++) {
            const bool map = i >= 0 && i < g.h.nx && j >= 0 && j < g.h.ny;
            if (!map || (i == 2 && j == 2))
                EXPECT_EQ(bits_of(g.at(i, j)), STORED_NAN) << i << "," << j;
            else
                EXPECT_EQ(g.at(i, j), slowness_at(-4000.0, MOX_node_lat(&g.h, j))) << i << "," << j;
        }
}

// Water everywhere, border included, so that each border row shows the
// latitude it was given through its gravity.
TEST(Slowness, BorderRowsTakeMirroredLatitudes)
{
    struct {
        int node_offset;
        double y_min, y_max;
        int padded_row;
        double lat;
    } cases[] = {
        // gridline: mirrored about the first and last map rows
        {0, 60, 90, 5, 90},   {0, 60, 90, 4, 89},  {0, 60, 90, 0, 85},
        {0, 60, 90, 36, 61},  {0, 60, 90, 40, 65}, {0, -90, -60, 40, -85},
        // pixel: mirrored about the grid's edges
        {1, 60, 90, 5, 89.5}, {1, 60, 90, 4, 89.5}, {1, 60, 90, 0, 85.5},
        {1, 60, 90, 35, 60.5}, {1, 60, 90, 39, 64.5},
        // a single gridline row: every border row copies a row not yet assigned
        {0, 45, 45, 5, 45},   {0, 45, 45, 4, 0},   {0, 45, 45, 10, 0},
    };
    for (const auto& c : cases) {
        const grid_header h = make_header(0, 1, c.y_min, c.y_max, 1, 1, c.node_offset);
        solver_grid g = make_padded(h, [](int, int) { return -4000.0f; });
        for (float& v : g.v) v = -4000.0f;
        mox_slowness(&g.h, g.v.data(), -1.0);
        EXPECT_EQ(g.v[c.padded_row * g.width()], slowness_at(-4000.0, c.lat))
            << "offset " << c.node_offset << " rows " << c.y_min << ".." << c.y_max << " padded row " << c.padded_row;
    }
}

}  // namespace
