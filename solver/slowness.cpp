#include "solver/slowness.h"

#include <cmath>
#include <cstdint>

#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

// GRS80 normal gravity series, cut after the fourth power of sin(latitude).
constexpr double GRAVITY_EQUATOR = 9.7803267715;
constexpr double GRAVITY_K2 = 0.0052790414;
constexpr double GRAVITY_K4 = 2.32718e-5;

}  // namespace

double mox_normal_gravity(double lat)
{
    const double s = std::sin(lat * MOX_DEG_TO_RAD);
    const double s2 = s * s;
    const double a = s2 * GRAVITY_K2 + 1.0;
    const double b = (s2 * GRAVITY_K4) * s2;
    return (b + a) * GRAVITY_EQUATOR;
}

void mox_slowness(const grid_header* header, float* grid, double numerator)
{
    const int nx = header->nx, ny = header->ny;
    const int width = nx + 2 * BATHY_BORDER, rows = ny + 2 * BATHY_BORDER;
    const MOX_block<double> lat = MOX_alloc_block<double>(rows, "mox");

    for (int j = 0; j < ny; j++) lat[j + BATHY_BORDER] = MOX_node_lat(header, j);

    // Border rows mirror the map's rows so that rows copied across a pole by
    // the loader get the gravity of the latitude they really lie at.
    for (int k = 1; k <= BATHY_BORDER; k++) {
        lat[BATHY_BORDER - k] = lat[BATHY_BORDER + MOX_row_across_north_pole(-k, header->node_offset)];
        lat[BATHY_BORDER + ny - 1 + k] =
            lat[BATHY_BORDER + MOX_row_across_south_pole(ny - 1 + k, ny, header->node_offset)];
    }

    const float land = MOX_nan();
    for (int r = 0; r < rows; r++) {
        const double g = mox_normal_gravity(lat[r]);
        float* row = grid + static_cast<int64_t>(r) * width;
        for (int q = 0; q < width; q++) {
            const float v = row[q];
            if (v >= 0.0f) {
                row[q] = land;
                continue;
            }
            const double x = static_cast<double>(-v) * g;
            const float slowness = static_cast<float>(numerator / std::sqrt(x));
            // A slowness of zero (a depth of -infinity) would read as a final
            // time of 0 hours in the solver, and an infinite one cannot be
            // priced: both become no data, as NaN depths do.
            row[q] = (std::isfinite(slowness) && slowness != 0.0f) ? slowness : land;
        }
    }
}
