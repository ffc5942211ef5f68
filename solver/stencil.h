// The 64-link neighbour stencil: offsets, blocking masks and per-row segment lengths.
#pragma once

#include <cstdint>

#include "support/grid_header.h"
#include "support/numeric.h"

constexpr int STENCIL_NODES = 92;  // 64 link ends and 28 intermediate sample nodes
constexpr int MAX_LINKS = 64;
constexpr double METRES_PER_DEGREE = 111195.05197665232;

// The stencil table: column offset (east positive) and row offset (south
// positive) of each stencil node.
// Link ends 0-63 in groups of four mirror images, then the intermediate nodes
// 64-91 that only the longer links pass between.
inline constexpr int stencil_node_col[STENCIL_NODES] = {
    1, -1, 0, 0,   1, -1, 1, -1,  2, -2, 2, -2,  1, -1, 1, -1,  3, -3, 3, -3,  1, -1, 1, -1,
    3, -3, 3, -3,  2, -2, 2, -2,  4, -4, 4, -4,  1, -1, 1, -1,  4, -4, 4, -4,  3, -3, 3, -3,
    5, -5, 5, -5,  1, -1, 1, -1,  5, -5, 5, -5,  2, -2, 2, -2,  2, -2, 0, 0,   2, -2, 2, -2,
    3, -3, 0, 0,   4, -4, 0, 0,   3, -3, 3, -3,  4, -4, 4, -4,  2, -2, 2, -2};
inline constexpr int stencil_node_row[STENCIL_NODES] = {
    0, 0, 1, -1,   -1, 1, 1, -1,  -1, 1, 1, -1,  -2, 2, 2, -2,  -1, 1, 1, -1,  -3, 3, 3, -3,
    -2, 2, 2, -2,  -3, 3, 3, -3,  -1, 1, 1, -1,  -4, 4, 4, -4,  -3, 3, 3, -3,  -4, 4, 4, -4,
    -1, 1, 1, -1,  -5, 5, 5, -5,  -2, 2, 2, -2,  -5, 5, 5, -5,  0, 0, 2, -2,   -2, 2, 2, -2,
    0, 0, 3, -3,   0, 0, 4, -4,   -3, 3, 3, -3,  -2, 2, 2, -2,  -4, 4, 4, -4};

// Index of the stencil node at (col, row), or -1 when the stencil has none there.
constexpr int stencil_node_index(int col, int row)
{
    for (int k = 0; k < STENCIL_NODES; k++)
        if (stencil_node_col[k] == col && stencil_node_row[k] == row) return k;
    return -1;
}

// Which stencil nodes a link passes between, one bit per node (nodes 0-31,
// 32-63, 64-91): the link may be taken only while all of them are open water.
struct link_mask {
    uint32_t lo, mid, hi;
};

// The mask walks the major axis and marks, at each step, the nodes on both
// sides of the line (one node where the line hits it).
constexpr link_mask mox_link_mask(int k)
{
    const int dc = stencil_node_col[k], dr = stencil_node_row[k];
    const int adc = dc < 0 ? -dc : dc, adr = dr < 0 ? -dr : dr;
    const bool col_major = adc >= adr;
    const int m = col_major ? adc : adr;
    const int n = col_major ? adr : adc;
    const int major_sign = (col_major ? dc : dr) < 0 ? -1 : 1;
    const int minor_sign = (col_major ? dr : dc) < 0 ? -1 : 1;
    link_mask mask{0, 0, 0};
    auto mark = [&](int major, int minor) {
        const int col = col_major ? major_sign * major : minor_sign * minor;
        const int row = col_major ? minor_sign * minor : major_sign * major;
        const int i = stencil_node_index(col, row);
        if (i < 32)
            mask.lo |= 1u << i;
        else if (i < 64)
            mask.mid |= 1u << (i - 32);
        else
            mask.hi |= 1u << (i - 64);
    };
    for (int s = 1; s <= m; s++) {
        const int below = s * n / m;
        mark(s, below);
        if ((s * n) % m != 0) mark(s, below + 1);
    }
    return mask;
}

struct link_masks {
    link_mask link[MAX_LINKS];
};

constexpr link_masks mox_link_masks()
{
    link_masks t{};
    for (int k = 0; k < MAX_LINKS; k++) t.link[k] = mox_link_mask(k);
    return t;
}

inline constexpr link_masks LINK_MASKS = mox_link_masks();

// The stencil on one grid.
struct grid_stencil {
    int col[STENCIL_NODES];
    int row[STENCIL_NODES];
    int offset[STENCIL_NODES];  // in the padded grid: row * row length + col
    int node_count;             // nodes of the link count: 8, 16, 72, 84 or 92; 0 for a count the stencil lacks
};

// Reports a link count that the stencil lacks (node count 0); the offsets are filled all the same.
grid_stencil mox_stencil(const grid_header& header, int link_count);

// A link of a columns and b rows is cut into 2 max(a, b) equal segments;
// SEG_a_b names the length of one of them, which all mirror images share.
enum segment_kind {
    SEG_0_1, SEG_1_0, SEG_1_1, SEG_2_1, SEG_1_2, SEG_3_1, SEG_1_3, SEG_3_2, SEG_2_3,
    SEG_4_1, SEG_1_4, SEG_4_3, SEG_3_4, SEG_5_1, SEG_1_5, SEG_5_2, SEG_2_5,
    SEGMENT_KINDS
};

// Segment lengths in metres of one grid's links.
struct link_lengths {
    // Row after map row, every kind side by side, since the links of one node
    // read one row (SEG_0_1 is the same on every row); kinds beyond the link
    // count stay 0.
    MOX_block<double> rows;

    const double* row(int j) const { return rows.get() + static_cast<int64_t>(j) * SEGMENT_KINDS; }
};

link_lengths mox_link_lengths(const grid_header& header, int link_count);
