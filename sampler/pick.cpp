#include "sampler/pick.h"

#include <cctype>
#include <cmath>

#include "support/numeric.h"

int64_t mox_pick_cells(const grid_header* header)
{
    int64_t cells = (static_cast<int64_t>(header->nx) + 2) * (static_cast<int64_t>(header->ny) + 2);
    // Such a grid cannot be indexed with 32-bit counts: it is as good as out of memory.
    if (cells >= PICK_MAX_CELLS) MOX_out_of_memory(PICK_NAME, cells);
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

// Copies the run of non-blanks at p and returns its end, or null when it does
// not fit out (size bytes with the terminator).
const char* copy_field(const char* p, char* out, int size)
{
    int n = 0;
    for (; *p && !is_blank(*p); ++p) {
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
    p = skip_blanks(p);
    if (!*p) return 1;
    p = copy_field(p, record->second, PICK_FIELD_SIZE);
    if (!p) return PICK_FIELD_TOO_LONG;
    p = skip_blanks(p);
    if (!*p) return 2;
    int n = 0;
    for (; *p && *p != '\n'; ++p)
        if (n < PICK_REST_SIZE - 1) record->rest[n++] = *p;
    record->rest[n] = '\0';
    return 3;
}

namespace {

float extrapolate(float edge, float inner)
{
    return static_cast<float>(2.0 * static_cast<double>(edge) - static_cast<double>(inner));
}

}  // namespace

void mox_pick_border(const grid_header* header, float* grid)
{
    const int nx = header->nx, ny = header->ny;
    for (int i = -1; i <= nx; ++i) {
        grid[mox_pick_index(nx, i, -1)] = extrapolate(grid[mox_pick_index(nx, i, 0)], grid[mox_pick_index(nx, i, 1)]);
        grid[mox_pick_index(nx, i, ny)] =
            extrapolate(grid[mox_pick_index(nx, i, ny - 1)], grid[mox_pick_index(nx, i, ny - 2)]);
    }
    for (int j = 0; j < ny; ++j) {
        grid[mox_pick_index(nx, -1, j)] = extrapolate(grid[mox_pick_index(nx, 0, j)], grid[mox_pick_index(nx, 1, j)]);
        grid[mox_pick_index(nx, nx, j)] =
            extrapolate(grid[mox_pick_index(nx, nx - 1, j)], grid[mox_pick_index(nx, nx - 2, j)]);
    }
}

int mox_pick_lat_inside(const grid_header* header, double lat)
{
    return lat >= header->y_min && lat <= header->y_max;
}

int mox_pick_wrap_lon(const grid_header* header, double* lon)
{
    if (MOX_too_far_to_shift(*lon, header->x_min)) return 0;
    double x = *lon - 360.0;
    while (x < header->x_min) x += 360.0;
    if (x > header->x_max) return 0;
    *lon = x;
    return 1;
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

// A window half-width in nodes from a ceil()ed double: near a pole it grows
// without bound, but more than the grid's width never widens the window.
int half_width(double nodes, int limit)
{
    if (nodes >= limit) return limit;
    if (!(nodes > -1.0)) return -1;  // an empty window
    return static_cast<int>(nodes);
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
    const int di = half_width(std::ceil(PICK_SEARCH_DEG / (std::cos(lat * MOX_DEG_TO_RAD) * h->x_inc)), h->nx);
    const int dj = half_width(std::ceil(PICK_SEARCH_DEG / h->y_inc), h->ny);
    const int col_lo = clamp_int(static_cast<int64_t>(i) - di, 0, h->nx);
    const int col_hi = clamp_int(static_cast<int64_t>(i) + di, -1, h->nx - 1);
    const int row_lo = clamp_int(static_cast<int64_t>(r) - dj, 0, h->ny);
    const int row_hi = clamp_int(static_cast<int64_t>(r) + dj, -1, h->ny - 1);

    double best = PICK_NOT_FOUND_DEG;
    int best_i = -1, best_j = -1;
    for (int j = row_lo; j <= row_hi; ++j) {
        const double y = MOX_node_lat(h, j);
        for (int k = col_lo; k <= col_hi; ++k) {
            if (std::isnan(node_value(g, k, j))) continue;
            const double x = MOX_node_lon(h, k);
            const double d = MOX_great_circle(lon, lat, x, y);
            if (d < best) {
                best = d;
                best_i = k;
                best_j = j;
            }
        }
    }
    if (best_i < 0) {
        s->value = MOX_nan();
        s->distance = PICK_NOT_FOUND_DEG * PICK_KM_PER_DEG;
        s->how = PICK_NOT_FOUND;
        return;
    }
    s->lon = MOX_node_lon(h, best_i);
    s->lat = MOX_node_lat(h, best_j);
    s->value = node_value(g, best_i, best_j);
    s->distance = best * PICK_KM_PER_DEG;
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
