#include "tests/fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "sampler/pick.h"
#include "support/numeric.h"
#include "support/version.h"

// Defined by each target through FUZZ_MEMORY_CAP_MB: a target without a cap
// does not link.
extern "C" const size_t fuzz_memory_cap_mb;

namespace {

constexpr size_t CAPTURE_SIZE = size_t{1} << 20;
char capture_buffer[CAPTURE_SIZE];
bool running = false;

bool contains(const std::string& s, const char* t)
{
    return s.find(t) != std::string::npos;
}

bool starts_with(const std::string& s, const std::string& t)
{
    return s.compare(0, t.size(), t) == 0;
}

const char* program_name(mox_program program)
{
    return program == mox_program::mox_pick ? PICK_NAME : "mox";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_WITH_ASAN 1
#endif
#endif

// An override of the cap by ASAN_OPTIONS would go unnoticed: big
// allocations would then succeed and the out-of-memory path stay dark, or
// end the fuzzer as out of memory instead of returning null.
[[maybe_unused]] const bool cap_checked = [] {
#ifdef FUZZ_WITH_ASAN
    // Through a volatile pointer, so that the compiler cannot assume success.
    void* (*volatile allocate)(size_t, size_t) = std::calloc;
    void* p = allocate(fuzz_memory_cap_mb + 1, size_t{1} << 20);
    if (p) {
        std::fprintf(stderr,
                     "fuzz: a block above the cap of %zu MB was allocated: ASAN_OPTIONS must not set "
                     "allocator_may_return_null or max_allocation_size_mb\n",
                     fuzz_memory_cap_mb);
        std::abort();
    }
#endif
    return true;
}();

// What identifies a version of a directory entry: a file that the run
// created, replaced, truncated or wrote differs in one of these.
struct entry_state {
    std::string name;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;

    bool same(const entry_state& o) const
    {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The regular files of the working directory, by name. Targets confine every
// name they pass to it, so that no run writes anywhere else.
std::vector<entry_state> regular_files()
{
    std::vector<entry_state> files;
    DIR* dir = opendir(".");
    if (!dir) return files;
    while (const dirent* d = readdir(dir)) {
        struct stat st;
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({d->d_name, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const entry_state& a, const entry_state& b) { return a.name < b.name; });
    return files;
}

void remove_written(const std::vector<entry_state>& before)
{
    for (const entry_state& now : regular_files()) {
        auto at = std::lower_bound(before.begin(), before.end(), now.name,
                                   [](const entry_state& e, const std::string& n) { return e.name < n; });
        if (at == before.end() || at->name != now.name || !at->same(now)) unlink(now.name.c_str());
    }
}

}  // namespace

fuzz_result fuzz_run(mox_program program, const std::function<int()>& body, const std::string& stdin_bytes,
                     bool keep_written)
{
    // One capture buffer, and the streams swapped for the process: runs do not nest.
    if (running) std::abort();
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    const std::vector<entry_state> before = keep_written ? std::vector<entry_state>{} : regular_files();
    std::FILE* err = fmemopen(capture_buffer, CAPTURE_SIZE, "w");
    // fmemopen refuses a zero-sized buffer: empty input is a buffer with nothing left to read.
    std::string in_copy = stdin_bytes.empty() ? std::string(1, '\0') : stdin_bytes;
    std::FILE* in = fmemopen(in_copy.data(), in_copy.size(), "r");
    if (stdin_bytes.empty()) std::fgetc(in);
    std::FILE *saved_err = stderr, *saved_out = stdout, *saved_in = stdin;
    stderr = err;
    stdout = devnull;
    stdin = in;

    fuzz_result r{};
    std::string escaped;
    running = true;
    // As the programs' main functions do: the message last on standard error, the code the ending.
    try {
        r.code = body();
    } catch (const mox_error& e) {
        r.code = e.code();
        r.thrown = true;
        r.message = e.what();
    } catch (const std::bad_alloc&) {
        // As MOX_main ends it.
        const mox_failure_entry& unsized = MOX_failure_entry(mox_failure::no_memory_unsized);
        r.code = unsized.code;
        r.thrown = true;
        r.bad_alloc = true;
        char text[128];
        std::snprintf(text, sizeof text, unsized.format, program_name(program));
        r.message = text;
    } catch (const std::exception& e) {
        escaped = std::string("an exception other than mox_error escaped the run: ") + e.what();
    } catch (...) {
        escaped = "an exception of no standard type escaped the run";
    }
    running = false;
    if (r.thrown) std::fputs(r.message.c_str(), stderr);

    std::fflush(stdout);
    stderr = saved_err;
    stdout = saved_out;
    stdin = saved_in;
    long len = std::ftell(err);
    std::fclose(err);
    std::fclose(in);
    r.err.assign(capture_buffer, len > 0 ? static_cast<size_t>(len) : 0);
    if (!escaped.empty()) fuzz_fail(escaped.c_str(), r);

    if (!keep_written) remove_written(before);
    return r;
}

namespace {

std::string& work_dir_name()
{
    static auto* s = new std::string;
    return *s;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

// The fuzzer ends through exit(): the working directory goes with it.
void remove_work_dir()
{
    if (!work_dir_name().empty()) nftw(work_dir_name().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& fuzz_work_dir()
{
    static std::string dir = [] {
        const char* base = std::getenv("FUZZ_TMP");
        std::string pattern = std::string(base ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")) +
                              "/mox_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        if (chdir(pattern.c_str()) != 0) std::abort();
        work_dir_name() = pattern;
        std::atexit(remove_work_dir);
        return pattern;
    }();
    return dir;
}

void fuzz_write_file(const std::string& path, const void* data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) std::abort();
        p += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

void fuzz_fit_grid_file(const std::string& path, int64_t announced_bytes)
{
    constexpr int64_t LARGEST_FITTED = int64_t{1} << 24;
    if (announced_bytes <= LARGEST_FITTED && truncate(path.c_str(), static_cast<off_t>(announced_bytes)) != 0)
        std::abort();
}

std::vector<unsigned char> fuzz_read_file(const std::string& path)
{
    std::vector<unsigned char> bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    close(fd);
    return bytes;
}

void fuzz_fail(const char* what, const fuzz_result& r)
{
    std::fprintf(stderr, "FINDING: %s (code %d, %s)\nmessage was:\n%s\nstandard error was:\n%s\n", what, r.code,
                 r.thrown ? "thrown" : "returned", r.message.c_str(), r.err.c_str());
    std::abort();
}

bool fuzz_err_has(const fuzz_result& r, const char* text)
{
    return contains(r.err, text);
}

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the run of digits at t.
size_t digits(const char* t)
{
    size_t n = 0;
    while (is_digit(t[n])) ++n;
    return n;
}

// Whether the n characters at t are a text that %g prints.
bool g_text(const char* t, size_t n)
{
    std::string s(t, n);
    size_t k = s[0] == '-' ? 1 : 0;
    if (s.compare(k, std::string::npos, "inf") == 0 || s.compare(k, std::string::npos, "nan") == 0) return true;
    size_t d = digits(s.c_str() + k);
    if (d == 0) return false;
    k += d;
    if (k < s.size() && s[k] == '.') {
        d = digits(s.c_str() + k + 1);
        if (d == 0) return false;
        k += 1 + d;
    }
    if (k < s.size() && s[k] == 'e') {
        if (k + 1 >= s.size() || (s[k + 1] != '+' && s[k + 1] != '-')) return false;
        d = digits(s.c_str() + k + 2);
        if (d < 2) return false;
        k += 2 + d;
    }
    return k == s.size();
}

// Backtracks over where each conversion ends; the formats have few of them.
bool match_from(const char* t, const char* f, const char* name)
{
    while (*f && *f != '%') {
        if (*t != *f) return false;
        ++t;
        ++f;
    }
    if (!*f) return !*t;
    ++f;
    while (*f == 'l') ++f;
    const char conversion = *f++;
    const size_t available = std::strlen(t);
    switch (conversion) {
    case '%':
        return *t == '%' && match_from(t + 1, f, name);
    case 's':
        if (name) {
            const size_t n = std::strlen(name);
            return std::strncmp(t, name, n) == 0 && match_from(t + n, f, nullptr);
        }
        for (size_t n = 0; n <= available; ++n)
            if (match_from(t + n, f, nullptr)) return true;
        return false;
    case 'd': {
        const size_t sign = *t == '-' ? 1 : 0;
        const size_t d = digits(t + sign);
        for (size_t n = 1; n <= d; ++n)
            if (match_from(t + sign + n, f, name)) return true;
        return false;
    }
    case 'g': {
        size_t span = 0;
        while (span < available && std::strchr("0123456789.e+-infa", t[span])) ++span;
        for (size_t n = span; n >= 1; --n)
            if (g_text(t, n) && match_from(t + n, f, name)) return true;
        return false;
    }
    default:
        // A conversion the table does not use yet: better a finding than a pass.
        return false;
    }
}

// The usage texts are composed by the command lines, not formatted from the
// table: they are recognised by their first line.
std::string usage_banner(mox_program program)
{
    return program == mox_program::mox_pick
               ? std::string("mox_pick ") + MOX_VERSION +
                     " - Sampling of a 2-D gridded travel time file at specified locations\n"
               : std::string("mox[64] ") + MOX_VERSION + " - Compute tsunami travel times\n";
}

void check_ending(const fuzz_result& r, mox_program program)
{
    if (!r.thrown) {
        if (r.code != 0) fuzz_fail("a run that ended with a code of its own", r);
        return;
    }
    // main's own ending for std::bad_alloc. Under AddressSanitizer a C++ new
    // above the cap is reported before any std::bad_alloc is thrown.
    if (r.bad_alloc) return;
    for (const mox_failure_entry& e : MOX_FAILURES) {
        if ((e.program != program && e.program != mox_program::both) || e.code != r.code) continue;
        if (e.failure == mox_failure::usage || e.failure == mox_failure::pick_usage) {
            if (starts_with(r.message, usage_banner(program))) return;
            continue;
        }
        // The memory messages name the program that failed.
        const bool named = e.failure == mox_failure::no_memory || e.failure == mox_failure::no_memory_realloc;
        if (fuzz_matches_format(r.message, e.format, named ? program_name(program) : nullptr)) return;
    }
    fuzz_fail("an error whose code and message are no failure of the program", r);
}

}  // namespace

bool fuzz_matches_format(const std::string& text, const char* format, const char* name)
{
    return match_from(text.c_str(), format, name);
}

std::vector<char*> fuzz_argv(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

void fuzz_check_mox_ending(const fuzz_result& r)
{
    check_ending(r, mox_program::mox);
}

void fuzz_check_pick_ending(const fuzz_result& r)
{
    check_ending(r, mox_program::mox_pick);
}

uint8_t fuzz_bytes::byte()
{
    if (size == 0) return 0;
    --size;
    return *data++;
}

uint32_t fuzz_bytes::u32()
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | byte();
    return v;
}

std::string fuzz_bytes::rest()
{
    std::string s(reinterpret_cast<const char*>(data), size);
    data += size;
    size = 0;
    return s;
}
