// The keys of the nodes in the front, for the compact run, whose one word a
// node holds the slowness until the node is taken and so has no room for a
// key while the node waits in the front. The map is cut into tiles of 8 x 8
// nodes; a directory of one int32 a tile (1/16 byte a node) names the block
// of 64 keys of each tile that the front touches, and a block returns to the
// pool once its last node is taken. The blocks in use are the front's size,
// not the grid's, and the links of one node reach at most nine tiles, so a
// relaxation finds its key in a few cached lines.
#pragma once

#include <cstdint>
#include <vector>

#include "support/numeric.h"

class front_keys {
public:
    static constexpr int32_t NONE = INT32_MAX;  // no key: not in the front

    // A map of nx x ny nodes; throws the allocator's error (code 99) when the
    // directory cannot be had.
    front_keys(int nx, int ny)
        : tiles_x_((static_cast<int64_t>(nx) + TILE - 1) / TILE),
          tiles_(tiles_x_ * ((static_cast<int64_t>(ny) + TILE - 1) / TILE)),
          directory_(MOX_alloc_block<int32_t>(tiles_, "mox"))
    {
    }

    // The key of map node (i, j), or NONE.
    int32_t key(int i, int j) const
    {
        const int32_t b = directory_[tile(i, j)];
        return b == 0 ? NONE : blocks_[b - 1].key[inside(i, j)];
    }

    // Sets the key of (i, j); NONE takes it out of the front.
    void set(int i, int j, int32_t key)
    {
        int32_t& b = directory_[tile(i, j)];
        if (b == 0) {
            if (key == NONE) return;
            b = new_block();
        }
        int32_t& slot = blocks_[b - 1].key[inside(i, j)];
        const bool was = slot != NONE;
        slot = key;
        if (!was && key != NONE) {
            live_in_[b - 1]++;
        } else if (was && key == NONE) {
            if (--live_in_[b - 1] == 0) {
                free_.push_back(b);
                b = 0;
            }
        }
    }

    // Bytes of the directory and of the blocks at their most.
    int64_t bytes() const
    {
        return tiles_ * static_cast<int64_t>(sizeof(int32_t)) +
               static_cast<int64_t>(blocks_.capacity()) * static_cast<int64_t>(sizeof(block) + sizeof(int32_t)) +
               static_cast<int64_t>(free_.capacity()) * static_cast<int64_t>(sizeof(int32_t));
    }

private:
    static constexpr int TILE = 8;
    struct alignas(64) block {
        int32_t key[TILE * TILE];
    };

    int64_t tile(int i, int j) const { return static_cast<int64_t>(j / TILE) * tiles_x_ + i / TILE; }
    static int inside(int i, int j) { return (j % TILE) * TILE + i % TILE; }

    int32_t new_block()
    {
        if (!free_.empty()) {
            const int32_t b = free_.back();
            free_.pop_back();
            return b;
        }
        block fresh;
        for (int32_t& k : fresh.key) k = NONE;
        blocks_.push_back(fresh);
        live_in_.push_back(0);
        return static_cast<int32_t>(blocks_.size());
    }

    int64_t tiles_x_, tiles_;
    MOX_block<int32_t> directory_;  // 0: no block; else its number from 1
    std::vector<block> blocks_;
    std::vector<int32_t> live_in_;  // keys that each block holds
    std::vector<int32_t> free_;     // blocks whose every key is NONE
};
