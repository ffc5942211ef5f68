// mox_pick's station records under every combination of its flags, on
// travel-time grids written by mox (global gridline and pixel, and a 2-byte
// region across the date line).
//
// Input: two mode bytes, then the station text.
//   first:  bit 0 -D, bit 1 -H, bit 2 -V, bit 3 -:, bits 4-5 the grid,
//           bit 6 the stations on standard input instead of in a file,
//           bit 7 -I with a float grid (or without it on the 2-byte one)
//   second: the -H count as a signed number, none when 0
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sampler/pick_program.h"
#include "tests/fuzz/fixtures.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_work_dir();
    fuzz_make_bathy_fixtures();
    fuzz_make_time_fixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const uint8_t mode = in.byte();
    const int8_t header_count = static_cast<int8_t>(in.byte());
    const std::string text = in.rest();
    const bool on_stdin = mode & 64;
    if (!on_stdin) fuzz_write_file("stations", text.data(), text.size());

    static const char* const grids[] = {"-Gtg.b", "-Gtp.b", "-Gtr.i2", "-Gtr.i2"};
    const int grid = (mode >> 4) & 3;
    const bool short_grid = grid >= 2;
    std::vector<std::string> words = {"mox_pick"};
    if (!on_stdin) words.push_back("stations");
    words.push_back(grids[grid]);
    if (mode & 1) words.push_back("-D");
    if (mode & 2) words.push_back(header_count ? "-H" + std::to_string(header_count) : "-H");
    if (mode & 4) words.push_back("-V");
    if (mode & 8) words.push_back("-:");
    if (short_grid != static_cast<bool>(mode & 128)) words.push_back("-I");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    fuzz_result r = fuzz_run(
        mox_program::mox_pick,
        [&] {
            mox_pick_run(static_cast<int>(words.size()), argv.data());
            return 0;
        },
        on_stdin ? text : "");
    fuzz_check_pick_ending(r);
    return 0;
}
