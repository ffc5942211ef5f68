#include "solver/propagate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "solver/link_time.h"
#include "solver/node_queue.h"
#include "solver/stencil.h"
#include "support/numeric.h"

namespace {

constexpr int BORDER = 5;
constexpr double HOURS_PER_SECOND = 1.0 / 3600.0;
constexpr uint32_t NAN_BITS = 0x7FFFFFFF;

float hours(int32_t key)
{
    return static_cast<float>(key * HOURS_PER_SECOND);
}

int modulo(int x, int period)
{
    if (period <= 0) return x;
    const int r = x % period;
    return r < 0 ? r + period : r;
}

// Where link (dc, dr) from map node (i, j) lands on a grid that goes round the
// globe: across the seam modulo the distinct columns, and across a pole onto
// the mirrored row half a turn away. The samples of the link are read from
// the border copies that the loader made; only the target is unwrapped.
struct globe {
    int nx, ny, width;
    int period;    // distinct columns
    int reflect;   // 1 for pixel registration: the pole lies between two rows
    bool north_pole, south_pole;

    int target(int i, int j, int dc, int dr) const
    {
        int ti = i + dc;
        if (ti < 0)
            ti += period;
        else if (ti >= period)
            ti -= period;
        int tj = j + dr;
        if (north_pole && tj < 0) {
            tj = -tj - reflect;
            ti = modulo(ti + nx / 2, period);
        } else if (south_pole && tj >= ny) {
            tj = 2 * (ny - 1) + reflect - tj;
            ti = modulo(ti + nx / 2, period);
        }
        return (tj + BORDER) * width + ti + BORDER;
    }
};

}  // namespace

void mox_propagate(const grid_header* header, const int* src_node, int n_src, float* grid, int link_count,
                   const int* stencil_col, const int* stencil_row, const int* stencil_offset,
                   int /*node_count: the stencil's node count, not needed here*/, int verbose)
{
    const int nx = header->nx, ny = header->ny;
    const int width = nx + 2 * BORDER, height = ny + 2 * BORDER;
    const int cells = width * height;
    const bool global = header->periodic != 0;
    // A global gridline grid holds its first meridian twice; the last column
    // only receives column 0's times at the end.
    const bool duplicate_column = global && header->node_offset == 0;
    const globe wrap{nx,
                     ny,
                     width,
                     duplicate_column ? nx - 1 : nx,
                     header->node_offset == 0 ? 0 : 1,
                     header->north_pole != 0,
                     header->south_pole != 0};
    const int links = link_count < MAX_LINKS ? link_count : MAX_LINKS;

    int32_t* node_state = static_cast<int32_t*>(MOX_alloc(nullptr, cells, sizeof(int32_t), "mox"));
    int active = 0;
    for (int r = 0; r < height; r++) {
        for (int q = 0; q < width; q++) {
            const int at = r * width + q;
            const bool excluded = r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER ||
                                  (duplicate_column && q == width - BORDER - 1) || std::isnan(grid[at]);
            if (excluded) {
                node_state[at] = STATE_EXCLUDED;
            } else {
                node_state[at] = STATE_UNREACHED;
                active++;
            }
        }
    }

    queue_entry *head, *sentinel;
    queue_create(&head, &sentinel);

    // A source outside the map cannot be expanded (its row has no segment
    // lengths) and is dropped. A map node that takes no part is seeded all the
    // same but then counted, so that the count of nodes still to be taken
    // stays exact and the loop ends.
    for (int n = 0; n < n_src; n++) {
        const int s = src_node[n];
        if (s < 0 || s >= cells) continue;
        const int r = s / width, q = s % width;
        if (r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER) continue;
        if (node_state[s] == 0) continue;
        if (node_state[s] == STATE_EXCLUDED) active++;
        node_state[s] = 0;
        queue_insert(0, s, head, sentinel);
    }

    const double progress_step = 100.0 / active;
    int percent = 0;

    if (head->right == sentinel) {
        if (active > 0) std::fprintf(stderr, "\nmox: Warning: %d Landlocked nodes not reached\n", active);
    } else {
        int32_t c;
        int32_t key = queue_first(head, sentinel, &c);
        node_state[c] = STATE_FINAL;
        queue_remove(key, c, head, sentinel);
        int i = c % width - BORDER, j = c / width - BORDER;
        int remaining = active - 1;
        int pass = 1;

        int link_usable[MAX_LINKS];
        int32_t link_time[MAX_LINKS];
        do {
            mox_link_times(grid, c, j, stencil_offset, links, link_usable, link_time);
            grid[c] = hours(key);
            remaining--;

            for (int k = 0; k < links; k++) {
                if (!link_usable[k]) continue;
                // A key must stay below the markers; a link that would carry
                // it there (water micrometres deep) is as good as blocked.
                if (link_time[k] >= STATE_UNREACHED - key) continue;
                const int t = global ? wrap.target(i, j, stencil_col[k], stencil_row[k]) : c + stencil_offset[k];
                const int32_t state = node_state[t];
                if (state > STATE_UNREACHED) continue;
                const int32_t next = key + link_time[k];
                if (state == STATE_UNREACHED) {
                    queue_insert(next, t, head, sentinel);
                    node_state[t] = next;
                } else if (state > next) {
                    queue_remove(state, t, head, sentinel);
                    queue_insert(next, t, head, sentinel);
                    node_state[t] = next;
                }
            }

            if (head->right == sentinel) {
                const int unreached = remaining + 1;
                if (unreached > 0) std::fprintf(stderr, "\nmox: Warning: %d Landlocked nodes not reached\n", unreached);
                remaining = 0;
            } else {
                key = queue_first(head, sentinel, &c);
                node_state[c] = STATE_FINAL;
                queue_remove(key, c, head, sentinel);
                i = c % width - BORDER;
                j = c / width - BORDER;
            }

            if (verbose) {
                pass++;
                int now = static_cast<int>(pass * progress_step + 0.5);
                if (now > 100) now = 100;
                if (now != percent) {
                    std::fprintf(stderr, "mox: Completed %3d %%\r", now);
                    percent = now;
                }
            }
        } while (remaining > 0);

        // The node taken last has nowhere left to go and is not expanded.
        grid[c] = hours(key);
    }

    if (duplicate_column)
        for (int r = 0; r < height; r++) grid[r * width + nx + 4] = grid[r * width + BORDER];

    float none;
    std::memcpy(&none, &NAN_BITS, sizeof none);
    for (int at = 0; at < cells; at++)
        if (grid[at] < 0.0f) grid[at] = none;

    std::free(node_state);
    if (verbose) std::fprintf(stderr, "mox: Completed %3d %%\n", percent);
}
