/*
 * Tests the node queue, a binary search tree of (key, node) entries whose root hangs at
 * head->right and whose empty children all point at one shared sentinel. test_queue wraps create,
 * destroy, insert, remove and first, and pops by reading the first entry and then removing that
 * exact pair. Its in-order walk checks that left children have smaller keys and right children
 * keys not smaller. Equal keys therefore sit to the right and come out in insertion order. Results
 * are compared with std::multimap and with maps ordered by (key, insertion sequence).
 */
#include "solver/node_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using pair_list = std::vector<std::pair<int32_t, int32_t>>;

struct test_queue {
    queue_entry* head;
    queue_entry* sentinel;
    test_queue() { queue_create(&head, &sentinel); }
    ~test_queue() { queue_destroy(head, sentinel); }
    // The queue is empty when the root slot holds the sentinel.
    bool empty() const { return head->right == sentinel; }
    void insert(int32_t key, int32_t node) { queue_insert(key, node, head, sentinel); }
    void remove(int32_t key, int32_t node) { queue_remove(key, node, head, sentinel); }
    std::pair<int32_t, int32_t> first() const
    {
        // -7 is never inserted by these tests, so an unwritten node would show in the pair.
        int32_t node = -7;
        const int32_t key = queue_first(head, sentinel, &node);
        return {key, node};
    }
    std::pair<int32_t, int32_t> pop()
    {
        const auto f = first();
        // Removal takes the key and the node, since equal keys can hold different nodes.
        remove(f.first, f.second);
        return f;
    }
    // In-order walk of the tree, with a check of the ordering invariant.
    pair_list in_order() const
    {
        pair_list out;
        walk(head->right, out);
        return out;
    }
    void walk(const queue_entry* x, pair_list& out) const
    {
        // The sentinel stands for every missing child, as a null pointer would.
        if (x == sentinel) return;
        if (x->left != sentinel) {
            // Only direct children are checked; deeper order shows in the sequence the walk
            // returns.
            EXPECT_LT(x->left->key, x->key);
        }
        if (x->right != sentinel) {
            EXPECT_GE(x->right->key, x->key);
        }
        walk(x->left, out);
        out.push_back({x->key, x->node});
        walk(x->right, out);
    }
};

TEST(NodeQueue, CreatedEmptyWithHeadAndSelfLinkedSentinel)
{
    test_queue q;
    EXPECT_TRUE(q.empty());
    // The sentinel holds -1 as key and node and links to itself on both sides.
    EXPECT_EQ(q.sentinel->key, -1);
    EXPECT_EQ(q.sentinel->node, -1);
    EXPECT_EQ(q.sentinel->left, q.sentinel);
    EXPECT_EQ(q.sentinel->right, q.sentinel);
    EXPECT_EQ(q.head->key, 0);
    EXPECT_EQ(q.head->node, 0);
}

TEST(NodeQueue, SmallestKeyFirstAndEqualKeysInInsertionOrder)
{
    test_queue q;
    q.insert(5, 100);
    q.insert(5, 101);
    q.insert(3, 102);
    // Key 3 comes first; the two entries of key 5 follow in insertion order, 100 then 101.
    EXPECT_EQ(q.pop(), std::make_pair(3, 102));
    EXPECT_EQ(q.pop(), std::make_pair(5, 100));
    EXPECT_EQ(q.pop(), std::make_pair(5, 101));
    EXPECT_TRUE(q.empty());
}

TEST(NodeQueue, RemovingTheOnlyEntryEmptiesTheQueue)
{
    // Includes a key near the top of the int32 range.
    for (int32_t key : {0, 1, 2147483644}) {
        test_queue q;
        q.insert(key, 9);
        q.remove(key, 9);
        EXPECT_TRUE(q.empty()) << key;
    }
}

// Removing an entry with two children needs its successor spliced in. The multimap keeps equal
// keys in insertion order, so the comparison also checks the order of equal keys.
TEST(NodeQueue, RemovingAnEntryWithTwoChildrenKeepsTheOrderOfTheRest)
{
    // Each case: pairs inserted in this order, then the pair removed.
    struct {
        pair_list inserted;
        std::pair<int32_t, int32_t> removed;
    } cases[] = {
        // successor is the right child itself
        {{{10, 1}, {5, 2}, {15, 3}}, {10, 1}},
        // successor deep in the right subtree, with a right subtree of its own
        {{{10, 1}, {5, 2}, {20, 3}, {15, 4}, {12, 5}, {13, 6}, {25, 7}}, {10, 1}},
        // equal keys on both sides of the removed entry
        {{{10, 1}, {10, 2}, {5, 3}, {10, 4}, {12, 5}, {10, 6}, {11, 7}}, {10, 2}},
        {{{10, 1}, {10, 2}, {5, 3}, {10, 4}, {12, 5}, {10, 6}, {11, 7}}, {10, 1}},
        // removal below the root, on a left branch
        {{{50, 1}, {20, 2}, {10, 3}, {30, 4}, {25, 5}, {27, 6}, {40, 7}}, {20, 2}},
    };
    for (const auto& c : cases) {
        test_queue q;
        std::multimap<int32_t, int32_t> ref;
        for (const auto& [k, n] : c.inserted) {
            q.insert(k, n);
            ref.insert({k, n});
        }
        q.remove(c.removed.first, c.removed.second);
        // Only the first matching pair is erased, because erasing by key would drop every entry
        // with that key.
        for (auto it = ref.begin(); it != ref.end(); ++it)
            if (it->first == c.removed.first && it->second == c.removed.second) {
                ref.erase(it);
                break;
            }
        EXPECT_EQ(q.in_order(), pair_list(ref.begin(), ref.end()));
    }
}

TEST(NodeQueue, ReinsertedNodeGoesBehindEqualKeys)
{
    test_queue q;
    q.insert(4, 1);
    q.insert(4, 2);
    q.insert(9, 3);
    // Node 3 moves from key 9 to key 4 and so lands behind (4, 1) and (4, 2), ahead of (4, 5).
    q.remove(9, 3);  // lowering node 3's key: old pair out, new pair in
    q.insert(4, 3);
    q.insert(4, 5);
    EXPECT_EQ(q.in_order(), (pair_list{{4, 1}, {4, 2}, {4, 3}, {4, 5}}));
}

// The queue against a reference ordered by (key, insertion sequence), over
// random mixes of the solver's operations: insert, take first, lower a key.
TEST(NodeQueue, AgreesWithAnOrderedReferenceOnRandomOperations)
{
    for (unsigned seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        // Ranges of 1 to 40 keys.
        const int key_range = 1 + static_cast<int>(rng() % 40);  // small ranges give many equal keys
        test_queue q;
        // ref and where mirror each other: every node in one is in the other, with the same (key,
        // sequence).
        std::map<std::pair<int32_t, long>, int32_t> ref;  // (key, sequence) -> node
        std::map<int32_t, std::pair<int32_t, long>> where;  // node -> (key, sequence)
        long sequence = 0;
        int32_t next_node = 0;
        int32_t clock = 0;  // keys grow roughly in time, as the solver's do
        for (int step = 0; step < 600; step++) {
            const unsigned op = rng() % 10;
            // Insertion is also forced when nothing is queued, since the other two operations need
            // an entry.
            if (op < 5 || ref.empty()) {
                const int32_t key = clock + static_cast<int32_t>(rng() % key_range);
                q.insert(key, next_node);
                ref[{key, sequence}] = next_node;
                where[next_node] = {key, sequence++};
                next_node++;
            } else if (op < 8) {
                // The smallest (key, sequence) is what the queue must give first.
                const auto expected = *ref.begin();
                ASSERT_EQ(q.first(), std::make_pair(expected.first.first, expected.second)) << "seed " << seed;
                q.remove(expected.first.first, expected.second);
                // Later keys are drawn from the key just taken upward.
                clock = expected.first.first;
                where.erase(expected.second);
                ref.erase(ref.begin());
            } else {
                auto it = where.begin();
                std::advance(it, rng() % where.size());
                const int32_t node = it->first;
                const auto old = it->second;
                // A key already at clock cannot be lowered without going below clock, so the step
                // is skipped.
                if (old.first == clock) continue;
                // The new key lies in [clock, old key), and the new sequence places it behind
                // equal keys.
                const int32_t key = clock + static_cast<int32_t>(rng() % (old.first - clock));
                q.remove(old.first, node);
                q.insert(key, node);
                ref.erase(old);
                ref[{key, sequence}] = node;
                where[node] = {key, sequence++};
            }
        }
        // The final tree must match the reference in order, and draining it by pops must give the
        // same list.
        pair_list expected;
        for (const auto& [ks, n] : ref) expected.push_back({ks.first, n});
        ASSERT_EQ(q.in_order(), expected) << "seed " << seed;
        pair_list drained;
        while (!q.empty()) drained.push_back(q.pop());
        ASSERT_EQ(drained, expected) << "seed " << seed;
    }
}

}  // namespace
