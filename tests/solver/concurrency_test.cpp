// The solver keeps no state between calls: grids solved at the same time on
// two threads get the bytes that they get one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "solver/propagate.h"
#include "tests/common/test_files.h"
#include "tests/solver/solver_fixture.h"

namespace {

struct job {
    solver_grid grid;
    std::vector<int64_t> sources;
    propagate_result result{};

    void run(propagate_function propagate) { result = solve_nodes(grid, sources, false, propagate); }
};

// A regional grid round an island, and a global one across the seam and both
// poles with a continent; neither holds a lake, so that nothing is printed.
std::vector<job> two_jobs()
{
    solver_grid regional = make_padded(make_header(140, 150, -20, -12, 1.0 / 12, 1.0 / 12, 0), [](int i, int j) {
        return std::hypot(i - 60, j - 48) < 15 ? 50.0f : -300.0f - 40.0f * static_cast<float>((i * 7 + j * 3) % 97);
    });
    solver_grid global = load_padded(make_header(-180, 180, -90, 90, 1, 1, 1), [](int i, int j) {
        return i > 100 && i < 140 && j > 30 && j < 120 ? 200.0f : -4000.0f - 10.0f * static_cast<float>(j);
    });
    std::vector<int64_t> regional_sources = {regional.index(20, 10)};
    std::vector<int64_t> global_sources = {global.index(300, 60), global.index(5, 170)};
    std::vector<job> jobs;
    jobs.push_back({std::move(regional), std::move(regional_sources)});
    jobs.push_back({std::move(global), std::move(global_sources)});
    return jobs;
}

TEST(Concurrency, TwoGridsOnTwoThreadsGiveTheBytesOfOneAfterTheOther)
{
    for (propagate_function propagate : {mox_propagate, propagate_two_threads, mox_propagate_tree}) {
        std::vector<job> alone = two_jobs();
        for (job& j : alone) j.run(propagate);

        std::vector<job> together = two_jobs();
        std::vector<std::thread> threads;
        for (job& j : together) threads.emplace_back([&j, propagate] { j.run(propagate); });
        for (std::thread& t : threads) t.join();

        for (size_t n = 0; n < alone.size(); n++) {
            const std::vector<float>& a = alone[n].grid.v;
            const std::vector<float>& b = together[n].grid.v;
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "grid " << n;
            EXPECT_EQ(together[n].result.relaxations, alone[n].result.relaxations) << "grid " << n;
            EXPECT_EQ(together[n].result.unreached, 0) << "grid " << n;
        }
    }
}

// The compact run's second thread, not waited for, computes records while
// the front thread turns words into times beside it: the records the front
// uses must be those of open words, every time (and, under ThreadSanitizer,
// without a race).
TEST(Concurrency, CompactSecondThreadRacingTheFrontGivesTheReferenceBytes)
{
    for (int round = 0; round < 3; round++) {
        std::vector<job> reference = two_jobs();
        for (job& j : reference) j.run(mox_propagate_tree);
        std::vector<job> racing = two_jobs();
        for (job& j : racing)
            j.run([](const propagate_options& o) {
                propagate_options two = o;
                two.compact = true;
                two.threads = 2;
                return mox_propagate(two);
            });
        for (size_t n = 0; n < reference.size(); n++) {
            const std::vector<float>& a = reference[n].grid.v;
            const std::vector<float>& b = racing[n].grid.v;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "grid " << n;
            EXPECT_EQ(racing[n].result.relaxations, reference[n].result.relaxations) << "grid " << n;
        }
    }
}

}  // namespace
