// A grid described by the coordinates of its nodes, as netCDF files and
// array libraries hold them, turned into the header that a native grid of
// the same nodes has: the bounds and increments exact where the spacing is a
// simple fraction of a degree, so that both give the same travel times.
#pragma once

#include <cstddef>

#include "support/grid_header.h"

enum class coordinate_fault {
    none,
    too_few,     // fewer than two values
    uneven,      // not evenly spaced within a relative 1e-6 of the increment (NaN and infinities included)
    descending,  // longitudes that decrease
};

// One axis as its coordinates give it.
struct coordinate_axis {
    size_t n;
    double first, last;
    double inc;        // positive, snapped to m/d when it is such a fraction
    double precision;  // how far a stored coordinate may be from its exact value
    bool ascending;
    int d;  // the increment is m/d, or 0 when it is no such fraction
};

// Checks and measures the n coordinates c; single_precision: they were
// stored as floats, which stray from even spacing by their own rounding.
coordinate_fault MOX_coordinate_axis(const double* c, size_t n, bool single_precision, coordinate_axis* axis);

// The header of the grid whose nodes x (longitudes, ascending) and y
// (latitudes, either way) give. node_offset 1 takes the coordinates as cell
// centres, 0 as nodes, -1 decides: cell centres when both axes lie half an
// increment off whole multiples of their increment, as GEBCO and ETOPO place
// them. Returns the header; *bad_axis is 'x' or 'y' when that axis's count
// does not come out of its bounds (an uneven axis after all), else 0.
grid_header MOX_header_from_axes(const coordinate_axis& x, const coordinate_axis& y, int node_offset, char* bad_axis);
