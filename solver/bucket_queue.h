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
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A power of two (about nine hours) above the link times of grids of sensible
// depths: a five-cell link through 1 m of water across tenth-degree cells
// takes about five hours. Longer links, as on half-degree cells, wait in the
// heap.
constexpr int32_t BUCKET_WINDOW = 1 << 15;

// The entries of one key, in the order appended.
struct bucket {
    int32_t* nodes = nullptr;
    size_t size = 0;
    size_t capacity = 0;  // entries that nodes holds

    bucket() = default;
    bucket(bucket&& other) noexcept;
    bucket& operator=(bucket&& other) noexcept;
    ~bucket();
};

struct bucket_queue {
    struct far_entry {
        int32_t key;
        int32_t node;
        int64_t order;
    };
    std::vector<bucket> buckets;     // bucket of key k at k & (BUCKET_WINDOW - 1)
    std::vector<uint64_t> occupied;  // a bit per bucket: whether it holds entries
    int32_t current = 0;             // key of the bucket being taken from
    size_t read = 0;                 // next entry of the current bucket
    int64_t in_buckets = 0;          // entries in the window, stale ones included
    std::vector<far_entry> far;      // heap of keys beyond the window
    int64_t far_inserted = 0;        // orders equal keys in the heap
};

void bucket_queue_create(bucket_queue* q);

// Keys beyond the window wait in the heap.
void bucket_queue_insert_far(bucket_queue* q, int32_t key, int32_t node);

// Makes room for one more entry after the last.
void bucket_grow(bucket* b);

// key must not be below the key last taken.
inline void bucket_queue_insert(bucket_queue* q, int32_t key, int32_t node)
{
    if (key - q->current < BUCKET_WINDOW) {
        const int32_t at = key & (BUCKET_WINDOW - 1);
        bucket& b = q->buckets[at];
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
inline int32_t bucket_queue_peek(const bucket_queue* q)
{
    const bucket& b = q->buckets[q->current & (BUCKET_WINDOW - 1)];
    return q->read < b.size ? b.nodes[q->read] : -1;
}

// Takes the first entry whose node still holds its key in node_state; false
// when no such entry is left.
bool bucket_queue_take(bucket_queue* q, const int32_t* node_state, int32_t* key, int32_t* node);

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
inline bool bucket_queue_ahead(const bucket_queue* q, bucket_cursor* cursor, int32_t reach, int32_t* key, int32_t* node)
{
    if (cursor->key < q->current || (cursor->key == q->current && cursor->at < q->read)) {
        cursor->key = q->current;
        cursor->at = q->read;
    }
    if (reach > BUCKET_WINDOW - 1) reach = BUCKET_WINDOW - 1;
    for (;;) {
        const bucket& b = q->buckets[cursor->key & (BUCKET_WINDOW - 1)];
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
