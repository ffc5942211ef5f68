#include "support/coordinates.h"

#include <cmath>

#include "support/grid_file.h"

namespace {

// Coordinates this far off their even spacing, as a fraction of the
// increment, are still evenly spaced.
constexpr double EVEN_TOLERANCE = 1e-6;
// An increment of m/d degrees, with d at most this, is taken as exactly m/d,
// so that a grid written from a native one gets back its exact bounds and
// increments, and with them the same travel times.
constexpr int MAX_DENOMINATOR = 3600;
constexpr double SNAP_TOLERANCE = 1e-9;

// The denominator d of the fraction m/d that the increment is, or 0.
int denominator(const coordinate_axis& a)
{
    const double tolerance = SNAP_TOLERANCE * a.inc + 2.0 * a.precision / static_cast<double>(a.n - 1);
    for (int d = 1; d <= MAX_DENOMINATOR; ++d) {
        const double m = std::nearbyint(a.inc * d);
        if (m >= 1.0 && std::fabs(a.inc - m / d) <= tolerance) return d;
    }
    return 0;
}

// v moved onto the nearest multiple of 1/d when within tolerance of it.
double snapped(double v, int d, double tolerance)
{
    if (d == 0) return v;
    const double m = std::nearbyint(v * d);
    return std::fabs(v - m / d) <= tolerance ? m / d : v;
}

// Whether the coordinates lie half an increment off the multiples of it.
bool at_cell_centres(const coordinate_axis& a)
{
    const double lowest = std::fmin(a.first, a.last);
    const double cells = std::floor(lowest / a.inc);
    return std::fabs(lowest - (cells + 0.5) * a.inc) <= EVEN_TOLERANCE * a.inc + a.precision;
}

// Bounds of an axis in the registration node_offset.
void bounds(const coordinate_axis& a, int node_offset, double* lo, double* hi)
{
    const double half = 0.5 * node_offset * a.inc;
    const double tolerance = SNAP_TOLERANCE * a.inc + a.precision;
    *lo = snapped(std::fmin(a.first, a.last) - half, 2 * a.d, tolerance);
    *hi = snapped(std::fmax(a.first, a.last) + half, 2 * a.d, tolerance);
}

}  // namespace

coordinate_fault MOX_coordinate_axis(const double* c, size_t n, bool single_precision, coordinate_axis* axis)
{
    if (n < 2) return coordinate_fault::too_few;
    coordinate_axis a{n, c[0], c[n - 1], 0.0, 0.0, c[n - 1] > c[0], 0};
    const double span = a.last - a.first;
    const double inc = span / static_cast<double>(n - 1);
    const double magnitude = std::fmax(std::fabs(a.first), std::fabs(a.last));
    // Single-precision coordinates of a fine grid stray from even spacing by
    // their own rounding, which says nothing about the grid.
    a.precision = magnitude * (single_precision ? 0x1p-22 : 0x1p-50);
    const double tolerance = EVEN_TOLERANCE * std::fabs(inc) + a.precision;
    if (!std::isfinite(inc) || inc == 0.0) return coordinate_fault::uneven;
    for (size_t k = 0; k < n; ++k)
        if (!(std::fabs(c[k] - (a.first + static_cast<double>(k) * inc)) <= tolerance)) return coordinate_fault::uneven;
    a.inc = std::fabs(inc);
    // The increment as the fraction that it is, before anything is measured
    // in it: with single-precision coordinates the increment that they give
    // is off by enough to miscount the cells between the first coordinate and 0.
    a.d = denominator(a);
    if (a.d) a.inc = std::nearbyint(a.inc * a.d) / a.d;
    *axis = a;
    return coordinate_fault::none;
}

grid_header MOX_header_from_axes(const coordinate_axis& x, const coordinate_axis& y, int node_offset, char* bad_axis)
{
    if (node_offset < 0) node_offset = at_cell_centres(x) && at_cell_centres(y) ? 1 : 0;
    double x_min, x_max, y_min, y_max;
    bounds(x, node_offset, &x_min, &x_max);
    bounds(y, node_offset, &y_min, &y_max);
    grid_header h = MOX_grid_header(x_min, x_max, y_min, y_max, x.inc, y.inc, node_offset);
    *bad_axis = 0;
    if (static_cast<size_t>(h.nx) != x.n)
        *bad_axis = 'x';
    else if (static_cast<size_t>(h.ny) != y.n)
        *bad_axis = 'y';
    MOX_derive_header(&h);
    return h;
}
