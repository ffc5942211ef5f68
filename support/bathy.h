// Loads the requested region of a bathymetry grid into mox's padded grid.
#pragma once

#include "support/padded_grid.h"

// Loads the requested region of the grid file path, of values of type, into
// mox's padded grid (border of BATHY_BORDER nodes), whose header then
// describes the region, with its periodic and pole flags and the border
// filled across the seam and the poles. swapped is what MOX_read_header found
// for the same file, which it has read with the same region; a whole region
// loads the whole grid. Throws on failure (codes 17, 18, 99).
padded_grid mox_read_bathy(const char* path, mox_value_type type, bool swapped, const grid_region& region);

// Loads the region of depths held in memory, as mox_read_bathy
// loads a file's: values of the grid that header describes (xy_off set), nx
// to a row, rows from the north when north_first, else from the south.
// Values are taken as they are, as those of a float grid file. Throws on
// failure (code 99).
padded_grid MOX_load_depths(const grid_header& header, const float* values, bool north_first, const grid_region& region);
