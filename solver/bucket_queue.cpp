#include "solver/bucket_queue.h"

#include <algorithm>

namespace {

constexpr int32_t WINDOW = BUCKET_WINDOW;
constexpr int32_t WINDOW_MASK = WINDOW - 1;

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

}  // namespace

void bucket_queue_create(bucket_queue* q)
{
    *q = bucket_queue{};
    q->buckets.resize(WINDOW);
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
        std::vector<int32_t>& bucket = q->buckets[q->current & WINDOW_MASK];
        while (q->read < bucket.size()) {
            const int32_t n = bucket[q->read++];
            q->in_buckets--;
            if (node_state[n] == q->current) {
                *key = q->current;
                *node = n;
                return true;
            }
        }
        // Release the exhausted bucket's memory: kept, the capacities of all
        // buckets would add up to far more than the front itself.
        std::vector<int32_t>().swap(bucket);
        q->read = 0;
        if (q->in_buckets == 0) {
            if (q->far.empty()) {
                // Empty: later keys may again start from the key last taken.
                q->current = last_taken;
                return false;
            }
            q->current = q->far.front().key;
        } else {
            q->current++;
        }
        pull_into_window(q);
    }
}
