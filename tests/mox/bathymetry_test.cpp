// A bathymetry prepared once gives, for every scenario run on it, the bytes
// of the one path from a grid to travel times, side by side in threads too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mox/compute.h"
#include "support/error.h"
#include "support/messages.h"
#include "tests/common/test_files.h"

namespace {

// Depths of a grid with land that a front must go round: a continent, an
// island chain and shallows where -S has to search.
struct grid_values {
    grid_header h;
    std::vector<float> z;  // rows from the north
};

grid_values make_grid(double x_min, double x_max, double y_min, double y_max, double inc, int node_offset)
{
    grid_values g{MOX_grid_header(x_min, x_max, y_min, y_max, inc, inc, node_offset), {}};
    MOX_derive_header(&g.h);
    g.z.resize(static_cast<size_t>(g.h.nx) * g.h.ny);
    for (int j = 0; j < g.h.ny; ++j)
        for (int i = 0; i < g.h.nx; ++i) {
            const double lon = MOX_node_lon(&g.h, i), lat = MOX_node_lat(&g.h, j);
            double depth = -4000.0 + 900.0 * std::sin(lon * 0.11) * std::cos(lat * 0.13);
            if (std::hypot(lon - 150.0, lat - 10.0) < 6.0) depth = 300.0;        // a continent
            if (std::fmod(std::fabs(lon - 162.0), 3.0) < 0.6 && std::fabs(lat) < 12.0) depth = 50.0;  // islands
            if (std::hypot(lon - 140.0, lat + 15.0) < 3.0) depth = -20.0;        // shallows
            g.z[static_cast<size_t>(j) * g.h.nx + i] = static_cast<float>(depth);
        }
    return g;
}

struct scenario_case {
    const char* name;
    std::vector<double> lon, lat;
    bool substitute = false;
    double min_depth = 0.0;
    bool normalize = true, coast_tight = false;
    int threads = 1;
};

mox_scenario scenario_of(const scenario_case& c, const mox_messages& messages)
{
    return {.src_lon = c.lon,
            .src_lat = c.lat,
            .substitute = c.substitute,
            .min_depth = c.min_depth,
            .normalize = c.normalize,
            .coast_tight = c.coast_tight,
            .threads = c.threads,
            .messages = messages};
}

// What a run gives that a caller sees: the times' bits, the epicentres as
// placed, the rate, the unreached count and every message.
struct outcome {
    std::vector<uint32_t> bits;
    std::vector<double> lon, lat;
    double rate;
    int64_t unreached;
    std::string said;
};

outcome outcome_of(const mox_travel_times& t, const std::string& said)
{
    const grid_header& h = t.times.header;
    outcome o{{}, t.src_lon, t.src_lat, t.rate, t.solved.unreached, said};
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            uint32_t b;
            const float v = t.times.at(i, j);
            std::memcpy(&b, &v, 4);
            o.bits.push_back(b);
        }
    return o;
}

void expect_same(const outcome& a, const outcome& b, const std::string& what)
{
    EXPECT_EQ(a.bits, b.bits) << what;
    EXPECT_EQ(a.lon, b.lon) << what;
    EXPECT_EQ(a.lat, b.lat) << what;
    EXPECT_EQ(a.rate, b.rate) << what;
    EXPECT_EQ(a.unreached, b.unreached) << what;
    EXPECT_EQ(a.said, b.said) << what;
}

const std::vector<scenario_case> CASES = {
    {"one epicentre", {170.0}, {20.0}},
    {"several epicentres", {165.5, 166.0, 166.5}, {-20.0, -20.5, -21.0}},
    {"moved off the shallows", {140.0}, {-15.0}, true, -100.0},
    {"moved off the continent", {150.0}, {10.0}, true},
    {"not normalised, coast-tight, two threads", {175.0}, {0.0}, false, 0.0, false, true, 2},
};

// The same scenarios run one by one, each on its own grid through the one path.
outcome run_alone(const grid_values& g, const grid_region& region, const scenario_case& c,
                  propagate_function propagate = mox_propagate)
{
    mox_kept_warnings kept;
    mox_scenario s = scenario_of(c, kept.sink());
    s.region = region;
    return outcome_of(mox_run_scenario(MOX_memory_depths("grid", g.h, g.z.data(), true), s, propagate), kept.said());
}

outcome run_prepared(const mox_bathymetry& b, const scenario_case& c, propagate_function propagate = mox_propagate)
{
    mox_kept_warnings kept;
    return outcome_of(b.travel_times(scenario_of(c, kept.sink()), propagate), kept.said());
}

}  // namespace

TEST(PreparedBathymetry, EveryScenarioGivesTheBytesOfTheOnePath)
{
    struct grid_case {
        const char* name;
        grid_values g;
        grid_region region;
    };
    const std::vector<grid_case> grids = {
        {"regional, gridline", make_grid(120, 200, -30, 30, 0.5, 0), {}},
        {"regional, pixel, a region of it", make_grid(120, 200, -30, 30, 0.5, 1), {130, 190, -25, 25}},
        {"global, across the seam", make_grid(0, 360, -60, 60, 1.0, 0), {}},
    };
    for (const grid_case& gc : grids) {
        const mox_bathymetry prepared(MOX_memory_depths("grid", gc.g.h, gc.g.z.data(), true), gc.region);
        for (const scenario_case& c : CASES) {
            const std::string what = std::string(gc.name) + ": " + c.name;
            expect_same(run_prepared(prepared, c), run_alone(gc.g, gc.region, c), what);
            // The reference solver on a prepared grid leaves the grid as it found it.
            expect_same(run_prepared(prepared, c, mox_propagate_tree), run_alone(gc.g, gc.region, c), what + ", reference");
        }
    }
}

TEST(PreparedBathymetry, ScenariosSideBySideInThreadsGiveTheirOwnBytes)
{
    const grid_values g = make_grid(0, 360, -60, 60, 1.0, 0);
    const mox_bathymetry prepared(MOX_memory_depths("grid", g.h, g.z.data(), true), {});
    std::vector<outcome> together(CASES.size());
    {
        std::vector<std::jthread> runs;
        for (size_t k = 0; k < CASES.size(); ++k)
            runs.emplace_back([&, k] { together[k] = run_prepared(prepared, CASES[k]); });
    }
    for (size_t k = 0; k < CASES.size(); ++k) expect_same(together[k], run_alone(g, {}, CASES[k]), CASES[k].name);
}

TEST(PreparedBathymetry, RefusesWhatTheOnePathRefuses)
{
    const grid_values g = make_grid(120, 200, -30, 30, 0.5, 0);
    const mox_bathymetry prepared(MOX_memory_depths("grid", g.h, g.z.data(), true), {});
    struct refused {
        const char* name;
        scenario_case c;
        int code;
    };
    for (const refused& r : std::vector<refused>{
             {"outside the grid", {"", {10.0}, {0.0}}, 19},
             {"on land without -S", {"", {150.0}, {10.0}}, 20},
             {"no epicentre", {"", {}, {}}, 2},
         }) {
        const run_result got = run_catching([&] { (void)prepared.travel_times(scenario_of(r.c, {})); });
        const run_result alone = run_catching([&] { (void)run_alone(g, {}, r.c); });
        EXPECT_EQ(got.code, r.code) << r.name;
        EXPECT_EQ(got.err, alone.err) << r.name;
    }
    // The region was chosen when the grid was prepared.
    mox_scenario s = scenario_of(CASES[0], {});
    s.region = {130, 190, -25, 25};
    EXPECT_EQ(run_catching([&] { (void)prepared.travel_times(s); }).code, 9);
}
