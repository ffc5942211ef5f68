#include "support/padded_grid.h"

#include <algorithm>

namespace {

constexpr double TURN = 360.0;

}  // namespace

bool MOX_shift_onto_grid(const grid_header* header, double* lon)
{
    if (MOX_too_far_to_shift(*lon, header->x_min)) return false;
    double x = *lon - TURN;
    while (x < header->x_min) x += TURN;
    if (x > header->x_max) return false;
    *lon = x;
    return true;
}

node_window MOX_search_window(const grid_header* header, int col, int row, double radius, double lat)
{
    const int nx = header->nx, ny = header->ny;
    const int dc = MOX_window_half_width(radius, std::cos(lat * MOX_DEG_TO_RAD) * header->x_inc, nx);
    const int dr = MOX_window_half_width(radius, header->y_inc, ny);
    // In 64 bits: a node in the border plus a half-width as wide as the map
    // passes no int, but their sum may. An empty window stays within -1 .. count.
    auto first = [](int node, int half, int count) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{node} - half, 0, count));
    };
    auto last = [](int node, int half, int count) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{node} + half, -1, count - 1));
    };
    return {first(col, dc, nx), last(col, dc, nx), first(row, dr, ny), last(row, dr, ny)};
}
