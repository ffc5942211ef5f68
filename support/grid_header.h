// The in-memory header of a GMT native binary grid, shared by both programs,
// and the positions of its nodes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// A region of a grid, in degrees: west, east, south, north; equal bounds
// (all 0) ask for the whole grid.
struct grid_region {
    double west = 0.0, east = 0.0, south = 0.0, north = 0.0;
    bool whole() const { return west == east && south == north; }
};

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

// A depth in metres as a 2-byte grid stores it: rounded, kept off both
// extremes, which mean no value; NaN becomes no value.
inline int16_t MOX_short_depth(float depth)
{
    if (std::isnan(depth)) return MOX_SHORT_NAN;
    const double v = std::floor(depth + 0.5);
    return static_cast<int16_t>(v > 32766 ? 32766 : v < -32767 ? -32767 : v);
}

// The value type of a grid file: 4-byte floats, or 2-byte integers.
enum class mox_value_type { float32, int16 };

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
