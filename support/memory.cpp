#include "support/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/grid_file.h"

namespace {

// The number after key in a file of "key value" lines, times unit; -1 when
// the file or the key is missing.
int64_t field_of(const std::string& path, const char* key, int64_t unit)
{
    MOX_file f = MOX_open(path.c_str(), "r");
    if (!f) return -1;
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f.get()))
        if (std::strncmp(line, key, n) == 0 && (line[n] == ' ' || line[n] == '\t')) {
            long long v = 0;
            if (std::sscanf(line + n, "%lld", &v) == 1 && v >= 0) return static_cast<int64_t>(v) * unit;
        }
    return -1;
}

// A file holding one number; -1 when missing or not a number ("max").
int64_t number_in(const std::string& path)
{
    MOX_file f = MOX_open(path.c_str(), "r");
    long long v = 0;
    if (!f || std::fscanf(f.get(), "%lld", &v) != 1 || v < 0) return -1;
    return static_cast<int64_t>(v);
}

// The room under the memory limits of the control group at dir and of each
// group above it: its limit less what it uses, the page cache that the kernel
// drops first (inactive files) not counted as used. Version 2 names its
// files memory.max, memory.high and memory.current; version 1
// memory.limit_in_bytes and memory.usage_in_bytes.
int64_t room_in_groups(std::string dir, const std::string& root, bool v2)
{
    int64_t room = INT64_MAX;
    for (;;) {
        int64_t limit = number_in(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (v2) {
            const int64_t high = number_in(dir + "/memory.high");
            if (high >= 0 && (limit < 0 || high < limit)) limit = high;
        }
        const int64_t used = number_in(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
        if (limit >= 0 && used >= 0) {
            const int64_t cache = field_of(dir + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file", 1);
            const int64_t in_use = cache > 0 && cache < used ? used - cache : used;
            room = std::min(room, std::max<int64_t>(limit - in_use, 0));
        }
        if (dir.size() <= root.size()) return room;
        dir.erase(dir.rfind('/'));
    }
}

// The process's control groups, from /proc/self/cgroup: the unified one
// ("0::/path", version 2) and the memory controller's ("N:memory:/path",
// version 1).
int64_t room_in_control_groups()
{
    MOX_file f = MOX_open("/proc/self/cgroup", "r");
    if (!f) return INT64_MAX;
    int64_t room = INT64_MAX;
    char line[4096];
    while (std::fgets(line, sizeof line, f.get())) {
        std::string entry(line);
        if (!entry.empty() && entry.back() == '\n') entry.pop_back();
        const size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string path = entry.substr(second + 1);
        if (path == "/") path.clear();
        if (controllers.empty() && entry.compare(0, first, "0") == 0)
            room = std::min(room, room_in_groups("/sys/fs/cgroup" + path, "/sys/fs/cgroup", true));
        else if (controllers == "memory")
            room = std::min(room, room_in_groups("/sys/fs/cgroup/memory" + path, "/sys/fs/cgroup/memory", false));
    }
    return room;
}

// The room under a resource limit of the process, given what it counts now.
int64_t room_under(int resource, const char* counted)
{
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return INT64_MAX;
    const int64_t now = field_of("/proc/self/status", counted, 1024);
    if (now < 0) return INT64_MAX;
    const int64_t cap = static_cast<int64_t>(std::min<rlim_t>(r.rlim_cur, INT64_MAX));
    return std::max<int64_t>(cap - now, 0);
}

}  // namespace

int64_t MOX_memory_at_hand()
{
    int64_t at_hand = INT64_MAX;
    const int64_t available = field_of("/proc/meminfo", "MemAvailable:", 1024);
    if (available >= 0) at_hand = available;
    at_hand = std::min(at_hand, room_in_control_groups());
    at_hand = std::min(at_hand, room_under(RLIMIT_AS, "VmSize:"));
    at_hand = std::min(at_hand, room_under(RLIMIT_DATA, "VmData:"));
    return at_hand;
}
