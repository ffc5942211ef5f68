// The bathymetry loader's region arithmetic, shared by every source of rows:
// the counts, the snapping of the bounds to nodes, the wrap round the seam
// and the fills across the poles come out the same whatever file the values
// come from.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

// A run of count file columns from first.
struct bathy_column_span {
    int first;
    int count;
};

namespace bathy_detail {

inline int round_to_int(double v)
{
    return MOX_saturate_int(std::floor(v + 0.5));
}

// A loaded count, floor(v + 0.5) + g: saturated before g is added, so that a
// region too wide for any grid cannot overflow it (the size test refuses it).
inline int loaded_count(double v, int g)
{
    int count = round_to_int(v);
    return count > INT32_MAX - g ? INT32_MAX : count + g;
}

// A bound within this fraction of an increment of its node is on the node.
inline constexpr double ON_NODE_TOLERANCE = 1e-6;

inline double on_node(double given, double node, double increment)
{
    return std::fabs(given - node) <= ON_NODE_TOLERANCE * increment ? given : node;
}

// Fills the border rows beyond a pole (north when north is true) with the
// cells reached by crossing it, half a turn away on the mirrored row. A cell
// is copied from the same padded row as far as that reaches, and from one
// turn back beyond it: the last column of a gridline grid keeps the file's
// own values there, which need not be those of its first column.
inline void fill_pole(padded_grid* g, int period, bool north)
{
    const grid_header& h = g->header;
    const int half = h.nx / 2, last = h.nx + BATHY_BORDER - 1;
    for (int k = 1; k <= BATHY_BORDER; ++k) {
        const int row = north ? -k : h.ny - 1 + k;
        const int source_row =
            north ? MOX_row_across_north_pole(row, h.node_offset) : MOX_row_across_south_pole(row, h.ny, h.node_offset);
        for (int c = -BATHY_BORDER; c <= last; ++c)
            g->at(c, row) = g->at(c + half <= last ? c + half : c + half - period, source_row);
    }
}

}  // namespace bathy_detail

// Loads the region (whole: the whole grid) of a grid
// whose file header is file_header (xy_off set) into mox's padded grid, as
// mox_read_bathy describes. Rows supplies the values:
//   start(r0)                 called once the grid is allocated; rows are
//                             then read from file row r0 (0 = north) on;
//   read_row(spans, n_spans)  reads the next row, of which only the columns
//                             of the spans are used;
//   value(file_col)           the depth of a column of the row last read,
//                             NaN where the file has no value;
//   too_large(mx, my)         throws: the region's mx x my nodes, padded,
//                             are more than can be indexed (MOX_indexable).
template <class Rows>
padded_grid MOX_load_rows(const grid_header& file_header, Rows& rows, const grid_region& region)
{
    padded_grid loaded{file_header, BATHY_BORDER, nullptr};
    grid_header& header = loaded.header;
    auto [w, e, s, n] = region;
    if (region.whole()) {
        w = header.x_min;
        e = header.x_max;
        s = header.y_min;
        n = header.y_max;
    } else {
        MOX_shift_region(&w, &e, header.x_min);  // the header reader has accepted the region
    }

    const int g = header.node_offset == 0 ? 1 : 0;
    const int file_nx = header.nx, file_ny = header.ny;
    const bool global_file = MOX_spans_globe(header.x_min, header.x_max);
    int mx = bathy_detail::loaded_count((e - w) / header.x_inc, g);
    int my = bathy_detail::loaded_count((n - s) / header.y_inc, g);
    const int c0 = bathy_detail::round_to_int((w - header.x_min) / header.x_inc);
    const int r0 = bathy_detail::round_to_int((header.y_max - n) / header.y_inc);
    // The first node and the count are rounded apart, so together they can
    // reach one node past the file's edge: rows never wrap, and columns only
    // round the globe.
    if (!global_file && mx > file_nx - c0) mx = file_nx - c0 > 0 ? file_nx - c0 : 0;
    if (my > file_ny - r0) my = file_ny - r0 > 0 ? file_ny - r0 : 0;
    // The header must describe the nodes loaded: a bound between nodes moves
    // onto its node, one given on its node keeps its exact value.
    w = bathy_detail::on_node(w, header.x_min + c0 * header.x_inc, header.x_inc);
    e = bathy_detail::on_node(e, header.x_min + (static_cast<int64_t>(c0) + mx - g) * header.x_inc, header.x_inc);
    n = bathy_detail::on_node(n, header.y_max - r0 * header.y_inc, header.y_inc);
    s = bathy_detail::on_node(s, header.y_max - (static_cast<int64_t>(r0) + my - g) * header.y_inc, header.y_inc);

    if (!MOX_indexable(mx, my, BATHY_BORDER)) rows.too_large(mx, my);
    const int64_t padded = MOX_padded_cells(mx, my, BATHY_BORDER);
    loaded.z = MOX_alloc_block<float>(padded, "mox");
    float* z = loaded.z.get();
    // Columns past the file's east edge wrap round the globe; a global
    // gridline file holds its seam meridian twice, so its period is nx - 1.
    int period = file_nx;
    if (global_file && MOX_meridian_count(file_nx, header.node_offset) >= 1)
        period = MOX_meridian_count(file_nx, header.node_offset);

    // The file columns the region takes: from c0 to the east edge, then those
    // reached round the seam, which form one run unless they go round the
    // whole turn.
    bathy_column_span spans[2];
    int n_spans = 0;
    const int64_t end = static_cast<int64_t>(c0) + mx;
    if (mx > 0 && c0 < file_nx) spans[n_spans++] = {c0, static_cast<int>((end < file_nx ? end : file_nx) - c0)};
    if (mx > 0 && end > file_nx) {
        const int first = file_nx % period;
        const int64_t count = end - file_nx;
        spans[n_spans++] =
            first + count <= period ? bathy_column_span{first, static_cast<int>(count)} : bathy_column_span{0, period};
    }

    rows.start(r0);
    for (int j = 0; j < my; ++j) {
        rows.read_row(spans, n_spans);
        for (int i = 0; i < mx; ++i) {
            int64_t col = static_cast<int64_t>(c0) + i;
            int file_col = col < file_nx ? static_cast<int>(col) : static_cast<int>(col % period);
            z[MOX_padded_index(mx, i, j)] = rows.value(file_col);
        }
    }

    header.x_min = w;
    header.x_max = e;
    header.y_min = s;
    header.y_max = n;
    header.nx = mx;
    header.ny = my;

    // A period below one column (a degenerate one-node global grid) cannot wrap.
    const int p = MOX_meridian_count(mx, header.node_offset);
    header.periodic = MOX_spans_globe(w, e) && p >= 1 && my >= 1 ? 1 : 0;
    header.north_pole = header.periodic && std::fabs(n - 90.0) < PERIODIC_TOLERANCE ? 1 : 0;
    header.south_pole = header.periodic && std::fabs(s + 90.0) < PERIODIC_TOLERANCE ? 1 : 0;
    if (!header.periodic) return loaded;

    for (int j = 0; j < my; ++j)
        for (int k = 1; k <= BATHY_BORDER; ++k) {
            loaded.at(-k, j) = loaded.at(MOX_wrap_column(-k, p), j);
            loaded.at(mx - 1 + k, j) = loaded.at(MOX_wrap_column(mx - 1 + k, p), j);
        }
    if (header.north_pole) bathy_detail::fill_pole(&loaded, p, true);
    if (header.south_pole) bathy_detail::fill_pole(&loaded, p, false);
    return loaded;
}
