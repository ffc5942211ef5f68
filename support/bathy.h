// Loads the requested region of a bathymetry grid into mox's padded grid.
#pragma once

#include "support/grid_header.h"

// Allocates *grid ((nx+10) x (ny+10) floats for the loaded region), reads the
// region into it and rewrites header for the region, with its periodic and
// pole flags and the border filled across the seam and the poles. is_float 1
// reads 4-byte floats, anything else 2-byte shorts. w = e and s = n load the
// whole grid. Throws on failure (codes 17, 18, 99), leaving *grid alone.
void mox_read_bathy(const char* path, grid_header* header, float** grid, int is_float, int swapped, double w,
                    double e, double s, double n);
