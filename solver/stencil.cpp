#include "solver/stencil.h"

#include <cmath>

#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr const char* ALLOC_TAG = "mox";

// Written out rather than computed so that they are the doubles nearest to 1/3 and 2/3.
constexpr double ONE_THIRD = 0.3333333333333333;
constexpr double TWO_THIRDS = 0.6666666666666666;

}  // namespace

grid_stencil mox_stencil(const grid_header& header, int link_count)
{
    grid_stencil s{};
    const int stride = header.nx + 2 * BATHY_BORDER;
    s.stride = stride;
    for (int k = 0; k < STENCIL_NODES; k++) {
        s.col[k] = stencil_node_col[k];
        s.row[k] = stencil_node_row[k];
        s.offset[k] = stride * s.row[k] + s.col[k];
    }
    switch (link_count) {
    case 8: s.node_count = 8; break;
    case 16: s.node_count = 16; break;
    case 32: s.node_count = 72; break;
    case 48: s.node_count = 84; break;
    case 64: s.node_count = 92; break;
    default: s.node_count = 0;  // the caller's to refuse: no program asks for another count
    }
    return s;
}

link_lengths mox_link_lengths(const grid_header& header, int link_count)
{
    const int ny = header.ny;
    link_lengths l;
    l.rows = MOX_alloc_block<double>(static_cast<int64_t>(ny) * SEGMENT_KINDS, ALLOC_TAG);

    // Every link is cut into 2m equal segments so that the weighted slowness
    // sum of a link (weights adding up to 2m) times one segment is its time.
    const double y = (0.5 * header.y_inc) * METRES_PER_DEGREE;
    const double half_dx = (0.5 * header.x_inc) * METRES_PER_DEGREE;
    for (int j = 0; j < ny; j++) {
        const double x = std::cos(MOX_node_lat(&header, j) * MOX_DEG_TO_RAD) * half_dx;
        double* seg = l.rows.get() + static_cast<int64_t>(j) * SEGMENT_KINDS;
        seg[SEG_0_1] = y;
        seg[SEG_1_0] = x;
        seg[SEG_1_1] = MOX_hypot(x, y);
        if (link_count > 8) {
            seg[SEG_1_2] = MOX_hypot(0.5 * x, y);
            seg[SEG_2_1] = MOX_hypot(x, 0.5 * y);
        }
        if (link_count > 16) {
            seg[SEG_3_1] = MOX_hypot(x, ONE_THIRD * y);
            seg[SEG_1_3] = MOX_hypot(ONE_THIRD * x, y);
            seg[SEG_3_2] = MOX_hypot(x, TWO_THIRDS * y);
            seg[SEG_2_3] = MOX_hypot(TWO_THIRDS * x, y);
        }
        if (link_count > 32) {
            seg[SEG_4_1] = MOX_hypot(x, 0.25 * y);
            seg[SEG_1_4] = MOX_hypot(0.25 * x, y);
            seg[SEG_4_3] = MOX_hypot(x, 0.75 * y);
            seg[SEG_3_4] = MOX_hypot(0.75 * x, y);
        }
        if (link_count > 48) {
            seg[SEG_5_1] = MOX_hypot(x, 0.2 * y);
            seg[SEG_1_5] = MOX_hypot(0.2 * x, y);
            seg[SEG_5_2] = MOX_hypot(x, 0.4 * y);
            seg[SEG_2_5] = MOX_hypot(0.4 * x, y);
        }
    }
    return l;
}
