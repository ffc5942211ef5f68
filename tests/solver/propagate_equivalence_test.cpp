// The bucket front and fused link evaluation of mox_propagate must take the
// nodes in exactly the order of the ordered node queue and give the same
// bytes, with coast-tight links too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "solver/bucket_queue.h"
#include "solver/node_queue.h"
#include "solver/propagate.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

// Drives both queues as the solver does: new nodes at keys not below the key
// last taken, strict lowering of queued nodes, and takes; compares every take.
void compare_queues(uint32_t seed, int nodes, int max_step)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> state(nodes, STATE_UNREACHED);
    struct tree {
        queue_entry *head, *sentinel;
        tree() { queue_create(&head, &sentinel); }
        ~tree() { queue_destroy(head, sentinel); }
    } t;
    queue_entry *head = t.head, *sentinel = t.sentinel;
    bucket_queue buckets;
    bucket_queue_create(&buckets);
    int32_t current = 0;
    std::vector<int> queued;

    for (int op = 0; op < 20000; op++) {
        const int what = rng() % 10;
        if (what < 4) {
            const int n = rng() % nodes;
            if (state[n] != STATE_UNREACHED) continue;
            const int32_t key = current + static_cast<int32_t>(rng() % (max_step + 1));
            state[n] = key;
            queue_insert(key, n, head, sentinel);
            bucket_queue_insert(&buckets, key, n);
            queued.push_back(n);
        } else if (what < 7) {
            if (queued.empty()) continue;
            const int n = queued[rng() % queued.size()];
            if (state[n] >= STATE_UNREACHED || state[n] <= current) continue;
            const int32_t key = current + static_cast<int32_t>(rng() % (state[n] - current));
            queue_remove(state[n], n, head, sentinel);
            queue_insert(key, n, head, sentinel);
            bucket_queue_insert(&buckets, key, n);
            state[n] = key;
        } else {
            int32_t tree_node = -1, bucket_node = -1, bucket_key = -1;
            const bool tree_has = head->right != sentinel;
            const bool bucket_has = bucket_queue_take(&buckets, state.data(), &bucket_key, &bucket_node);
            ASSERT_EQ(tree_has, bucket_has) << "seed " << seed << " op " << op;
            if (!tree_has) continue;
            const int32_t tree_key = queue_first(head, sentinel, &tree_node);
            queue_remove(tree_key, tree_node, head, sentinel);
            ASSERT_EQ(bucket_key, tree_key) << "seed " << seed << " op " << op;
            ASSERT_EQ(bucket_node, tree_node) << "seed " << seed << " op " << op;
            state[tree_node] = STATE_FINAL;
            current = tree_key;
        }
    }
}

// A deterministic, hostile-enough ocean: land blobs, shelves, deep water,
// water a millimetre deep (link times past the bucket window), and with
// extreme set, micrometres and denormals whose link times pass the key range.
std::function<float(int, int)> random_ocean(uint32_t seed, bool extreme)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    struct blob {
        double i, j, r;
    };
    auto blobs = std::make_shared<std::vector<blob>>();
    std::uniform_real_distribution<double> u(0, 1);
    for (int b = 0; b < 6; b++) blobs->push_back({u(*rng) * 120, u(*rng) * 80, 2 + u(*rng) * 10});
    return [rng, blobs, extreme](int i, int j) -> float {
        for (const blob& b : *blobs) {
            const double d = std::hypot(i - b.i, j - b.j);
            if (d < b.r) return 100.0f;
            if (d < b.r + 2) return -5.0f - static_cast<float>(d - b.r) * 40.0f;
        }
        const unsigned pick = (*rng)() % 1000;
        if (pick == 0) return std::nanf("");
        if (pick == 1) return -0.001f;
        if (extreme && pick == 2) return -1e-6f;
        if (extreme && pick == 3) return -1e-44f;
        return -200.0f - static_cast<float>((*rng)() % 5800);
    };
}

// The same ocean crossed by lines of land one node wide, drawn as coarse
// grids draw narrow islands, whose nodes touch at corners: what coast-tight
// links are tested against. Lines are given in map nodes of an nx x ny map.
std::function<float(int, int)> with_thin_lines(std::function<float(int, int)> ocean, uint32_t seed, int nx, int ny)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    auto land = std::make_shared<std::vector<bool>>(static_cast<size_t>(nx) * ny, false);
    for (int l = 0; l < 10; l++) {
        const double i0 = u(rng) * nx, j0 = u(rng) * ny, angle = u(rng) * 6.283185307179586;
        const double length = 10 + u(rng) * 60, di = std::cos(angle), dj = std::sin(angle);
        const double step = 1 / std::max(std::fabs(di), std::fabs(dj));
        for (double t = 0; t < length; t += step) {
            const long i = std::lround(i0 + t * di), j = std::lround(j0 + t * dj);
            if (i >= 0 && i < nx && j >= 0 && j < ny) (*land)[j * nx + i] = true;
        }
    }
    return [ocean, land, nx](int i, int j) {
        const float depth = ocean(i, j);  // drawn for every node, as without the lines
        return (*land)[static_cast<size_t>(j) * nx + i] ? 30.0f : depth;
    };
}

struct grid_case {
    const char* name;
    double x_min, x_max, y_min, y_max, inc;
    int node_offset;
};

void PrintTo(const grid_case& c, std::ostream* os)
{
    *os << c.name;
}

}  // namespace

TEST(BucketQueue, TakesInTheOrderOfTheNodeQueue)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        compare_queues(seed, 50, 3);        // many equal keys
        compare_queues(seed, 2000, 600);    // a wide front
        compare_queues(seed, 300, 100000);  // keys beyond the bucket window
    }
}

namespace {

// One test a grid, so that each keeps within the time a test is given under
// the sanitizers.
class PropagateEquivalenceOnGrid : public ::testing::TestWithParam<grid_case> {};

TEST_P(PropagateEquivalenceOnGrid, SameBytesAsTheNodeQueueSolver)
{
    const grid_case& c = GetParam();
    for (uint32_t seed = 1; seed <= 6; seed++)
        for (bool extreme : {false, true})
            for (bool coast_tight : {false, true}) {
                const grid_header h = make_header(c.x_min, c.x_max, c.y_min, c.y_max, c.inc, c.inc, c.node_offset);
                const std::function<float(int, int)> ocean =
                    coast_tight ? with_thin_lines(random_ocean(seed, extreme), seed, h.nx, h.ny)
                                : random_ocean(seed, extreme);
                solver_grid tree = load_padded(h, ocean);
                const solver_grid loaded = tree;
                std::vector<std::pair<int, int>> sources;
                std::mt19937 rng(seed);
                for (int s = 0; s < 1 + static_cast<int>(seed % 3); s++)
                    sources.push_back({static_cast<int>(rng() % tree.h.nx), static_cast<int>(rng() % tree.h.ny)});
                const bool verbose = seed % 2;
                std::vector<int64_t> nodes;
                for (const auto& [i, j] : sources) nodes.push_back(tree.index(i, j));
                std::string tree_err;
                const propagate_result t =
                    solve_nodes(tree, nodes, verbose, mox_propagate_tree, coast_tight, &tree_err);
                for (const fast_solver& f : FAST_SOLVERS) {
                    if (TWO_THREADS_ONLY && !f.two_threads) continue;
                    solver_grid fast = loaded;
                    std::string fast_err;
                    const propagate_result r =
                        solve_nodes(fast, nodes, verbose, f.propagate, coast_tight, &fast_err);
                    EXPECT_EQ(fast_err, tree_err) << c.name << " seed " << seed << ", " << f.name;
                    EXPECT_EQ(r.relaxations, t.relaxations) << c.name << " seed " << seed << ", " << f.name;
                    EXPECT_EQ(r.unreached, t.unreached) << c.name << " seed " << seed << ", " << f.name;
                    ASSERT_EQ(fast.v.size(), tree.v.size());
                    EXPECT_EQ(std::memcmp(fast.v.data(), tree.v.data(), fast.v.size() * sizeof(float)), 0)
                        << c.name << " seed " << seed << " extreme " << extreme << " coast-tight " << coast_tight
                        << ", " << f.name;
                }
            }
}

const grid_case GRID_CASES[] = {
    {"regional gridline", 140, 150, -20, -12, 1.0 / 12, 0},
    {"regional pixel", 140, 150, 10, 18, 1.0 / 12, 1},
    {"global gridline to both poles", 0, 360, -90, 90, 2.0, 0},
    {"global pixel to both poles", -180, 180, -90, 90, 2.0, 1},
    {"global gridline band", 0, 360, -40, 40, 3.0, 0},
    {"coarse cells, hour-long links", 100, 160, -30, 30, 0.5, 0},
    // Links across a pole of a globe of a few columns may come back to their start.
    {"global gridline of ten meridians", 0, 360, -90, 90, 36.0, 0},
    {"global pixel of eight columns", -180, 180, -90, 90, 45.0, 1},
};

INSTANTIATE_TEST_SUITE_P(Grids, PropagateEquivalenceOnGrid, ::testing::ValuesIn(GRID_CASES),
                         [](const ::testing::TestParamInfo<grid_case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace

// A source on land waits in the front like any other; until it is taken, the
// links of the water sources taken before it must not pass over it, although
// the fast solver's node states do not yet mark it as land. Once taken it
// holds its time, and coast-tight links no longer see a wall at it.
TEST(PropagateEquivalence, LandSourcesCloseTheirNodeUntilTaken)
{
    const grid_header h = make_header(140, 145, -20, -15, 1.0 / 12, 1.0 / 12, 0);  // 61 x 61
    // (30, 30) and (29, 31) touch at a corner: a wall for coast-tight links.
    auto ocean = [](int i, int j) {
        return (i == 30 && j == 30) || (i == 29 && j == 31) || (i == 40 && j == 33) ? 20.0f : -3000.0f;
    };
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> sources;
        bool coast_tight;
    } cases[] = {
        {"water, then land one node east", {{29, 30}, {30, 30}}, false},
        {"water, then land on a long link's way", {{27, 29}, {30, 30}}, false},
        {"land between two water sources", {{28, 30}, {30, 30}, {32, 30}}, false},
        {"two land sources after water", {{35, 31}, {30, 30}, {40, 33}}, false},
        {"land first", {{30, 30}, {31, 31}}, false},
        {"coast-tight, water, then land at the wall's end", {{29, 30}, {30, 30}}, true},
        {"coast-tight, land at the wall's end taken first", {{30, 30}, {29, 30}}, true},
    };
    for (const auto& c : cases) {
        solver_grid tree = load_padded(h, ocean);
        std::vector<int64_t> nodes;
        for (const auto& [i, j] : c.sources) nodes.push_back(tree.index(i, j));
        const propagate_result t = solve_nodes(tree, nodes, false, mox_propagate_tree, c.coast_tight);
        for (const fast_solver& fs : FAST_SOLVERS) {
            solver_grid fast = load_padded(h, ocean);
            const propagate_result f = solve_nodes(fast, nodes, false, fs.propagate, c.coast_tight);
            EXPECT_EQ(f.relaxations, t.relaxations) << c.name << ", " << fs.name;
            EXPECT_EQ(f.unreached, t.unreached) << c.name << ", " << fs.name;
            EXPECT_EQ(std::memcmp(fast.v.data(), tree.v.data(), fast.v.size() * sizeof(float)), 0)
                << c.name << ", " << fs.name;
        }
    }
}
