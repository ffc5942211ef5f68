#include "support/bathy.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/grid_file.h"
#include "support/error.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr int64_t MAX_PADDED_NODES = INT32_MAX;  // indices are int32

int round_to_int(double v)
{
    return MOX_saturate_int(std::floor(v + 0.5));
}

// A loaded count, floor(v + 0.5) + g: saturated before g is added, so that a
// region too wide for any grid cannot overflow it (the size test refuses it).
int loaded_count(double v, int g)
{
    int count = round_to_int(v);
    return count > INT32_MAX - g ? INT32_MAX : count + g;
}

// File value in column col of the row buffer, as a float depth.
float file_value(const unsigned char* row, int col, bool is_float, bool swapped)
{
    if (is_float) {
        float v;
        std::memcpy(&v, row + static_cast<size_t>(col) * 4, 4);
        if (swapped) MOX_swap4(&v);
        return v;
    }
    int16_t v;
    std::memcpy(&v, row + static_cast<size_t>(col) * 2, 2);
    if (swapped) MOX_swap2(&v);
    return MOX_short_is_nan(v) ? MOX_nan() : static_cast<float>(v);
}

// A bound within this fraction of an increment of its node is on the node.
constexpr double ON_NODE_TOLERANCE = 1e-6;

double on_node(double given, double node, double increment)
{
    return std::fabs(given - node) <= ON_NODE_TOLERANCE * increment ? given : node;
}

// Fills the border rows beyond a pole (north when north is true) with the
// cells reached by crossing it, half a turn away on the mirrored row. A cell
// is copied from the same padded row as far as that reaches, and from one
// turn back beyond it: the last column of a gridline grid keeps the file's
// own values there, which need not be those of its first column.
void fill_pole(padded_grid* g, int period, bool north)
{
    const grid_header& h = g->header;
    const int half = h.nx / 2, last = h.nx + BATHY_BORDER - 1;
    for (int k = 1; k <= BATHY_BORDER; ++k) {
        const int row = north ? -k : h.ny - 1 + k;
        const int source_row = north ? MOX_row_across_north_pole(row, h.node_offset)
                                     : MOX_row_across_south_pole(row, h.ny, h.node_offset);
        for (int c = -BATHY_BORDER; c <= last; ++c)
            g->at(c, row) = g->at(c + half <= last ? c + half : c + half - period, source_row);
    }
}

}  // namespace

padded_grid mox_read_bathy(const char* path, mox_value_type type, bool swapped, double w, double e, double s,
                           double n)
{
    const bool is_float = type == mox_value_type::float32;
    MOX_file file = MOX_open(path, "rb");
    std::FILE* f = file.get();
    if (!f) MOX_throw(mox_failure::grid_create, path);
    padded_grid loaded{{}, BATHY_BORDER, nullptr};
    grid_header* header = &loaded.header;
    if (!MOX_read_header_bytes(f, header)) MOX_throw(mox_failure::grid_header, path);
    if (swapped) MOX_swap_header(header);
    header->xy_off = 0.5 * header->node_offset;
    int64_t size, expected;
    if (MOX_grid_size_mismatch(f, header, is_float ? 4 : 2, &size, &expected))
        MOX_throw(is_float ? mox_failure::grid_size_float : mox_failure::grid_size_short, path,
                  static_cast<long long>(size), static_cast<long long>(expected), header->nx, header->ny);

    if (MOX_whole_grid(w, e, s, n)) {
        w = header->x_min;
        e = header->x_max;
        s = header->y_min;
        n = header->y_max;
    } else {
        MOX_shift_region(&w, &e, header->x_min);  // the header reader has accepted the region
    }

    const int g = header->node_offset == 0 ? 1 : 0;
    const int file_nx = header->nx, file_ny = header->ny;
    const bool global_file = MOX_spans_globe(header->x_min, header->x_max);
    int mx = loaded_count((e - w) / header->x_inc, g);
    int my = loaded_count((n - s) / header->y_inc, g);
    const int c0 = round_to_int((w - header->x_min) / header->x_inc);
    const int r0 = round_to_int((header->y_max - n) / header->y_inc);
    // The first node and the count are rounded apart, so together they can
    // reach one node past the file's edge: rows never wrap, and columns only
    // round the globe.
    if (!global_file && mx > file_nx - c0) mx = file_nx - c0 > 0 ? file_nx - c0 : 0;
    if (my > file_ny - r0) my = file_ny - r0 > 0 ? file_ny - r0 : 0;
    // The header must describe the nodes loaded: a bound between nodes moves
    // onto its node, one given on its node keeps its exact value.
    w = on_node(w, header->x_min + c0 * header->x_inc, header->x_inc);
    e = on_node(e, header->x_min + (static_cast<int64_t>(c0) + mx - g) * header->x_inc, header->x_inc);
    n = on_node(n, header->y_max - r0 * header->y_inc, header->y_inc);
    s = on_node(s, header->y_max - (static_cast<int64_t>(r0) + my - g) * header->y_inc, header->y_inc);

    const int64_t padded = MOX_padded_cells(mx, my, BATHY_BORDER);
    if (mx < 0 || my < 0 || padded > MAX_PADDED_NODES) MOX_out_of_memory("mox", padded);
    loaded.z = MOX_alloc_block<float>(padded, "mox");
    float* z = loaded.z.get();
    const size_t value_size = is_float ? 4 : 2;
    MOX_block<unsigned char> row_buffer(
        static_cast<unsigned char*>(MOX_alloc(nullptr, file_nx, value_size, "mox")));
    unsigned char* row = row_buffer.get();

    // Columns past the file's east edge wrap round the globe; a global
    // gridline file holds its seam meridian twice, so its period is nx - 1.
    int period = file_nx;
    if (global_file && file_nx - 1 + header->node_offset >= 1)
        period = file_nx - 1 + header->node_offset;

    if (r0 > 0 && std::fseek(f, static_cast<long>(GRID_HEADER_BYTES + static_cast<int64_t>(r0) * file_nx *
                                                                         static_cast<int64_t>(value_size)),
                             SEEK_SET) != 0)
        MOX_throw(mox_failure::grid_read, path);
    for (int j = 0; j < my; ++j) {
        if (std::fread(row, value_size, static_cast<size_t>(file_nx), f) != static_cast<size_t>(file_nx))
            MOX_throw(mox_failure::grid_read, path);
        for (int i = 0; i < mx; ++i) {
            int64_t col = static_cast<int64_t>(c0) + i;
            int file_col = col < file_nx ? static_cast<int>(col) : static_cast<int>(col % period);
            z[MOX_padded_index(mx, i, j)] = file_value(row, file_col, is_float, swapped);
        }
    }
    row_buffer.reset();
    file.reset();

    header->x_min = w;
    header->x_max = e;
    header->y_min = s;
    header->y_max = n;
    header->nx = mx;
    header->ny = my;

    // A period below one column (a degenerate one-node global grid) cannot wrap.
    const int p = mx - 1 + header->node_offset;
    header->periodic = MOX_spans_globe(w, e) && p >= 1 && my >= 1 ? 1 : 0;
    header->north_pole = header->periodic && std::fabs(n - 90.0) < PERIODIC_TOLERANCE ? 1 : 0;
    header->south_pole = header->periodic && std::fabs(s + 90.0) < PERIODIC_TOLERANCE ? 1 : 0;
    if (!header->periodic) return loaded;

    for (int j = 0; j < my; ++j)
        for (int k = 1; k <= BATHY_BORDER; ++k) {
            loaded.at(-k, j) = loaded.at(MOX_wrap_column(-k, p), j);
            loaded.at(mx - 1 + k, j) = loaded.at(MOX_wrap_column(mx - 1 + k, p), j);
        }
    if (header->north_pole) fill_pole(&loaded, p, true);
    if (header->south_pole) fill_pole(&loaded, p, false);
    return loaded;
}
