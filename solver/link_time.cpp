#include "solver/link_time.h"

#include <cmath>
#include <cstdlib>

#include "solver/stencil.h"

namespace {

struct family_weights {
    int m, n;
    double w[4][2];  // per step s = 1 .. m-1: the node at floor(t), then at floor(t) + 1
};

// Weights along a link, per family (m, n) of major and minor extent. The
// (k, 1) families interpolate linearly at t = s*n/m; the others do not and
// are taken exactly as they stand.
const family_weights FAMILIES[] = {
    {1, 0, {}},
    {1, 1, {}},
    {2, 1, {{1.0, 1.0}}},
    {3, 1, {{4.0 / 3.0, 2.0 / 3.0}, {2.0 / 3.0, 4.0 / 3.0}}},
    {3, 2, {{0.5, 1.5}, {1.5, 0.5}}},
    {4, 1, {{1.5, 0.5}, {1.0, 1.0}, {0.5, 1.5}}},
    {4, 3, {{1.0 / 3.0, 5.0 / 3.0}, {1.0, 1.0}, {5.0 / 3.0, 1.0 / 3.0}}},
    {5, 1, {{1.6, 0.4}, {1.2, 0.8}, {0.8, 1.2}, {0.4, 1.6}}},
    {5, 2, {{1.2, 0.8}, {0.3, 1.7}, {1.7, 0.3}, {0.8, 1.2}}},
};

struct link_table {
    link_samples link[MAX_LINKS];
};

// The order of the samples fixes the order of the additions in a link's
// slowness sum: start node, then each step's pair, then the end node.
link_table build_link_table()
{
    link_table t{};
    for (int k = 0; k < MAX_LINKS; k++) {
        const int dc = stencil_node_col[k], dr = stencil_node_row[k];
        const bool col_major = std::abs(dc) > std::abs(dr);
        const int m = col_major ? std::abs(dc) : std::abs(dr);
        const int n = col_major ? std::abs(dr) : std::abs(dc);
        const int major_sign = (col_major ? dc : dr) < 0 ? -1 : 1;
        const int minor_sign = (col_major ? dr : dc) < 0 ? -1 : 1;
        const family_weights* f = nullptr;
        for (const family_weights& g : FAMILIES)
            if (g.m == m && g.n == n) f = &g;

        link_samples& ls = t.link[k];
        ls.node[ls.count] = -1;
        ls.weight[ls.count++] = 1.0;
        for (int s = 1; s < m; s++) {
            const int lo = s * n / m;
            for (int h = 0; h < 2; h++) {
                const int minor = minor_sign * (lo + h);
                const int col = col_major ? major_sign * s : minor;
                const int row = col_major ? minor : major_sign * s;
                ls.node[ls.count] = stencil_node_index(col, row);
                ls.weight[ls.count++] = f->w[s - 1][h];
            }
        }
        ls.node[ls.count] = k;
        ls.weight[ls.count++] = 1.0;
    }
    return t;
}

}  // namespace

const link_samples* mox_link_samples(int k)
{
    static const link_table table = build_link_table();
    return &table.link[k];
}

const double* mox_link_segment_row(int k)
{
    const int a = std::abs(stencil_node_col[k]), b = std::abs(stencil_node_row[k]);
    switch (a * 10 + b) {
    case 10: return seg_1_0;
    case 1: return nullptr;
    case 11: return seg_1_1;
    case 21: return seg_2_1;
    case 12: return seg_1_2;
    case 31: return seg_3_1;
    case 13: return seg_1_3;
    case 32: return seg_3_2;
    case 23: return seg_2_3;
    case 41: return seg_4_1;
    case 14: return seg_1_4;
    case 43: return seg_4_3;
    case 34: return seg_3_4;
    case 51: return seg_5_1;
    case 15: return seg_1_5;
    case 52: return seg_5_2;
    default: return seg_2_5;
    }
}

double mox_segment_length(int k, int j)
{
    const double* row = mox_link_segment_row(k);
    return row ? row[j] : seg_0_1;
}

void mox_link_times(const float* grid, int c, int j, const int* stencil_offset, int link_count, int* link_usable,
                    int32_t* link_time)
{
    // Land (NaN) and final nodes (times >= 0) block; only open water, which
    // still holds a negative slowness, lets a link through.
    uint32_t blocked[3] = {0, 0, 0};
    for (int i = 0; i < STENCIL_NODES; i++)
        if (!(grid[c + stencil_offset[i]] < 0.0f)) blocked[i >> 5] |= 1u << (i & 31);

    for (int k = 0; k < link_count; k++) {
        const bool usable = (blocked[0] & link_mask_lo[k]) == 0 && (blocked[1] & link_mask_mid[k]) == 0 &&
                            (blocked[2] & link_mask_hi[k]) == 0;
        link_usable[k] = usable ? 1 : 0;
        if (!usable) continue;

        const link_samples& ls = *mox_link_samples(k);
        double sum = 0.0;
        for (int s = 0; s < ls.count; s++) {
            const int at = ls.node[s] < 0 ? c : c + stencil_offset[ls.node[s]];
            sum += ls.weight[s] * static_cast<double>(grid[at]);
        }
        link_time[k] = mox_link_seconds(sum, mox_segment_length(k, j));
    }
}
