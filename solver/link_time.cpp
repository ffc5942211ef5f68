#include "solver/link_time.h"

#include <cmath>
#include <cstdlib>

#include "solver/stencil.h"

namespace {

struct link_table {
    link_samples link[MAX_LINKS];
};

link_table build_link_table()
{
    link_table t{};
    for (int k = 0; k < MAX_LINKS; k++) {
        const link_shape shape = mox_link_shape(k);
        link_samples& ls = t.link[k];
        ls.count = shape.count;
        for (int n = 0; n < shape.count; n++) {
            ls.node[n] = n == 0 ? -1 : stencil_node_index(shape.col[n], shape.row[n]);
            ls.weight[n] = shape.weight[n];
        }
    }
    return t;
}

}  // namespace

const link_samples* mox_link_samples(int k)
{
    static const link_table table = build_link_table();
    return &table.link[k];
}

double mox_segment_length(int k, int j)
{
    double* const* row = mox_link_segment_array(k);
    return row ? (*row)[j] : seg_0_1;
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
