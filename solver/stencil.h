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

// Coast-tight links (mox -C). Land is every node of the padded grid that
// holds no slowness (NaN): land and missing values, the border of a grid that
// does not go round the globe, and across the seam and the poles whatever the
// border copies. Two land nodes that are neighbours, along a row, a column or
// a diagonal, are joined by a wall, the straight segment between them. A
// coast-tight link is blocked also where its own straight segment has a point
// other than its two end nodes in common with land: a land node, or any point
// of a wall. So touching counts as crossing: a link through a wall's end node
// passes through a land node, and one along a wall meets it. The end nodes
// are left out because a link is only taken from water into open water, and
// a wall ending there cannot exist; counting them would change no link. The
// stencil's offsets are coprime, so its segments pass through no node but
// their ends: each meets a wall by crossing it at a point inside both, or
// (a link of one step) lies along the wall between its own end nodes.

// Twice the signed area of the triangle (0, 0), a, b: its sign says on which
// side of the line through (0, 0) and a the node b lies, 0 on the line.
constexpr int mox_cross(int a_col, int a_row, int b_col, int b_row)
{
    return a_col * b_row - a_row * b_col;
}

// Whether the segment from (0, 0) to (dc, dr) has a point other than its two
// ends in common with the segment from p to q, a node when p = q.
constexpr bool mox_segment_meets(int dc, int dr, int p_col, int p_row, int q_col, int q_row)
{
    const int side_p = mox_cross(dc, dr, p_col, p_row), side_q = mox_cross(dc, dr, q_col, q_row);
    if (side_p == 0 && side_q == 0) {
        // On the link's line: positions along it, 0 at the start, length^2 at the end.
        const int length2 = dc * dc + dr * dr;
        int a = p_col * dc + p_row * dr, b = q_col * dc + q_row * dr;
        if (a > b) {
            const int t = a;
            a = b;
            b = t;
        }
        const int lo = a > 0 ? a : 0, hi = b < length2 ? b : length2;
        return lo < hi || (lo == hi && lo > 0 && lo < length2);
    }
    if ((side_p > 0 && side_q > 0) || (side_p < 0 && side_q < 0)) return false;
    // The lines meet in one point, which lies on the wall; it lies between the
    // link's ends, and is neither of them, when they lie strictly on opposite
    // sides of the wall's line.
    const int side_start = mox_cross(q_col - p_col, q_row - p_row, -p_col, -p_row);
    const int side_end = mox_cross(q_col - p_col, q_row - p_row, dc - p_col, dr - p_row);
    return (side_start > 0 && side_end < 0) || (side_start < 0 && side_end > 0);
}

// Reach of the longest link: the walls that any link meets lie within the
// square of 11 x 11 nodes round its start.
constexpr int COAST_REACH = 5;

// Each wall counted once, from its west or north end: east, south-east,
// south and south-west.
constexpr int WALL_DIRECTIONS = 4;
inline constexpr int wall_col[WALL_DIRECTIONS] = {1, 1, 0, -1};
inline constexpr int wall_row[WALL_DIRECTIONS] = {0, 1, 1, 1};

// The walls that a link meets, as (column, row) offsets of their two end
// nodes; a land node that it meets is a wall from the node to itself.
constexpr int MAX_COAST_WALLS = 16;
struct coast_walls {
    int count;
    int a_col[MAX_COAST_WALLS], a_row[MAX_COAST_WALLS];
    int b_col[MAX_COAST_WALLS], b_row[MAX_COAST_WALLS];
};

constexpr bool mox_link_mask_has(const link_mask& mask, int col, int row)
{
    const int i = stencil_node_index(col, row);
    if (i < 0) return false;
    const uint32_t word = i < 32 ? mask.lo : i < 64 ? mask.mid : mask.hi;
    return (word >> (i & 31)) & 1u;
}

// Every wall that link k meets, found by trying every node of the square and
// its wall in every direction. With beyond_samples, only those with neither
// end among the nodes that the blocking mask tests already: a wall exists
// only between land nodes, and a land node there blocks the link anyway.
constexpr coast_walls mox_coast_walls(int k, bool beyond_samples)
{
    const int dc = stencil_node_col[k], dr = stencil_node_row[k];
    const link_mask mask = mox_link_mask(k);
    coast_walls w{};
    auto add = [&](int a_col, int a_row, int b_col, int b_row) {
        if (!mox_segment_meets(dc, dr, a_col, a_row, b_col, b_row)) return;
        if (beyond_samples && (mox_link_mask_has(mask, a_col, a_row) || mox_link_mask_has(mask, b_col, b_row))) return;
        w.a_col[w.count] = a_col;
        w.a_row[w.count] = a_row;
        w.b_col[w.count] = b_col;
        w.b_row[w.count] = b_row;
        w.count++;
    };
    for (int row = -COAST_REACH; row <= COAST_REACH; row++)
        for (int col = -COAST_REACH; col <= COAST_REACH; col++) {
            add(col, row, col, row);
            for (int d = 0; d < WALL_DIRECTIONS; d++) {
                const int to_col = col + wall_col[d], to_row = row + wall_row[d];
                if (to_col < -COAST_REACH || to_col > COAST_REACH || to_row > COAST_REACH) continue;
                add(col, row, to_col, to_row);
            }
        }
    return w;
}

struct coast_wall_table {
    coast_walls link[MAX_LINKS];
};

constexpr coast_wall_table mox_coast_wall_table(bool beyond_samples)
{
    coast_wall_table t{};
    for (int k = 0; k < MAX_LINKS; k++) t.link[k] = mox_coast_walls(k, beyond_samples);
    return t;
}

// Every wall each link meets, as the reference solver tests them.
inline constexpr coast_wall_table COAST_WALLS = mox_coast_wall_table(false);

// The stencil on one grid.
struct grid_stencil {
    int col[STENCIL_NODES];
    int row[STENCIL_NODES];
    int offset[STENCIL_NODES];  // in the padded grid: row * row length + col
    int stride;                 // row length of the padded grid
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
