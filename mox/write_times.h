// Writes the travel-time grid: float hours or 2-byte deca-seconds.
#pragma once

#include "mox/command_line.h"
#include "support/grid_header.h"

// What the writer needs besides the grid: where, how, and what the header's
// texts record.
struct mox_times_output {
    const char* out_file;
    const char* source_file;  // the -e file, or null: the remark then holds the first epicentre
    const double* src_lon;
    const double* src_lat;
    int n_src;
    mox_origin_time origin;
    bool normalize;   // scale by the stencil's bias factor
    int link_count;
    bool int_output;  // 2-byte deca-seconds instead of float hours
    int argc;         // the command, recorded in the header
    char** argv;
    bool verbose;
    double rate;      // the near-source rate, s/km
};

// Normalizes the times of the padded grid in place, fills header's range and
// texts, and writes the file. Throws on failure (codes 22, 23, 99).
void mox_write_times(const mox_times_output& output, float* grid, grid_header* header);
