#include "mox/compute.h"

#include "mox/write_times.h"
#include "solver/slowness.h"
#include "solver/source_rate.h"
#include "solver/stencil.h"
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

}  // namespace

mox_travel_times mox_compute_times(padded_grid depths, const mox_scenario& scenario, propagate_function propagate)
{
    mox_travel_times t{std::move(depths), scenario.src_lon, scenario.src_lat, 0.0, {}};
    const grid_header& header = t.times.header;
    float* grid = t.times.z.get();
    const int n_src = static_cast<int>(t.src_lon.size());
    const mox_substitution how = mox_scenario_substitution(scenario);

    // Every epicentre on its node, those on land or in too shallow water
    // moved with -S.
    MOX_block<int> src_col = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    MOX_block<int> src_row = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    MOX_block<int> src_node = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    for (int k = 0; k < n_src; ++k) {
        double* lon = &t.src_lon[k];
        double* lat = &t.src_lat[k];
        int c, r, node;
        mox_locate_epicenter(lon, *lat, &header, &c, &r, &node);
        if (mox_place_epicenter(grid, &header, c, r, node, lon, lat, how, scenario.messages)) {
            mox_locate_epicenter(lon, *lat, &header, &c, &r, &node);
        } else if (how.print_node) {
            MOX_say(scenario.messages, mox_message::located, "%g\t%g\n", MOX_node_lon(&header, c),
                    MOX_node_lat(&header, r));
        }
        src_col[k] = c;
        src_row[k] = r;
        src_node[k] = mox_source_node(&header, c, r);
    }

    progress(scenario, "Calculate slowness...");
    mox_slowness(&header, grid, SLOWNESS_NUMERATOR);

    progress(scenario, "Initialize offsets/distances...");
    const grid_stencil stencil = mox_stencil(header, MOX_LINK_COUNT);
    const link_lengths lengths = mox_link_lengths(header, MOX_LINK_COUNT);

    progress(scenario, "Calculate mox...\n");
    t.solved = propagate({.header = &header,
                          .sources = {src_node.get(), static_cast<size_t>(n_src)},
                          .grid = grid,
                          .link_count = MOX_LINK_COUNT,
                          .stencil = &stencil,
                          .lengths = &lengths,
                          .verbose = scenario.verbosity != mox_verbosity::quiet,
                          .coast_tight = scenario.coast_tight,
                          .threads = mox_threads(scenario.threads),
                          .messages = scenario.messages});

    t.rate = mox_source_rate(&header, grid, src_col[0], src_row[0]);
    if (scenario.normalize) MOX_normalize_times(grid, header, MOX_normalization_factor(MOX_LINK_COUNT));
    return t;
}

mox_travel_times mox_run_scenario(const depth_source& grid, const mox_scenario& scenario,
                                  propagate_function propagate)
{
    mox_check_scenario(scenario);
    const grid_header header = grid.header(scenario.region);
    mox_scenario placed = scenario;
    for (size_t k = 0; k < placed.src_lon.size(); ++k)
        mox_check_epicenter(&placed.src_lon[k], &placed.src_lat[k], &header);
    return mox_compute_times(grid.depths(scenario.region), placed, propagate);
}
