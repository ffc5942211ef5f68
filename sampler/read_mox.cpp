#include "sampler/read_mox.h"

#include <cstdio>
#include <cstdlib>

#include "sampler/pick.h"
#include "support/grid_file.h"
#include "support/numeric.h"

namespace {

// 2-byte travel times are in units of 10 seconds.
constexpr double DECA_SECONDS_PER_HOUR = 360.0;

}  // namespace

void mox_read_mox(const char* path, grid_header* header, float* grid, int is_short, int swapped)
{
    std::FILE* fp = std::fopen(path, "rb");
    if (!fp) MOX_fail("mox: Error creating file %s\n", path, MOX_EXIT_OPEN);
    if (std::fseek(fp, GRID_HEADER_BYTES, SEEK_SET) != 0)
        MOX_fail("mox: Error seeking past header from file %s\n", path, MOX_EXIT_READ);
    header->xy_off = 0.5 * header->node_offset;

    const int nx = header->nx, ny = header->ny;
    // A header that describes no grid has no rows to read into.
    if (nx < 1 || ny < 1) MOX_fail("mox: Error reading file %s\n", path, MOX_EXIT_READ);
    mox_pick_cells(header);
    int64_t size, expected;
    if (MOX_grid_size_mismatch(fp, header, is_short ? 2 : 4, &size, &expected)) {
        std::fprintf(stderr,
                     is_short ? "mox_pick: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d "
                                "2-byte integers; leave out -I for a grid of 4-byte floats\n"
                              : "mox_pick: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d "
                                "4-byte floats; use -I for a grid of 2-byte integers\n",
                     path, static_cast<long long>(size), static_cast<long long>(expected), nx, ny);
        std::exit(MOX_EXIT_READ);
    }

    const size_t row_len = static_cast<size_t>(nx);
    if (!is_short) {
        for (int j = 0; j < ny; ++j) {
            float* row = grid + mox_pick_index(nx, 0, j);
            if (std::fread(row, sizeof(float), row_len, fp) != row_len) MOX_fail("mox: Error reading file %s\n", path, MOX_EXIT_READ);
            if (swapped)
                for (int i = 0; i < nx; ++i) MOX_swap4(&row[i]);
        }
    } else {
        int16_t* buffer = static_cast<int16_t*>(MOX_alloc(nullptr, nx, sizeof(int16_t), PICK_NAME));
        for (int j = 0; j < ny; ++j) {
            if (std::fread(buffer, sizeof(int16_t), row_len, fp) != row_len)
                MOX_fail("mox: Error reading file %s\n", path, MOX_EXIT_READ);
            for (int i = 0; i < nx; ++i) {
                if (swapped) MOX_swap2(&buffer[i]);
                const int16_t v = buffer[i];
                grid[mox_pick_index(nx, i, j)] = MOX_short_is_nan(v)
                                                     ? MOX_nan()
                                                     : static_cast<float>(v / DECA_SECONDS_PER_HOUR);
            }
        }
        std::free(buffer);
    }
    std::fclose(fp);
}
