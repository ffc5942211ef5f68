// The layers that mox_serve draws from a grid: colour images as PNG and
// contour lines as GeoJSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/padded_grid.h"

// A PNG of width x height RGBA pixels, rows from the top, deflated at zlib's
// level (1 fastest .. 9 smallest).
std::string mox_serve_png(const std::vector<uint8_t>& rgba, int width, int height, int level = 6);

// A stop of a colour scale: at fraction (0 .. 1) of its range, this colour.
struct serve_colour_stop {
    double fraction;
    uint8_t r, g, b;
};

// The scale of the travel-time image, from 0 hours to its top.
std::span<const serve_colour_stop> mox_serve_time_colours();

// The top of the scale for these times: their latest arrival, rounded up to
// a whole hour (at least 1).
double mox_serve_time_scale_top(const padded_grid& times);

// The travel times as colours of the scale up to top hours; no time
// (NaN) is transparent.
std::string mox_serve_time_image(const padded_grid& times, double top);

// The travel times as numbers for the page to colour on any scale: each
// pixel's red and green hold the time in 10 s units (big-endian, at most
// SERVE_TIME_VALUE_MAX), or SERVE_TIME_UNREACHED where depths has water that
// no front reaches, SERVE_TIME_NO_WATER on land and outside depths. Blue is
// 0 and alpha 255 everywhere, so that a canvas, which stores colours
// premultiplied by alpha, gives the values back unchanged. depths is the
// whole loaded grid: times may be a region of it, on the same nodes.
constexpr int SERVE_TIME_VALUE_MAX = 65533;
constexpr int SERVE_TIME_UNREACHED = 65534;
constexpr int SERVE_TIME_NO_WATER = 65535;
std::string mox_serve_time_values_image(const padded_grid& times, const padded_grid& depths);

// The depths shaded: blues under the sea, browns above it, lit from the
// north-west.
std::string mox_serve_bathymetry_image(const padded_grid& depths);

// Contour lines of the grid at each level by marching squares, as a GeoJSON
// FeatureCollection of one MultiLineString per level (property name: the
// level), on the node positions of header (the grid's own, or its written
// bounds). A line that closes within the grid is a closed ring, its last
// point its first; on a gridline grid round the globe, lines close across
// the seam too, their longitudes kept continuous. Cells with a NaN corner
// have no line. levels are finite.
std::string mox_serve_contours(const padded_grid& grid, const grid_header& header, const std::vector<double>& levels,
                               const char* property);
