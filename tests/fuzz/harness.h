// What every fuzz target shares: the program's code runs in-process, and its
// fatal paths, which end the process with exit() by design, come back here
// with their exit code instead. The objects under test have exit, calloc,
// realloc, free, fopen and fclose renamed to the fuzz_ functions below (see
// build.sh), so that what a fatal path leaves open or allocated can be
// released before the next input, and so that no run can take more memory
// than a small machine would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct fuzz_result {
    int code;         // the exit code, or what body returned
    bool exited;      // ended through exit()
    std::string err;  // all it wrote on standard error
};

// Runs body with standard error captured, standard output discarded and
// standard input reading stdin_bytes. Whatever body leaves open or allocated
// through the renamed functions is released afterwards, and files it opened
// for writing are removed unless keep_written is set.
fuzz_result fuzz_run(const std::function<int()>& body, const std::string& stdin_bytes = "",
                     bool keep_written = false);

// Allocations above this many bytes fail, as on a machine without the memory:
// the code under test must then take its out-of-memory path.
void fuzz_set_memory_cap(size_t bytes);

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

// The message of an ending: the text after the last line end that precedes
// a message (messages themselves may begin with a line end).
bool fuzz_err_has(const fuzz_result& r, const char* text);

// Checks that an ending of mox is one of its defined ones: the code is a code
// of mox and standard error holds a message of that code.
void fuzz_check_mox_ending(const fuzz_result& r);
void fuzz_check_pick_ending(const fuzz_result& r);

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

extern "C" {
void fuzz_exit(int code);
void* fuzz_calloc(size_t n, size_t size);
void* fuzz_malloc(size_t size);
void* fuzz_realloc(void* p, size_t size);
void fuzz_free(void* p);
std::FILE* fuzz_fopen(const char* path, const char* mode);
int fuzz_fclose(std::FILE* f);
}
