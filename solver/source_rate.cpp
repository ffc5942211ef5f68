/*
 * Estimates how many seconds per kilometre the computed front takes near source node (i0, j0): it
 * sums the travel times (hours) and great-circle distances (degrees) of the nodes with a time
 * within a quarter degree, then converts the ratio. It returns 0 when no such node lies at a
 * positive distance.
 */
#include "solver/source_rate.h"

#include <cmath>
#include <cstdint>

#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr double RATE_RADIUS = 0.25;  // degrees of arc around the source
constexpr double SECONDS_PER_HOUR = 3600.0;
constexpr double DEGREES_PER_KM = 0.00899320476651141;

}  // namespace

double mox_source_rate(const grid_header* header, const float* grid, int i0, int j0)
{
    const int nx = header->nx, ny = header->ny;
    const double lat0 = MOX_node_lat(header, j0);
    const double lon0 = MOX_node_lon(header, i0);

    // Scaling the column spacing by cos(latitude) widens the column window so that it still spans
    // RATE_RADIUS of arc.
    const int di = MOX_window_half_width(RATE_RADIUS, std::cos(lat0 * MOX_DEG_TO_RAD) * header->x_inc, nx);
    const int dj = MOX_window_half_width(RATE_RADIUS, header->y_inc, ny);
    const int i_first = i0 - di > 0 ? i0 - di : 0;
    const int i_last = i0 + di < nx - 1 ? i0 + di : nx - 1;
    const int j_first = j0 - dj > 0 ? j0 - dj : 0;
    const int j_last = j0 + dj < ny - 1 ? j0 + dj : ny - 1;
    if (j_first > j_last) return 0.0;

    // A ratio of sums rather than a mean of per-node ratios, so the source
    // node itself (distance 0) needs no special case.
    double sum_d = 0.0, sum_t = 0.0;
    for (int j = j_first; j <= j_last; j++) {
        const double lat = MOX_node_lat(header, j);
        for (int i = i_first; i <= i_last; i++) {
            const float t = grid[MOX_padded_index(nx, i, j)];
            if (std::isnan(t)) continue;
            const double d = MOX_great_circle(lon0, lat0, MOX_node_lon(header, i), lat);
            // This drops the corners of the rectangular window that lie beyond the radius.
            if (!(d > RATE_RADIUS)) {
                sum_d += d;
                sum_t += static_cast<double>(t);
            }
        }
    }
    // Hours per degree become seconds per kilometre; for example 0.5 h over 0.25 degrees gives 2 ×
    // 3600 × 0.008993 ≈ 64.75 s/km.
    if (sum_d > 0.0) return (sum_t / sum_d) * SECONDS_PER_HOUR * DEGREES_PER_KM;
    return 0.0;
}
