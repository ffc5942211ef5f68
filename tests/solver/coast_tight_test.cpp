// Coast-tight links (mox -C): the walls each link meets, the links that single
// land pairs block, and fronts against thin land on regional and global grids.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "solver/link_time.h"
#include "solver/propagate.h"
#include "solver/slowness.h"
#include "solver/stencil.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Whether the link from (0, 0) to (dc, dr) has a point other than its ends in
// common with the segment from p to q (the node p when q = p), solved apart
// from the solver's own test: t (dc, dr) = p + u (q - p) in exact fractions
// where the two are not parallel, positions along a common line where they are.
bool link_meets(int dc, int dr, int pc, int pr, int qc, int qr)
{
    const int ec = qc - pc, er = qr - pr;
    int det = ec * dr - dc * er;
    if (det != 0) {
        int t = ec * pr - er * pc, u = dc * pr - dr * pc;
        if (det < 0) {
            det = -det;
            t = -t;
            u = -u;
        }
        return 0 < t && t < det && 0 <= u && u <= det;
    }
    if (dc * pr - dr * pc != 0) return false;
    const int length2 = dc * dc + dr * dr;
    const int a = std::min(pc * dc + pr * dr, qc * dc + qr * dr);
    const int b = std::max(pc * dc + pr * dr, qc * dc + qr * dr);
    return a < length2 && b > 0;
}

using pair_key = std::array<int, 4>;  // a_col, a_row, b_col, b_row with a <= b

pair_key key_of(int a_col, int a_row, int b_col, int b_row)
{
    if (std::make_pair(a_row, a_col) > std::make_pair(b_row, b_col)) {
        std::swap(a_col, b_col);
        std::swap(a_row, b_row);
    }
    return {a_col, a_row, b_col, b_row};
}

// Every node and every pair of neighbours within reach nodes of the start.
std::vector<pair_key> land_pairs(int reach)
{
    std::vector<pair_key> pairs;
    for (int row = -reach; row <= reach; row++)
        for (int col = -reach; col <= reach; col++) {
            pairs.push_back(key_of(col, row, col, row));
            for (int d = 0; d < WALL_DIRECTIONS; d++) {
                const int c = col + wall_col[d], r = row + wall_row[d];
                if (std::abs(c) <= reach && r <= reach) pairs.push_back(key_of(col, row, c, r));
            }
        }
    return pairs;
}

std::set<pair_key> walls_of(const coast_walls& w)
{
    std::set<pair_key> s;
    for (int n = 0; n < w.count; n++) s.insert(key_of(w.a_col[n], w.a_row[n], w.b_col[n], w.b_row[n]));
    return s;
}

static_assert(COAST_WALLS.link[6].count > 0, "the walls are constants of the compiled program");

TEST(CoastWalls, EachLinkMeetsTheWallsThatTouchItsSegment)
{
    // Two nodes beyond the square, to show that no wall there counts.
    const std::vector<pair_key> pairs = land_pairs(COAST_REACH + 2);
    for (int k = 0; k < MAX_LINKS; k++) {
        const int dc = stencil_node_col[k], dr = stencil_node_row[k];
        std::set<pair_key> expected;
        for (const pair_key& p : pairs)
            if (link_meets(dc, dr, p[0], p[1], p[2], p[3])) expected.insert(p);
        EXPECT_EQ(walls_of(COAST_WALLS.link[k]), expected) << "link " << k << " (" << dc << ", " << dr << ")";
    }
}

TEST(CoastWalls, OnlyTheOneStepDiagonalsMeetWallsBeyondTheirSamples)
{
    // Every other wall that a link meets ends at a node its blocking mask tests.
    const std::set<pair_key> across_cell[4] = {
        {key_of(0, -1, 1, 0)}, {key_of(-1, 0, 0, 1)}, {key_of(1, 0, 0, 1)}, {key_of(-1, 0, 0, -1)}};
    for (int k = 0; k < MAX_LINKS; k++) {
        const std::set<pair_key> got = walls_of(mox_coast_walls(k, true));
        if (k >= 4 && k < 8)
            EXPECT_EQ(got, across_cell[k - 4]) << "link " << k;
        else
            EXPECT_TRUE(got.empty()) << "link " << k;
    }
}

// A single land pair (or node) round the node in the middle of a map of open
// water: coast-tight, exactly the links that meet it are lost besides those
// that its land samples block anyway.
TEST(CoastWalls, SingleLandPairsBlockTheLinksThatMeetThem)
{
    const grid_header h = make_header(0, 20.0 / 60, -20.0 / 60, 0, 1.0 / 60, 1.0 / 60, 0);
    solver_grid water = make_padded(h, [](int, int) { return -4000.0f; });
    mox_slowness(&water.h, water.v.data(), -1.0);
    const grid_stencil stencil = mox_stencil(water.h, MAX_LINKS);
    const link_lengths lengths = mox_link_lengths(water.h, MAX_LINKS);
    const int i = 10, j = 10;
    for (const pair_key& p : land_pairs(COAST_REACH + 2)) {
        if ((p[0] == 0 && p[1] == 0) || (p[2] == 0 && p[3] == 0)) continue;  // the node itself is water
        solver_grid g = water;
        g.at(i + p[0], j + p[1]) = NaN;
        g.at(i + p[2], j + p[3]) = NaN;
        const link_times plain = mox_link_times(g.v.data(), g.index(i, j), j, stencil, lengths, MAX_LINKS);
        const link_times tight = mox_link_times(g.v.data(), g.index(i, j), j, stencil, lengths, MAX_LINKS, true);
        for (int k = 0; k < MAX_LINKS; k++) {
            const bool meets = link_meets(stencil_node_col[k], stencil_node_row[k], p[0], p[1], p[2], p[3]);
            EXPECT_EQ(tight.usable[k], plain.usable[k] && !meets)
                << "link " << k << " land (" << p[0] << ", " << p[1] << ") (" << p[2] << ", " << p[3] << ")";
            if (tight.usable[k]) {
                EXPECT_EQ(tight.seconds[k], plain.seconds[k]) << "link " << k;
            }
        }
    }
}

// Water 4000 m deep with land where land(i, j) says so.
std::function<float(int, int)> with_land(const std::function<bool(int, int)>& land)
{
    return [land](int i, int j) { return land(i, j) ? 50.0f : -4000.0f; };
}

// Runs plain and coast-tight (each proved against the node queue solver) and
// checks what holds on every grid: a coast-tight time is never earlier.
struct both_runs {
    solver_grid plain, tight;
    std::string plain_err, tight_err;
};

both_runs run_both(const solver_grid& g, const std::vector<std::pair<int, int>>& sources)
{
    both_runs r{g, g, "", ""};
    r.plain_err = solve(r.plain, sources);
    r.tight_err = solve(r.tight, sources, false, mox_propagate, true);
    for (size_t n = 0; n < g.v.size(); n++) {
        if (std::isnan(r.tight.v[n])) continue;
        EXPECT_GE(r.tight.v[n], r.plain.v[n]) << "node " << n;
    }
    return r;
}

int count_reached(const solver_grid& g, const std::function<bool(int, int)>& in)
{
    int n = 0;
    for (int j = 0; j < g.h.ny; j++)
        for (int i = 0; i < g.h.nx; i++)
            if (in(i, j) && !std::isnan(g.at(i, j))) n++;
    return n;
}

std::string landlocked(int n)
{
    return "\nmox: Warning: " + std::to_string(n) + " Landlocked nodes not reached\n";
}

TEST(CoastTight, ThinLandOnARegionalGrid)
{
    // 40 x 40 nodes of 1/60 degree, the northern row on the equator.
    const grid_header h = make_header(0, 39.0 / 60, -39.0 / 60, 0, 1.0 / 60, 1.0 / 60, 0);
    struct {
        const char* name;
        std::function<bool(int, int)> land, far;
        std::pair<int, int> source;
        int far_nodes;
        bool tight_reaches;
    } cases[] = {
        {"diagonal i = j",
         [](int i, int j) { return i == j; },
         [](int i, int j) { return i < j; },
         {30, 5},
         780,
         false},
        {"diagonal i + j = 39",
         [](int i, int j) { return i + j == 39; },
         [](int i, int j) { return i + j > 39; },
         {5, 5},
         780,
         false},
        // Land two rows apart leaves no wall: the front passes between.
        {"knight steps j = 2i, closed at the south edge",
         [](int i, int j) { return j == 2 * i || (i == 19 && j == 39); },
         [](int i, int j) { return j > 2 * i && !(i == 19 && j == 39); },
         {35, 5},
         399,
         true},
        {"straight wall i = 20 with a gap at j = 20",
         [](int i, int j) { return i == 20 && j != 20; },
         [](int i, int) { return i > 20; },
         {5, 5},
         760,
         true},
        {"diagonal i = j with a gap at 20",
         [](int i, int j) { return i == j && i != 20; },
         [](int i, int j) { return i < j; },
         {30, 5},
         780,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const solver_grid g = make_padded(h, with_land(c.land));
        int far_water = 0;
        for (int j = 0; j < h.ny; j++)
            for (int i = 0; i < h.nx; i++) far_water += c.far(i, j) && !c.land(i, j);
        ASSERT_EQ(far_water, c.far_nodes);
        const both_runs r = run_both(g, {c.source});
        EXPECT_EQ(r.plain_err, "");
        EXPECT_EQ(count_reached(r.plain, c.far), c.far_nodes);
        EXPECT_EQ(r.tight_err, c.tight_reaches ? "" : landlocked(c.far_nodes));
        EXPECT_EQ(count_reached(r.tight, c.far), c.tight_reaches ? c.far_nodes : 0);
    }
}

// Land without two nodes that touch only at a corner (a round island, the
// map's border) blocks every link that meets it already: the same bytes.
TEST(CoastTight, LandWithoutCornersChangesNothing)
{
    const grid_header h = make_header(0, 39.0 / 60, -39.0 / 60, 0, 1.0 / 60, 1.0 / 60, 0);
    const solver_grid g = make_padded(h, with_land([](int i, int j) { return std::hypot(i - 20, j - 18) < 7.3; }));
    const both_runs r = run_both(g, {{3, 30}});
    EXPECT_EQ(r.tight_err, r.plain_err);
    for (size_t n = 0; n < g.v.size(); n++) ASSERT_EQ(bits_of(r.tight.v[n]), bits_of(r.plain.v[n])) << n;
}

// Two diagonal walls cut a band round the globe in two; one crosses the seam,
// where its walls join nodes on both sides of it and the border copies.
TEST(CoastTight, WallAcrossTheSeam)
{
    const grid_header h = make_header(0, 360, -10, 10, 1, 1, 0);  // gridline: column 360 is column 0
    auto turn = [](int i, int j) { return ((i - j) % 360 + 360) % 360; };
    auto land = [&](int i, int j) { return turn(i, j) == 350 || turn(i, j) == 170; };
    auto far = [&](int i, int j) { return i < 360 && turn(i, j) > 170 && turn(i, j) < 350; };
    const solver_grid g = load_padded(h, with_land(land));
    ASSERT_EQ(g.h.periodic, 1);
    ASSERT_EQ(g.h.north_pole + g.h.south_pole, 0);
    const int far_nodes = 179 * 21;
    const both_runs r = run_both(g, {{90, 10}});
    EXPECT_EQ(r.plain_err, "");
    EXPECT_EQ(count_reached(r.plain, far), far_nodes);
    EXPECT_EQ(r.tight_err, landlocked(far_nodes));
    EXPECT_EQ(count_reached(r.tight, far), 0);
    // Both sides of the seam, reached from the near side.
    EXPECT_FALSE(std::isnan(r.tight.at(355, 0)));
    EXPECT_FALSE(std::isnan(r.tight.at(15, 20)));
}

// Next to the north pole, land in row 0 at even columns and in row 1 at odd
// ones: the water of row 0 touches the rest only at corners, and across the
// pole its own mirror image (half a turn of 18 columns keeps a column odd),
// fenced by the copies of the land beside it.
TEST(CoastTight, WallNextToThePole)
{
    const grid_header h = make_header(0, 360, 0, 90, 10, 10, 1);
    auto land = [](int i, int j) { return (j == 0 && i % 2 == 0) || (j == 1 && i % 2 == 1); };
    auto cap = [](int i, int j) { return j == 0 && i % 2 == 1; };
    const solver_grid g = load_padded(h, with_land(land));
    ASSERT_EQ(g.h.nx, 36);
    ASSERT_EQ(g.h.north_pole, 1);
    const both_runs r = run_both(g, {{4, 6}});
    EXPECT_EQ(r.plain_err, "");
    EXPECT_EQ(count_reached(r.plain, cap), 18);
    EXPECT_EQ(r.tight_err, landlocked(18));
    EXPECT_EQ(count_reached(r.tight, cap), 0);

    // From a node of row 0 only its mirror image across the pole is reached.
    const both_runs from_cap = run_both(g, {{1, 0}});
    EXPECT_EQ(from_cap.plain_err, "");
    EXPECT_EQ(from_cap.tight_err, landlocked(36 * 9 - 36 - 2));
    EXPECT_EQ(count_reached(from_cap.tight, [](int i, int j) { return j == 0 && (i == 1 || i == 19); }), 2);
}

// Nodes that lie where a coast-tight diagonal is lost: the corners of a cell
// whose other two corners are land, in row-major padded indices.
std::vector<bool> beside_thin_land(const solver_grid& g)
{
    std::vector<bool> beside(g.v.size(), false);
    const int w = g.width();
    for (size_t n = 0; n + w + 1 < g.v.size(); n++) {
        const bool a = std::isnan(g.v[n]), b = std::isnan(g.v[n + 1]);
        const bool c = std::isnan(g.v[n + w]), d = std::isnan(g.v[n + w + 1]);
        if (a && d && !b && !c) beside[n + 1] = beside[n + w] = true;
        if (b && c && !a && !d) beside[n] = beside[n + w + 1] = true;
    }
    return beside;
}

// Land of discs and of lines one node wide, as coarse grids draw narrow
// islands and peninsulas: wherever a time changes, the change came through a
// lost diagonal and every node behind it changed too, so each changed node is
// joined by links through changed nodes to one beside thin land.
TEST(CoastTight, ChangedNodesLieBehindOrBesideThinLand)
{
    const grid_header h = make_header(140, 150, -20, -12, 1.0 / 12, 1.0 / 12, 0);
    for (uint32_t seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<bool> land(121 * 97, false);
        for (int b = 0; b < 12; b++) {
            const double ci = u(rng) * 121, cj = u(rng) * 97, r = 1 + u(rng) * 5;
            for (int j = 0; j < 97; j++)
                for (int i = 0; i < 121; i++) land[j * 121 + i] = land[j * 121 + i] || std::hypot(i - ci, j - cj) < r;
        }
        for (int l = 0; l < 12; l++) {
            // Nodes nearest to a straight line, one per step of its longer extent.
            const double i0 = u(rng) * 121, j0 = u(rng) * 97, angle = u(rng) * 6.283185307179586;
            const double length = 10 + u(rng) * 40, di = std::cos(angle), dj = std::sin(angle);
            const double step = 1 / std::max(std::fabs(di), std::fabs(dj));
            for (double t = 0; t < length; t += step) {
                const int i = static_cast<int>(std::lround(i0 + t * di)),
                          j = static_cast<int>(std::lround(j0 + t * dj));
                if (i >= 0 && i < 121 && j >= 0 && j < 97) land[j * 121 + i] = true;
            }
        }
        const solver_grid g = make_padded(h, [&](int i, int j) {
            return land[j * 121 + i] ? 20.0f
                                     : -3000.0f - 1000.0f * static_cast<float>(std::sin(i * 0.1) * std::cos(j * 0.13));
        });
        int source = static_cast<int>(rng() % (121 * 97));
        while (land[source]) source = (source + 1) % (121 * 97);
        const both_runs r = run_both(g, {{source % 121, source / 121}});

        solver_grid slowness = g;
        mox_slowness(&slowness.h, slowness.v.data(), -1.0);
        const std::vector<bool> beside = beside_thin_land(slowness);
        std::vector<bool> changed(g.v.size(), false);
        int n_changed = 0;
        for (size_t n = 0; n < g.v.size(); n++) {
            changed[n] = bits_of(r.tight.v[n]) != bits_of(r.plain.v[n]);
            n_changed += changed[n];
        }
        EXPECT_GT(n_changed, 0) << "seed " << seed << ": choose land that -C changes";

        // Spread from the changed nodes beside thin land over links between changed nodes.
        const grid_stencil stencil = mox_stencil(g.h, MAX_LINKS);
        std::vector<bool> joined(g.v.size(), false);
        std::vector<int> stack;
        for (size_t n = 0; n < g.v.size(); n++) {
            joined[n] = changed[n] && beside[n];
            if (joined[n]) stack.push_back(static_cast<int>(n));
        }
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            for (int k = 0; k < MAX_LINKS; k++) {
                const int t = n + stencil.offset[k];
                if (t < 0 || t >= static_cast<int>(g.v.size()) || !changed[t] || joined[t]) continue;
                joined[t] = true;
                stack.push_back(t);
            }
        }
        for (size_t n = 0; n < g.v.size(); n++)
            EXPECT_TRUE(!changed[n] || joined[n])
                << "seed " << seed << " node " << n << " changed from " << r.plain.v[n] << " to " << r.tight.v[n];
    }
}

}  // namespace
