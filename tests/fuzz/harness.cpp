#include "tests/fuzz/harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

std::jmp_buf jump;
bool inside = false;
int exit_code = 0;
size_t memory_cap = size_t{64} << 20;

std::unordered_set<void*>& live_blocks()
{
    static auto* s = new std::unordered_set<void*>;
    return *s;
}

std::unordered_set<std::FILE*>& live_files()
{
    static auto* s = new std::unordered_set<std::FILE*>;
    return *s;
}

std::vector<std::string>& written_paths()
{
    static auto* v = new std::vector<std::string>;
    return *v;
}

constexpr size_t CAPTURE_SIZE = size_t{1} << 20;
char capture_buffer[CAPTURE_SIZE];

bool contains(const std::string& s, const char* t)
{
    return s.find(t) != std::string::npos;
}

bool ends_with(const std::string& s, const char* t)
{
    size_t n = std::strlen(t);
    return s.size() >= n && s.compare(s.size() - n, n, t) == 0;
}

}  // namespace

extern "C" {

void fuzz_exit(int code)
{
    if (!inside) std::exit(code);
    exit_code = code;
    std::longjmp(jump, 1);
}

void* fuzz_calloc(size_t n, size_t size)
{
    if (size != 0 && n > memory_cap / size) return nullptr;
    void* p = std::calloc(n, size);
    if (p && inside) live_blocks().insert(p);
    return p;
}

void* fuzz_malloc(size_t size)
{
    if (size > memory_cap) return nullptr;
    void* p = std::malloc(size);
    if (p && inside) live_blocks().insert(p);
    return p;
}

void* fuzz_realloc(void* p, size_t size)
{
    if (size > memory_cap) return nullptr;
    void* q = std::realloc(p, size);
    if (q && inside) {
        live_blocks().erase(p);
        live_blocks().insert(q);
    }
    return q;
}

void fuzz_free(void* p)
{
    live_blocks().erase(p);
    std::free(p);
}

std::FILE* fuzz_fopen(const char* path, const char* mode)
{
    std::FILE* f = std::fopen(path, mode);
    if (f && inside) {
        live_files().insert(f);
        if (std::strchr(mode, 'w') || std::strchr(mode, 'a')) written_paths().push_back(path);
    }
    return f;
}

int fuzz_fclose(std::FILE* f)
{
    live_files().erase(f);
    return std::fclose(f);
}

}  // extern "C"

fuzz_result fuzz_run(const std::function<int()>& body, const std::string& stdin_bytes, bool keep_written)
{
    static std::FILE* devnull = std::fopen("/dev/null", "w");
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
    const bool was_inside = inside;
    std::jmp_buf saved_jump;
    std::memcpy(saved_jump, jump, sizeof jump);
    inside = true;
    if (setjmp(jump) == 0) {
        r.code = body();
        r.exited = false;
    } else {
        r.code = exit_code;
        r.exited = true;
    }
    inside = was_inside;
    std::memcpy(jump, saved_jump, sizeof jump);

    std::fflush(stdout);
    stderr = saved_err;
    stdout = saved_out;
    stdin = saved_in;
    long len = std::ftell(err);
    std::fclose(err);
    std::fclose(in);
    r.err.assign(capture_buffer, len > 0 ? static_cast<size_t>(len) : 0);

    if (!was_inside) {
        for (std::FILE* f : live_files()) std::fclose(f);
        live_files().clear();
        for (void* p : live_blocks()) std::free(p);
        live_blocks().clear();
        if (!keep_written)
            for (const std::string& p : written_paths()) unlink(p.c_str());
        written_paths().clear();
    }
    return r;
}

void fuzz_set_memory_cap(size_t bytes)
{
    memory_cap = bytes;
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
    std::fprintf(stderr, "FINDING: %s (exit %d, %s)\nstandard error was:\n%s\n", what, r.code,
                 r.exited ? "by exit" : "returned", r.err.c_str());
    std::abort();
}

bool fuzz_err_has(const fuzz_result& r, const char* text)
{
    return contains(r.err, text);
}

namespace {

struct ending {
    int code;
    const char* text;
    bool whole;  // the message ends standard error exactly
};

const ending mox_endings[] = {
    {1, "mox[64] 3.0 - Compute tsunami travel times\n", false},
    {1, "mox: Error reading source location record # ", false},
    {2, "mox: Error in -E: Error decoding quake location!\n", true},
    {2, "mox: Must specify an epicenter (-E or -e)!\n", true},
    {3, "mox: Error in -O: Error decoding time of quake!\n", true},
    {4, "mox: Error in -O: time of quake out of range!\n", true},
    {6, "mox: Error in -S:  Search radius must be > 0!\n", true},
    {6, "mox: Error in -S:  water depth must be < 0!\n", true},
    {7, "mox: Only one input file may be specified!\n", true},
    {8, "mox: Must specify an input file!\n", true},
    {9, "mox: Sub-region not compatible with grid domain!\n", true},
    {9, "mox: Sub-region not compatible with grid domain of ", false},
    {9, "mox: Error in -R: Error decoding region!\n", true},
    {11, "mox: Could not find file named ", false},
    {17, "mox: Error opening file ", false},
    {17, "mox: Error creating file ", false},
    {18, "mox: Error reading header from file ", false},
    {18, "mox: Error decoding file ", false},
    {18, "mox: Error reading file ", false},
    {18, "mox: Grid file ", false},
    {19, "mox: Epicenter outside map area!\n", true},
    {20, "\nmox: Error: Epicenter on land - exiting", true},
    {21, " - exiting\n", true},
    {22, "mox: Error writing file ", false},
    {23, "mox: Error writing header for file ", false},
    {23, "mox: Error writing file ", false},
    {99, "Fatal Error: mox could not allocate memory, n = ", false},
    {99, "Fatal Error: mox could not reallocate more memory, n = ", false},
};

const ending pick_endings[] = {
    {1, "mox_pick: Must specify a travel time grid file\n", true},
    {1, "mox_pick 3.0 - Sampling of a 2-D gridded travel time file at specified locations\n", false},
    {1, "mox_pick: Cannot open file ", false},
    {17, "mox: Error creating file ", false},
    {17, "mox: Error opening file ", false},
    {18, "mox: Error reading header from file ", false},
    {18, "mox: Error decoding file ", false},
    {18, "mox: Error reading file ", false},
    {18, "mox: Error seeking past header from file ", false},
    {18, "mox_pick: Grid file ", false},
    {99, "Fatal Error: mox_pick could not allocate memory, n = ", false},
    {99, "Fatal Error: mox_pick could not reallocate more memory, n = ", false},
};

template <size_t N>
void check_ending(const fuzz_result& r, const ending (&table)[N])
{
    if (r.code == 0) return;
    for (const ending& e : table)
        if (e.code == r.code && (e.whole ? ends_with(r.err, e.text) : contains(r.err, e.text))) return;
    fuzz_fail("an ending without its defined message, or an undefined code", r);
}

}  // namespace

std::vector<char*> fuzz_argv(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

void fuzz_check_mox_ending(const fuzz_result& r)
{
    check_ending(r, mox_endings);
}

void fuzz_check_pick_ending(const fuzz_result& r)
{
    check_ending(r, pick_endings);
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
