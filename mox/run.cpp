#include "mox/run.h"

#include <cstdio>
#include <cstdlib>

#include "mox/command_line.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "solver/propagate.h"
#include "solver/slowness.h"
#include "solver/source_rate.h"
#include "solver/stencil.h"
#include "support/bathy.h"
#include "support/error.h"
#include "support/grid_file.h"
#if MOX_HAVE_NETCDF
#include "support/netcdf_grid.h"
#endif
#include "support/numeric.h"

namespace {

constexpr int LINK_COUNT = 64;
constexpr double SLOWNESS_NUMERATOR = -1.0;  // slowness is stored negative: not yet final
constexpr const char* ALLOC_NAME = "mox";

void progress(bool verbose, const char* text)
{
    if (verbose) std::fputs(text, stderr);
}

// Puts every epicentre on its node, moving those on land or in too shallow
// water with -S, and fills the per-epicentre column, row and source node.
void place_epicenters(mox_settings& s, const float* grid, const grid_header* header, int* src_col, int* src_row,
                      int* src_node)
{
    const mox_substitution how{s.substitute, s.search_radius, s.min_depth,
                               s.verbose == mox_verbosity::locations};
    for (int k = 0; k < s.n_src(); ++k) {
        double* lon = &s.src_lon[k];
        double* lat = &s.src_lat[k];
        int c, r, node;
        mox_locate_epicenter(lon, *lat, header, &c, &r, &node);
        if (mox_place_epicenter(grid, header, c, r, node, lon, lat, how)) {
            mox_locate_epicenter(lon, *lat, header, &c, &r, &node);
        } else if (how.print_node) {
            std::printf("%g\t%g\n", MOX_node_lon(header, c), MOX_node_lat(header, r));
        }
        src_col[k] = c;
        src_row[k] = r;
        src_node[k] = mox_source_node(header, c, r);
    }
}

// The header and bathymetry of a netCDF grid, with the epicentres checked
// between the two as for a native one.
void read_netcdf(mox_settings& s, bool verbose, grid_header* header, padded_grid* bathy)
{
#if MOX_HAVE_NETCDF
    const char* in_path = s.in_path.c_str();
    netcdf_grid_info info;
    *header = MOX_read_netcdf_header(in_path, s.bathy_variable, s.west, s.east, s.south, s.north, &info);
    if (verbose && !info.others.empty())
        std::fprintf(stderr, "\nmox: Reading variable %s of %s, whose 2-D variables are %s\n", info.variable.c_str(),
                     in_path, info.others.c_str());
    for (int k = 0; k < s.n_src(); ++k) mox_check_epicenter(&s.src_lon[k], &s.src_lat[k], header);
    *bathy = MOX_read_netcdf_bathy(in_path, s.bathy_variable, s.west, s.east, s.south, s.north);
#else
    (void)s, (void)verbose, (void)header, (void)bathy;
#endif
}

}  // namespace

propagate_result mox_run(int argc, char** argv, propagate_function propagate)
{
    mox_settings s = mox_parse_command_line(argc, argv);
    const bool verbose = s.verbose != mox_verbosity::quiet;
    const int n_src = s.n_src();
    const char* in_path = s.in_path.c_str();
    // Refused before the computation rather than after it.
    if (!MOX_HAVE_NETCDF && MOX_netcdf_output_name(s.out_file.c_str()))
        MOX_throw(mox_failure::write_no_netcdf, s.out_file.c_str());

    progress(verbose, "mox: Preparing data\r");
    progress(verbose, "mox: Get bathymetry...");
    grid_header header{};
    padded_grid bathy{};
    if (s.bathy_netcdf) {
        read_netcdf(s, verbose, &header, &bathy);
    } else {
        int swapped = MOX_read_header(in_path, &header, s.west, s.east, s.south, s.north);
        for (int k = 0; k < n_src; ++k) mox_check_epicenter(&s.src_lon[k], &s.src_lat[k], &header);
        bathy = mox_read_bathy(in_path, s.bathy_type, swapped != 0, s.west, s.east, s.south, s.north);
    }
    header = bathy.header;
    float* grid = bathy.z.get();

    MOX_block<int> src_col = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    MOX_block<int> src_row = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    MOX_block<int> src_node = MOX_alloc_block<int>(n_src, ALLOC_NAME);
    place_epicenters(s, grid, &header, src_col.get(), src_row.get(), src_node.get());

    progress(verbose, "Calculate slowness...");
    mox_slowness(&header, grid, SLOWNESS_NUMERATOR);

    progress(verbose, "Initialize offsets/distances...");
    const grid_stencil stencil = mox_stencil(header, LINK_COUNT);
    const link_lengths lengths = mox_link_lengths(header, LINK_COUNT);

    progress(verbose, "Calculate mox...\n");
    const propagate_result solved = propagate({.header = &header,
                                               .sources = {src_node.get(), static_cast<size_t>(n_src)},
                                               .grid = grid,
                                               .link_count = LINK_COUNT,
                                               .stencil = &stencil,
                                               .lengths = &lengths,
                                               .verbose = verbose});

    double rate = mox_source_rate(&header, grid, src_col[0], src_row[0]);

    progress(verbose, "Write mox...");
    const mox_times_output output{s.out_file.c_str(), s.source_file, s.src_lon.data(), s.src_lat.data(), n_src,
                                  s.origin, s.normalize, LINK_COUNT, s.int_output, argc, argv, verbose, rate};
    mox_write_times(output, grid, &header);
    progress(verbose, "Done\n");
    return solved;
}
