// Padded grids for the solver tests: built in memory (border 0.0, a coast
// round the map) or loaded from a grid file so that global grids get their
// border filled across the seam and the poles, and a helper that runs the
// whole solver on one.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "solver/propagate.h"
#include "support/grid_header.h"

struct solver_grid {
    grid_header h;
    std::vector<float> v;

    int width() const { return h.nx + 10; }
    int index(int i, int j) const { return (j + 5) * width() + (i + 5); }
    float& at(int i, int j) { return v[index(i, j)]; }
    float at(int i, int j) const { return v[index(i, j)]; }
};

// depth(i, j) gives the value of map node (i, j); the border stays 0.0.
solver_grid make_padded(const grid_header& h, const std::function<float(int, int)>& depth);

// Writes the map values (row by row, north first) to a float grid file and
// loads it back with the bathymetry loader, whole grid.
solver_grid load_padded(const grid_header& h, const std::function<float(int, int)>& depth);

// mox_propagate with a second thread computing link times ahead of the front,
// the front thread waiting for every time it asked for, so that the times
// computed ahead are used whenever there are any.
propagate_result propagate_two_threads(const propagate_options& options);

// The other layouts of the same search, each to give the node queue's bytes:
// the compact run (one word a node) on one thread and on two (waiting as
// above), and 64-bit indices on a grid that 32 bits index, ordinary and
// compact on two threads.
propagate_result propagate_compact(const propagate_options& options);
propagate_result propagate_compact_two_threads(const propagate_options& options);
propagate_result propagate_wide(const propagate_options& options);
propagate_result propagate_wide_compact_two_threads(const propagate_options& options);

// Every fast layout, by name, for tables of cases.
struct fast_solver {
    const char* name;
    propagate_function propagate;
    bool two_threads;
};
// clang-format off
inline constexpr fast_solver FAST_SOLVERS[] = {
    {"ordinary", mox_propagate, false},
    {"ordinary, two threads", propagate_two_threads, true},
    {"compact", propagate_compact, false},
    {"compact, two threads", propagate_compact_two_threads, true},
    {"64-bit indices", propagate_wide, false},
    {"64-bit indices, compact, two threads", propagate_wide_compact_two_threads, true},
};
// clang-format on

// Under ThreadSanitizer, which looks for races and makes every run many
// times slower, the long tables run the layouts of two threads only: the
// others are proved in the other builds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool TWO_THREADS_ONLY = true;
#else
inline constexpr bool TWO_THREADS_ONLY = false;
#endif

// Slowness, stencil, link lengths and propagation from padded nodes, with
// nothing compared; coast_tight as mox -C. The solver's messages, as mox
// prints them, are added to said when it is given.
propagate_result solve_nodes(solver_grid& g, const std::vector<int64_t>& nodes, bool verbose = false,
                             propagate_function propagate = mox_propagate, bool coast_tight = false,
                             std::string* said = nullptr);

// The same from map nodes (column, row); returns the solver's messages. With mox_propagate, it also proves the result against the
// node queue solver.
std::string solve(solver_grid& g, const std::vector<std::pair<int, int>>& sources, bool verbose = false,
                  propagate_function propagate = mox_propagate, bool coast_tight = false);

inline uint32_t bits_of(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float float_of_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The stored single-precision time of a key in whole seconds.
inline float hours_of(int32_t seconds)
{
    return static_cast<float>(seconds * (1.0 / 3600.0));
}

// Slowness of a depth (negative metres) at a latitude, as the slowness model stores it.
float slowness_at(double depth, double lat);
