// Usability and travel time, in whole seconds, of the stencil's links from one node.
#pragma once

#include <cstdint>

// A link time too large for any key; the solver skips such a link.
constexpr int32_t LINK_TIME_UNREACHABLE = INT32_MAX;

// At most: start node, four steps of two nodes, end node.
constexpr int MAX_LINK_SAMPLES = 10;

// The nodes sampled along a link and their weights, in the order in which the
// slowness sum adds them: start node, each step's pair, end node.
struct link_samples {
    int count;
    int node[MAX_LINK_SAMPLES];  // stencil node; -1 for the start node itself
    double weight[MAX_LINK_SAMPLES];
};

const link_samples* mox_link_samples(int k);

// The per-row segment lengths of link k, or null for the north-south links,
// whose one segment length seg_0_1 is the same on every row.
const double* mox_link_segment_row(int k);
double mox_segment_length(int k, int j);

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

// For links 0 .. link_count-1 from padded node c in map row j, sets
// link_usable[k] to 0 or 1 and, for usable links, link_time[k] to the rounded
// travel time in seconds (LINK_TIME_UNREACHABLE when it does not fit an int32).
void mox_link_times(const float* grid, int c, int j, const int* stencil_offset, int link_count,
                    int* link_usable, int32_t* link_time);
