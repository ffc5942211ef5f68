// The command line of mox: settings, epicentre list and the resolved input file.
#pragma once

#include <string>
#include <vector>

#include "mox/epicenter.h"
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
    bool substitute;   // -S
    bool coast_tight;  // -C
    int threads;       // -x: 1, or 2 for a second thread; 0 when not given (as many as help, at most 2)
    double search_radius;
    double min_depth;
    bool normalize;   // not -B
    bool int_output;  // -I
    mox_verbosity verbose;

    int n_src() const { return static_cast<int>(src_lon.size()); }
};

// mox's scenario options read from their text as its command line reads
// them, with its messages and exit codes: for every front end that takes them
// as text (the command line, the server's requests). Each throws at the first
// fault of its value.
void mox_read_epicenter(const char* value, double* lon, double* lat);   // -E lon/lat (code 2)
void mox_read_origin_time(const char* value, mox_origin_time* origin);  // -O (codes 3, 4)
// -S's value after the letter: [radius][/depth]; what it leaves out keeps its value (code 6).
void mox_read_substitution(const char* value, double* radius, double* min_depth);
void mox_read_region(const char* value, double* west, double* east, double* south, double* north);  // -R (code 9)

// Parses argv into settings, reads any -e file, checks what can be checked
// without the grid and resolves the input file. Throws on any failure, with
// the usage texts and exit codes of mox.
mox_settings mox_parse_command_line(int argc, char** argv);
