// The GMT native binary grid format: header reader and byte reversal.
#pragma once

#include <cstdio>

#include "support/grid_header.h"

// Reads the header of path into header and returns 1 when the file is in the
// other byte order (every data value must then be byte-reversed), else 0.
// w, e, s, n is the requested sub-region, all 0 for none. Ends the program on
// any failure (codes 17, 18, 9).
int MOX_read_header(const char* path, grid_header* header, double w, double e, double s, double n);

// Reverses the bytes of the 8-byte, 4-byte or 2-byte value at p in place.
void MOX_swap8(void* p);
void MOX_swap4(void* p);
void MOX_swap2(void* p);

// Reverses the numeric fields of a header read in the other byte order.
void MOX_swap_header(grid_header* header);

// True when the longitudes from w to e span once round the globe.
bool MOX_spans_globe(double w, double e);

// True when w, e, s, n asks for no sub-region: the whole grid is meant.
bool MOX_whole_grid(double w, double e, double s, double n);

// Moves w and e by whole turns until x_min <= w < x_min + 360. Returns false,
// leaving them unusable, when they are not finite or absurdly many turns away.
bool MOX_shift_region(double* w, double* e, double x_min);

// Reads the header's two pieces (12 bytes, then 880) from f; false on a short read.
bool MOX_read_header_bytes(std::FILE* f, grid_header* header);
