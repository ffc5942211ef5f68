// The ordered queue of the wave front: an unbalanced binary search tree of
// (key, node) pairs with a head above the root and one shared sentinel that
// stands for every empty subtree. Equal keys go right, so among equal keys the
// earliest inserted entry comes first.
#pragma once

#include <cstdint>

struct queue_entry {
    int32_t key;
    int32_t node;
    queue_entry* left;   // keys strictly smaller
    queue_entry* right;  // keys greater or equal
};

// Entries come from MOX_alloc, which may throw: a create that throws leaves
// nothing allocated, an insert that throws leaves the queue as it was.
void queue_create(queue_entry** head, queue_entry** sentinel);
// Releases every entry still queued, the head and the sentinel.
void queue_destroy(queue_entry* head, queue_entry* sentinel);
// key must be >= 0.
void queue_insert(int32_t key, int32_t node, queue_entry* head, queue_entry* sentinel);
// The pair must be in the queue.
void queue_remove(int32_t key, int32_t node, queue_entry* head, queue_entry* sentinel);
// The queue must not be empty. Returns the smallest key and stores its node.
int32_t queue_first(queue_entry* head, queue_entry* sentinel, int32_t* node);
