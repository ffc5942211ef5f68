#include "solver/propagate.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "solver/bucket_queue.h"
#include "solver/link_time.h"
#include "solver/node_queue.h"
#include "solver/stencil.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

constexpr int BORDER = BATHY_BORDER;
constexpr double HOURS_PER_SECOND = 1.0 / 3600.0;

float hours(int32_t key)
{
    return static_cast<float>(key * HOURS_PER_SECOND);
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
            tj = MOX_row_across_north_pole(tj, reflect);
            ti = MOX_column_across_pole(ti, nx, period);
        } else if (south_pole && tj >= ny) {
            tj = MOX_row_across_south_pole(tj, ny, reflect);
            ti = MOX_column_across_pole(ti, nx, period);
        }
        return (tj + BORDER) * width + ti + BORDER;
    }
};

// The fast solver keeps the grid as it came (slowness) while it runs and
// marks the taken nodes in their states instead, as minus one minus their key,
// so that a state's sign bit says whether its node is closed to links: taken,
// or land. Water that takes no part (border copies, a duplicate meridian)
// stays open to the links that pass over it, as its slowness does in the
// grid of the reference, and is never relaxed.
constexpr int32_t STATE_LAND = INT32_MIN;

constexpr int32_t taken_state(int32_t key)
{
    return -1 - key;
}

void warn_unreached(int unreached)
{
    if (unreached > 0) std::fprintf(stderr, "\nmox: Warning: %d Landlocked nodes not reached\n", unreached);
}

// The front as the ordered node queue: a lowered key is removed and inserted anew.
struct tree_front {
    queue_entry* head;
    queue_entry* sentinel;

    explicit tree_front(const int32_t*) { queue_create(&head, &sentinel); }
    ~tree_front() { queue_destroy(head, sentinel); }
    tree_front(const tree_front&) = delete;
    tree_front& operator=(const tree_front&) = delete;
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
    int32_t next() const { return -1; }
};

// The front as buckets: the same order, with stale entries skipped on taking.
struct bucket_front {
    bucket_queue q;
    const int32_t* node_state;

    explicit bucket_front(const int32_t* state) : node_state(state) { bucket_queue_create(&q); }
    void insert(int32_t key, int32_t node) { bucket_queue_insert(&q, key, node); }
    void lower(int32_t, int32_t key, int32_t node) { bucket_queue_insert(&q, key, node); }
    bool take(int32_t* key, int32_t* node) { return bucket_queue_take(&q, node_state, key, node); }
    int32_t next() const { return bucket_queue_peek(&q); }
};

// Link evaluation as two steps: every link's usability and time first, with
// the expanded node still holding its slowness, then its time written, then
// the relaxations in link order, each target on a global grid unwrapped.
struct two_step_links {
    static constexpr bool unwraps_every_link = true;
    static constexpr bool marks_taken_in_state = false;
    const grid_stencil* stencil;
    const link_lengths* lengths;
    int links;
    bool coast_tight;

    template <class Relax>
    int expand(float* grid, int c, int j, int32_t key, Relax&& relax) const
    {
        const link_times t = mox_link_times(grid, c, j, *stencil, *lengths, links, coast_tight);
        grid[c] = hours(key);
        int relaxed = 0;
        for (int k = 0; k < links; k++)
            if (t.usable[k]) {
                relax(k, t.seconds[k]);
                relaxed++;
            }
        return relaxed;
    }
};

constexpr int SQUARE_SIDE = 2 * BORDER + 1;

// The links that pass over or end at each node of the square.
struct square_links {
    uint64_t at[SQUARE_SIDE][SQUARE_SIDE];
};

constexpr square_links make_square_links()
{
    square_links l{};
    for (int k = 0; k < MAX_LINKS; k++) {
        const link_shape shape = mox_link_shape(k);
        for (int n = 1; n < shape.count; n++) l.at[shape.row[n] + BORDER][shape.col[n] + BORDER] |= uint64_t{1} << k;
    }
    return l;
}

constexpr square_links SQUARE_LINKS = make_square_links();

// The same evaluation, compiled out link by link: each link's samples,
// weights, blocking mask and segment array are constants, so a sum costs one
// load, one conversion, one multiply (none for weight 1, which is exact) and
// one addition per sample, in the same order. Which neighbours are open
// (negative) is read row by row with vector compares over the 11 x 11 square
// round the node, and turned into the set of usable links by table lookups
// (blocking_table). The expanded node's slowness is kept before
// its time replaces it; relaxing touches only node states and the front,
// never the grid that the sums read. Coast-tight, a link is also tested
// against the walls it meets that end at none of the nodes its blocking mask
// tests: only the four one-step diagonals have one (the wall across their
// cell), the others none, so the option costs a test of two nodes at most.
struct unrolled_links {
    static constexpr int SIDE = SQUARE_SIDE;
    static constexpr bool unwraps_every_link = false;
    static constexpr bool marks_taken_in_state = true;
    static_assert(COAST_REACH == BORDER, "the walls that a link meets lie within the square read round its start");

    int stride;  // row length of the padded grid
    int links;
    const link_lengths* lengths;
    bool coast_tight;

    // Bits 0..10: which of columns -5 .. 5 of a row are closed (the sign bits of their states).
    static unsigned closed_columns(const int32_t* row)
    {
        const auto signs = [](const int32_t* at) {
            return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))));
        };
        return signs(row - 5) | signs(row - 1) << 4 | signs(row + 2) << 7;
    }

    // Whether link K meets land at a wall that its blocking mask leaves open.
    template <int K>
    static bool meets_land(const float* node, int stride)
    {
        constexpr coast_walls walls = mox_coast_walls(K, true);
        return [&]<int... W>(std::integer_sequence<int, W...>) {
            return ((std::isnan(node[walls.a_row[W] * stride + walls.a_col[W]]) &&
                     std::isnan(node[walls.b_row[W] * stride + walls.b_col[W]])) ||
                    ...);
        }(std::make_integer_sequence<int, walls.count>{});
    }

    // start: the expanded node's slowness. The sum begins with it, as the
    // weighted sum from zero would, since 0 + 1 * start is start exactly.
    // row: the segment lengths of the node's row, found once for all links
    // (reached through the link_lengths for every link, they cost a few per cent).
    template <int K>
    static int32_t seconds(const float* node, int stride, double start, const double* row)
    {
        constexpr link_shape shape = mox_link_shape(K);
        double sum = start;
        [&]<int... N>(std::integer_sequence<int, N...>) {
            (
                [&] {
                    constexpr int n = N + 1;
                    const double sample = node[shape.row[n] * stride + shape.col[n]];
                    if constexpr (shape.weight[n] == 1.0)
                        sum += sample;
                    else
                        sum += shape.weight[n] * sample;
                }(),
                ...);
        }(std::make_integer_sequence<int, shape.count - 1>{});
        return mox_link_seconds(sum, row[mox_link_segment_kind(K)]);
    }

    // Which links each closed node of the square blocks, looked up by the
    // pattern of closed nodes in the west (columns -5 .. 0) and east (1 .. 5)
    // parts of each row: 22 lookups give every link's usability without a
    // branch, and the bits, taken from the lowest, keep the links' order.
    struct blocking_table {
        uint64_t west[SIDE][64];
        uint64_t east[SIDE][32];
    };

    // The links from padded node c that pass over or end at padded node s.
    uint64_t links_over(int c, int s) const
    {
        const int dr = s / stride - c / stride, dc = s % stride - c % stride;
        if (dr < -BORDER || dr > BORDER || dc < -BORDER || dc > BORDER) return 0;
        return SQUARE_LINKS.at[dr + BORDER][dc + BORDER];
    }

    static constexpr blocking_table make_blocking_table()
    {
        const auto& node_links = SQUARE_LINKS.at;
        blocking_table t{};
        for (int r = 0; r < SIDE; r++) {
            for (unsigned p = 0; p < 64; p++)
                for (int q = 0; q < 6; q++)
                    if (p >> q & 1) t.west[r][p] |= node_links[r][q];
            for (unsigned p = 0; p < 32; p++)
                for (int q = 0; q < 5; q++)
                    if (p >> q & 1) t.east[r][p] |= node_links[r][q + 6];
        }
        return t;
    }

    static uint64_t usable_links(const int32_t* state, int stride)
    {
        static constexpr blocking_table table = make_blocking_table();
        uint64_t blocked = 0;
        for (int r = 0; r < SIDE; r++) {
            const unsigned closed = closed_columns(state + (r - BORDER) * stride);
            blocked |= table.west[r][closed & 63u] | table.east[r][closed >> 6];
        }
        return ~blocked;
    }

    // also_closed: links over nodes closed to links that their states do not mark.
    template <class Relax>
    int expand(const float* grid, const int32_t* node_state, int c, int j, uint64_t also_closed, Relax&& relax) const
    {
        const float* node = grid + c;
        uint64_t usable = usable_links(node_state + c, stride) & ~also_closed;
        if (links < MAX_LINKS) usable &= (uint64_t{1} << links) - 1;
        if (coast_tight)
            [&]<int... K>(std::integer_sequence<int, K...>) {
                (
                    [&] {
                        if constexpr (mox_coast_walls(K, true).count > 0)
                            if ((usable >> K & 1) && meets_land<K>(node, stride)) usable &= ~(uint64_t{1} << K);
                    }(),
                    ...);
            }(std::make_integer_sequence<int, MAX_LINKS>{});

        const double start = grid[c];
        const double* row = lengths->row(j);
        const int count = __builtin_popcountll(usable);
        int32_t times[MAX_LINKS];
        [&]<int... K>(std::integer_sequence<int, K...>) {
            ((usable >> K & 1 ? void(times[K] = seconds<K>(node, stride, start, row)) : void()), ...);
        }(std::make_integer_sequence<int, MAX_LINKS>{});
        for (; usable != 0; usable &= usable - 1) {
            const int k = __builtin_ctzll(usable);
            relax(k, times[k]);
        }
        return count;
    }
};

template <class Front, class Links>
propagate_result propagate(const propagate_options& options, const Links& evaluator)
{
    const grid_header* header = options.header;
    float* grid = options.grid;
    const grid_stencil& stencil = *options.stencil;
    const bool verbose = options.verbose;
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

    const MOX_block<int32_t> state_block = MOX_alloc_block<int32_t>(cells, "mox");
    int32_t* node_state = state_block.get();
    int active = 0;
    for (int r = 0; r < height; r++) {
        for (int q = 0; q < width; q++) {
            const int at = r * width + q;
            const bool excluded = r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER ||
                                  (duplicate_column && q == width - BORDER - 1) || std::isnan(grid[at]);
            if (Links::marks_taken_in_state && std::isnan(grid[at])) {
                node_state[at] = STATE_LAND;
            } else if (excluded) {
                node_state[at] = STATE_EXCLUDED;
            } else {
                node_state[at] = STATE_UNREACHED;
                active++;
            }
        }
    }

    Front front(node_state);
    // Sources on land wait in the front with key 0 like the others; until
    // taken, their states do not show that they are land.
    std::vector<int> land_sources;

    // A source outside the map cannot be expanded (its row has no segment
    // lengths) and is dropped. A map node that takes no part is seeded all the
    // same but then counted, so that the count of nodes still to be taken
    // stays exact and the loop ends.
    for (const int s : options.sources) {
        if (s < 0 || s >= cells) continue;
        const int r = s / width, q = s % width;
        if (r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER) continue;
        if (node_state[s] == 0) continue;
        if (node_state[s] == STATE_EXCLUDED || node_state[s] == STATE_LAND) active++;
        if (node_state[s] == STATE_LAND) land_sources.push_back(s);
        node_state[s] = 0;
        front.insert(0, s);
    }

    const double progress_step = 100.0 / active;
    int percent = 0;

    propagate_result result{0, 0};
    int32_t c, key;
    if (!front.take(&key, &c)) {
        result.unreached = active;
        warn_unreached(active);
    } else {
        auto take = [&] { node_state[c] = Links::marks_taken_in_state ? taken_state(key) : STATE_FINAL; };
        take();
        int i = c % width - BORDER, j = c / width - BORDER;
        // Only links from within five nodes of the seam or the map's north and
        // south edges can cross them; from anywhere else the plain offset
        // reaches the same node. The reference does not rely on that.
        auto crosses = [&] {
            return global && (Links::unwraps_every_link || i < BORDER || i >= wrap.period - BORDER || j < BORDER ||
                              j >= ny - BORDER);
        };
        bool unwrap = crosses();
        int remaining = active - 1;
        int pass = 1;

        auto relax = [&](int k, int32_t time) {
            // A key must stay below the markers; a link that would carry it
            // there (water micrometres deep) is as good as blocked.
            if (time >= STATE_UNREACHED - key) return;
            const int t = unwrap ? wrap.target(i, j, stencil.col[k], stencil.row[k]) : c + stencil.offset[k];
            const int32_t state = node_state[t];
            // Taken (either mark), land or taking no part.
            if (static_cast<uint32_t>(state) > static_cast<uint32_t>(STATE_UNREACHED)) return;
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
            // The nodes of one key lie all along the front, far apart: the
            // square round the next one is fetched while this one is expanded.
            const int32_t ahead = front.next();
            if (ahead >= 0)
                for (int r = -BORDER; r <= BORDER; r++) {
                    const int row = ahead + r * width;
                    __builtin_prefetch(grid + row - BORDER);
                    __builtin_prefetch(grid + row + BORDER);
                    __builtin_prefetch(node_state + row - BORDER);
                    __builtin_prefetch(node_state + row + BORDER);
                }
            if constexpr (Links::marks_taken_in_state) {
                uint64_t also_closed = 0;
                if (key == 0)
                    for (const int s : land_sources)
                        if (node_state[s] == 0) also_closed |= evaluator.links_over(c, s);
                result.relaxations += evaluator.expand(grid, node_state, c, j, also_closed, relax);
            }
            else
                result.relaxations += evaluator.expand(grid, c, j, key, relax);
            remaining--;

            if (!front.take(&key, &c)) {
                result.unreached = remaining + 1;
                warn_unreached(result.unreached);
                remaining = 0;
            } else {
                take();
                i = c % width - BORDER;
                j = c / width - BORDER;
                unwrap = crosses();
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
        if (!Links::marks_taken_in_state) grid[c] = hours(key);
    }

    const float none = MOX_nan();
    if constexpr (Links::marks_taken_in_state) {
        for (int at = 0; at < cells; at++) {
            const int32_t state = node_state[at];
            grid[at] = state < 0 && state != STATE_LAND ? hours(-1 - state) : none;
        }
        if (duplicate_column)
            for (int r = 0; r < height; r++) grid[r * width + width - BORDER - 1] = grid[r * width + BORDER];
    } else {
        if (duplicate_column)
            for (int r = 0; r < height; r++) grid[r * width + width - BORDER - 1] = grid[r * width + BORDER];
        for (int at = 0; at < cells; at++)
            if (grid[at] < 0.0f) grid[at] = none;
    }

    if (verbose) std::fprintf(stderr, "mox: Completed %3d %%\n", percent);
    return result;
}

// The links looked at from every node ("usable" is kept for those open at
// the moment); a count beyond the stencil's takes all of its links.
int links_in_use(int link_count)
{
    return link_count < MAX_LINKS ? link_count : MAX_LINKS;
}

}  // namespace

propagate_result mox_propagate(const propagate_options& options)
{
    const unrolled_links links{options.header->nx + 2 * BORDER, links_in_use(options.link_count), options.lengths,
                               options.coast_tight};
    return propagate<bucket_front>(options, links);
}

propagate_result mox_propagate_tree(const propagate_options& options)
{
    const two_step_links links{options.stencil, options.lengths, links_in_use(options.link_count), options.coast_tight};
    return propagate<tree_front>(options, links);
}
