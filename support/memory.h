// The memory a process may still take: what decides between a run's
// layouts before the larger one fails half-way.
#pragma once

#include <cstdint>

// Bytes that new allocations may still take, as far as can be told: the
// least of the system's available memory (MemAvailable), the room left under
// the limits of the process's control groups (version 1 or 2, the group and
// those above it, page cache not counted as used), and the room left under
// its address space and data limits (ulimit -v, -d). INT64_MAX when none of
// them can be read.
int64_t MOX_memory_at_hand();
