#include "sampler/read_mox.h"

#include <cstdio>
#include <cstdlib>

#include "sampler/pick.h"
#include "support/grid_file.h"
#include "support/numeric.h"

namespace {

constexpr int EXIT_OPEN = 17;
constexpr int EXIT_READ = 18;

// 2-byte travel times are in units of 10 seconds.
constexpr double DECA_SECONDS_PER_HOUR = 360.0;
constexpr int16_t SHORT_NAN_HIGH = 32767;
constexpr int16_t SHORT_NAN_LOW = -32768;

[[noreturn]] void fail(const char* message, const char* path, int code)
{
    std::fprintf(stderr, message, path);
    std::exit(code);
}

}  // namespace

void mox_read_mox(const char* path, grid_header* header, float* grid, int is_short, int swapped)
{
    std::FILE* fp = std::fopen(path, "rb");
    if (!fp) fail("mox: Error creating file %s\n", path, EXIT_OPEN);
    if (std::fseek(fp, GRID_HEADER_BYTES, SEEK_SET) != 0)
        fail("mox: Error seeking past header from file %s\n", path, EXIT_READ);
    header->xy_off = 0.5 * header->node_offset;

    const int nx = header->nx, ny = header->ny;
    // A header that describes no grid has no rows to read into.
    if (nx < 1 || ny < 1) fail("mox: Error reading file %s\n", path, EXIT_READ);
    mox_pick_cells(header);

    const size_t row_len = static_cast<size_t>(nx);
    if (!is_short) {
        for (int j = 0; j < ny; ++j) {
            float* row = grid + mox_pick_index(nx, 0, j);
            if (std::fread(row, sizeof(float), row_len, fp) != row_len) fail("mox: Error reading file %s\n", path, EXIT_READ);
            if (swapped)
                for (int i = 0; i < nx; ++i) MOX_swap4(&row[i]);
        }
    } else {
        int16_t* buffer = static_cast<int16_t*>(MOX_alloc(nullptr, nx, sizeof(int16_t), PICK_NAME));
        for (int j = 0; j < ny; ++j) {
            if (std::fread(buffer, sizeof(int16_t), row_len, fp) != row_len)
                fail("mox: Error reading file %s\n", path, EXIT_READ);
            for (int i = 0; i < nx; ++i) {
                if (swapped) MOX_swap2(&buffer[i]);
                const int16_t v = buffer[i];
                grid[mox_pick_index(nx, i, j)] = (v == SHORT_NAN_HIGH || v == SHORT_NAN_LOW)
                                                     ? MOX_nan()
                                                     : static_cast<float>(v / DECA_SECONDS_PER_HOUR);
            }
        }
        std::free(buffer);
    }
    std::fclose(fp);
}
