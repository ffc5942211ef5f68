#include "solver/bucket_queue.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/numeric.h"

namespace {

constexpr int32_t WINDOW = BUCKET_WINDOW;
constexpr int32_t WINDOW_MASK = WINDOW - 1;
constexpr size_t FIRST_CAPACITY = 16;

// Heap order: smallest key, then earliest inserted, on top.
bool later(const bucket_queue::far_entry& a, const bucket_queue::far_entry& b)
{
    return a.key != b.key ? a.key > b.key : a.order > b.order;
}

// Moves every far entry that the window now reaches into its bucket, in
// (key, insertion) order, so that it stands before later direct inserts.
void pull_into_window(bucket_queue* q)
{
    while (!q->far.empty() && q->far.front().key - q->current < WINDOW) {
        std::pop_heap(q->far.begin(), q->far.end(), later);
        bucket_queue_insert(q, q->far.back().key, q->far.back().node);
        q->far.pop_back();
    }
}

// The key of the next bucket after the current one that holds entries; there
// is one, since entries are in the window.
int32_t next_occupied(const bucket_queue* q)
{
    const int32_t from = (q->current + 1) & WINDOW_MASK;
    const int words = WINDOW / 64;
    int w = from >> 6;
    uint64_t bits = q->occupied[w] & (~uint64_t{0} << (from & 63));
    for (int n = 0; bits == 0 && n <= words; n++) {
        w = (w + 1) % words;
        bits = q->occupied[w];
    }
    const int32_t at = w * 64 + __builtin_ctzll(bits);
    return q->current + 1 + ((at - from) & WINDOW_MASK);
}

}  // namespace

bucket::bucket(bucket&& other) noexcept
    : nodes(std::exchange(other.nodes, nullptr)),
      size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0))
{
}

bucket& bucket::operator=(bucket&& other) noexcept
{
    std::swap(nodes, other.nodes);
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
    return *this;
}

bucket::~bucket()
{
    std::free(nodes);
}

void bucket_grow(bucket* b)
{
    const size_t capacity = b->capacity == 0 ? FIRST_CAPACITY : 2 * b->capacity;
    b->nodes = static_cast<int32_t*>(MOX_alloc(b->nodes, static_cast<int64_t>(capacity), sizeof(int32_t), "mox"));
    b->capacity = capacity;
}

void bucket_queue_create(bucket_queue* q)
{
    *q = bucket_queue{};
    q->buckets.resize(WINDOW);
    q->occupied.assign(WINDOW / 64, 0);
}

void bucket_queue_insert_far(bucket_queue* q, int32_t key, int32_t node)
{
    q->far.push_back({key, node, q->far_inserted++});
    std::push_heap(q->far.begin(), q->far.end(), later);
}

bool bucket_queue_take(bucket_queue* q, const int32_t* node_state, int32_t* key, int32_t* node)
{
    const int32_t last_taken = q->current;
    for (;;) {
        bucket& b = q->buckets[q->current & WINDOW_MASK];
        while (q->read < b.size) {
            const int32_t n = b.nodes[q->read++];
            q->in_buckets--;
            if (node_state[n] == q->current) {
                *key = q->current;
                *node = n;
                return true;
            }
        }
        // Release the exhausted bucket's memory: kept, the capacities of all
        // buckets would add up to far more than the front itself.
        b = bucket{};
        q->occupied[(q->current & WINDOW_MASK) >> 6] &= ~(uint64_t{1} << (q->current & 63));
        q->read = 0;
        if (q->in_buckets == 0) {
            if (q->far.empty()) {
                // Empty: later keys may again start from the key last taken.
                q->current = last_taken;
                return false;
            }
            q->current = q->far.front().key;
        } else {
            // Straight to the next key with entries: the far entries that the
            // window reaches on the way have keys beyond all of them, and
            // nothing is appended meanwhile, so they land as they would have
            // one key at a time.
            q->current = next_occupied(q);
        }
        pull_into_window(q);
    }
}
