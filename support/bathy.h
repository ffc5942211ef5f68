// Loads the requested region of a bathymetry grid into mox's padded grid.
#pragma once

#include "support/padded_grid.h"

// Loads the requested region of the grid file path, of values of type, into
// mox's padded grid (border of BATHY_BORDER nodes), whose header then
// describes the region, with its periodic and pole flags and the border
// filled across the seam and the poles. swapped is what MOX_read_header found
// for the same file, which it has read with the same region; w = e and s = n
// load the whole grid. Throws on failure (codes 17, 18, 99).
padded_grid mox_read_bathy(const char* path, mox_value_type type, bool swapped, double w, double e, double s,
                           double n);
