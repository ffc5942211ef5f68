// The 64-link neighbour stencil: offsets, blocking masks and per-row segment lengths.
#pragma once

#include <cstdint>

#include "support/grid_header.h"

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

// Blocking masks, one bit per stencil node: 0-31, 32-63, 64-91.
extern uint32_t link_mask_lo[MAX_LINKS];
extern uint32_t link_mask_mid[MAX_LINKS];
extern uint32_t link_mask_hi[MAX_LINKS];

// Segment lengths in metres: seg_0_1 is one value, the others one per map row.
extern double seg_0_1;
extern double *seg_1_0, *seg_1_1, *seg_2_1, *seg_1_2, *seg_3_1, *seg_1_3, *seg_3_2, *seg_2_3, *seg_4_1, *seg_1_4,
    *seg_4_3, *seg_3_4, *seg_5_1, *seg_1_5, *seg_5_2, *seg_2_5;

// Fills the caller's 92-entry arrays and returns the node count of link_count
// (8, 16, 72, 84 or 92), or 0 with a message for any other count.
int mox_stencil(int* stencil_col, int* stencil_row, int* stencil_offset, const grid_header* header, int link_count);
void mox_link_masks();
void mox_link_lengths(const grid_header* header, int link_count);
void mox_free_link_lengths(int link_count);
