// The -e epicentre file of mox, read and then used for a whole run on small
// fixed grids: global ones with poles and a seam, and a region across the
// date line.
//
// Input: one mode byte (bits 0-1: the grid, bit 2: -S, bit 3: -I, bit 4: an
// -E before the -e), then the file's bytes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fixtures.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_work_dir();
    fuzz_make_bathy_fixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const uint8_t mode = in.byte();
    const std::string text = in.rest();
    fuzz_write_file("epicentres", text.data(), text.size());

    static const char* const grids[] = {"g.b", "p.b", "r.i2", "g.b"};
    const bool is_short = mode & 8;
    std::vector<std::string> words = {"mox", grids[mode & 3]};
    if (mode & 16) words.push_back("-E10/10");
    words.push_back("-eepicentres");
    words.push_back(is_short ? "-Tout.i2" : "-Tout.b");
    if (mode & 4) words.push_back("-S");
    if (is_short) words.push_back("-I");
    fuzz_check_mox_run(std::move(words), is_short ? "out.i2" : "out.b", is_short);
    return 0;
}
