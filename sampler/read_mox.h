// Reads a travel-time grid into mox_pick's padded grid (border of one node).
#pragma once

#include "support/bathy_source.h"
#include "support/grid_header.h"
#include "support/numeric.h"

// grid: (nx+2)*(ny+2) floats, zero-filled by the caller. is_short: the file
// holds 2-byte deca-seconds. Throws on failure (codes 17, 18, 99).
void mox_read_mox(const char* path, grid_header* header, float* grid, bool is_short, bool swapped);

// A travel-time grid, native or netCDF, as mox_pick samples it:
// (nx+2)*(ny+2) floats, the border left 0, and its header. A native grid's
// values are 2-byte deca-seconds when its type is int16, else float hours; a
// netCDF grid says its own type and scaling. Throws on failure (codes 17,
// 18, 99).
MOX_block<float> mox_read_times(const bathy_source& grid, grid_header* header);
