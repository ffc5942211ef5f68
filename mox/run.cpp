#include "mox/run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "mox/command_line.h"
#include "mox/compute.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "solver/propagate.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/messages.h"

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

// On a terminal, -V's per-cent lines of the front say also how long the
// front has run and about how long it has left; files and pipes get the
// lines they always got.
mox_messages timed_progress()
{
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [started](mox_message kind, const std::string& text) {
        int percent = 0;
        char end = 0;
        if (kind != mox_message::progress ||
            std::sscanf(text.c_str(), "mox: Completed %d %%%c", &percent, &end) != 2) {
            print_message(kind, text);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!*started) *started = now;
        const double seconds = std::chrono::duration<double>(now - **started).count();
        char timing[96];
        if (percent > 0 && percent < 100)
            std::snprintf(timing, sizeof timing, " (%.0f s, about %.0f s left)   ", seconds,
                          seconds * (100 - percent) / percent);
        else
            std::snprintf(timing, sizeof timing, " (%.0f s)   ", seconds);
        print_message(kind, text.substr(0, text.size() - 1) + timing + end);
    };
}

}  // namespace

propagate_result mox_run(int argc, char** argv, propagate_function propagate)
{
    mox_settings s = mox_parse_command_line(argc, argv);
    mox_scenario& scenario = s.scenario;
    const bool verbose = scenario.verbosity != mox_verbosity::quiet;
    scenario.messages = verbose && isatty(fileno(stderr)) ? timed_progress() : mox_messages(print_message);
    // Refused before the computation rather than after it.
    MOX_check_times_output(s.out_file.c_str());

    progress(verbose, "mox: Preparing data\r");
    progress(verbose, "mox: Get bathymetry...");
    mox_travel_times t = mox_run_scenario(MOX_file_depths(s.bathy, print_message, verbose), scenario, propagate);

    progress(verbose, "Write mox...");
    const mox_times_output output{
        .out_file = s.out_file.c_str(),
        .source_file = s.source_file,
        .src_lon = t.src_lon.data(),
        .src_lat = t.src_lat.data(),
        .n_src = static_cast<int>(t.src_lon.size()),
        .origin = scenario.origin,
        .normalization = scenario.normalize ? mox_normalization::done : mox_normalization::none,
        .link_count = MOX_LINK_COUNT,
        .int_output = s.int_output,
        .argc = argc,
        .argv = argv,
        .verbose = verbose,
        .rate = t.rate,
        .messages = print_message,
    };
    mox_write_times(output, t.times.z.get(), &t.times.header);
    progress(verbose, "Done\n");
    return t.solved;
}
