/*
 * Finds which stencil links from one padded node are usable and their rounded travel times. Each
 * link's sample weights are built once, at compile time. Each call marks blocked stencil nodes,
 * checks each link's mask and, optionally, its coast walls, then sums the weighted slowness along
 * the link.
 */
#include "solver/link_time.h"

#include <cmath>

#include "solver/stencil.h"

namespace {

struct link_table {
    link_samples link[MAX_LINKS];
};

constexpr link_table build_link_table()
{
    link_table t{};
    for (int k = 0; k < MAX_LINKS; k++) t.link[k] = mox_link_samples(k);
    return t;
}

// constexpr, so mox_link_samples runs for every link at compile time.
constexpr link_table LINK_TABLE = build_link_table();

// Whether any of the walls lies between two land nodes round node.
bool meets_land(const float* node, int stride, const coast_walls& walls)
{
    for (int w = 0; w < walls.count; w++)
        if (std::isnan(node[walls.a_row[w] * stride + walls.a_col[w]]) &&
            std::isnan(node[walls.b_row[w] * stride + walls.b_col[w]]))
            return true;
    return false;
}

}  // namespace

link_times mox_link_times(const float* grid, int c, int j, const grid_stencil& stencil, const link_lengths& lengths,
                          int link_count, bool coast_tight)
{
    // Land (NaN) and final nodes (times >= 0) block; only open water, which
    // still holds a negative slowness, lets a link through.
    uint32_t blocked[3] = {0, 0, 0};
    // The negated test also blocks NaN land; node i sets bit i & 31 of word i >> 5, e.g. node 40
    // sets bit 8 of word 1.
    for (int i = 0; i < STENCIL_NODES; i++)
        if (!(grid[c + stencil.offset[i]] < 0.0f)) blocked[i >> 5] |= 1u << (i & 31);

    link_times t{};
    for (int k = 0; k < link_count; k++) {
        const link_mask& mask = LINK_MASKS.link[k];
        t.usable[k] = (blocked[0] & mask.lo) == 0 && (blocked[1] & mask.mid) == 0 && (blocked[2] & mask.hi) == 0 &&
                      !(coast_tight && meets_land(grid + c, stencil.stride, COAST_WALLS.link[k]));
        if (!t.usable[k]) continue;

        const link_samples& ls = LINK_TABLE.link[k];
        double sum = 0.0;
        for (int s = 0; s < ls.count; s++) {
            // Index -1 is the start node c itself.
            const int at = ls.node[s] < 0 ? c : c + stencil.offset[ls.node[s]];
            sum += ls.weight[s] * static_cast<double>(grid[at]);
        }
        t.seconds[k] = mox_link_seconds(sum, mox_segment_length(lengths, k, j));
    }
    return t;
}
