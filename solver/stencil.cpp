#include "solver/stencil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/numeric.h"
#include "support/padded_grid.h"

uint32_t link_mask_lo[MAX_LINKS];
uint32_t link_mask_mid[MAX_LINKS];
uint32_t link_mask_hi[MAX_LINKS];

double seg_0_1;
double *seg_1_0, *seg_1_1, *seg_2_1, *seg_1_2, *seg_3_1, *seg_1_3, *seg_3_2, *seg_2_3, *seg_4_1, *seg_1_4, *seg_4_3,
    *seg_3_4, *seg_5_1, *seg_1_5, *seg_5_2, *seg_2_5;

namespace {

constexpr const char* ALLOC_TAG = "mox";

// Written out rather than computed so that they are the doubles nearest to 1/3 and 2/3.
constexpr double ONE_THIRD = 0.3333333333333333;
constexpr double TWO_THIRDS = 0.6666666666666666;

}  // namespace

int mox_stencil(int* stencil_col, int* stencil_row, int* stencil_offset, const grid_header* header, int link_count)
{
    const int stride = header->nx + 2 * BATHY_BORDER;
    for (int k = 0; k < STENCIL_NODES; k++) {
        stencil_col[k] = stencil_node_col[k];
        stencil_row[k] = stencil_node_row[k];
        stencil_offset[k] = stride * stencil_row[k] + stencil_col[k];
    }
    switch (link_count) {
    case 8: return 8;
    case 16: return 16;
    case 32: return 72;
    case 48: return 84;
    case 64: return 92;
    default:
        std::fprintf(stderr, "mox: Internal snafu. Number of nodes = %d\n", link_count);
        return 0;
    }
}

// A link may be taken only while every node that its straight line passes
// between is open water, so the mask walks the major axis and marks, at each
// step, the nodes on both sides of the line (one node where the line hits it).
void mox_link_masks()
{
    for (int k = 0; k < MAX_LINKS; k++) link_mask_lo[k] = link_mask_mid[k] = link_mask_hi[k] = 0;

    for (int k = 0; k < MAX_LINKS; k++) {
        const int dc = stencil_node_col[k], dr = stencil_node_row[k];
        const bool col_major = std::abs(dc) >= std::abs(dr);
        const int m = col_major ? std::abs(dc) : std::abs(dr);
        const int n = col_major ? std::abs(dr) : std::abs(dc);
        const int major_sign = (col_major ? dc : dr) < 0 ? -1 : 1;
        const int minor_sign = (col_major ? dr : dc) < 0 ? -1 : 1;
        auto mark = [k, col_major, major_sign, minor_sign](int major, int minor) {
            const int col = col_major ? major_sign * major : minor_sign * minor;
            const int row = col_major ? minor_sign * minor : major_sign * major;
            const int i = stencil_node_index(col, row);
            if (i < 32)
                link_mask_lo[k] |= 1u << i;
            else if (i < 64)
                link_mask_mid[k] |= 1u << (i - 32);
            else
                link_mask_hi[k] |= 1u << (i - 64);
        };
        for (int s = 1; s <= m; s++) {
            const int below = s * n / m;
            mark(s, below);
            if ((s * n) % m != 0) mark(s, below + 1);
        }
    }
}

void mox_link_lengths(const grid_header* header, int link_count)
{
    mox_link_masks();

    const int ny = header->ny;
    auto row_array = [ny]() { return static_cast<double*>(MOX_alloc(nullptr, ny, sizeof(double), ALLOC_TAG)); };
    seg_1_0 = row_array();
    seg_1_1 = row_array();
    if (link_count > 8) {
        seg_2_1 = row_array();
        seg_1_2 = row_array();
    }
    if (link_count > 16) {
        seg_3_1 = row_array();
        seg_1_3 = row_array();
        seg_3_2 = row_array();
        seg_2_3 = row_array();
    }
    if (link_count > 32) {
        seg_4_1 = row_array();
        seg_1_4 = row_array();
        seg_4_3 = row_array();
        seg_3_4 = row_array();
    }
    if (link_count > 48) {
        seg_5_1 = row_array();
        seg_1_5 = row_array();
        seg_5_2 = row_array();
        seg_2_5 = row_array();
    }

    // Every link is cut into 2m equal segments so that the weighted slowness
    // sum of a link (weights adding up to 2m) times one segment is its time.
    seg_0_1 = (0.5 * header->y_inc) * METRES_PER_DEGREE;
    const double half_dx = (0.5 * header->x_inc) * METRES_PER_DEGREE;
    for (int j = 0; j < ny; j++) {
        const double x = std::cos(MOX_node_lat(header, j) * MOX_DEG_TO_RAD) * half_dx;
        const double y = seg_0_1;
        seg_1_0[j] = x;
        seg_1_1[j] = MOX_hypot(x, y);
        if (link_count > 8) {
            seg_1_2[j] = MOX_hypot(0.5 * x, y);
            seg_2_1[j] = MOX_hypot(x, 0.5 * y);
        }
        if (link_count > 16) {
            seg_3_1[j] = MOX_hypot(x, ONE_THIRD * y);
            seg_1_3[j] = MOX_hypot(ONE_THIRD * x, y);
            seg_3_2[j] = MOX_hypot(x, TWO_THIRDS * y);
            seg_2_3[j] = MOX_hypot(TWO_THIRDS * x, y);
        }
        if (link_count > 32) {
            seg_4_1[j] = MOX_hypot(x, 0.25 * y);
            seg_1_4[j] = MOX_hypot(0.25 * x, y);
            seg_4_3[j] = MOX_hypot(x, 0.75 * y);
            seg_3_4[j] = MOX_hypot(0.75 * x, y);
        }
        if (link_count > 48) {
            seg_5_1[j] = MOX_hypot(x, 0.2 * y);
            seg_1_5[j] = MOX_hypot(0.2 * x, y);
            seg_5_2[j] = MOX_hypot(x, 0.4 * y);
            seg_2_5[j] = MOX_hypot(0.4 * x, y);
        }
    }
}

void mox_free_link_lengths(int link_count)
{
    auto release = [](double*& p) {
        std::free(p);
        p = nullptr;
    };
    release(seg_1_0);
    release(seg_1_1);
    if (link_count > 8) {
        release(seg_2_1);
        release(seg_1_2);
    }
    if (link_count > 16) {
        release(seg_3_1);
        release(seg_1_3);
        release(seg_3_2);
        release(seg_2_3);
    }
    if (link_count > 32) {
        release(seg_4_1);
        release(seg_1_4);
        release(seg_4_3);
        release(seg_3_4);
    }
    if (link_count > 48) {
        release(seg_5_1);
        release(seg_1_5);
        release(seg_5_2);
        release(seg_2_5);
    }
}
