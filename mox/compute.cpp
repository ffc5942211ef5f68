/*
 * Turns a padded depth grid into travel times: the epicentres are placed on the depths, the depths
 * become negative slowness, the 64-link stencil and link lengths are built, and the chosen
 * propagation fills the times, followed by the near-source rate and optional normalisation.
 * mox_compute_times does all of this in one grid, which holds depths, then slowness, then times.
 * mox_bathymetry instead builds slowness, stencil and lengths once. Each of its travel_times calls
 * gives the solver a fresh times block, so several scenarios can share one load. Placement always
 * reads depths, so it must run before slowness replaces them.
 */
#include "mox/compute.h"

#include <algorithm>

#include "mox/write_times.h"
#include "solver/slowness.h"
#include "solver/source_rate.h"
#include "solver/stencil.h"
#include "support/error.h"
#include "support/memory.h"
#include "support/numeric.h"

namespace {

constexpr double SLOWNESS_NUMERATOR = -1.0;  // slowness is stored negative: not yet final
constexpr const char* ALLOC_NAME = "mox";

// The stencil has nodes for 8, 16, 32, 48 or 64 links, and none for another count.
static_assert(MOX_LINK_COUNT == 64, "mox's stencil is the 64-link one");

void progress(const mox_scenario& scenario, const char* text)
{
    if (scenario.verbosity != mox_verbosity::quiet) MOX_say(scenario.messages, mox_message::progress, "%s", text);
}

// The epicentres' nodes: each placed on depths (as the loader left them),
// those on land or in too shallow water moved with -S; lon and lat become
// their places.
struct placed_sources {
    MOX_block<int> col, row;
    MOX_block<int64_t> node;
};

// Each epicentre is located to a column, row and node. When mox_place_epicenter moves it under -S
// it rewrites lon and lat, so it is located again from the new place. Otherwise, if the
// substitution asks to print nodes, the coordinates of the node it fell on are reported.
placed_sources place_sources(const float* depths, const grid_header& header, const mox_scenario& scenario,
                             std::vector<double>* src_lon, std::vector<double>* src_lat)
{
    const int n_src = static_cast<int>(src_lon->size());
    const mox_substitution how = mox_scenario_substitution(scenario);
    placed_sources p{MOX_alloc_block<int>(n_src, ALLOC_NAME), MOX_alloc_block<int>(n_src, ALLOC_NAME),
                     MOX_alloc_block<int64_t>(n_src, ALLOC_NAME)};
    for (int k = 0; k < n_src; ++k) {
        double* lon = &(*src_lon)[k];
        double* lat = &(*src_lat)[k];
        int c, r;
        int64_t node;
        mox_locate_epicenter(lon, *lat, &header, &c, &r, &node);
        if (mox_place_epicenter(depths, &header, c, r, node, lon, lat, how, scenario.messages)) {
            // Locating again is needed because the column and row found above belong to the old
            // place.
            mox_locate_epicenter(lon, *lat, &header, &c, &r, &node);
        } else if (how.print_node) {
            MOX_say(scenario.messages, mox_message::located, "%g\t%g\n", MOX_node_lon(&header, c),
                    MOX_node_lat(&header, r));
        }
        p.col[k] = c;
        p.row[k] = r;
        p.node[k] = mox_source_node(&header, c, r);
    }
    return p;
}

// The front from the placed sources over slowness, the times into times (the
// slowness's own grid, or another of its size), then the near-source rate
// and the normalisation.
void solve(const grid_header& header, float* slowness, float* times, const placed_sources& sources, int n_src,
           const grid_stencil& stencil, const link_lengths& lengths, const mox_scenario& scenario,
           propagate_function propagate, mox_travel_times* t)
{
    const int64_t cells = MOX_padded_cells(header.nx, header.ny, BATHY_BORDER);
    // A times block of its own (a grid prepared once) is allocated but not yet
    // touched, so the memory at hand still counts it as free.
    const int64_t untouched = times == slowness ? 0 : cells * static_cast<int64_t>(sizeof(float));
    // Free memory is only measured for the automatic layout; an explicit -M choice gets 0 and
    // decides the layout alone. The clamp keeps a times block larger than the memory at hand from
    // giving a negative figure.
    const int64_t at_hand =
        scenario.layout == mox_layout::automatic ? std::max<int64_t>(MOX_memory_at_hand() - untouched, 0) : 0;
    const bool compact = mox_compact_layout(scenario.layout, cells, at_hand);
    // Said only where the layout is not the ordinary one that mox always ran.
    if (scenario.verbosity != mox_verbosity::quiet && (compact || scenario.layout != mox_layout::automatic)) {
        if (!compact)
            MOX_say(scenario.messages, mox_message::progress, "Ordinary run (8 bytes a node)...");
        else if (scenario.layout == mox_layout::compact)
            MOX_say(scenario.messages, mox_message::progress, "Compact run (4 bytes a node)...");
        else
            MOX_say(scenario.messages, mox_message::progress,
                    "Compact run (4 bytes a node: the ordinary run's 8 would not fit in the %.1f GB at hand)...",
                    static_cast<double>(at_hand) / 1e9);
    }
    progress(scenario, "Calculate mox...\n");
    // When times and slowness are one grid the solver gets no times block and writes the times
    // over the slowness.
    t->solved = propagate({.header = &header,
                           .sources = {sources.node.get(), static_cast<size_t>(n_src)},
                           .grid = slowness,
                           .times = times == slowness ? nullptr : times,
                           .link_count = MOX_LINK_COUNT,
                           .stencil = &stencil,
                           .lengths = &lengths,
                           .verbose = scenario.verbosity != mox_verbosity::quiet,
                           .coast_tight = scenario.coast_tight,
                           // The compact run's second thread reads words that the
                           // front thread turns into times as it goes, a cache
                           // line away, and gains nothing: one, unless -x2 asks.
                           .threads = compact && scenario.threads == 0 ? 1 : mox_threads(scenario.threads),
                           .compact = compact,
                           .messages = scenario.messages,
                           .progress = scenario.progress});
    // Uses the same condition as the announcement before the run, so the front's size is reported
    // only when the layout was reported.
    if (scenario.verbosity != mox_verbosity::quiet && (compact || scenario.layout != mox_layout::automatic)) {
        const long long peak = t->solved.front_peak;
        if (compact)
            MOX_say(scenario.messages, mox_message::progress,
                    "Front: at most %lld nodes (%.1f MB of keys beside the grid)\n", peak,
                    static_cast<double>(t->solved.front_bytes) / 1e6);
        else
            MOX_say(scenario.messages, mox_message::progress, "Front: at most %lld nodes\n", peak);
    }
    // The near-source rate is taken at the first epicentre's column and row only, after
    // propagation has filled times.
    t->rate = mox_source_rate(&header, times, sources.col[0], sources.row[0]);
    if (scenario.normalize) MOX_normalize_times(times, header, MOX_normalization_factor(MOX_LINK_COUNT));
}

}  // namespace

mox_travel_times mox_compute_times(padded_grid depths, const mox_scenario& scenario, propagate_function propagate)
{
    // Takes over the depth grid, which becomes the times grid. The epicentres are copied so that
    // placement can move them while the scenario stays unchanged.
    mox_travel_times t{std::move(depths), scenario.src_lon, scenario.src_lat, 0.0, {}};
    const grid_header& header = t.times.header;
    float* grid = t.times.z.get();
    const int n_src = static_cast<int>(t.src_lon.size());
    const placed_sources sources = place_sources(grid, header, scenario, &t.src_lon, &t.src_lat);

    progress(scenario, "Calculate slowness...");
    // Must follow place_sources, because from here on the grid no longer holds depths.
    mox_slowness(&header, grid, SLOWNESS_NUMERATOR);

    progress(scenario, "Initialize offsets/distances...");
    const grid_stencil stencil = mox_stencil(header, MOX_LINK_COUNT);
    const link_lengths lengths = mox_link_lengths(header, MOX_LINK_COUNT);
    // The same grid is passed as slowness and as times, which tells solve that no separate times
    // block exists.
    solve(header, grid, grid, sources, n_src, stencil, lengths, scenario, propagate, &t);
    return t;
}

mox_travel_times mox_run_scenario(const depth_source& grid, const mox_scenario& scenario,
                                  propagate_function propagate)
{
    mox_check_scenario(scenario);
    // The header of the chosen region is read first so the epicentres can be checked against it
    // before any depths are loaded. The checks may rewrite the coordinates, so they work on the
    // copy called placed.
    const grid_header header = grid.header(scenario.region);
    mox_scenario placed = scenario;
    for (size_t k = 0; k < placed.src_lon.size(); ++k)
        mox_check_epicenter(&placed.src_lon[k], &placed.src_lat[k], &header);
    return mox_compute_times(grid.depths(scenario.region), placed, propagate);
}

// slowness_ starts as a copy of the depths and is then turned into slowness. depths_ keeps the
// plain depths, which every later placement of epicentres needs.
mox_bathymetry::mox_bathymetry(const depth_source& grid, const grid_region& region)
    : file_header_(grid.header(region)), depths_(grid.depths(region)),
      slowness_(MOX_alloc_block<float>(MOX_padded_cells(depths_.header.nx, depths_.header.ny, depths_.border),
                                       ALLOC_NAME)),
      stencil_(mox_stencil(depths_.header, MOX_LINK_COUNT)), lengths_(mox_link_lengths(depths_.header, MOX_LINK_COUNT))
{
    const int64_t cells = MOX_padded_cells(depths_.header.nx, depths_.header.ny, depths_.border);
    std::copy(depths_.z.get(), depths_.z.get() + cells, slowness_.get());
    mox_slowness(&depths_.header, slowness_.get(), SLOWNESS_NUMERATOR);
}

mox_travel_times mox_bathymetry::travel_times(const mox_scenario& scenario, propagate_function propagate) const
{
    mox_check_scenario(scenario);
    // The region is the bathymetry's own, chosen once.
    if (!scenario.region.whole()) MOX_throw<mox_failure::region_order>();
    const grid_header& header = depths_.header;
    const int64_t cells = MOX_padded_cells(header.nx, header.ny, depths_.border);
    // Each call gets its own times block, so this const method leaves the shared slowness, stencil
    // and lengths untouched for the next scenario.
    mox_travel_times t{padded_grid{header, depths_.border, MOX_alloc_block<float>(cells, ALLOC_NAME)},
                       scenario.src_lon, scenario.src_lat, 0.0, {}};
    // Epicentres are checked against the header the region was read with, as in mox_run_scenario,
    // but placed on the stored depths.
    for (size_t k = 0; k < t.src_lon.size(); ++k) mox_check_epicenter(&t.src_lon[k], &t.src_lat[k], &file_header_);
    const int n_src = static_cast<int>(t.src_lon.size());
    const placed_sources sources = place_sources(depths_.z.get(), header, scenario, &t.src_lon, &t.src_lat);
    solve(header, slowness_.get(), t.times.z.get(), sources, n_src, stencil_, lengths_, scenario, propagate, &t);
    return t;
}
