// Reads a travel-time grid into mox_pick's padded grid (border of one node).
#pragma once

#include "support/grid_header.h"

// grid: (nx+2)*(ny+2) floats, zero-filled by the caller. is_short: the file
// holds 2-byte deca-seconds. Throws on failure (codes 17, 18, 99).
void mox_read_mox(const char* path, grid_header* header, float* grid, bool is_short, bool swapped);
