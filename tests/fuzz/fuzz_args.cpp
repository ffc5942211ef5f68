// The command lines of mox and mox_pick, run to their end: arbitrary
// arguments over a working directory that holds bathymetry, travel-time,
// epicentre and station files, a directory, and MOX_DIR pointing at itself.
//
// Input: one byte (bit 0: mox_pick, else mox), then the arguments separated
// by NUL bytes; after two NULs in a row, the bytes of standard input.
// Names of files (input, -e, -G, -T) have '/' replaced so that no run reads
// or writes outside the working directory, and -T names get a prefix so that
// no run overwrites a fixture.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mox/run.h"
#include "sampler/pick_program.h"
#include "tests/fuzz/fixtures.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& dir = fuzz_work_dir();
    fuzz_make_bathy_fixtures();
    fuzz_make_time_fixtures();
    mkdir("d.b", 0755);
    setenv("MOX_DIR", dir.c_str(), 1);
    return 0;
}

namespace {

constexpr size_t MAX_ARGS = 32;

void confine(std::string& name)
{
    for (char& c : name)
        if (c == '/') c = '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const bool pick = in.byte() & 1;
    const std::string all = in.rest();
    const size_t stdin_at = all.find(std::string("\0\0", 2));
    const std::string args = all.substr(0, stdin_at);
    const std::string stdin_bytes = stdin_at == std::string::npos ? "" : all.substr(stdin_at + 2);

    std::vector<std::string> words = {pick ? "mox_pick" : "mox"};
    size_t start = 0;
    while (start <= args.size() && words.size() <= MAX_ARGS && !args.empty()) {
        size_t end = args.find('\0', start);
        if (end == std::string::npos) end = args.size();
        words.push_back(args.substr(start, end - start));
        start = end + 1;
    }
    for (size_t k = 1; k < words.size(); ++k) {
        std::string& w = words[k];
        if (w.empty() || w[0] != '-') {
            confine(w);
        } else if (w.size() >= 2 && (w[1] == 'e' || w[1] == 'G')) {
            std::string name = w.substr(2);
            confine(name);
            w = w.substr(0, 2) + name;
        } else if (w.size() > 2 && w[1] == 'T' && !pick) {
            std::string name = w.substr(2);
            confine(name);
            w = "-To_" + name;
        }
    }
    std::vector<char*> argv = fuzz_argv(words);
    const int argc = static_cast<int>(words.size());

    if (pick) {
        fuzz_check_pick_ending(fuzz_run(
            mox_program::mox_pick,
            [&] {
                mox_pick_run(argc, argv.data());
                return 0;
            },
            stdin_bytes));
    } else {
        fuzz_check_mox_ending(fuzz_run(
            mox_program::mox,
            [&] {
                mox_run(argc, argv.data());
                return 0;
            },
            stdin_bytes));
    }
    return 0;
}
