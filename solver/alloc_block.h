// Ownership of blocks from MOX_alloc. MOX_alloc may throw when memory runs
// out; every block already had is then released by its owner.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "support/numeric.h"

struct free_block {
    void operator()(void* p) const { std::free(p); }
};

// T must be a type that zero bytes make a value of: MOX_alloc clears the block.
template <class T>
using alloc_block = std::unique_ptr<T[], free_block>;

template <class T>
alloc_block<T> alloc_block_of(int64_t n, const char* name)
{
    return alloc_block<T>(static_cast<T*>(MOX_alloc(nullptr, n, sizeof(T), name)));
}
