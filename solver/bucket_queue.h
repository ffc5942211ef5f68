// The wave front as buckets of whole-second keys, taken in the order of the
// node queue: smallest key first and, among equal keys, the earliest inserted.
//
// Every new key lies between the current key and the current key plus the
// largest link time, so a circular window of first-in-first-out buckets holds
// almost every entry; keys beyond the window wait in a heap ordered by (key,
// insertion) and move into their bucket as soon as the window reaches them,
// before anything else can be appended there. A lowered key is not removed:
// the node is appended to its new bucket, and the old entry is skipped when
// its turn comes because the node's state no longer holds that key.
//
// Node is the index type of the grid's nodes: int32_t wherever the grid's
// indices fit it (half the front's memory), int64_t beyond.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/numeric.h"

// A power of two (about nine hours) above the link times of grids of sensible
// depths: a five-cell link through 1 m of water across tenth-degree cells
// takes about five hours. Longer links, as on half-degree cells, wait in the
// heap.
constexpr int32_t BUCKET_WINDOW = 1 << 15;

// The entries of one key, in the order appended.
template <class Node>
struct basic_bucket {
    Node* nodes = nullptr;
    size_t size = 0;
    size_t capacity = 0;  // entries that nodes holds

    basic_bucket() = default;
    basic_bucket(basic_bucket&& other) noexcept
        : nodes(std::exchange(other.nodes, nullptr)),
          size(std::exchange(other.size, 0)),
          capacity(std::exchange(other.capacity, 0))
    {
    }
    basic_bucket& operator=(basic_bucket&& other) noexcept
    {
        std::swap(nodes, other.nodes);
        std::swap(size, other.size);
        std::swap(capacity, other.capacity);
        return *this;
    }
    ~basic_bucket() { std::free(nodes); }
};

template <class Node>
struct basic_bucket_queue {
    struct far_entry {
        int32_t key;
        Node node;
        int64_t order;
    };
    std::vector<basic_bucket<Node>> buckets;  // bucket of key k at k & (BUCKET_WINDOW - 1)
    std::vector<uint64_t> occupied;           // a bit per bucket: whether it holds entries
    int32_t current = 0;                      // key of the bucket being taken from
    size_t read = 0;                          // next entry of the current bucket
    int64_t in_buckets = 0;                   // entries in the window, stale ones included
    std::vector<far_entry> far;               // heap of keys beyond the window
    int64_t far_inserted = 0;                 // orders equal keys in the heap
};

using bucket = basic_bucket<int32_t>;
using bucket_queue = basic_bucket_queue<int32_t>;

namespace bucket_detail {

constexpr int32_t WINDOW_MASK = BUCKET_WINDOW - 1;
constexpr size_t FIRST_CAPACITY = 16;

// Heap order: smallest key, then earliest inserted, on top.
template <class Entry>
bool later(const Entry& a, const Entry& b)
{
    return a.key != b.key ? a.key > b.key : a.order > b.order;
}

// The key of the next bucket after the current one that holds entries; there
// is one, since entries are in the window.
template <class Node>
int32_t next_occupied(const basic_bucket_queue<Node>* q)
{
    const int32_t from = (q->current + 1) & WINDOW_MASK;
    const int words = BUCKET_WINDOW / 64;
    int w = from >> 6;
    uint64_t bits = q->occupied[w] & (~uint64_t{0} << (from & 63));
    for (int n = 0; bits == 0 && n <= words; n++) {
        w = (w + 1) % words;
        bits = q->occupied[w];
    }
    const int32_t at = w * 64 + __builtin_ctzll(bits);
    return q->current + 1 + ((at - from) & WINDOW_MASK);
}

}  // namespace bucket_detail

template <class Node>
void bucket_queue_create(basic_bucket_queue<Node>* q)
{
    *q = basic_bucket_queue<Node>{};
    q->buckets.resize(BUCKET_WINDOW);
    q->occupied.assign(BUCKET_WINDOW / 64, 0);
}

// Keys beyond the window wait in the heap.
template <class Node>
void bucket_queue_insert_far(basic_bucket_queue<Node>* q, int32_t key, Node node)
{
    q->far.push_back({key, node, q->far_inserted++});
    std::push_heap(q->far.begin(), q->far.end(), bucket_detail::later<typename basic_bucket_queue<Node>::far_entry>);
}

// Makes room for one more entry after the last.
template <class Node>
void bucket_grow(basic_bucket<Node>* b)
{
    const size_t capacity = b->capacity == 0 ? bucket_detail::FIRST_CAPACITY : 2 * b->capacity;
    b->nodes = static_cast<Node*>(MOX_alloc(b->nodes, static_cast<int64_t>(capacity), sizeof(Node), "mox"));
    b->capacity = capacity;
}

// key must not be below the key last taken.
template <class Node>
inline void bucket_queue_insert(basic_bucket_queue<Node>* q, int32_t key, Node node)
{
    if (key - q->current < BUCKET_WINDOW) {
        const int32_t at = key & (BUCKET_WINDOW - 1);
        basic_bucket<Node>& b = q->buckets[at];
        if (b.size == b.capacity) bucket_grow(&b);
        b.nodes[b.size++] = node;
        q->in_buckets++;
        q->occupied[at >> 6] |= uint64_t{1} << (at & 63);
    } else {
        bucket_queue_insert_far(q, key, node);
    }
}

// The node of the entry after the one taken last, or -1: the next node to be
// taken unless that entry is stale or an insert comes first.
template <class Node>
inline Node bucket_queue_peek(const basic_bucket_queue<Node>* q)
{
    const basic_bucket<Node>& b = q->buckets[q->current & (BUCKET_WINDOW - 1)];
    return q->read < b.size ? b.nodes[q->read] : Node{-1};
}

// Takes the first entry whose node still holds its key, as holds(node, key)
// tells; false when no such entry is left.
template <class Node, class Holds>
bool bucket_queue_take_if(basic_bucket_queue<Node>* q, Holds&& holds, int32_t* key, Node* node)
{
    using namespace bucket_detail;
    const int32_t last_taken = q->current;
    for (;;) {
        basic_bucket<Node>& b = q->buckets[q->current & WINDOW_MASK];
        while (q->read < b.size) {
            const Node n = b.nodes[q->read++];
            q->in_buckets--;
            if (holds(n, q->current)) {
                *key = q->current;
                *node = n;
                return true;
            }
        }
        // Release the exhausted bucket's memory: kept, the capacities of all
        // buckets would add up to far more than the front itself.
        b = basic_bucket<Node>{};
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
        // Every far entry that the window now reaches moves into its bucket,
        // in (key, insertion) order, so that it stands before later direct
        // inserts.
        while (!q->far.empty() && q->far.front().key - q->current < BUCKET_WINDOW) {
            std::pop_heap(q->far.begin(), q->far.end(), later<typename basic_bucket_queue<Node>::far_entry>);
            bucket_queue_insert(q, q->far.back().key, q->far.back().node);
            q->far.pop_back();
        }
    }
}

// The same with the keys held in node_state.
template <class Node>
bool bucket_queue_take(basic_bucket_queue<Node>* q, const int32_t* node_state, int32_t* key, Node* node)
{
    return bucket_queue_take_if(
        q, [node_state](Node n, int32_t k) { return node_state[n] == k; }, key, node);
}

// A reader of the entries after the one taken last, in the order in which
// they stand at the time, for work done ahead of the front: an entry appended
// to a bucket that the cursor has passed is not seen, and an entry seen may
// turn stale before its turn.
struct bucket_cursor {
    int32_t key = 0;
    size_t at = 0;
};

// The next entry at or after the cursor, whose key lies at most reach above
// the key last taken; false when there is none (yet). The cursor does not
// pass a bucket that further inserts may still reach: with no link shorter
// than reach seconds, those of keys up to the key last taken plus reach minus
// one are complete.
template <class Node>
inline bool bucket_queue_ahead(const basic_bucket_queue<Node>* q, bucket_cursor* cursor, int32_t reach, int32_t* key,
                               Node* node)
{
    if (cursor->key < q->current || (cursor->key == q->current && cursor->at < q->read)) {
        cursor->key = q->current;
        cursor->at = q->read;
    }
    if (reach > BUCKET_WINDOW - 1) reach = BUCKET_WINDOW - 1;
    for (;;) {
        const basic_bucket<Node>& b = q->buckets[cursor->key & (BUCKET_WINDOW - 1)];
        if (cursor->at < b.size) {
            *key = cursor->key;
            *node = b.nodes[cursor->at++];
            return true;
        }
        if (cursor->key - q->current >= reach) return false;
        cursor->key++;
        cursor->at = 0;
    }
}
