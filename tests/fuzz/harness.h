// What every fuzz target shares: the program's code runs in-process as the
// library it is, and every failure comes back as the mox_error it throws
// (support/error.h), whose code and message the harness records exactly as
// the programs' main functions print them. Nothing is renamed or jumped
// over: what a run allocated or opened is owned by the library and released
// as the error unwinds, so LeakSanitizer, checking after every input, reports
// a leak on an error path like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

struct fuzz_result {
    int code;             // the error's code (or main's 99 for std::bad_alloc), else what body returned
    bool thrown;          // ended by an error, as main would end
    bool bad_alloc;       // ... that error being a std::bad_alloc, not a mox_error
    std::string message;  // the error's message as main prints it; empty without one
    std::string err;      // all the run wrote on standard error, the message last
};

// Runs body as program's main would run it: standard error captured,
// standard output discarded, standard input reading stdin_bytes, and an
// error thrown by body caught and written to the captured standard error.
// Files that the run created or changed in the working directory are
// removed afterwards unless keep_written is set.
fuzz_result fuzz_run(mox_program program, const std::function<int()>& body, const std::string& stdin_bytes = "",
                     bool keep_written = false);

// Every target states its memory cap, in MB, once at file scope: a single
// allocation above it fails, as on a machine without the memory, and the
// code under test must take its out-of-memory path (code 99), which the real
// allocator reaches only for grids of many gigabytes. AddressSanitizer reads
// the cap before main; the harness checks at start-up that the cap holds,
// since ASAN_OPTIONS in the environment would override it. A C++ new above
// the cap is reported by AddressSanitizer itself as out of memory: the
// library must allocate what input sizes through MOX_alloc. The coverage
// build, without sanitizers, has no cap.
#define FUZZ_MEMORY_CAP_MB(mb)                                                                                 \
    extern "C" const char* __asan_default_options()                                                           \
    {                                                                                                          \
        return "allocator_may_return_null=1:max_allocation_size_mb=" #mb;                                      \
    }                                                                                                          \
    extern "C" const size_t fuzz_memory_cap_mb = (mb)

// A fresh private working directory, made the current one (once per process).
const std::string& fuzz_work_dir();

void fuzz_write_file(const std::string& path, const void* data, size_t size);
std::vector<unsigned char> fuzz_read_file(const std::string& path);

// Cuts or extends (with zeros) the grid file at path to the size its header
// announces for values of value_bytes, when that is small enough to read:
// arbitrary bytes rarely have that size, and the readers refuse any other
// before they read a value.
void fuzz_fit_grid_file(const std::string& path, int64_t announced_bytes);

// A finding: prints what and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char* what, const fuzz_result& r);

// Whether the run wrote text anywhere on standard error.
bool fuzz_err_has(const fuzz_result& r, const char* text);

// Checks that a run of mox (or mox_pick) ended in a defined way: success, or
// an error whose code is that of an entry of MOX_FAILURES for that program
// (or both) and whose message is what the entry's format gives; or main's
// own ending for std::bad_alloc. A body that returns non-zero is a finding.
void fuzz_check_mox_ending(const fuzz_result& r);
void fuzz_check_pick_ending(const fuzz_result& r);

// Whether text is what the printf format gives for some values: %s stands
// for any text, %d and %lld (and PRId64) for a decimal integer, %g for what
// %g prints; name, when given, is the one text the first %s may stand for.
bool fuzz_matches_format(const std::string& text, const char* format, const char* name = nullptr);

// The argv of a program's main over words, ended by a null pointer; it points
// into words, which must outlive it.
std::vector<char*> fuzz_argv(std::vector<std::string>& words);

// Reads bytes from the front of the fuzzer's data.
struct fuzz_bytes {
    const uint8_t* data;
    size_t size;
    uint8_t byte();
    uint32_t u32();
    double f64() { return raw<double>(); }
    float f32() { return raw<float>(); }
    std::string rest();

private:
    // The next sizeof(T) bytes as they lie in memory; missing bytes are 0.
    template <class T>
    T raw()
    {
        unsigned char b[sizeof(T)] = {};
        for (unsigned char& c : b) c = byte();
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
};
