#include "solver/node_queue.h"

#include <cstdlib>
#include <memory>

#include "support/numeric.h"

namespace {

queue_entry* new_entry(int32_t key, int32_t node, queue_entry* left, queue_entry* right)
{
    queue_entry* e = static_cast<queue_entry*>(MOX_alloc(nullptr, 1, sizeof(queue_entry), "mox"));
    e->key = key;
    e->node = node;
    e->left = left;
    e->right = right;
    return e;
}

}  // namespace

void queue_create(queue_entry** head, queue_entry** sentinel)
{
    std::unique_ptr<queue_entry, MOX_free_block> z(new_entry(-1, -1, nullptr, nullptr));
    z->left = z.get();
    z->right = z.get();
    *head = new_entry(0, 0, nullptr, z.get());
    *sentinel = z.release();
}

void queue_destroy(queue_entry* head, queue_entry* sentinel)
{
    // Rotating each left child up until the root has none turns the tree into
    // a list along right links: no recursion, whose depth an unbalanced tree
    // of millions of entries could make overflow the stack.
    queue_entry* x = head->right;
    while (x != sentinel) {
        if (x->left != sentinel) {
            queue_entry* l = x->left;
            x->left = l->right;
            l->right = x;
            x = l;
        } else {
            queue_entry* next = x->right;
            std::free(x);
            x = next;
        }
    }
    std::free(head);
    std::free(sentinel);
}

void queue_insert(int32_t key, int32_t node, queue_entry* head, queue_entry* sentinel)
{
    queue_entry* p = head;
    queue_entry* x = head->right;
    while (x != sentinel) {
        p = x;
        x = key < x->key ? x->left : x->right;
    }
    x = new_entry(key, node, sentinel, sentinel);
    if (key < p->key)
        p->left = x;
    else
        p->right = x;
}

void queue_remove(int32_t key, int32_t node, queue_entry* head, queue_entry* sentinel)
{
    // The sentinel holds the pair searched for, so the search needs no
    // separate test for reaching an empty subtree.
    sentinel->key = key;
    sentinel->node = node;

    queue_entry* p = head;
    queue_entry* x = head->right;
    while (x->key != key || x->node != node) {
        p = x;
        x = key < x->key ? x->left : x->right;
    }

    queue_entry* r;
    if (x->right == sentinel) {
        r = x->left;
    } else if (x->right->left == sentinel) {
        r = x->right;
        r->left = x->left;
    } else {
        queue_entry* c = x->right;
        while (c->left->left != sentinel) c = c->left;
        r = c->left;
        c->left = r->right;
        r->left = x->left;
        r->right = x->right;
    }
    std::free(x);

    if (key < p->key)
        p->left = r;
    else
        p->right = r;
}

int32_t queue_first(queue_entry* head, queue_entry* sentinel, int32_t* node)
{
    queue_entry* x = head->right;
    while (x->left != sentinel) x = x->left;
    *node = x->node;
    return x->key;
}
