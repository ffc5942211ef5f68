// Wave-front propagation: Dijkstra over the 64-link stencil.
#pragma once

#include <cstdint>

#include "support/grid_header.h"

// Node states: a key in whole seconds (>= 0), or one of three markers above every key.
constexpr int32_t STATE_EXCLUDED = 2147483647;
constexpr int32_t STATE_FINAL = 2147483646;
constexpr int32_t STATE_UNREACHED = 2147483645;

// grid: slowness on entry, travel times in hours (NaN where none) on return.
void mox_propagate(const grid_header* header, const int* src_node, int n_src, float* grid, int link_count,
                   const int* stencil_col, const int* stencil_row, const int* stencil_offset, int node_count,
                   int verbose);

using propagate_function = void (*)(const grid_header* header, const int* src_node, int n_src, float* grid,
                                    int link_count, const int* stencil_col, const int* stencil_row,
                                    const int* stencil_offset, int node_count, int verbose);

// Links relaxed (usable links of expanded nodes) by the last propagation, for benchmarks.
extern int64_t mox_relaxation_count;

// The same propagation with the front kept in the ordered node queue and each
// node's links evaluated before they are relaxed, step by step as the method
// is defined. mox_propagate gives the same bytes, faster; this one stands as
// the reference that proves it.
void mox_propagate_tree(const grid_header* header, const int* src_node, int n_src, float* grid, int link_count,
                        const int* stencil_col, const int* stencil_row, const int* stencil_offset, int node_count,
                        int verbose);
