// The reference solver: the search written plainly over the ordered node
// queue, one node at a time, every link evaluated in full and every target
// unwrapped across the seam and the poles. It shares no loop with the fast
// solver, so that the tests that compare their bytes compare two programs.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/link_time.h"
#include "solver/node_queue.h"
#include "solver/propagate.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr int BORDER = BATHY_BORDER;

float hours(int32_t key)
{
    return static_cast<float>(key * (1.0 / 3600.0));
}

// The node queue, released however the search ends.
class node_queue {
public:
    node_queue() { queue_create(&head_, &sentinel_); }
    ~node_queue() { queue_destroy(head_, sentinel_); }
    node_queue(const node_queue&) = delete;
    node_queue& operator=(const node_queue&) = delete;

    void insert(int32_t key, int32_t node) { queue_insert(key, node, head_, sentinel_); }
    void remove(int32_t key, int32_t node) { queue_remove(key, node, head_, sentinel_); }
    bool take(int32_t* key, int32_t* node)
    {
        if (head_->right == sentinel_) return false;
        *key = queue_first(head_, sentinel_, node);
        remove(*key, *node);
        return true;
    }

private:
    queue_entry* head_;
    queue_entry* sentinel_;
};

}  // namespace

propagate_result mox_propagate_tree(const propagate_options& o)
{
    const grid_header& h = *o.header;
    const int nx = h.nx, ny = h.ny;
    // The node queue holds 32-bit nodes: the reference is for grids that they index.
    if (!mox_fits_int32_index(h)) MOX_out_of_memory("mox", MOX_padded_cells(nx, ny, BORDER));
    const int width = nx + 2 * BORDER, height = ny + 2 * BORDER, cells = width * height;
    // The reference turns the slowness into times where it stands.
    float* grid = o.grid;
    if (o.times) {
        std::copy(o.grid, o.grid + cells, o.times);
        grid = o.times;
    }
    const int links = o.link_count < 0 ? 0 : o.link_count < MAX_LINKS ? o.link_count : MAX_LINKS;
    const bool global = h.periodic != 0;
    // A global gridline grid holds its first meridian twice: the last column
    // takes no part and receives column 0's times at the end.
    const bool duplicate_column = global && h.node_offset == 0;
    const int period = duplicate_column ? nx - 1 : nx;

    // Where link k from map node (i, j) lands: across the seam modulo the
    // distinct columns, across a pole on the mirrored row half a turn away.
    auto target = [&](int c, int i, int j, int k) {
        if (!global) return c + o.stencil->offset[k];
        int ti = i + o.stencil->col[k], tj = j + o.stencil->row[k];
        if (ti < 0)
            ti += period;
        else if (ti >= period)
            ti -= period;
        if (h.north_pole && tj < 0) {
            tj = MOX_row_across_north_pole(tj, h.node_offset);
            ti = MOX_column_across_pole(ti, nx, period);
        } else if (h.south_pole && tj >= ny) {
            tj = MOX_row_across_south_pole(tj, ny, h.node_offset);
            ti = MOX_column_across_pole(ti, nx, period);
        }
        return (tj + BORDER) * width + ti + BORDER;
    };

    // Every map node of water waits, unreached; the border, land and the
    // duplicate column are excluded.
    MOX_block<int32_t> state = MOX_alloc_block<int32_t>(cells, "mox");
    int active = 0;
    for (int r = 0; r < height; r++)
        for (int q = 0; q < width; q++) {
            const int at = r * width + q;
            const bool map = r >= BORDER && r < height - BORDER && q >= BORDER && q < width - BORDER;
            if (!map || (duplicate_column && q == width - BORDER - 1) || std::isnan(grid[at])) {
                state[at] = STATE_EXCLUDED;
            } else {
                state[at] = STATE_UNREACHED;
                active++;
            }
        }

    // Sources start at key 0; one outside the map is dropped, one given twice
    // counts once, one that takes no part (land) is counted so that the count
    // of nodes still to take stays exact.
    node_queue front;
    for (const int64_t source : o.sources) {
        if (source < 0 || source >= cells) continue;
        const int s = static_cast<int>(source);
        const int r = s / width, q = s % width;
        if (r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER) continue;
        if (state[s] == 0) continue;
        if (state[s] == STATE_EXCLUDED) active++;
        state[s] = 0;
        front.insert(0, s);
    }

    propagate_result result{0, 0};
    auto warn_unreached = [&](int n) {
        result.unreached = n;
        if (n > 0) MOX_say(o.messages, mox_message::warning, "\nmox: Warning: %d Landlocked nodes not reached\n", n);
    };
    const double progress_step = 100.0 / active;
    int percent = 0, pass = 1;
    int32_t key, c;
    if (!front.take(&key, &c)) {
        warn_unreached(active);
    } else {
        state[c] = STATE_FINAL;
        int remaining = active - 1;
        do {
            const int i = c % width - BORDER, j = c / width - BORDER;
            // The links read the slowness round the node, its own included,
            // before the node takes its time.
            const link_times t = mox_link_times(grid, c, j, *o.stencil, *o.lengths, links, o.coast_tight);
            grid[c] = hours(key);
            for (int k = 0; k < links; k++) {
                if (!t.usable[k]) continue;
                result.relaxations++;
                // A key must stay below the markers: such a link is blocked.
                if (t.seconds[k] >= STATE_UNREACHED - key) continue;
                const int to = target(c, i, j, k);
                const int32_t next = key + t.seconds[k];
                if (state[to] == STATE_UNREACHED) {
                    front.insert(next, to);
                    state[to] = next;
                } else if (state[to] < STATE_UNREACHED && state[to] > next) {
                    front.remove(state[to], to);
                    front.insert(next, to);
                    state[to] = next;
                }
            }
            remaining--;
            if (!front.take(&key, &c)) {
                warn_unreached(remaining + 1);
                remaining = 0;
            } else {
                state[c] = STATE_FINAL;
            }
            if (o.verbose) {
                pass++;
                const int now = std::min(static_cast<int>(pass * progress_step + 0.5), 100);
                if (now != percent) {
                    MOX_say(o.messages, mox_message::progress, "mox: Completed %3d %%\r", now);
                    percent = now;
                }
            }
        } while (remaining > 0);
        // The node taken last has nowhere left to go.
        grid[c] = hours(key);
    }

    if (duplicate_column)
        for (int r = 0; r < height; r++) grid[r * width + width - BORDER - 1] = grid[r * width + BORDER];
    // Water never reached keeps its slowness, which is negative.
    for (int at = 0; at < cells; at++)
        if (grid[at] < 0.0f) grid[at] = MOX_nan();
    if (o.verbose) MOX_say(o.messages, mox_message::progress, "mox: Completed %3d %%\n", percent);
    return result;
}
