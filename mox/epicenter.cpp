/*
 * Places epicentres on a grid: checks them against the grid's bounds, shifting longitude by whole
 * turns, and finds each one's column, row and padded index. Then it tests the depth at that node.
 * An epicentre on land or in too shallow water is either refused or, with substitution, moved to
 * the nearest deep enough node within the search radius, with warnings sent to messages. Failures
 * are thrown as mox errors; outside_map is for an epicentre that no shift brings inside.
 */
#include "mox/epicenter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/bathy.h"
#include "support/error.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr double TURN = 360.0;

[[noreturn]] void outside()
{
    MOX_throw<mox_failure::outside_map>();
}

// NaN nodes and any depth of 0 or above count as land, so water is strictly negative and a node at
// exactly 0 is land.
bool is_land(float z)
{
    return std::isnan(z) || z >= 0.0f;
}

}  // namespace

void mox_check_epicenter(double* lon, double* lat, const grid_header* header)
{
    const bool lat_inside = *lat >= header->y_min && *lat <= header->y_max;
    if (!MOX_shift_onto_grid(header, lon) || !lat_inside) outside();
}

void mox_locate_epicenter(double* lon, double lat, const grid_header* header, int* col, int* row, int64_t* node)
{
    // Refused before the loops below, which move the longitude by only one turn per pass.
    if (MOX_too_far_to_shift(*lon, header->x_min)) outside();
    // On a global region the range is half-open: with x_min 0 and x_max 360, a longitude of 360
    // becomes 0 and -10 becomes 350.
    if (header->periodic) {
        while (*lon < header->x_min) *lon += TURN;
        while (*lon >= header->x_max) *lon -= TURN;
    } else if (*lon < header->x_min) {
        // A region across the seam of a global grid lies a turn east of the
        // longitudes that the header test accepted.
        while (*lon < header->x_min) *lon += TURN;
    } else if (*lon > header->x_max) {
        while (*lon > header->x_max) *lon -= TURN;
    }
    // Requiring nx and ny of at least 1 keeps the clamped column and row below on an existing
    // node.
    bool inside = *lon >= header->x_min && *lon <= header->x_max && lat >= header->y_min && lat <= header->y_max &&
                  header->nx >= 1 && header->ny >= 1;
    if (!inside) outside();

    // On the east or north edge of a pixel grid the node formula gives the
    // border cell beyond the last column or above the first row.
    int c = MOX_node_col(header, *lon);
    int r = MOX_node_row(header, lat);
    // For example, with nx 100 a computed column of 100 becomes 99.
    if (c > header->nx - 1) c = header->nx - 1;
    if (c < 0) c = 0;
    if (r > header->ny - 1) r = header->ny - 1;
    if (r < 0) r = 0;
    *col = c;
    *row = r;
    *node = MOX_padded_index(header->nx, c, r);
}

void mox_check_substitution(double radius, double min_depth, bool depth_given)
{
    if (!(radius >= 0.0)) MOX_throw<mox_failure::bad_search_radius>();
    if (depth_given && !(min_depth <= 0.0)) MOX_throw<mox_failure::bad_search_depth>();
}

int64_t mox_source_node(const grid_header* header, int col, int row)
{
    // For example, on a gridline grid with nx 361 spanning 0 to 360, column 360 becomes column 0.
    if (header->periodic && header->node_offset == 0 && col == header->nx - 1) col = 0;
    return MOX_padded_index(header->nx, col, row);
}

bool mox_place_epicenter(const float* grid, const grid_header* header, int col, int row, int64_t node, double* lon,
                         double* lat, const mox_substitution& how, const mox_messages& messages)
{
    const double search_radius = how.search_radius, min_depth = how.min_depth;
    float z = grid[node];
    bool land = is_land(z);
    if (land && !how.substitute) MOX_throw<mox_failure::on_land>();
    // The warning's text ends in "..." that the search's outcome completes:
    // the substitute, or the error that none was found.
    char searching[160];
    // With min_depth -100, a depth of -50 is searched and -200 returns false. With min_depth 0, a
    // NaN or 0 node takes the land branch, while a positive height passes this first test and gets
    // the shallow-water text.
    if (static_cast<double>(z) > min_depth)
        std::snprintf(searching, sizeof searching,
                      "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than %g...",
                      min_depth);
    else if (!land)
        return false;
    else
        std::snprintf(searching, sizeof searching, "%s",
                      "\nmox: Warning: Epicenter on land - searching for nearest substitute...");
    MOX_say(messages, mox_message::warning, "%s", searching);

    const node_window window = MOX_search_window(header, col, row, search_radius, *lat);
    const int nx = header->nx;
    // A candidate must be a non-NaN node strictly deeper than min_depth, so with min_depth 0 any
    // negative node qualifies.
    const nearest_node best = MOX_nearest_node(header, window, *lon, *lat, [&](int i, int j) {
        const float v = grid[MOX_padded_index(nx, i, j)];
        return !std::isnan(v) && v < 0.0f && static_cast<double>(v) < min_depth;
    });
    if (!best.found) {
        // A negative minimum depth chooses the error that reports it; a minimum depth of 0 chooses
        // the one that names only the radius.
        mox_error none = min_depth < 0.0 ? MOX_error<mox_failure::no_deep_substitute>(search_radius, min_depth)
                                         : MOX_error<mox_failure::no_substitute>(search_radius);
        none.set_context(searching);
        throw none;
    }

    const double best_lon = MOX_node_lon(header, best.col), best_lat = MOX_node_lat(header, best.row);
    const float best_z = grid[MOX_padded_index(nx, best.col, best.row)];
    *lon = best_lon;
    *lat = best_lat;
    // With a negative minimum depth only the coordinates are reported; otherwise the substitute's
    // water depth follows them.
    if (min_depth < 0.0) {
        MOX_say(messages, mox_message::warning, "using %g/%g\n", best_lon, best_lat);
        if (how.print_node) MOX_say(messages, mox_message::located, "%g\t%g\n", best_lon, best_lat);
    } else {
        const double depth = best_z;
        MOX_say(messages, mox_message::warning, "using %g/%g (water depth = %g)\n", best_lon, best_lat, depth);
        if (how.print_node) MOX_say(messages, mox_message::located, "%g\t%g\t%g\n", best_lon, best_lat, depth);
    }
    return true;
}
