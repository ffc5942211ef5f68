// Usability and travel time, in whole seconds, of the stencil's links from one node.
#pragma once

#include <cstdint>

// A link time too large for any key; the solver skips such a link.
constexpr int32_t LINK_TIME_UNREACHABLE = INT32_MAX;

// For links 0 .. link_count-1 from padded node c in map row j, sets
// link_usable[k] to 0 or 1 and, for usable links, link_time[k] to the rounded
// travel time in seconds (LINK_TIME_UNREACHABLE when it does not fit an int32).
void mox_link_times(const float* grid, int c, int j, const int* stencil_offset, int link_count,
                    int* link_usable, int32_t* link_time);
