#include "solver/propagate.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "solver/bucket_queue.h"
#include "solver/link_time.h"
#include "solver/node_queue.h"
#include "solver/stencil.h"
#include "support/numeric.h"

namespace {

constexpr int BORDER = 5;
constexpr double HOURS_PER_SECOND = 1.0 / 3600.0;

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
    int period;   // distinct columns
    int reflect;  // 1 for pixel registration: the pole lies between two rows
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

// The front as the ordered node queue: a lowered key is removed and inserted anew.
struct tree_front {
    queue_entry* head;
    queue_entry* sentinel;

    explicit tree_front(const int32_t*) { queue_create(&head, &sentinel); }
    void insert(int32_t key, int32_t node) { queue_insert(key, node, head, sentinel); }
    void lower(int32_t old_key, int32_t key, int32_t node)
    {
        queue_remove(old_key, node, head, sentinel);
        queue_insert(key, node, head, sentinel);
    }
    bool take(int32_t* key, int32_t* node)
    {
        if (head->right == sentinel) return false;
        *key = queue_first(head, sentinel, node);
        queue_remove(*key, *node, head, sentinel);
        return true;
    }
};

// The front as buckets: the same order, with stale entries skipped on taking.
struct bucket_front {
    bucket_queue q;
    const int32_t* node_state;

    explicit bucket_front(const int32_t* state) : node_state(state) { bucket_queue_create(&q); }
    void insert(int32_t key, int32_t node) { bucket_queue_insert(&q, key, node); }
    void lower(int32_t, int32_t key, int32_t node) { bucket_queue_insert(&q, key, node); }
    bool take(int32_t* key, int32_t* node) { return bucket_queue_take(&q, node_state, key, node); }
};

// Link evaluation as two steps: every link's usability and time first, with
// the expanded node still holding its slowness, then its time written, then
// the relaxations in link order.
struct two_step_links {
    const int* stencil_offset;
    int links;

    template <class Relax>
    void expand(float* grid, int c, int j, int32_t key, Relax&& relax) const
    {
        int link_usable[MAX_LINKS];
        int32_t link_time[MAX_LINKS];
        mox_link_times(grid, c, j, stencil_offset, links, link_usable, link_time);
        grid[c] = hours(key);
        for (int k = 0; k < links; k++)
            if (link_usable[k]) relax(k, link_time[k]);
    }
};

// The same evaluation fused with the relaxations. It gives the same times:
// relaxing touches only node states and the front, never the grid that the
// sums read, and the expanded node's slowness is kept before its time
// replaces it. Which neighbours are open (negative) is read row by row with
// vector compares over the 11 x 11 square round the node, and each link's
// blocking mask is kept in that square's bit order (bit 11*(row+5) + col+5).
// The sample offsets are resolved once per run.
struct fused_links {
    using square_bits = unsigned __int128;
    static constexpr int SIDE = 2 * BORDER + 1;

    struct plan {
        square_bits mask;
        int count;
        int offset[MAX_LINK_SAMPLES];  // from the expanded node; 0 is the node itself
        double weight[MAX_LINK_SAMPLES];
        const double* segment_row;  // null: seg_0_1 on every row
    };
    plan link[MAX_LINKS];
    int stride;
    int links;

    fused_links(const int* offsets, int link_count) : stride(offsets[2]), links(link_count)
    {
        for (int k = 0; k < links; k++) {
            const link_samples* s = mox_link_samples(k);
            plan& p = link[k];
            p.mask = 0;
            for (int i = 0; i < STENCIL_NODES; i++) {
                const uint32_t word = i < 32 ? link_mask_lo[k] : i < 64 ? link_mask_mid[k] : link_mask_hi[k];
                if (word >> (i & 31) & 1u)
                    p.mask |= square_bits{1} << (SIDE * (stencil_node_row[i] + BORDER) + stencil_node_col[i] + BORDER);
            }
            p.count = s->count;
            for (int n = 0; n < s->count; n++) {
                p.offset[n] = s->node[n] < 0 ? 0 : offsets[s->node[n]];
                p.weight[n] = s->weight[n];
            }
            p.segment_row = mox_link_segment_row(k);
        }
    }

    // Bits 0..10: which of columns -5 .. 5 of a row are open water.
    static unsigned open_columns(const float* row)
    {
        const __m128 zero = _mm_setzero_ps();
        const unsigned west = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(row - 5), zero));
        const unsigned middle = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(row - 1), zero));
        const unsigned east = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(row + 2), zero));
        return west | middle << 4 | east << 7;
    }

    template <class Relax>
    void expand(float* grid, int c, int j, int32_t key, Relax&& relax) const
    {
        square_bits open = 0;
        for (int r = 0; r < SIDE; r++)
            open |= square_bits{open_columns(grid + c + (r - BORDER) * stride)} << (SIDE * r);
        const square_bits blocked = ~open;

        const double start = grid[c];
        grid[c] = hours(key);
        // Links of one length class sample the same number of nodes, so the
        // sums unroll; the classes are taken in link order.
        int usable[MAX_LINKS];
        int32_t seconds[MAX_LINKS];
        int n = 0;
        n = time_class<2>(0, 8, blocked, grid, c, j, start, usable, seconds, n);
        n = time_class<4>(8, 16, blocked, grid, c, j, start, usable, seconds, n);
        n = time_class<6>(16, 32, blocked, grid, c, j, start, usable, seconds, n);
        n = time_class<8>(32, 48, blocked, grid, c, j, start, usable, seconds, n);
        n = time_class<10>(48, 64, blocked, grid, c, j, start, usable, seconds, n);
        for (int u = 0; u < n; u++) relax(usable[u], seconds[u]);
    }

    // start: the expanded node's slowness. The sum begins with it, as the
    // weighted sum from zero would, since 0 + 1 * start is start exactly.
    template <int COUNT>
    int time_class(int first, int end, square_bits blocked, const float* grid, int c, int j, double start,
                   int* usable, int32_t* seconds, int n) const
    {
        if (end > links) end = links;
        for (int k = first; k < end; k++) {
            const plan& p = link[k];
            if (p.mask & blocked) continue;
            double sum = start;
            for (int s = 1; s < COUNT; s++) sum += p.weight[s] * static_cast<double>(grid[c + p.offset[s]]);
            usable[n] = k;
            seconds[n++] = mox_link_seconds(sum, p.segment_row ? p.segment_row[j] : seg_0_1);
        }
        return n;
    }
};

template <class Front, class Links>
void propagate(const grid_header* header, const int* src_node, int n_src, float* grid, const int* stencil_col,
               const int* stencil_row, const int* stencil_offset, int verbose, const Links& evaluator)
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

    Front front(node_state);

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
        front.insert(0, s);
    }

    const double progress_step = 100.0 / active;
    int percent = 0;

    int32_t c, key;
    if (!front.take(&key, &c)) {
        if (active > 0) std::fprintf(stderr, "\nmox: Warning: %d Landlocked nodes not reached\n", active);
    } else {
        node_state[c] = STATE_FINAL;
        int i = c % width - BORDER, j = c / width - BORDER;
        int remaining = active - 1;
        int pass = 1;

        auto relax = [&](int k, int32_t time) {
            // A key must stay below the markers; a link that would carry it
            // there (water micrometres deep) is as good as blocked.
            if (time >= STATE_UNREACHED - key) return;
            const int t = global ? wrap.target(i, j, stencil_col[k], stencil_row[k]) : c + stencil_offset[k];
            const int32_t state = node_state[t];
            if (state > STATE_UNREACHED) return;
            const int32_t next = key + time;
            if (state == STATE_UNREACHED) {
                front.insert(next, t);
                node_state[t] = next;
            } else if (state > next) {
                front.lower(state, next, t);
                node_state[t] = next;
            }
        };

        do {
            evaluator.expand(grid, c, j, key, relax);
            remaining--;

            if (!front.take(&key, &c)) {
                const int unreached = remaining + 1;
                if (unreached > 0) std::fprintf(stderr, "\nmox: Warning: %d Landlocked nodes not reached\n", unreached);
                remaining = 0;
            } else {
                node_state[c] = STATE_FINAL;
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

    const float none = MOX_nan();
    for (int at = 0; at < cells; at++)
        if (grid[at] < 0.0f) grid[at] = none;

    std::free(node_state);
    if (verbose) std::fprintf(stderr, "mox: Completed %3d %%\n", percent);
}

int usable_links(int link_count)
{
    return link_count < MAX_LINKS ? link_count : MAX_LINKS;
}

}  // namespace

void mox_propagate(const grid_header* header, const int* src_node, int n_src, float* grid, int link_count,
                   const int* stencil_col, const int* stencil_row, const int* stencil_offset, int /*node_count*/,
                   int verbose)
{
    const fused_links* links = new fused_links(stencil_offset, usable_links(link_count));
    propagate<bucket_front>(header, src_node, n_src, grid, stencil_col, stencil_row, stencil_offset, verbose, *links);
    delete links;
}

void mox_propagate_tree(const grid_header* header, const int* src_node, int n_src, float* grid, int link_count,
                        const int* stencil_col, const int* stencil_row, const int* stencil_offset, int /*node_count*/,
                        int verbose)
{
    const two_step_links links{stencil_offset, usable_links(link_count)};
    propagate<tree_front>(header, src_node, n_src, grid, stencil_col, stencil_row, stencil_offset, verbose, links);
}
