// Writes the travel-time grid: float hours or 2-byte deca-seconds.
#pragma once

#include <cstdint>

#include "mox/scenario.h"
#include "support/grid_header.h"
#include "support/grid_file.h"
#include "support/messages.h"

// Who scales the times by the stencil's bias factor (mox does unless -B).
enum class mox_normalization {
    none,      // nobody: -B
    by_writer, // the writer, as it writes them
    done,      // the computation did (mox_scenario::normalize); the writer reports the factor with verbose
};

// What the writer needs besides the grid: where, how, and what the header's
// texts record.
struct mox_times_output {
    const char* out_file = nullptr;
    const char* source_file = nullptr;  // the -e value, or null: the remark then holds the first epicentre
    const double* src_lon = nullptr;
    const double* src_lat = nullptr;
    int n_src = 0;
    mox_origin_time origin = {};
    mox_normalization normalization = mox_normalization::none;
    int link_count = 0;
    bool int_output = false;  // 2-byte deca-seconds instead of float hours
    int argc = 0;             // the command, recorded in the header
    char** argv = nullptr;
    bool verbose = false;        // the normalisation factor, a progress message
    double rate = 0.0;           // the near-source rate, s/km
    mox_messages messages = {};  // progress and warnings, as mox prints them; none: dropped
};

// The stencil's bias factor, by which the times are normalised.
double MOX_normalization_factor(int link_count);

// Multiplies every time of the padded grid by factor, in float, as the
// writer does unless -B.
void MOX_normalize_times(float* grid, const grid_header& header, double factor);

// Moves the bounds of a grid that reaches past 360 a turn west, as the
// written file records them.
void MOX_written_bounds(grid_header* header);

// Normalizes the times of the padded grid in place (by_writer), fills header's range and
// texts, and writes the file: a netCDF-4 grid for a name ending in .nc, else
// a native one. Throws on failure (codes 22, 23, 99).
void mox_write_times(const mox_times_output& output, float* grid, grid_header* header);
