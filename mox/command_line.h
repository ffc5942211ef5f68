// The command line of mox: settings, epicentre list and the resolved input file.
#pragma once

#include <string>
#include <vector>

#include "support/bathy_source.h"
#include "support/grid_header.h"


// -V: progress on standard error; -Vl: also the nodes of the epicentres.
enum class mox_verbosity { quiet, progress, locations };

// The earthquake's origin time as -O gives it; all 0 without -O.
struct mox_origin_time {
    int month, day, year, hour, minute;
    double second;
};

struct mox_settings {
    bathy_source bathy;  // the input grid, as its name resolves
    std::string out_file;
    const char* source_file;  // the -e value, or null
    std::vector<double> src_lon;
    std::vector<double> src_lat;
    double west, east, south, north;
    mox_origin_time origin;
    bool substitute;  // -S
    bool coast_tight;  // -C
    int threads;       // -x: 1, or 2 for a second thread; 0 when not given (as many as help, at most 2)
    double search_radius;
    double min_depth;
    bool normalize;   // not -B
    bool int_output;  // -I
    mox_verbosity verbose;

    int n_src() const { return static_cast<int>(src_lon.size()); }
};

// Parses argv into settings, reads any -e file, checks what can be checked
// without the grid and resolves the input file. Throws on any failure, with
// the usage texts and exit codes of mox.
mox_settings mox_parse_command_line(int argc, char** argv);
