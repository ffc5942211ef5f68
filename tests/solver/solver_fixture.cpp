/*
 * Builds padded grids for the solver tests, either in memory or by a round trip through a grid
 * file and the bathymetry loader, and runs the whole solver on them. The propagate_* wrappers copy
 * the caller's options and change only threads, waiting, compact or wide_index before calling
 * mox_propagate. solve_nodes converts depths to slowness in place, builds stencil and link
 * lengths, then calls the chosen propagate function. solve also repeats each run with
 * mox_propagate_tree on an untouched copy and requires identical bytes, messages and counts.
 */
#include "tests/solver/solver_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "solver/propagate.h"
#include "solver/slowness.h"
#include "solver/stencil.h"
#include "support/bathy.h"
#include "support/grid_file.h"
#include "tests/common/test_files.h"

solver_grid make_padded(const grid_header& h, const std::function<float(int, int)>& depth)
{
    // Five border cells on each side, so width nx+10 and height ny+10 (41 x 21 nodes gives 51 * 31
    // = 1581 floats); the border keeps 0.0 because only map nodes are written below.
    solver_grid g{h, std::vector<float>(static_cast<size_t>(h.nx + 10) * (h.ny + 10), 0.0f)};
    for (int j = 0; j < h.ny; j++)
        for (int i = 0; i < h.nx; i++) g.at(i, j) = depth(i, j);
    return g;
}

solver_grid load_padded(const grid_header& h, const std::function<float(int, int)>& depth)
{
    std::vector<float> values;
    // Row by row with j outer, which is the order grid_file_bytes receives the values in.
    for (int j = 0; j < h.ny; j++)
        for (int i = 0; i < h.nx; i++) values.push_back(depth(i, j));
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/bathy.b";
    write_bytes(path, grid_file_bytes(h, values));

    grid_header header{};
    const int swapped = MOX_read_header(path.c_str(), &header, {});
    // The swap flag from the header read is handed on so the loader reads the values in the file's
    // byte order.
    const padded_grid loaded = mox_read_bathy(path.c_str(), mox_value_type::float32, swapped != 0, {});
    const float* z = loaded.z.get();
    // The loader's header is kept rather than h, so flags it sets such as periodic and the poles
    // reach g.h; the copy is taken before the file is removed.
    solver_grid g{loaded.header,
                  std::vector<float>(z, z + MOX_padded_cells(loaded.header.nx, loaded.header.ny, BATHY_BORDER))};
    std::remove(path.c_str());
    std::remove(dir.c_str());
    return g;
}

propagate_result propagate_two_threads(const propagate_options& options)
{
    propagate_options two = options;
    two.threads = 2;
    // Waiting for every requested time ahead makes the second thread's work actually used, which
    // solve checks through times_ahead.
    two.wait_for_times_ahead = true;
    return mox_propagate(two);
}

namespace {

// The options as given, with compact and wide set as asked.
propagate_options laid_out(const propagate_options& options, bool compact, bool wide)
{
    propagate_options o = options;
    o.compact = compact;
    o.wide_index = wide;
    return o;
}

}  // namespace

propagate_result propagate_compact(const propagate_options& options)
{
    return mox_propagate(laid_out(options, true, false));
}

propagate_result propagate_compact_two_threads(const propagate_options& options)
{
    return propagate_two_threads(laid_out(options, true, false));
}

propagate_result propagate_wide(const propagate_options& options)
{
    return mox_propagate(laid_out(options, false, true));
}

propagate_result propagate_wide_compact_two_threads(const propagate_options& options)
{
    return propagate_two_threads(laid_out(options, true, true));
}

propagate_result solve_nodes(solver_grid& g, const std::vector<int64_t>& nodes, bool verbose,
                             propagate_function propagate, bool coast_tight, std::string* said)
{
    // Turns depths into negative slowness in place (numerator -1.0); calling this again on an
    // already solved grid would convert times, not depths.
    mox_slowness(&g.h, g.v.data(), -1.0);
    const grid_stencil stencil = mox_stencil(g.h, MAX_LINKS);
    const link_lengths lengths = mox_link_lengths(g.h, MAX_LINKS);
    return propagate({.header = &g.h,
                      .sources = nodes,
                      .grid = g.v.data(),
                      .link_count = MAX_LINKS,
                      .stencil = &stencil,
                      .lengths = &lengths,
                      .verbose = verbose,
                      .coast_tight = coast_tight,
                      .messages = [said](mox_message, const std::string& text) {
                          // Messages go only into said; with no string given they are dropped and
                          // nothing is printed.
                          if (said) *said += text;
                      }});
}

std::string solve(solver_grid& g, const std::vector<std::pair<int, int>>& sources, bool verbose,
                  propagate_function propagate, bool coast_tight)
{
    std::vector<int64_t> nodes;
    for (const auto& [i, j] : sources) nodes.push_back(g.index(i, j));
    // Every grid solved here also proves the fast solver against the node
    // queue solver: the same bytes, the same messages, the same report.
    solver_grid reference = g;
    std::string err;
    // reference was copied before this call because solving overwrites g.v with times.
    const propagate_result result = solve_nodes(g, nodes, verbose, propagate, coast_tight, &err);
    if (propagate != mox_propagate_tree) {
        std::string expected_err;
        const propagate_result expected =
            solve_nodes(reference, nodes, verbose, mox_propagate_tree, coast_tight, &expected_err);
        EXPECT_EQ(expected_err, err);
        // A byte comparison, so NaN bit patterns and signed zeros must agree as well as ordinary
        // times.
        EXPECT_EQ(std::memcmp(reference.v.data(), g.v.data(), g.v.size() * sizeof(float)), 0)
            << "the node queue solver gives other bytes";
        EXPECT_EQ(result.relaxations, expected.relaxations);
        EXPECT_EQ(result.unreached, expected.unreached);
        // Beyond a few hundred nodes there is always a node to ask for ahead.
        if ((propagate == propagate_two_threads || propagate == propagate_compact_two_threads) &&
            result.relaxations > 10000) {
            EXPECT_GT(result.times_ahead, 0);
        }
    }
    return err;
}

float slowness_at(double depth, double lat)
{
    // Depth is negative, so -depth * gravity is positive; at depth -1 on the equator this gives -1
    // / sqrt(9.7803267715), about -0.3198, rounded to float only at the end.
    return static_cast<float>(-1.0 / std::sqrt(-depth * mox_normal_gravity(lat)));
}
