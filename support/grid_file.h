// The GMT native binary grid format: header reader and byte reversal.
#pragma once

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
