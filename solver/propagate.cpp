#include "solver/propagate.h"

#include <emmintrin.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "solver/bucket_queue.h"
#include "solver/front_keys.h"
#include "solver/link_time.h"
#include "solver/stencil.h"
#include "support/error.h"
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

    // The map node (*ti, *tj) of the target.
    void target_node(int i, int j, int dc, int dr, int* target_i, int* target_j) const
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
        *target_i = ti;
        *target_j = tj;
    }

    template <class Index>
    Index index(int ti, int tj) const
    {
        return static_cast<Index>(tj + BORDER) * width + ti + BORDER;
    }

    template <class Index>
    Index target(int i, int j, int dc, int dr) const
    {
        int ti, tj;
        target_node(i, j, dc, dr, &ti, &tj);
        return index<Index>(ti, tj);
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

// The compact run's one word a node, read as an int32: the slowness while the
// node is open (a negative finite float, below the bits of minus infinity),
// land as a negative NaN, and once taken its key (>= 0). A key's bits may
// read as a positive NaN, never as a negative number.
constexpr int32_t WORD_MINUS_INFINITY = -8388608;  // 0xFF800000
constexpr int32_t WORD_LAND = -4194304;            // 0xFFC00000, a negative quiet NaN

constexpr bool word_open(int32_t word)
{
    return word < WORD_MINUS_INFINITY;
}

// Which nodes are closed to links, four at a time, as bits 0..3: the sign bits
// of the ordinary run's states (taken, land), or the compact run's words that
// hold no slowness (taken, land).
struct state_marks {
    static unsigned closed4(const int32_t* at)
    {
        const __m128i states = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(states)));
    }
    // Land for coast-tight walls: no slowness, and not a taken source.
    static bool land(const float* node, const int32_t* state, int64_t at)
    {
        return std::isnan(node[at]) && state[at] != taken_state(0);
    }
};

struct word_marks {
    static unsigned closed4(const int32_t* at)
    {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i closed = _mm_cmpgt_epi32(words, _mm_set1_epi32(WORD_MINUS_INFINITY - 1));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(closed)));
    }
    static bool land(const float* word, const int32_t*, int64_t at)
    {
        const int32_t w = std::bit_cast<int32_t>(word[at]);
        return w < 0 && !word_open(w);
    }
};

// How the link sums read the slowness: plainly, or, by a second thread in the
// compact run, whose front thread turns words into times as it takes nodes,
// as relaxed atomic loads (a plain load on the machine; the values read from
// words that changed meanwhile belong to links that are no longer usable
// when the record is used, and are never used).
struct plain_load {
    static float get(const float* p) { return *p; }
};

struct relaxed_load {
    static float get(const float* p)
    {
        float v;
        __atomic_load(p, &v, __ATOMIC_RELAXED);
        return v;
    }
};

void warn_unreached(const mox_messages& messages, int64_t unreached)
{
    if (unreached > 0)
        MOX_say(messages, mox_message::warning, "\nmox: Warning: %lld Landlocked nodes not reached\n",
                static_cast<long long>(unreached));
}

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
// one addition per sample, in the same order. Which neighbours are closed is
// read from the sign bits of their states, row by row over the 11 x 11 square
// round the node, and turned into the set of usable links by table lookups
// (blocking_table). The grid keeps the slowness while the front runs;
// relaxing touches only node states and the front. Coast-tight, a link is also tested
// against the walls it meets that end at none of the nodes its blocking mask
// tests: only the four one-step diagonals have one (the wall across their
// cell), the others none, so the option costs a test of two nodes at most.
struct unrolled_links {
    static constexpr int SIDE = SQUARE_SIDE;
    static_assert(COAST_REACH == BORDER, "the walls that a link meets lie within the square read round its start");

    int stride;  // row length of the padded grid
    int links;
    const link_lengths* lengths;
    bool coast_tight;

    // Bits 0..10: which of columns -5 .. 5 of a row are closed.
    template <class Marks>
    static unsigned closed_columns(const int32_t* row)
    {
        return Marks::closed4(row - 5) | Marks::closed4(row - 1) << 4 | Marks::closed4(row + 2) << 7;
    }

    // Whether link K meets land at a wall that its blocking mask leaves open.
    // Land holds no slowness; a source on land is land until it is taken,
    // when it holds its time, as in the reference's grid.
    template <class Marks, int K>
    static bool meets_land(const float* node, const int32_t* state, int stride)
    {
        constexpr coast_walls walls = mox_coast_walls(K, true);
        const auto land = [&](int at) { return Marks::land(node, state, at); };
        return [&]<int... W>(std::integer_sequence<int, W...>) {
            return ((land(walls.a_row[W] * stride + walls.a_col[W]) && land(walls.b_row[W] * stride + walls.b_col[W])) ||
                    ...);
        }(std::make_integer_sequence<int, walls.count>{});
    }

    // start: the expanded node's slowness. The sum begins with it, as the
    // weighted sum from zero would, since 0 + 1 * start is start exactly.
    // row: the segment lengths of the node's row, found once for all links
    // (reached through the link_lengths for every link, they cost a few per cent).
    template <class Load, int K>
    static int32_t seconds(const float* node, int stride, double start, const double* row)
    {
        constexpr link_shape shape = mox_link_shape(K);
        double sum = start;
        [&]<int... N>(std::integer_sequence<int, N...>) {
            (
                [&] {
                    constexpr int n = N + 1;
                    const double sample = Load::get(node + (shape.row[n] * stride + shape.col[n]));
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
    template <class Index>
    uint64_t links_over(Index c, Index s) const
    {
        const int64_t dr = s / stride - c / stride, dc = s % stride - c % stride;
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

    template <class Marks, int FROM = 0, int TO = SIDE>
    static uint64_t usable_links(const int32_t* state, int stride)
    {
        static constexpr blocking_table table = make_blocking_table();
        uint64_t blocked = 0;
        for (int r = FROM; r < TO; r++) {
            const unsigned closed = closed_columns<Marks>(state + (r - BORDER) * stride);
            blocked |= table.west[r][closed & 63u] | table.east[r][closed >> 6];
        }
        return ~blocked;
    }

    // The links that may be taken from padded node c when it is expanded:
    // those open now, as far as the link count allows. With a band of rows
    // of the square, a cheaper superset: the links that no closed node of
    // those rows blocks; the three rows round the node close off most of the
    // links that end behind the front, at a quarter of the cost.
    template <class Marks, int FROM = 0, int TO = SIDE, class Index>
    uint64_t open_links(const int32_t* node_state, Index c) const
    {
        const uint64_t open = usable_links<Marks, FROM, TO>(node_state + c, stride);
        return links < MAX_LINKS ? open & ((uint64_t{1} << links) - 1) : open;
    }

    // The times of the links in the set from padded node c, into times[k].
    template <class Load, class Index>
    void link_seconds(const float* grid, Index c, uint64_t set, int32_t times[MAX_LINKS]) const
    {
        const float* node = grid + c;
        const double start = Load::get(grid + c);
        const double* row = lengths->row(static_cast<int>(c / stride) - BORDER);
        [&]<int... K>(std::integer_sequence<int, K...>) {
            ((set >> K & 1 ? void(times[K] = seconds<Load, K>(node, stride, start, row)) : void()), ...);
        }(std::make_integer_sequence<int, MAX_LINKS>{});
    }

    // also_closed: links over nodes closed to links that their states do not
    // mark. ready: the times of (at least) the usable links, found ahead, or null.
    template <class Marks, class Index, class Relax>
    int expand(const float* grid, const int32_t* node_state, Index c, uint64_t also_closed, const int32_t* ready,
               Relax&& relax) const
    {
        const float* node = grid + c;
        uint64_t usable = open_links<Marks>(node_state, c) & ~also_closed;
        if (coast_tight)
            [&]<int... K>(std::integer_sequence<int, K...>) {
                (
                    [&] {
                        if constexpr (mox_coast_walls(K, true).count > 0)
                            if ((usable >> K & 1) && meets_land<Marks, K>(node, node_state + c, stride))
                                usable &= ~(uint64_t{1} << K);
                    }(),
                    ...);
            }(std::make_integer_sequence<int, MAX_LINKS>{});

        const int count = __builtin_popcountll(usable);
        int32_t own[MAX_LINKS];
        const int32_t* times = ready;
        if (times == nullptr) {
            link_seconds<plain_load>(grid, c, usable, own);
            times = own;
        }
        for (; usable != 0; usable &= usable - 1) {
            const int k = __builtin_ctzll(usable);
            relax(k, times[k]);
        }
        return count;
    }
};

// Link times found ahead of the front on a second thread. A link may be taken
// only while every node it passes is open, and an open node keeps its
// slowness, which the fast solver leaves in the grid while it runs: so the
// time of a link that is usable when its node is expanded is the same whenever
// it is computed. The front thread asks for the nodes that stand next in the
// buckets, each with links that no node closed at that moment blocks (a node
// once closed stays closed, so these hold every link usable later; only the
// three middle rows of the square are looked at, which costs the helper a few
// links more and the front thread a quarter of the test); the helper computes their
// times in the order asked; the front thread takes them when it expands the
// node, if they are ready, and computes them itself otherwise. Either way the
// times, and so the order of taking and relaxing, are the same. In the compact
// run a taken node's word turns into its time after its expansion; the helper
// reads the words as relaxed atomics (Load), and a record that read such a
// word is one of a link no longer usable, or of a node no longer in the front
// with that key, which the checks below never let the front use.
template <class Index, class Marks, class Load>
class link_time_helper {
public:
    // wait: the front thread waits for every time it asked for rather than
    // computing it itself (for tests, which thus see every record used).
    link_time_helper(const unrolled_links& links, const float* grid, bool wait) : shared_{links, grid}, wait_(wait)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~link_time_helper()
    {
        asked_shared_.stop.store(true);
        ring_bell();
        thread_.join();
    }
    link_time_helper(const link_time_helper&) = delete;
    link_time_helper& operator=(const link_time_helper&) = delete;

    // Asks for the nodes after the one taken last, up to LOOKAHEAD waiting.
    // reach: the shortest link time so far, taken as the shortest to come.
    // holds(node, key): whether the node waits in the front with that key.
    template <class Holds>
    void ask_ahead(const basic_bucket_queue<Index>& q, const int32_t* node_state, int32_t reach, Holds&& holds)
    {
        const int64_t before = front_.asked;
        while (front_.asked - front_.released < LOOKAHEAD && has_free_slot()) {
            int32_t key;
            Index node;
            if (!bucket_queue_ahead(&q, &front_.cursor, reach, &key, &node)) break;
            if (!holds(node, key)) continue;  // stale already
            const int64_t slot = front_.asked % SLOTS;
            front_.asked_node[slot] = node;
            front_.asked_key[slot] = key;
            jobs_[slot] = {node, shared_.links.template open_links<Marks, BORDER - 1, BORDER + 2>(node_state, node)};
            // Fetched for writing well before the helper has read it last.
            __builtin_prefetch(&jobs_[(front_.asked + PREFETCH_JOBS) % SLOTS], 1);
            front_.asked++;
        }
        if (front_.asked != before) {
            asked_shared_.count.store(front_.asked, std::memory_order_release);
            // Seen late, a sleeping helper costs time, not results: the front
            // thread computes what is not ready.
            if (sleeping_.flag.load(std::memory_order_relaxed)) ring_bell_if_free();
        }
    }

    // The times of node c, just taken with key, if they were asked for and
    // are ready; null otherwise. Valid until release().
    template <class Holds>
    const int32_t* times_of(Index c, int32_t key, Holds&& holds)
    {
        while (front_.released < front_.asked) {
            const int64_t slot = front_.released % SLOTS;
            const Index node = front_.asked_node[slot];
            const int32_t asked_key = front_.asked_key[slot];
            if (node == c && asked_key == key) {
                if (front_.released >= front_.done_seen) front_.done_seen = done_.count.load(std::memory_order_acquire);
                if (wait_ && front_.released >= front_.done_seen) {
                    ring_bell();
                    // Spinning on, the front thread would keep the helper off
                    // a core that other runs share (tests side by side).
                    for (int spins = 0;
                         front_.released >= (front_.done_seen = done_.count.load(std::memory_order_acquire)); spins++)
                        if (spins < SPINS)
                            _mm_pause();
                        else
                            std::this_thread::yield();
                }
                if (front_.released < front_.done_seen) {
                    front_.holding = true;
                    front_.used++;
                    return records_[slot].seconds;
                }
                front_.released++;  // not ready: the front thread is faster here
                return nullptr;
            }
            // Stale (lowered or taken since): its node will not be taken with that key.
            if (!holds(node, asked_key)) {
                front_.released++;
                continue;
            }
            return nullptr;  // c's entry came after the asking passed its place
        }
        return nullptr;
    }

    // Expansions that found their times computed ahead.
    int64_t used() const { return front_.used; }

    // Lets go of the times that times_of gave, and fetches the next ones.
    void release()
    {
        if (front_.holding) front_.released++;
        front_.holding = false;
        if (front_.released < front_.done_seen)
            for (int line = 0; line < RECORD_LINES; line++)
                __builtin_prefetch(reinterpret_cast<const char*>(&records_[front_.released % SLOTS]) + 64 * line);
    }

private:
    static constexpr int64_t SLOTS = 256;
    static constexpr int64_t LOOKAHEAD = 48;
    static constexpr int64_t PREFETCH_JOBS = 8;
    static constexpr int SPINS = 4096;
    static constexpr int HELPER_NICE = 19;  // the lowest priority of the normal class
    static constexpr int RECORD_LINES = MAX_LINKS * sizeof(int32_t) / 64;

    struct job {
        Index node;
        uint64_t links;
    };
    struct record {
        alignas(64) int32_t seconds[MAX_LINKS];
    };

    // A slot is free again once the helper has finished it and the front
    // thread has let go of it.
    bool has_free_slot()
    {
        if (front_.asked - front_.done_seen >= SLOTS) front_.done_seen = done_.count.load(std::memory_order_acquire);
        return front_.asked - front_.released < SLOTS && front_.asked - front_.done_seen < SLOTS;
    }

    void ring_bell()
    {
        {
            const std::lock_guard<std::mutex> lock(sleeping_.mutex);
            sleeping_.rung++;
        }
        sleeping_.bell.notify_one();
    }

    // An ask's ring, which may be missed (that costs time only): the front
    // thread never waits for the mutex that a helper of the lowest priority,
    // preempted on a busy core, may hold.
    void ring_bell_if_free()
    {
        std::unique_lock<std::mutex> lock(sleeping_.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        sleeping_.rung++;
        lock.unlock();
        sleeping_.bell.notify_one();
    }

    void run()
    {
        // The helper only saves the front thread work, which the front does
        // itself when a record is late: on a core that other work wants it
        // gives way (the lowest priority, nice 19), so that it takes next to
        // no time from the front or from the machine's other work. Not the
        // idle class: a thread cannot leave it again, and the front, which
        // joins the helper at the end of every run, would wait up to seconds
        // for it to be scheduled on a busy core. Not when the front waits for
        // every record (tests), which would then wait on it. A refusal leaves
        // it as it was.
        if (!wait_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), HELPER_NICE);
        int64_t next = 0, asked = 0;
        int idle = 0;
        for (;;) {
            if (next == asked) asked = asked_shared_.count.load(std::memory_order_acquire);
            if (next < asked) {
                if (next + 1 < asked) prefetch_square(jobs_[(next + 1) % SLOTS].node);
                const job& j = jobs_[next % SLOTS];
                shared_.links.template link_seconds<Load>(shared_.grid, j.node, j.links,
                                                          records_[next % SLOTS].seconds);
                done_.count.store(++next, std::memory_order_release);
                idle = 0;
            } else if (asked_shared_.stop.load(std::memory_order_acquire)) {
                return;
            } else if (++idle < SPINS) {
                _mm_pause();
            } else {
                // Idle for a while (a slow stretch of the front, or the
                // cores taken by other work): sleep until rung. The front
                // thread may miss the flag and not ring for an ask, which
                // costs time only; the ring for stopping is never missed:
                // stop is set before it, and the mutex is held from reading
                // the rings to waiting.
                std::unique_lock<std::mutex> lock(sleeping_.mutex);
                const uint64_t rung = sleeping_.rung;
                sleeping_.flag.store(true);
                if (asked_shared_.count.load() == asked && !asked_shared_.stop.load())
                    sleeping_.bell.wait(lock, [&] { return sleeping_.rung != rung; });
                sleeping_.flag.store(false, std::memory_order_relaxed);
                idle = 0;
            }
        }
    }

    void prefetch_square(Index node) const
    {
        const int stride = shared_.links.stride;
        for (int r = -BORDER; r <= BORDER; r++) {
            const float* row = shared_.grid + node + r * stride;
            __builtin_prefetch(row - BORDER);
            __builtin_prefetch(row + BORDER);
        }
    }

    // Each part on cache lines of its own, so that the two threads share a
    // line only where one hands the other its work.
    struct alignas(64) {
        const unrolled_links& links;
        const float* grid;
    } shared_;  // read by both, written by neither
    struct alignas(64) {
        int64_t asked = 0, released = 0, done_seen = 0;  // asked for, let go of, and the helper's count as last seen
        int64_t used = 0;
        bool holding = false;
        bucket_cursor cursor;
        Index asked_node[SLOTS];
        int32_t asked_key[SLOTS];
    } front_;  // the front thread's own
    alignas(64) job jobs_[SLOTS];
    record records_[SLOTS];
    struct alignas(64) {
        std::atomic<int64_t> count{0};
        std::atomic<bool> stop{false};
    } asked_shared_;
    struct alignas(64) {
        std::atomic<int64_t> count{0};
    } done_;
    struct alignas(64) {
        std::atomic<bool> flag{false};  // the helper sleeps, or is about to
        // A condition variable rather than std::atomic::wait, whose waiters
        // live in a table that the whole process shares.
        std::mutex mutex;
        std::condition_variable bell;
        uint64_t rung = 0;  // rings, under the mutex
    } sleeping_;
    bool wait_;
    std::thread thread_;
};

// The search, in one of two layouts of the same bytes:
// - ordinary (COMPACT false): the grid keeps the slowness, read only, so that
//   runs side by side may share it, and each node has a state of its own
//   (8 bytes a node);
// - compact: one word a node (4 bytes), in the times' grid: the slowness
//   while the node is open, its key once taken (written after its
//   expansion, which still reads its slowness), land as a negative NaN; the
//   keys of the nodes in the front live in front_keys. A usable link reads
//   open nodes only, so a time never meets a link sum. The border and the
//   duplicate meridian, which take no part, are known by their place.
// Index is int32_t wherever the padded grid's indices fit it, int64_t beyond.
template <class Index, bool COMPACT>
propagate_result propagate(const propagate_options& options, const unrolled_links& evaluator, bool second_thread)
{
    using Marks = std::conditional_t<COMPACT, word_marks, state_marks>;
    using Helper = link_time_helper<Index, Marks, std::conditional_t<COMPACT, relaxed_load, plain_load>>;
    const grid_header* header = options.header;
    const grid_stencil& stencil = *options.stencil;
    const bool verbose = options.verbose;
    const int nx = header->nx, ny = header->ny;
    const int width = nx + 2 * BORDER, height = ny + 2 * BORDER;
    const Index cells = static_cast<Index>(width) * height;
    const bool global = header->periodic != 0;
    // A global gridline grid holds its first meridian twice; the last column
    // only receives column 0's times at the end.
    const bool duplicate_column = global && header->node_offset == 0;
    const int columns = duplicate_column ? nx - 1 : nx;  // of the map, that take part
    const globe wrap{
        nx, ny, width, columns, header->node_offset == 0 ? 0 : 1, header->north_pole != 0, header->south_pole != 0};

    float* const times = options.times ? options.times : options.grid;
    // Ordinary: the slowness, read only while the front runs. Compact: the
    // words, in the times' grid.
    float* const words = COMPACT ? times : nullptr;
    if (COMPACT && options.times) std::copy(options.grid, options.grid + cells, options.times);
    const float* const grid = COMPACT ? words : options.grid;
    MOX_block<int32_t> state_block;
    if constexpr (!COMPACT) state_block = MOX_alloc_block<int32_t>(cells, "mox");
    // The marks that say which nodes are closed: the states, or the words.
    int32_t* const node_state = COMPACT ? reinterpret_cast<int32_t*>(words) : state_block.get();

    int64_t active = 0;
    for (int r = 0; r < height; r++) {
        for (int q = 0; q < width; q++) {
            const Index at = static_cast<Index>(r) * width + q;
            const bool excluded = r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER ||
                                  (duplicate_column && q == width - BORDER - 1) || std::isnan(grid[at]);
            if constexpr (COMPACT) {
                if (std::isnan(grid[at])) words[at] = std::bit_cast<float>(WORD_LAND);
                if (!excluded) active++;
            } else if (std::isnan(grid[at])) {
                node_state[at] = STATE_LAND;
            } else if (excluded) {
                node_state[at] = STATE_EXCLUDED;
            } else {
                node_state[at] = STATE_UNREACHED;
                active++;
            }
        }
    }

    std::optional<front_keys> keys;
    if constexpr (COMPACT) keys.emplace(nx, ny);
    // The key of the map node at padded index n, in the front or not.
    auto key_of = [&](Index n) {
        const int r = static_cast<int>(n / width), q = static_cast<int>(n % width);
        return keys->key(q - BORDER, r - BORDER);
    };
    auto holds = [&](Index n, int32_t k) {
        if constexpr (COMPACT)
            return key_of(n) == k;
        else
            return node_state[n] == k;
    };

    basic_bucket_queue<Index> front;
    bucket_queue_create(&front);
    int64_t in_front = 0;
    propagate_result result{0, 0};
    // Sources on land wait in the front with key 0 like the others; until
    // taken, the ordinary run's states do not show that they are land (the
    // compact run's words do).
    std::vector<Index> land_sources;

    // A source outside the map cannot be expanded (its row has no segment
    // lengths) and is dropped. A map node that takes no part is seeded all the
    // same but then counted, so that the count of nodes still to be taken
    // stays exact and the loop ends.
    for (const int64_t s : options.sources) {
        if (s < 0 || s >= cells) continue;
        const int r = static_cast<int>(s / width), q = static_cast<int>(s % width);
        if (r < BORDER || r >= height - BORDER || q < BORDER || q >= width - BORDER) continue;
        const Index n = static_cast<Index>(s);
        if constexpr (COMPACT) {
            if (keys->key(q - BORDER, r - BORDER) == 0) continue;
            if ((duplicate_column && q == width - BORDER - 1) || !word_open(std::bit_cast<int32_t>(grid[n]))) active++;
            keys->set(q - BORDER, r - BORDER, 0);
        } else {
            if (node_state[n] == 0) continue;
            if (node_state[n] == STATE_EXCLUDED || node_state[n] == STATE_LAND) active++;
            if (node_state[n] == STATE_LAND) land_sources.push_back(n);
            node_state[n] = 0;
        }
        in_front++;
        bucket_queue_insert(&front, 0, n);
    }
    result.front_peak = in_front;

    const double progress_step = 100.0 / static_cast<double>(active);
    int percent = 0;
    // The caller's progress is asked every ask_every nodes taken.
    const bool asking = static_cast<bool>(options.progress);
    const int64_t ask_every = active / 1000 + 1;
    int64_t until_ask = ask_every;
    bool stopped = false;

    Index c;
    int32_t key;
    if (!bucket_queue_take_if(&front, holds, &key, &c)) {
        result.unreached = active;
        warn_unreached(options.messages, active);
    } else {
        // Taken: out of the front. The ordinary run marks its state now; the
        // compact run's word keeps the slowness until the node is expanded.
        int i = 0, j = 0;
        auto take = [&] {
            in_front--;
            i = static_cast<int>(c % width) - BORDER;
            j = static_cast<int>(c / width) - BORDER;
            if constexpr (COMPACT)
                keys->set(i, j, front_keys::NONE);
            else
                node_state[c] = taken_state(key);
        };
        take();
        // Only links from within five nodes of the seam or the map's north and
        // south edges can cross them; from anywhere else the plain offset
        // reaches the same node. The reference does not rely on that.
        auto crosses = [&] {
            return global && (i < BORDER || i >= wrap.period - BORDER || j < BORDER || j >= ny - BORDER);
        };
        bool unwrap = crosses();
        int64_t remaining = active - 1;
        int64_t pass = 1;
        int32_t shortest_link = INT32_MAX;  // of the links relaxed so far

        std::unique_ptr<Helper> helper;
        // Not worth a thread when the whole front is taken at once.
        if (second_thread && remaining > 0) try {
                helper = std::make_unique<Helper>(evaluator, grid, options.wait_for_times_ahead);
            } catch (const std::system_error&) {
                // No thread to be had: the front thread computes every time itself.
            } catch (const std::bad_alloc&) {
            }
        if (helper) helper->ask_ahead(front, node_state, 0, holds);

        auto relax = [&](int k, int32_t time) {
            // A key must stay below the markers; a link that would carry it
            // there (water micrometres deep) is as good as blocked.
            if (time >= STATE_UNREACHED - key) return;
            if (time < shortest_link) shortest_link = time;
            const int32_t next = key + time;
            if constexpr (COMPACT) {
                int ti = i + stencil.col[k], tj = j + stencil.row[k];
                if (unwrap) wrap.target_node(i, j, stencil.col[k], stencil.row[k], &ti, &tj);
                // The border and the duplicate meridian take no part.
                if (static_cast<unsigned>(ti) >= static_cast<unsigned>(columns) ||
                    static_cast<unsigned>(tj) >= static_cast<unsigned>(ny))
                    return;
                const Index t = unwrap ? wrap.index<Index>(ti, tj) : c + stencil.offset[k];
                // Taken or land; the node being expanded is taken, although
                // its word does not say so yet (a link across a pole of a
                // grid of a few columns may come back to it).
                if (!word_open(std::bit_cast<int32_t>(grid[t])) || t == c) return;
                const int32_t now = keys->key(ti, tj);
                if (now > next) {
                    if (now == front_keys::NONE && ++in_front > result.front_peak) result.front_peak = in_front;
                    keys->set(ti, tj, next);
                    bucket_queue_insert(&front, next, t);
                }
            } else {
                const Index t =
                    unwrap ? wrap.target<Index>(i, j, stencil.col[k], stencil.row[k]) : c + stencil.offset[k];
                const int32_t state = node_state[t];
                // Taken (either mark), land or taking no part.
                if (static_cast<uint32_t>(state) > static_cast<uint32_t>(STATE_UNREACHED)) return;
                // A new node (unreached is above every key) or a lower key: either
                // is appended, and the stale entry skipped when it comes up.
                if (state > next) {
                    if (state == STATE_UNREACHED && ++in_front > result.front_peak) result.front_peak = in_front;
                    bucket_queue_insert(&front, next, t);
                    node_state[t] = next;
                }
            }
        };

        do {
            // The nodes of one key lie all along the front, far apart: the
            // square round the next one is fetched while this one is expanded.
            // With a helper, the sums and so the grid are its business.
            const Index ahead = bucket_queue_peek(&front);
            const bool sums_here = !helper && !COMPACT;
            if (ahead >= 0)
                for (int r = -BORDER; r <= BORDER; r++) {
                    const Index row = ahead + static_cast<Index>(r) * width;
                    if (sums_here) {
                        __builtin_prefetch(grid + row - BORDER);
                        __builtin_prefetch(grid + row + BORDER);
                    }
                    __builtin_prefetch(node_state + row - BORDER);
                    __builtin_prefetch(node_state + row + BORDER);
                }
            uint64_t also_closed = 0;
            if (!COMPACT && key == 0)
                for (const Index s : land_sources)
                    if (node_state[s] == 0) also_closed |= evaluator.links_over(c, s);
            const int32_t* ready = helper ? helper->times_of(c, key, holds) : nullptr;
            result.relaxations += evaluator.expand<Marks>(grid, node_state, c, also_closed, ready, relax);
            if (helper) helper->release();
            if constexpr (COMPACT) {
                // Closed to links from now on; the helper may read the word at any time.
                float taken = std::bit_cast<float>(key);
                __atomic_store(&words[c], &taken, __ATOMIC_RELAXED);
            }
            remaining--;

            if (!bucket_queue_take_if(&front, holds, &key, &c)) {
                result.unreached = remaining + 1;
                warn_unreached(options.messages, result.unreached);
                remaining = 0;
            } else {
                take();
                unwrap = crosses();
                if (helper) helper->ask_ahead(front, node_state, shortest_link == INT32_MAX ? 0 : shortest_link, holds);
            }

            if (asking && --until_ask == 0) {
                until_ask = ask_every;
                if (!options.progress(static_cast<double>(active - remaining) / static_cast<double>(active))) {
                    stopped = true;
                    break;
                }
            }
            if (verbose) {
                pass++;
                int now = static_cast<int>(static_cast<double>(pass) * progress_step + 0.5);
                if (now > 100) now = 100;
                if (now != percent) {
                    MOX_say(options.messages, mox_message::progress, "mox: Completed %3d %%\r", now);
                    percent = now;
                }
            }
        } while (remaining > 0);
        // The helper reads the grid, which is about to receive the times.
        if (helper) {
            result.times_ahead = helper->used();
            helper.reset();
        }
        // The node taken last, which has nowhere left to go, was not expanded
        // but is taken.
        if (COMPACT && !stopped && result.unreached == 0) words[c] = std::bit_cast<float>(key);
    }
    if (stopped) MOX_throw<mox_failure::stopped>();
    // Lakes the front never reaches leave the share short of 1: the end says so.
    if (asking) options.progress(1.0);
    if constexpr (COMPACT) result.front_bytes = keys->bytes();
    result.compact = COMPACT;

    // The times from the marks of the taken nodes.
    const float none = MOX_nan();
    for (Index at = 0; at < cells; at++) {
        if constexpr (COMPACT) {
            const int32_t word = std::bit_cast<int32_t>(words[at]);
            times[at] = word >= 0 ? hours(word) : none;
        } else {
            const int32_t state = node_state[at];
            times[at] = state < 0 && state != STATE_LAND ? hours(-1 - state) : none;
        }
    }
    if (duplicate_column)
        for (int r = 0; r < height; r++)
            times[static_cast<Index>(r) * width + width - BORDER - 1] = times[static_cast<Index>(r) * width + BORDER];

    if (verbose) MOX_say(options.messages, mox_message::progress, "mox: Completed %3d %%\n", percent);
    return result;
}

// The links looked at from every node ("usable" is kept for those open at
// the moment); a count beyond the stencil's takes all of its links.
int links_in_use(int link_count)
{
    return link_count < 0 ? 0 : link_count < MAX_LINKS ? link_count : MAX_LINKS;
}

}  // namespace

propagate_result mox_propagate(const propagate_options& options)
{
    const unrolled_links links{options.header->nx + 2 * BORDER, links_in_use(options.link_count), options.lengths,
                               options.coast_tight};
    const bool two = options.threads >= 2;
    if (options.wide_index || !mox_fits_int32_index(*options.header)) {
        if (options.compact) return propagate<int64_t, true>(options, links, two);
        return propagate<int64_t, false>(options, links, two);
    }
    if (options.compact) return propagate<int32_t, true>(options, links, two);
    return propagate<int32_t, false>(options, links, two);
}

bool mox_fits_int32_index(const grid_header& header)
{
    return MOX_padded_cells(header.nx, header.ny, BORDER) <= INT32_MAX;
}
