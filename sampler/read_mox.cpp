/*
 * Loads a travel-time grid into the padded float layout that the station sampler indexes. Grids
 * that are not native go through the shared whole-grid reader. Native grids are read here after
 * their header, row by row, as 4-byte floats or as 2-byte deca-seconds turned into hours.
 * mox_read_times reads the header first, because it tells whether the bytes are swapped and how
 * large the block must be, and only then calls mox_read_mox, which opens the file again and skips
 * the header.
 */
#include "sampler/read_mox.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sampler/pick.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"

namespace {

// 2-byte travel times are in units of 10 seconds.
constexpr double DECA_SECONDS_PER_HOUR = 360.0;

}  // namespace

void mox_read_mox(const char* path, grid_header* header, float* grid, bool is_short, bool swapped)
{
    MOX_file file = MOX_open(path, "rb");
    std::FILE* fp = file.get();
    if (!fp) MOX_throw<mox_failure::grid_create>(path);
    // The values start right after the fixed-size header, so the file position must be moved past
    // it before the first row is read.
    if (std::fseek(fp, GRID_HEADER_BYTES, SEEK_SET) != 0) MOX_throw<mox_failure::grid_seek>(path);
    MOX_derive_header(header);

    const int nx = header->nx, ny = header->ny;
    // A header that describes no grid has no rows to read into.
    if (nx < 1 || ny < 1) MOX_throw<mox_failure::grid_read>(path);
    mox_pick_cells(header);
    int64_t size, expected;
    // The file's length must match nx*ny values at 2 or 4 bytes each; the actual and expected
    // sizes go into the error.
    if (MOX_grid_size_mismatch(fp, header, is_short ? 2 : 4, &size, &expected)) {
        const long long got = size, wanted = expected;
        if (is_short) MOX_throw<mox_failure::pick_size_short>(path, got, wanted, nx, ny);
        MOX_throw<mox_failure::pick_size_float>(path, got, wanted, nx, ny);
    }

    const size_t row_len = static_cast<size_t>(nx);
    if (!is_short) {
        for (int j = 0; j < ny; ++j) {
            // Each row lands at its own place in the padded layout, starting at column 0, so the
            // border nodes stay as the caller left them.
            float* row = grid + mox_pick_index(nx, 0, j);
            if (std::fread(row, sizeof(float), row_len, fp) != row_len) MOX_throw<mox_failure::grid_read>(path);
            if (swapped)
                for (int i = 0; i < nx; ++i) MOX_swap4(&row[i]);
        }
    } else {
        // One row buffer is reused for every row.
        MOX_block<int16_t> row = MOX_alloc_block<int16_t>(nx, PICK_NAME);
        int16_t* buffer = row.get();
        for (int j = 0; j < ny; ++j) {
            if (std::fread(buffer, sizeof(int16_t), row_len, fp) != row_len) MOX_throw<mox_failure::grid_read>(path);
            for (int i = 0; i < nx; ++i) {
                if (swapped) MOX_swap2(&buffer[i]);
                const int16_t v = buffer[i];
                // The marked no-data value becomes NaN. Any other value is divided by 360 to give
                // hours, so 720 deca-seconds (7200 s) becomes 2.0.
                grid[mox_pick_index(nx, i, j)] =
                    MOX_short_is_nan(v) ? MOX_nan() : static_cast<float>(v / DECA_SECONDS_PER_HOUR);
            }
        }
    }
}

MOX_block<float> mox_read_times(const bathy_source& grid, grid_header* header)
{
    if (grid.format != mox_grid_format::native) return MOX_read_whole_grid(grid, PICK_NAME, PICK_BORDER, PICK_MAX_CELLS, header);
    *header = grid_header{};
    // A nonzero return means the header was byte-swapped; it is passed on so that the values are
    // swapped too.
    const int swapped = MOX_read_header(grid.path.c_str(), header, {});
    MOX_block<float> times = MOX_alloc_block<float>(mox_pick_cells(header), PICK_NAME);
    mox_read_mox(grid.path.c_str(), header, times.get(), grid.type == mox_value_type::int16, swapped != 0);
    return times;
}
