// The computation of one scenario on bathymetry already loaded: what mox does
// between reading the grid and writing the file, for any caller that holds
// the depths itself (the program, the Python module, a server).
#pragma once

#include <vector>

#include "mox/scenario.h"
#include "solver/propagate.h"
#include "solver/stencil.h"
#include "support/bathy_source.h"
#include "support/padded_grid.h"

// Directions of the stencil that every mox run uses.
constexpr int MOX_LINK_COUNT = 64;

struct mox_travel_times {
    padded_grid times;                     // hours, NaN where no front arrives; the header is the loaded grid's
    std::vector<double> src_lon, src_lat;  // the epicentres as placed: shifted by turns, or substituted
    double rate;                           // near-source rate, s/km, as the remark records it
    propagate_result solved;
};

// Places the epicentres on depths (as a loader left them: the scenario's
// region, epicentres checked against it) and computes the travel times in
// place of the depths: those that mox writes, or with normalize false those
// that mox -B writes. Throws as mox does (codes 19, 20, 21, 99).
mox_travel_times mox_compute_times(padded_grid depths, const mox_scenario& scenario,
                                   propagate_function propagate = mox_propagate);

// One scenario as mox runs it on a grid: the scenario checked
// (mox_check_scenario), the grid's header with the region checked against
// it, the epicentres checked against the grid (code 19), the region's depths
// loaded, the times computed. The one path from a grid to travel times of
// every front end: mox, the Python module, the server.
mox_travel_times mox_run_scenario(const depth_source& grid, const mox_scenario& scenario,
                                  propagate_function propagate = mox_propagate);

// A bathymetry prepared once for many scenarios, as GeographicLib's Geoid
// holds its grid: the region's depths loaded and their slowness computed
// once, then read only, so that any number of scenarios may run on it at
// once, in threads of their own; each holds only its own node states and
// times. Every scenario gives the bytes of mox_run_scenario on the same grid
// and region.
class mox_bathymetry {
public:
    // Loads the region of grid (whole: the whole grid). Throws as
    // mox_run_scenario does (codes 9, 17, 18, 99).
    mox_bathymetry(const depth_source& grid, const grid_region& region);

    // The loaded region's header (its bounds as loaded, padded by the loader).
    const grid_header& header() const { return depths_.header; }

    // One scenario, whose region must be whole: the bathymetry's region is
    // its own (code 9 otherwise). Throws as mox_run_scenario does.
    mox_travel_times travel_times(const mox_scenario& scenario, propagate_function propagate = mox_propagate) const;

private:
    grid_header file_header_;  // the grid's own, against which epicentres are checked
    padded_grid depths_;       // the epicentres are placed on them
    MOX_block<float> slowness_;
    grid_stencil stencil_;
    link_lengths lengths_;
};
