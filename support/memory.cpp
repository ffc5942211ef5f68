#include "support/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/grid_file.h"

namespace {

// The number after key in a file of "key value" lines, times unit; -1 when
// the file or the key is missing.
int64_t field_of(const char* path, const char* key, int64_t unit)
{
    MOX_file f = MOX_open(path, "r");
    if (!f) return -1;
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f.get()))
        if (std::strncmp(line, key, n) == 0) {
            long long v = 0;
            if (std::sscanf(line + n, "%lld", &v) == 1 && v >= 0) return static_cast<int64_t>(v) * unit;
        }
    return -1;
}

// A file holding one number; -1 when missing or not a number ("max").
int64_t number_in(const char* path)
{
    MOX_file f = MOX_open(path, "r");
    long long v = 0;
    if (!f || std::fscanf(f.get(), "%lld", &v) != 1 || v < 0) return -1;
    return static_cast<int64_t>(v);
}

}  // namespace

int64_t MOX_memory_at_hand()
{
    int64_t at_hand = INT64_MAX;
    const int64_t available = field_of("/proc/meminfo", "MemAvailable:", 1024);
    if (available >= 0) at_hand = available;
    const int64_t limit = number_in("/sys/fs/cgroup/memory.max"), used = number_in("/sys/fs/cgroup/memory.current");
    if (limit >= 0 && used >= 0) at_hand = std::min(at_hand, std::max<int64_t>(limit - used, 0));
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const int64_t mapped = field_of("/proc/self/status", "VmSize:", 1024);
        const int64_t cap = static_cast<int64_t>(std::min<rlim_t>(as.rlim_cur, INT64_MAX));
        if (mapped >= 0) at_hand = std::min(at_hand, std::max<int64_t>(cap - mapped, 0));
    }
    return at_hand;
}
