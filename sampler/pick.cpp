#include "sampler/pick.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "support/numeric.h"
#include "support/padded_grid.h"

int64_t mox_pick_cells(const grid_header* header)
{
    const int64_t cells = MOX_padded_cells(header->nx, header->ny, PICK_BORDER);
    // Such a grid cannot be indexed: it is as good as out of memory.
    if (cells >= PICK_MAX_CELLS || !MOX_indexable(header->nx, header->ny, PICK_BORDER))
        MOX_out_of_memory(PICK_NAME, cells);
    return cells;
}

namespace {

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skip_blanks(const char* p)
{
    while (*p && is_blank(*p)) ++p;
    return p;
}

// Between fields: blanks with at most one comma among them, as GMT reads
// "lon,lat,name" and "lon, lat, name" alike.
const char* skip_separator(const char* p)
{
    p = skip_blanks(p);
    if (*p == ',') p = skip_blanks(p + 1);
    return p;
}

// Copies the run of characters at p up to a blank or a comma and returns its
// end, or null when it does not fit out (size bytes with the terminator).
const char* copy_field(const char* p, char* out, int size)
{
    int n = 0;
    for (; *p && !is_blank(*p) && *p != ','; ++p) {
        if (n == size - 1) return nullptr;
        out[n++] = *p;
    }
    out[n] = '\0';
    return p;
}

}  // namespace

int mox_split_record(const char* line, pick_record* record)
{
    record->first[0] = record->second[0] = record->rest[0] = '\0';
    const char* p = skip_blanks(line);
    if (!*p) return 0;
    p = copy_field(p, record->first, PICK_FIELD_SIZE);
    if (!p) return PICK_FIELD_TOO_LONG;
    if (!record->first[0]) return 0;  // a line that starts with a comma
    p = skip_separator(p);
    if (!*p) return 1;
    p = copy_field(p, record->second, PICK_FIELD_SIZE);
    if (!p) return PICK_FIELD_TOO_LONG;
    if (!record->second[0]) return 1;  // an empty field between two commas
    p = skip_separator(p);
    if (!*p) return 2;
    // A Windows line end, "\r\n", is the line's end too, not part of the rest.
    const char* end = p + std::strcspn(p, "\n");
    if (end > p && end[-1] == '\r') --end;
    int n = 0;
    for (; p < end; ++p)
        if (n < PICK_REST_SIZE - 1) record->rest[n++] = *p;
    record->rest[n] = '\0';
    return 3;
}

namespace {

float extrapolate(float edge, float inner)
{
    return static_cast<float>(2.0 * static_cast<double>(edge) - static_cast<double>(inner));
}

// Round the globe, the period in columns by which the border wraps; 0 on
// any other grid, whose border is extrapolated.
int seam_period(const grid_header* h)
{
    const int period = MOX_meridian_count(h->nx, h->node_offset);
    return h->periodic && period >= 2 ? period : 0;
}

// Whether the border row beyond the north (or south) edge lies across a pole:
// a global grid reaching it, with a node half a turn from every column.
bool crosses_pole(const grid_header* h, int period, bool north)
{
    const double edge = north ? h->y_max : -h->y_min;
    return period > 0 && period % 2 == 0 && h->ny >= 2 && std::fabs(edge - 90.0) < PERIODIC_TOLERANCE;
}

}  // namespace

void mox_pick_border(const grid_header* header, float* grid)
{
    const int nx = header->nx, ny = header->ny;
    const int period = seam_period(header);
    // Columns first, so that the corners extrapolate border columns that hold
    // values. Round the globe the neighbour across the seam is a data column.
    for (int j = 0; j < ny; ++j) {
        float& west = grid[mox_pick_index(nx, -1, j)];
        float& east = grid[mox_pick_index(nx, nx, j)];
        if (period > 0) {
            west = grid[mox_pick_index(nx, MOX_wrap_column(-1, period), j)];
            east = grid[mox_pick_index(nx, MOX_wrap_column(nx, period), j)];
        } else {
            west = extrapolate(grid[mox_pick_index(nx, 0, j)], grid[mox_pick_index(nx, 1, j)]);
            east = extrapolate(grid[mox_pick_index(nx, nx - 1, j)], grid[mox_pick_index(nx, nx - 2, j)]);
        }
    }
    // Beyond a pole the neighbour is the node half a turn away on the row
    // mirrored about it; elsewhere the rows are extrapolated.
    const bool north_pole = crosses_pole(header, period, true), south_pole = crosses_pole(header, period, false);
    for (int i = -1; i <= nx; ++i) {
        const int across = MOX_column_across_pole(i, nx, period);
        grid[mox_pick_index(nx, i, -1)] =
            north_pole ? grid[mox_pick_index(nx, across, MOX_row_across_north_pole(-1, header->node_offset))]
                       : extrapolate(grid[mox_pick_index(nx, i, 0)], grid[mox_pick_index(nx, i, 1)]);
        grid[mox_pick_index(nx, i, ny)] =
            south_pole ? grid[mox_pick_index(nx, across, MOX_row_across_south_pole(ny, ny, header->node_offset))]
                       : extrapolate(grid[mox_pick_index(nx, i, ny - 1)], grid[mox_pick_index(nx, i, ny - 2)]);
    }
}

int mox_pick_lat_inside(const grid_header* header, double lat)
{
    return lat >= header->y_min && lat <= header->y_max;
}

int mox_pick_wrap_lon(const grid_header* header, double* lon)
{
    return MOX_shift_onto_grid(header, lon) ? 1 : 0;
}

pick_grid mox_pick_grid(const grid_header* header, const float* z)
{
    return {header, z, 1.0 / header->x_inc, 1.0 / header->y_inc};
}

namespace {

int clamp_int(int64_t v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : static_cast<int>(v));
}

float node_value(const pick_grid* g, int i, int j)
{
    return g->z[mox_pick_index(g->header->nx, i, j)];
}

// Cell interpolation, or the nearest node when a corner is dry. i, r is the
// nearest node; x, y its position.
void interpolate(const pick_grid* g, int i, int r, double x, double y, double lon, double lat, pick_sample* s)
{
    const grid_header* h = g->header;
    double dx = lon - x;
    double dy = lat - y;
    int west = i, south = r;
    if (dx < 0) {
        west = i - 1;
        dx += h->x_inc;
    }
    if (dy < 0) {
        south = r + 1;
        dy += h->y_inc;
    }
    // Rounding at the very edge of a pixel grid could put the cell one step
    // beyond the border; the station then lies on the edge of the neighbouring
    // cell, which is taken with offsets to match.
    if (west > h->nx - 1) {
        west = h->nx - 1;
        dx += h->x_inc;
    } else if (west < -1) {
        west = -1;
        dx -= h->x_inc;
    }
    if (south < 0) {
        south = 0;
        dy += h->y_inc;
    } else if (south > h->ny) {
        south = h->ny;
        dy -= h->y_inc;
    }
    const float sw = node_value(g, west, south);
    const float se = node_value(g, west + 1, south);
    const float nw = node_value(g, west, south - 1);
    const float ne = node_value(g, west + 1, south - 1);
    if (std::isnan(sw) || std::isnan(se) || std::isnan(nw) || std::isnan(ne)) {
        s->value = node_value(g, i, r);
        s->distance = MOX_hypot(std::cos(lat * MOX_DEG_TO_RAD) * dx, dy) * PICK_KM_PER_DEG;
        s->how = PICK_NEAREST;
        return;
    }
    // Corner differences in single precision, as the grid holds them.
    const float d_east = se - sw;
    const float d_north = nw - sw;
    const float d_cross = ((ne - se) + sw) - nw;
    const double east_term = (d_east * g->x_scale) * dx;
    const double north_term = (d_north * g->y_scale) * dy;
    const double cross_term = d_cross * g->x_scale * g->y_scale * dx * dy;
    s->value = ((east_term + north_term) + cross_term) + sw;
    s->distance = 0.0;
    s->how = PICK_INTERPOLATED;
}

// The nearest wet data node within about PICK_SEARCH_DEG of the station.
void substitute(const pick_grid* g, int i, int r, double lon, double lat, pick_sample* s)
{
    const grid_header* h = g->header;
    const node_window window = MOX_search_window(h, i, r, PICK_SEARCH_DEG, lat);
    const nearest_node best =
        MOX_nearest_node(h, window, lon, lat, [g](int k, int j) { return !std::isnan(node_value(g, k, j)); });
    if (!best.found) {
        s->value = MOX_nan();
        s->distance = PICK_NOT_FOUND_DEG * PICK_KM_PER_DEG;
        s->how = PICK_NOT_FOUND;
        return;
    }
    s->lon = MOX_node_lon(h, best.col);
    s->lat = MOX_node_lat(h, best.row);
    s->value = node_value(g, best.col, best.row);
    s->distance = best.degrees * PICK_KM_PER_DEG;
    s->how = PICK_SUBSTITUTE;
}

}  // namespace

pick_sample mox_pick_sample(const pick_grid* g, double lon, double lat)
{
    const grid_header* h = g->header;
    pick_sample s{lon, lat, 0.0, 0.0, PICK_INTERPOLATED};
    // The border covers one step beyond the data, no more, whatever the position.
    const int i = clamp_int(MOX_node_col(h, lon), -1, h->nx);
    const int r = clamp_int(MOX_node_row(h, lat), -1, h->ny);
    if (std::isnan(node_value(g, i, r))) {
        substitute(g, i, r, lon, lat, &s);
        return s;
    }
    interpolate(g, i, r, MOX_node_lon(h, i), MOX_node_lat(h, r), lon, lat, &s);
    return s;
}
