// The padded grid: a grid's nodes in one row-major array with a border of
// extra nodes on every side, so that neighbours across the edges, the seam
// and the poles are looked up without special cases. Its index arithmetic,
// the wrap round the seam, the reflection across a pole, the shift of a
// longitude onto the grid, the search window and the nearest-node search
// live here, for the loader, the slowness model, the solver, the epicentre
// placement and the sampler alike.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/grid_header.h"
#include "support/numeric.h"

// Border of mox's grid on every side: the reach of the longest link.
constexpr int BATHY_BORDER = 5;
// Border of mox_pick's grid: one node, for interpolation at the edges.
constexpr int PICK_BORDER = 1;

// Index of data node (i, j) (column from the west, row from the north, both
// from 0) in a padded grid of nx data columns and border nodes on every side.
inline int64_t MOX_bordered_index(int nx, int border, int i, int j)
{
    return static_cast<int64_t>(j + border) * (static_cast<int64_t>(nx) + 2 * border) + (i + border);
}

// The same in mox's grid.
inline int64_t MOX_padded_index(int nx, int i, int j)
{
    return MOX_bordered_index(nx, BATHY_BORDER, i, j);
}

// Nodes of a padded grid of nx x ny data nodes, formed without overflow.
inline int64_t MOX_padded_cells(int nx, int ny, int border)
{
    return (static_cast<int64_t>(nx) + 2 * border) * (static_cast<int64_t>(ny) + 2 * border);
}

// The largest grids indexed. Nodes are indexed with 64 bits, so the bound on
// their count only keeps the bytes of a run's arrays (8 a node at most) far
// from overflow; the stencil's offsets and a link's samples, five rows of the
// padded width away, stay within int32.
constexpr int64_t MOX_MAX_PADDED_NODES = INT64_C(1) << 40;
constexpr int64_t MOX_MAX_PADDED_WIDTH = INT32_MAX / (2 * BATHY_BORDER + 1);

// Whether a grid of nx x ny data nodes with a border of border nodes can be
// indexed: counts that are not negative, within the bounds above.
inline bool MOX_indexable(int64_t nx, int64_t ny, int border)
{
    return nx >= 0 && ny >= 0 && nx + 2 * border <= MOX_MAX_PADDED_WIDTH && ny <= INT32_MAX - 2 * border &&
           (nx + 2 * border) * (ny + 2 * border) <= MOX_MAX_PADDED_NODES;
}

// A padded grid and the header that describes its data nodes.
struct padded_grid {
    grid_header header;
    int border;
    MOX_block<float> z;

    int64_t index(int i, int j) const { return MOX_bordered_index(header.nx, border, i, j); }
    float& at(int i, int j) { return z[index(i, j)]; }
    float at(int i, int j) const { return z[index(i, j)]; }
};

// The count of distinct meridians of a grid round the globe, its period in
// columns: the first and last columns of gridline registration are one.
inline int MOX_meridian_count(int nx, int node_offset)
{
    return nx - 1 + node_offset;
}

// Column c moved by whole turns of period columns into 0 .. period - 1; a
// period of 0 or less leaves it as it is. On a grid round the globe the
// period is the count of distinct meridians: nx - 1 for gridline
// registration, whose first and last columns are the same meridian.
inline int MOX_wrap_column(int c, int period)
{
    if (period <= 0) return c;
    const int r = c % period;
    return r < 0 ? r + period : r;
}

// Across a pole, a node lies half a turn away on the row mirrored about the
// pole: about the edge row for gridline registration, about the edge itself
// for pixel registration. Rows are counted from the north, past either edge.
inline int MOX_row_across_north_pole(int j, int node_offset)
{
    return -j - node_offset;
}

inline int MOX_row_across_south_pole(int j, int ny, int node_offset)
{
    return 2 * (ny - 1) + node_offset - j;
}

// The node half a turn away from column c: one of the period distinct columns.
inline int MOX_column_across_pole(int c, int nx, int period)
{
    return MOX_wrap_column(c + nx / 2, period);
}

// Longitudes are moved onto a grid one turn of 360 degrees at a time. One
// farther than this from the grid's edge, or an edge itself this far from 0,
// is treated as outside: the walk would take too long, or never end where the
// numbers are so large that adding 360 changes nothing.
constexpr double MOX_MAX_SHIFT = 360.0 * 100000.0;
inline bool MOX_too_far_to_shift(double lon, double reference)
{
    return !(std::fabs(lon - reference) <= MOX_MAX_SHIFT && std::fabs(reference) <= MOX_MAX_SHIFT);
}

// Moves *lon onto the grid's longitudes: one turn west, then east until it is
// not west of x_min. Returns false, leaving *lon alone, when it then lies east
// of x_max or is too far away to move (NaN included).
bool MOX_shift_onto_grid(const grid_header* header, double* lon);

// Half-width in nodes, ceil(radius / cell), of a window of radius degrees
// over cells of cell degrees, kept within +-limit: near a pole the quotient
// exceeds every int (and is NaN or infinite at it), while a window wider than
// the map covers the same nodes as the whole map; beyond a pole (a grid
// reaching past 90 degrees) it is negative, which leaves the window empty.
inline int MOX_window_half_width(double radius, double cell, int limit)
{
    const double w = std::ceil(radius / cell);
    if (!(w <= limit)) return limit;
    if (w < -limit) return -limit;
    return static_cast<int>(w);
}

// The data nodes within radius degrees of latitude lat round node (col, row):
// the window's half-widths in both directions, cut at the map's edges. A
// window whose first column or row comes after its last is empty.
struct node_window {
    int col_first, col_last;
    int row_first, row_last;
};
node_window MOX_search_window(const grid_header* header, int col, int row, double radius, double lat);

// The node of the window nearest to (lon, lat) on the sphere among those that
// usable(i, j) accepts; the first one in row order wins a tie. found is false
// when no node is usable.
struct nearest_node {
    bool found;
    int col, row;
    double degrees;  // its distance
};

template <typename Usable>
nearest_node MOX_nearest_node(const grid_header* header, const node_window& w, double lon, double lat, Usable usable)
{
    // Farther than any point on the sphere can be.
    constexpr double NO_DISTANCE = 180.0;
    nearest_node best{false, -1, -1, NO_DISTANCE};
    for (int j = w.row_first; j <= w.row_last; ++j) {
        const double node_lat = MOX_node_lat(header, j);
        for (int i = w.col_first; i <= w.col_last; ++i) {
            if (!usable(i, j)) continue;
            const double d = MOX_great_circle(lon, lat, MOX_node_lon(header, i), node_lat);
            if (d < best.degrees) best = {true, i, j, d};
        }
    }
    return best;
}
