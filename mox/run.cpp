#include "mox/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mox/command_line.h"
#include "mox/compute.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "solver/propagate.h"
#include "support/bathy.h"
#include "support/error.h"
#include "support/grid_file.h"
#if MOX_HAVE_NETCDF
#include "support/netcdf_grid.h"
#endif
#include "support/numeric.h"

namespace {


// mox's messages go where they always went: standard error, and with -Vl the
// epicentres' nodes on standard output.
void print_message(mox_message kind, const std::string& text)
{
    std::fputs(text.c_str(), kind == mox_message::located ? stdout : stderr);
}

void progress(bool verbose, const char* text)
{
    if (verbose) print_message(mox_message::progress, text);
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
        MOX_say(print_message, mox_message::progress, "\nmox: Reading variable %s of %s, whose 2-D variables are %s\n",
                info.variable.c_str(), in_path, info.others.c_str());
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
        MOX_throw<mox_failure::write_no_netcdf>(s.out_file.c_str());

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
    const mox_scenario scenario{
        .src_lon = s.src_lon,
        .src_lat = s.src_lat,
        .how = {s.substitute, s.search_radius, s.min_depth, s.verbose == mox_verbosity::locations},
        .normalize = false,  // the writer normalises and reports the factor itself
        .verbose = verbose,
        .coast_tight = s.coast_tight,
        .threads = mox_threads(s.threads),
        .messages = print_message,
    };
    mox_travel_times t = mox_compute_times(std::move(bathy), scenario, propagate);

    progress(verbose, "Write mox...");
    const mox_times_output output{s.out_file.c_str(), s.source_file, t.src_lon.data(), t.src_lat.data(),
                                  n_src,          s.origin,      s.normalize,      MOX_LINK_COUNT,
                                  s.int_output,   argc,          argv,             verbose,
                                  t.rate,         print_message};
    mox_write_times(output, t.times.z.get(), &t.times.header);
    progress(verbose, "Done\n");
    return t.solved;
}
