/*
 * Writes small bathymetry grids and text files with a fixed pattern, makes travel-time grids by
 * running mox on them, and checks every grid that a mox run reports as written. fuzz_check_mox_run
 * removes the old output, runs mox through fuzz_run_mox, checks how the run ended, and only on
 * exit code 0 hands the file to fuzz_check_written_times. That check inspects the raw bytes first
 * and then reads the file back through mox_pick's own header and value readers.
 */
#include "tests/fuzz/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "mox/run.h"
#include "sampler/pick.h"
#include "sampler/read_mox.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "tests/common/test_files.h"
#include "tests/fuzz/harness.h"

namespace {

// Values go row by row, j outer, so the file holds ny rows of nx nodes; the 2-byte file gets the
// same depths cut to integers.
void write_grid(const char* path, const grid_header& h, bool is_short)
{
    std::vector<float> f;
    std::vector<int16_t> s;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            // Deep ocean with a few land patches and a shallow shelf.
            float z = -4000.0f + 150.0f * static_cast<float>((i * 7 + j * 3) % 11);
            // Land (120) where i % 5 == 2 and j % 3 == 1, plus node i = 1 on the middle row; for
            // example (2, 1) is land.
            if ((i % 5 == 2 && j % 3 == 1) || (i == 1 && j == h.ny / 2)) z = 120.0f;
            // Checked after land, so a node matching both rules, such as (7, 4), ends as the -2
            // shelf.
            if (i % 4 == 3 && j % 4 == 0) z = -2.0f;
            f.push_back(z);
            s.push_back(static_cast<int16_t>(z));
        }
    std::vector<unsigned char> bytes = is_short ? grid_file_bytes(h, s) : grid_file_bytes(h, f);
    fuzz_write_file(path, bytes.data(), bytes.size());
}

}  // namespace

void fuzz_make_bathy_fixtures()
{
    write_grid("g.b", make_header(-180, 180, -90, 90, 30, 30, 0), false);
    write_grid("p.b", make_header(0, 360, -90, 90, 30, 30, 1), false);
    write_grid("r.i2", make_header(150, 200, -20, 20, 2.5, 2.5, 0), true);
    // sizeof counts the terminating NUL, which the minus one leaves out of the file.
    const char epicentres[] = "170 0\n-170:30 10:15\n160W 5S\n";
    fuzz_write_file("e.txt", epicentres, sizeof epicentres - 1);
    const char stations[] = "# header\n170 0 A\n-175 5\n185 -5 B c d\n10:30 -80:15\n";
    fuzz_write_file("s.txt", stations, sizeof stations - 1);
}

void fuzz_make_time_fixtures()
{
    // Rows shorter than six words end in nullptr, which the loop below skips; the r.i2 row fills
    // all six.
    const char* runs[][6] = {
        {"mox", "g.b", "-E0/0", "-Ttg.b", "-S", nullptr},
        {"mox", "p.b", "-E15/15", "-Ttp.b", "-S", nullptr},
        {"mox", "r.i2", "-E170/0", "-Ttr.i2", "-I", "-S"},
    };
    for (auto& run : runs) {
        std::vector<std::string> words;
        for (const char* w : run)
            if (w) words.push_back(w);
        fuzz_result r = fuzz_run_mox(words);
        if (r.code != 0) fuzz_fail("a travel-time fixture could not be made", r);
    }
}

fuzz_result fuzz_run_mox(std::vector<std::string> words)
{
    std::vector<char*> argv = fuzz_argv(words);
    return fuzz_run(
        mox_program::mox,
        [&] {
            mox_run(static_cast<int>(words.size()), argv.data());
            return 0;
        },
        "", true);
}

void fuzz_check_mox_run(std::vector<std::string> words, const std::string& out_path, bool is_short)
{
    // A grid left by an earlier input must not pass for this run's.
    unlink(out_path.c_str());
    fuzz_result r = fuzz_run_mox(std::move(words));
    fuzz_check_mox_ending(r);
    if (r.code == 0) fuzz_check_written_times(out_path, is_short);
}

void fuzz_check_written_times(const std::string& path, bool is_short)
{
    std::vector<unsigned char> bytes = fuzz_read_file(path);
    fuzz_result none{};
    if (bytes.size() < static_cast<size_t>(GRID_HEADER_BYTES)) fuzz_fail("written grid shorter than its header", none);
    int32_t nx, ny;
    std::memcpy(&nx, bytes.data(), 4);
    std::memcpy(&ny, bytes.data() + 4, 4);
    const size_t value_size = is_short ? 2 : 4;
    if (nx < 1 || ny < 1) fuzz_fail("written grid without nodes", none);
    // For example nx = 13 and ny = 7 with floats need exactly 892 + 91 * 4 = 1256 bytes.
    if (bytes.size() != GRID_HEADER_BYTES + static_cast<size_t>(nx) * static_cast<size_t>(ny) * value_size)
        fuzz_fail("written grid whose size does not match its header", none);
    for (size_t at = GRID_HEADER_BYTES; at < bytes.size(); at += value_size) {
        if (is_short) {
            int16_t v;
            std::memcpy(&v, bytes.data() + at, 2);
            if (v < 0) fuzz_fail("written 2-byte grid with a negative time", none);
        } else {
            float v;
            std::memcpy(&v, bytes.data() + at, 4);
            // NaN passes as no-data; any other value must be finite and at least zero, so -0.0
            // also passes.
            if (!std::isnan(v) && !(v >= 0.0f && std::isfinite(v)))
                fuzz_fail("written float grid with a negative or infinite time", none);
        }
    }
    // mox_pick must read back what mox wrote.
    fuzz_result r = fuzz_run(mox_program::mox_pick, [&] {
        grid_header h{};
        // A nonzero result means the reader found the other byte order, which mox is not expected
        // to write here, so it ends with code 200.
        const bool swapped = MOX_read_header(path.c_str(), &h, {}) != 0;
        if (swapped) return 200;
        if (h.nx != nx || h.ny != ny) return 201;
        MOX_block<float> z = MOX_alloc_block<float>(mox_pick_cells(&h), PICK_NAME);
        mox_read_mox(path.c_str(), &h, z.get(), is_short, swapped);
        return 0;
    });
    if (r.code != 0) fuzz_fail("mox_pick cannot read the grid that mox wrote", r);
}
