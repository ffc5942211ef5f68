#include "mox/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mox/command_line.h"
#include "mox/compute.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "solver/propagate.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/messages.h"
#include "support/netcdf_grid.h"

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

}  // namespace

propagate_result mox_run(int argc, char** argv, propagate_function propagate)
{
    mox_settings s = mox_parse_command_line(argc, argv);
    const bool verbose = s.verbose != mox_verbosity::quiet;
    const int n_src = s.n_src();
    // Refused before the computation rather than after it.
    if (!MOX_netcdf_built() && MOX_netcdf_output_name(s.out_file.c_str()))
        MOX_throw<mox_failure::write_no_netcdf>(s.out_file.c_str());

    progress(verbose, "mox: Preparing data\r");
    progress(verbose, "mox: Get bathymetry...");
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
    mox_travel_times t = mox_run_scenario(MOX_file_depths(s.bathy, print_message, verbose),
                                          {s.west, s.east, s.south, s.north}, scenario, propagate);

    progress(verbose, "Write mox...");
    const mox_times_output output{s.out_file.c_str(), s.source_file, t.src_lon.data(), t.src_lat.data(),
                                  n_src,          s.origin,      s.normalize,      MOX_LINK_COUNT,
                                  s.int_output,   argc,          argv,             verbose,
                                  t.rate,         print_message};
    mox_write_times(output, t.times.z.get(), &t.times.header);
    progress(verbose, "Done\n");
    return t.solved;
}
