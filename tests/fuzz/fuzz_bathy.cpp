// The grid header reader with the bathymetry loader: arbitrary file bytes,
// float or 2-byte values, the whole grid or an arbitrary region.
//
// Input: one mode byte (bit 0: 4-byte floats, bit 1: a region follows as
// four doubles w, e, s, n, bit 2: the file is cut or extended to the size its
// header announces), then the file's bytes.
#include <cstdint>
#include <string>

#include "support/bathy.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_work_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const uint8_t mode = in.byte();
    const mox_value_type type = mode & 1 ? mox_value_type::float32 : mox_value_type::int16;
    double w = 0.0, e = 0.0, s = 0.0, n = 0.0;
    if (mode & 2) {
        w = in.f64();
        e = in.f64();
        s = in.f64();
        n = in.f64();
    }
    const std::string file = in.rest();
    fuzz_write_file("grid", file.data(), file.size());
    // mox's command line refuses reversed bounds before any file is read.
    if (w > e || s > n) return 0;

    fuzz_result r = fuzz_run(mox_program::mox, [&] {
        grid_header h{};
        const bool swapped = MOX_read_header("grid", &h, {w, e, s, n}) != 0;
        if (mode & 4) fuzz_fit_grid_file("grid", MOX_grid_file_bytes(&h, type == mox_value_type::float32 ? 4 : 2));
        const padded_grid g = mox_read_bathy("grid", type, swapped, {w, e, s, n});
        const grid_header& loaded = g.header;
        // Every cell of the padded grid the header now describes must be
        // inside the allocation: the sanitizer sees any that is not.
        const int64_t cells = MOX_padded_cells(loaded.nx, loaded.ny, BATHY_BORDER);
        volatile float sink = 0.0f;
        for (int64_t k = 0; k < cells; ++k) sink = sink + g.z[k];
        if (loaded.periodic && loaded.nx < 2) return 200;
        if ((loaded.north_pole || loaded.south_pole) && !loaded.periodic) return 201;
        return 0;
    });
    fuzz_check_mox_ending(r);
    return 0;
}
