// Wave-front propagation: Dijkstra over the 64-link stencil.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "solver/stencil.h"
#include "support/grid_header.h"
#include "support/messages.h"

// Node states: a key in whole seconds (>= 0), or one of three markers above every key.
constexpr int32_t STATE_EXCLUDED = 2147483647;
constexpr int32_t STATE_FINAL = 2147483646;
constexpr int32_t STATE_UNREACHED = 2147483645;

struct propagate_options {
    const grid_header* header;
    std::span<const int64_t> sources;  // padded nodes; those outside the map are dropped
    float* grid;                       // padded: slowness on entry (negative and finite, NaN for land, as mox_slowness
                                       // makes it), travel times in hours (NaN where none) on return
    float* times = nullptr;        // padded, of the grid's size: the travel times there, the slowness left as it is (a
                                   // grid shared by runs side by side); null: in the grid
    int link_count;                // a count beyond the stencil's takes all of its links
    const grid_stencil* stencil;
    const link_lengths* lengths;  // of the same link count
    bool verbose;                 // progress in per cent, to messages
    bool coast_tight = false;     // links that meet land are blocked too (mox -C; COAST_WALLS in stencil.h)
    int threads = 1;              // 2: a second thread computes link times ahead of the front (the same bytes)
    bool wait_for_times_ahead = false;  // with 2, use only times computed ahead, waiting for them (tests)
    // One word a node (4 bytes) instead of 8, the keys of the front beside
    // it: for grids whose ordinary run would not fit (mox -M). The same bytes.
    bool compact = false;
    bool wide_index = false;            // 64-bit indices even where 32 bits reach (tests; the same bytes)
    mox_messages messages = {};         // the progress and the warning of landlocked water; none: dropped
    // Asked about a thousand times a run with the share of the ocean nodes
    // taken (0 to 1); false stops the run (mox_failure::stopped), leaving
    // nothing behind but the grid, whose values are then undefined.
    std::function<bool(double share)> progress = {};
};

struct propagate_result {
    int64_t relaxations;  // usable links of expanded nodes
    int64_t unreached;    // ocean nodes that no front reached (lakes), also a warning to messages
    int64_t times_ahead = 0;  // expansions whose link times the second thread had computed
    int64_t front_peak = 0;   // nodes that held a key in the front at once, at most
    int64_t front_bytes = 0;  // compact: the memory of the front's keys at their most
    bool compact = false;     // the layout that ran
};

// Whether a grid's padded nodes are indexed with 32 bits (faster, half the
// front's memory), or need 64.
bool mox_fits_int32_index(const grid_header& header);

propagate_result mox_propagate(const propagate_options& options);

// The same propagation with the front kept in the ordered node queue and each
// node's links evaluated before they are relaxed, step by step as the method
// is defined. mox_propagate gives the same bytes, faster; this one stands as
// the reference that proves it.
propagate_result mox_propagate_tree(const propagate_options& options);

using propagate_function = propagate_result (*)(const propagate_options& options);
