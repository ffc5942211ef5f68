// The computation of one scenario on bathymetry already loaded: what mox does
// between reading the grid and writing the file, for any caller that holds
// the depths itself (the program, the Python module, a server).
#pragma once

#include <vector>

#include "mox/epicenter.h"
#include "solver/propagate.h"
#include "support/bathy_source.h"
#include "support/padded_grid.h"

// Directions of the stencil that every mox run uses.
constexpr int MOX_LINK_COUNT = 64;

struct mox_scenario {
    std::vector<double> src_lon;  // epicentres, degrees, already checked against the grid (mox_check_epicenter)
    std::vector<double> src_lat;
    mox_substitution how;        // -S and -Vl
    bool normalize;              // scale by the stencil's bias factor, as mox does unless -B
    bool verbose;                // mox's progress texts, to messages
    bool coast_tight = false;    // links that meet land are blocked too, as mox -C
    int threads = 1;             // 2: a second thread computes link times ahead of the front (the same bytes)
    mox_messages messages = {};  // progress and warnings, as mox prints them; none: dropped
};

// Threads for one run: as asked (1 or 2), or with 0 two where the process may
// run on two cores or more.
int mox_threads(int requested);

struct mox_travel_times {
    padded_grid times;                     // hours, NaN where no front arrives; the header is the loaded grid's
    std::vector<double> src_lon, src_lat;  // the epicentres as placed: shifted by turns, or substituted
    double rate;                           // near-source rate, s/km, as the remark records it
    propagate_result solved;
};

// Places the epicentres on depths (as a loader left them) and computes the
// travel times in place of the depths. With normalize the times are those
// that mox writes; without, those that mox -B writes. Throws as mox does
// (codes 19, 20, 21, 99).
mox_travel_times mox_compute_times(padded_grid depths, const mox_scenario& scenario,
                                   propagate_function propagate = mox_propagate);

// One scenario as mox runs it on a grid: the grid's header with the region
// checked against it, the epicentres checked against the grid (code 19),
// the region's depths loaded, the times computed. The one path from a grid to
// travel times of every front end: mox, the Python module, the server.
mox_travel_times mox_run_scenario(const depth_source& grid, const grid_region& region, mox_scenario scenario,
                                  propagate_function propagate = mox_propagate);
