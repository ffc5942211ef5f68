// Usability and travel time, in whole seconds, of the stencil's links from one node.
#pragma once

#include <cstdint>

#include "solver/stencil.h"

// A link time too large for any key; the solver skips such a link.
constexpr int32_t LINK_TIME_UNREACHABLE = INT32_MAX;

// At most: start node, four steps of two nodes, end node.
constexpr int MAX_LINK_SAMPLES = 10;

// The nodes sampled along a link, as (column, row) offsets from the start,
// and their weights, in the order in which the slowness sum adds them: the
// start node, each step's pair (the node at floor(t), then at floor(t) + 1),
// the end node.
struct link_shape {
    int count;
    int col[MAX_LINK_SAMPLES];
    int row[MAX_LINK_SAMPLES];
    double weight[MAX_LINK_SAMPLES];
};

// Weights along a link, per family (m, n) of major and minor extent. The
// (k, 1) families interpolate linearly at t = s*n/m; the others do not and
// are taken exactly as they stand.
struct link_family {
    int m, n;
    double w[4][2];  // per step s = 1 .. m-1: the node at floor(t), then at floor(t) + 1
};

inline constexpr link_family LINK_FAMILIES[] = {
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

constexpr link_shape mox_link_shape(int k)
{
    const int dc = stencil_node_col[k], dr = stencil_node_row[k];
    const int adc = dc < 0 ? -dc : dc, adr = dr < 0 ? -dr : dr;
    const bool col_major = adc > adr;
    const int m = col_major ? adc : adr;
    const int n = col_major ? adr : adc;
    const int major_sign = (col_major ? dc : dr) < 0 ? -1 : 1;
    const int minor_sign = (col_major ? dr : dc) < 0 ? -1 : 1;
    link_family f{};
    for (const link_family& g : LINK_FAMILIES)
        if (g.m == m && g.n == n) f = g;

    link_shape shape{};
    shape.weight[shape.count++] = 1.0;
    for (int s = 1; s < m; s++) {
        const int lo = s * n / m;
        for (int h = 0; h < 2; h++) {
            const int minor = minor_sign * (lo + h);
            shape.col[shape.count] = col_major ? major_sign * s : minor;
            shape.row[shape.count] = col_major ? minor : major_sign * s;
            shape.weight[shape.count++] = f.w[s - 1][h];
        }
    }
    shape.col[shape.count] = dc;
    shape.row[shape.count] = dr;
    shape.weight[shape.count++] = 1.0;
    return shape;
}

constexpr segment_kind mox_link_segment_kind(int k)
{
    const int a = stencil_node_col[k] < 0 ? -stencil_node_col[k] : stencil_node_col[k];
    const int b = stencil_node_row[k] < 0 ? -stencil_node_row[k] : stencil_node_row[k];
    switch (a * 10 + b) {
    case 10: return SEG_1_0;
    case 1: return SEG_0_1;
    case 11: return SEG_1_1;
    case 21: return SEG_2_1;
    case 12: return SEG_1_2;
    case 31: return SEG_3_1;
    case 13: return SEG_1_3;
    case 32: return SEG_3_2;
    case 23: return SEG_2_3;
    case 41: return SEG_4_1;
    case 14: return SEG_1_4;
    case 43: return SEG_4_3;
    case 34: return SEG_3_4;
    case 51: return SEG_5_1;
    case 15: return SEG_1_5;
    case 52: return SEG_5_2;
    default: return SEG_2_5;
    }
}

// The same samples with stencil node indices in place of offsets.
struct link_samples {
    int count;
    int node[MAX_LINK_SAMPLES];  // stencil node; -1 for the start node itself
    double weight[MAX_LINK_SAMPLES];
};

constexpr link_samples mox_link_samples(int k)
{
    const link_shape shape = mox_link_shape(k);
    link_samples ls{};
    ls.count = shape.count;
    for (int n = 0; n < shape.count; n++) {
        ls.node[n] = n == 0 ? -1 : stencil_node_index(shape.col[n], shape.row[n]);
        ls.weight[n] = shape.weight[n];
    }
    return ls;
}

// Length of one of the 2m segments of link k in map row j.
inline double mox_segment_length(const link_lengths& lengths, int k, int j)
{
    return lengths.row(j)[mox_link_segment_kind(k)];
}

// Rounded travel time of a link from its (negative) weighted slowness sum and
// segment length. The sum is negative, so truncating sum*length - 0.5 toward
// zero gives minus the time rounded half up. Times beyond the int32 range (a
// slowness from a nearly dry node) saturate, and so does anything that is not
// a negative sum (NaN included).
inline int32_t mox_link_seconds(double sum, double segment)
{
    const double v = sum * segment - 0.5;
    return (v > -2147483647.0 && v <= 0.0) ? -static_cast<int32_t>(v) : LINK_TIME_UNREACHABLE;
}

struct link_times {
    bool usable[MAX_LINKS];
    int32_t seconds[MAX_LINKS];  // of usable links: rounded, LINK_TIME_UNREACHABLE when beyond an int32
};

// Links 0 .. link_count-1 from padded node c in map row j; with coast_tight,
// a link that meets land (COAST_WALLS) is not usable either.
link_times mox_link_times(const float* grid, int c, int j, const grid_stencil& stencil, const link_lengths& lengths,
                          int link_count, bool coast_tight = false);
