// The in-memory header of a GMT native binary grid, shared by both programs,
// and the node geometry that every subsystem derives from it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// Byte layout of the file header: 12 bytes of counts, then 880 bytes of
// doubles and texts, unaligned in the file.
constexpr int GRID_HEADER_BYTES = 892;
constexpr int GRID_HEADER_COUNT_BYTES = 12;
constexpr int GRID_HEADER_REST_BYTES = 880;

// Two widths of 360 degrees closer than this are the same width.
constexpr double PERIODIC_TOLERANCE = 1e-8;

// 2-byte grids mark a node without a value with either extreme; writers use 32767.
constexpr int16_t MOX_SHORT_NAN = 32767;
inline bool MOX_short_is_nan(int16_t v)
{
    return v == MOX_SHORT_NAN || v == -32768;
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

// Width of the border around mox's padded grid, on every side: the reach of
// the longest link.
constexpr int BATHY_BORDER = 5;

// Index of data node (i, j) in a padded grid of nx data columns.
inline int64_t MOX_padded_index(int nx, int i, int j)
{
    return static_cast<int64_t>(j + BATHY_BORDER) * (nx + 2 * BATHY_BORDER) + (i + BATHY_BORDER);
}

// Column c moved by whole turns of period columns into 0 .. period - 1; a
// period of 0 or less leaves it as it is.
inline int MOX_wrap_column(int c, int period)
{
    if (period <= 0) return c;
    const int r = c % period;
    return r < 0 ? r + period : r;
}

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

struct grid_header {
    int32_t nx;
    int32_t ny;
    int32_t node_offset;  // 0 gridline, 1 pixel registration
    double xy_off;        // 0.5 * node_offset; not in the file
    int32_t periodic;     // spans 360 degrees of longitude; not in the file
    int32_t south_pole;   // set by the bathymetry loader; not in the file
    int32_t north_pole;
    // The ten doubles and six texts below are the file's 880 bytes, in file order.
    double x_min;
    double x_max;
    double y_min;
    double y_max;
    double z_min;
    double z_max;
    double x_inc;
    double y_inc;
    double z_scale_factor;
    double z_add_offset;
    char x_units[80];
    char y_units[80];
    char z_units[80];
    char title[80];
    char command[320];
    char remark[160];
};

static_assert(offsetof(grid_header, remark) + sizeof(grid_header{}.remark) - offsetof(grid_header, x_min) ==
                  GRID_HEADER_REST_BYTES,
              "the doubles and texts of grid_header must mirror the file's 880 bytes");

// Node count along an axis: floor(width/increment + 0.5), plus 1 for gridline
// registration. Formed in double so that hostile headers cannot overflow it.
inline double MOX_axis_count(double width, double increment, int node_offset)
{
    return std::floor(width / increment + 0.5) + (node_offset == 0 ? 1.0 : 0.0);
}

// Converts a floored double to int, saturating instead of overflowing: callers
// test the result against the grid's bounds.
inline int MOX_saturate_int(double v)
{
    if (!(v > -2147483648.0)) return INT32_MIN;  // NaN too
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

// A header for these bounds and increments with the counts derived from them,
// as GMT writes one: scale 1, offset 0, empty texts.
inline grid_header MOX_grid_header(double x_min, double x_max, double y_min, double y_max, double x_inc,
                                   double y_inc, int node_offset)
{
    grid_header h{};
    h.node_offset = node_offset;
    h.xy_off = 0.5 * node_offset;
    h.x_min = x_min;
    h.x_max = x_max;
    h.y_min = y_min;
    h.y_max = y_max;
    h.x_inc = x_inc;
    h.y_inc = y_inc;
    h.z_scale_factor = 1.0;
    h.nx = MOX_saturate_int(MOX_axis_count(x_max - x_min, x_inc, node_offset));
    h.ny = MOX_saturate_int(MOX_axis_count(y_max - y_min, y_inc, node_offset));
    return h;
}

// Longitude of data column i; the last column is placed exactly on the east edge.
inline double MOX_node_lon(const grid_header* h, int i)
{
    return i == h->nx - 1 ? h->x_max - h->xy_off * h->x_inc : h->x_min + (i + h->xy_off) * h->x_inc;
}

// Latitude of data row j (0 = north); the last row is placed exactly on the south edge.
inline double MOX_node_lat(const grid_header* h, int j)
{
    return j == h->ny - 1 ? h->y_min + h->xy_off * h->y_inc : h->y_max - (j + h->xy_off) * h->y_inc;
}

// Column of the node nearest to a longitude.
inline int MOX_node_col(const grid_header* h, double lon)
{
    return MOX_saturate_int(std::floor((lon - h->x_min) / h->x_inc - h->xy_off + 0.5));
}

// Row (0 = north) of the node nearest to a latitude:
// (ny - 1) - floor((lat - y_min)/y_inc - xy_off + 0.5).
inline int MOX_node_row(const grid_header* h, double lat)
{
    return MOX_saturate_int((h->ny - 1) - std::floor((lat - h->y_min) / h->y_inc - h->xy_off + 0.5));
}
