// The travel-time grid reader of mox_pick, with the border it extrapolates
// and sampling at a few stations on the grid.
//
// Input: one mode byte (bit 0: 2-byte values, bit 1: the file is cut or
// extended to the size its header announces), three stations as pairs of
// bytes (fractions of the grid's width and height, past its edges too), then
// the file's bytes.
#include <cstdint>
#include <string>

#include "sampler/pick.h"
#include "sampler/read_mox.h"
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
    const bool is_short = mode & 1;
    uint8_t station[3][2];
    for (auto& st : station) {
        st[0] = in.byte();
        st[1] = in.byte();
    }
    const std::string file = in.rest();
    fuzz_write_file("grid", file.data(), file.size());

    fuzz_result r = fuzz_run(mox_program::mox_pick, [&] {
        grid_header h{};
        const bool swapped = MOX_read_header("grid", &h, {}) != 0;
        if (mode & 2) fuzz_fit_grid_file("grid", MOX_grid_file_bytes(&h, is_short ? 2 : 4));
        const MOX_block<float> block = MOX_alloc_block<float>(mox_pick_cells(&h), PICK_NAME);
        float* z = block.get();
        mox_read_mox("grid", &h, z, is_short, swapped);
        const pick_grid g = mox_pick_grid(&h, z);
        mox_pick_border(&h, z);
        for (auto& st : station) {
            // 0 .. 255 spans from a tenth of the width before the west edge to a tenth past the east.
            double lon = h.x_min + (st[0] / 255.0 * 1.2 - 0.1) * (h.x_max - h.x_min);
            double lat = h.y_min + (st[1] / 255.0 * 1.2 - 0.1) * (h.y_max - h.y_min);
            if (st[0] == 0) lon = h.x_max;
            if (st[1] == 0) lat = h.y_max;
            if (!mox_pick_lat_inside(&h, lat) || !mox_pick_wrap_lon(&h, &lon)) continue;
            const pick_sample s = mox_pick_sample(&g, lon, lat);
            volatile double sink = s.value + s.distance;
            (void)sink;
        }
        return 0;
    });
    fuzz_check_pick_ending(r);
    return 0;
}
