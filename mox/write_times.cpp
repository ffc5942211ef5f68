#include "mox/write_times.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bathy.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/version.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double UNITS_PER_HOUR = 360.0;  // 2-byte times count 10-second units
constexpr double TURN = 360.0;
constexpr const char* ALLOC_NAME = "mox";

// The argument list, words joined by blanks, stopping before the first word
// that would not fit the field with its terminator.
void format_command(char* field, size_t size, int argc, char** argv)
{
    const size_t limit = size - 1;
    size_t len = 0;
    if (argc > 0 && argv[0]) {
        len = std::strlen(argv[0]);
        if (len > limit) len = limit;
        std::memcpy(field, argv[0], len);
    }
    for (int a = 1; a < argc; ++a) {
        size_t n = std::strlen(argv[a]);
        if (len + 1 + n > limit) break;
        field[len] = ' ';
        std::memcpy(field + len + 1, argv[a], n);
        len += 1 + n;
    }
    field[len] = '\0';
}

// floor(v + 0.5) of a value in 10-second units, as the 32-bit integer it is
// stored through; values beyond int32 (an empty range) saturate.
int to_units(double hours)
{
    return MOX_saturate_int(std::floor(hours * UNITS_PER_HOUR + 0.5));
}

}  // namespace

void mox_write_times(const mox_times_output& o, float* grid, grid_header* header)
{
    const char* out_file = o.out_file;
    const int n_src = o.n_src;
    double f = 1.0;
    if (o.normalize) {
        double x = TWO_PI / o.link_count;
        f = std::sqrt(std::sin(x) / x);
        if (o.verbose) std::fprintf(stderr, "Normalization factor = %g\n", f);
    }

    double x, y;
    if (o.source_file) {
        double sum_x = 0.0, sum_y = 0.0;
        for (int k = 0; k < n_src; ++k) {
            sum_x += o.src_lon[k];
            sum_y += o.src_lat[k];
        }
        x = sum_x / n_src;
        y = sum_y / n_src;
    } else {
        x = o.src_lon[0];
        y = o.src_lat[0];
    }

    const int nx = header->nx, ny = header->ny;
    std::snprintf(header->title, sizeof header->title, "Tsunami Travel Times from mox %s", MOX_VERSION);
    // snprintf keeps the remark inside its field whatever the values.
    std::snprintf(header->remark, sizeof header->remark,
                  "%g %g %d %d %d %d %d %g %g [x, y, mm, dd, yy, hh, mi, rate (s/km)]", x, y, o.origin.month,
                  o.origin.day, o.origin.year, o.origin.hour, o.origin.minute, o.origin.second, o.rate);
    std::snprintf(header->x_units, sizeof header->x_units, "degree");
    std::snprintf(header->y_units, sizeof header->y_units, "degree");
    const bool int_output = o.int_output;
    std::snprintf(header->z_units, sizeof header->z_units, "%s", int_output ? "deca-seconds" : "hours");
    MOX_block<int16_t> out_row_block;
    if (int_output) out_row_block = MOX_alloc_block<int16_t>(nx, ALLOC_NAME);
    int16_t* out_row = out_row_block.get();
    format_command(header->command, sizeof header->command, o.argc, o.argv);

    if (header->x_max > TURN) {
        header->x_min -= TURN;
        header->x_max -= TURN;
    }

    const float factor = static_cast<float>(f);
    header->z_min = DBL_MAX;
    header->z_max = -DBL_MAX;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            float* v = &grid[MOX_padded_index(nx, i, j)];
            if (std::isnan(*v)) continue;
            if (o.normalize) *v = *v * factor;
            double d = *v;
            if (d < header->z_min) header->z_min = d;
            if (d > header->z_max) header->z_max = d;
        }
    if (int_output) {
        header->z_min = to_units(header->z_min);
        header->z_max = to_units(header->z_max);
    }

    MOX_file file = MOX_open(out_file, "wb");
    std::FILE* fp = file.get();
    if (!fp) MOX_throw(mox_failure::write_create, out_file);
    unsigned char counts[GRID_HEADER_COUNT_BYTES];
    std::memcpy(counts, &header->nx, 4);
    std::memcpy(counts + 4, &header->ny, 4);
    std::memcpy(counts + 8, &header->node_offset, 4);
    if (std::fwrite(counts, 1, GRID_HEADER_COUNT_BYTES, fp) != static_cast<size_t>(GRID_HEADER_COUNT_BYTES) ||
        std::fwrite(&header->x_min, 1, GRID_HEADER_REST_BYTES, fp) != static_cast<size_t>(GRID_HEADER_REST_BYTES))
        MOX_throw(mox_failure::write_header, out_file);

    int out_of_range = 0;
    for (int j = 0; j < ny; ++j) {
        const float* row = &grid[MOX_padded_index(nx, 0, j)];
        size_t written;
        if (int_output) {
            for (int i = 0; i < nx; ++i) {
                if (std::isnan(row[i])) {
                    out_row[i] = MOX_SHORT_NAN;
                    continue;
                }
                int n = to_units(static_cast<double>(row[i]));
                if (n >= MOX_SHORT_NAN) {
                    out_row[i] = MOX_SHORT_NAN;
                    ++out_of_range;
                } else {
                    out_row[i] = static_cast<int16_t>(n);
                }
            }
            written = std::fwrite(out_row, sizeof(int16_t), static_cast<size_t>(nx), fp);
        } else {
            written = std::fwrite(row, sizeof(float), static_cast<size_t>(nx), fp);
        }
        if (written != static_cast<size_t>(nx)) MOX_throw(mox_failure::write_data, out_file);
    }
    // Buffered data that cannot be flushed is as lost as a short row.
    const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
    if (std::fclose(file.release()) != 0 || !flushed) MOX_throw(mox_failure::write_data, out_file);

    if (int_output) {
        if (out_of_range)
            std::fprintf(stderr, "mox: Warning: %d points exceeded short int range - set to NaN (%d)\n", out_of_range,
                         static_cast<int>(MOX_SHORT_NAN));
    }
}
