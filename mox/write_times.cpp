#include "mox/write_times.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bathy.h"
#include "support/numeric.h"

namespace {

constexpr int EXIT_CREATE = 22;
constexpr int EXIT_WRITE = 23;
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

void mox_write_times(const char* out_file, float* grid, grid_header* header, const char* source_file,
                     const double* src_lon, const double* src_lat, int n_src, int month, int day, int year, int hour,
                     int minute, int normalize, int link_count, int int_output, int argc, char** argv, int verbose,
                     double second, double rate)
{
    double f = 1.0;
    if (normalize) {
        double x = TWO_PI / link_count;
        f = std::sqrt(std::sin(x) / x);
        if (verbose) std::fprintf(stderr, "Normalization factor = %g\n", f);
    }

    double x, y;
    if (source_file) {
        double sum_x = 0.0, sum_y = 0.0;
        for (int k = 0; k < n_src; ++k) {
            sum_x += src_lon[k];
            sum_y += src_lat[k];
        }
        x = sum_x / n_src;
        y = sum_y / n_src;
    } else {
        x = src_lon[0];
        y = src_lat[0];
    }

    const int nx = header->nx, ny = header->ny;
    std::snprintf(header->title, sizeof header->title, "Tsunami Travel Times from mox %s", MOX_VERSION);
    // snprintf keeps the remark inside its field whatever the values.
    std::snprintf(header->remark, sizeof header->remark,
                  "%g %g %d %d %d %d %d %g %g [x, y, mm, dd, yy, hh, mi, rate (s/km)]", x, y, month, day, year, hour,
                  minute, second, rate);
    std::snprintf(header->x_units, sizeof header->x_units, "degree");
    std::snprintf(header->y_units, sizeof header->y_units, "degree");
    std::snprintf(header->z_units, sizeof header->z_units, "%s", int_output ? "deca-seconds" : "hours");
    int16_t* out_row = nullptr;
    if (int_output) out_row = static_cast<int16_t*>(MOX_alloc(nullptr, nx, sizeof(int16_t), ALLOC_NAME));
    format_command(header->command, sizeof header->command, argc, argv);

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
            if (normalize) *v = *v * factor;
            double d = *v;
            if (d < header->z_min) header->z_min = d;
            if (d > header->z_max) header->z_max = d;
        }
    if (int_output) {
        header->z_min = to_units(header->z_min);
        header->z_max = to_units(header->z_max);
    }

    std::FILE* fp = std::fopen(out_file, "wb");
    if (!fp) MOX_fail("mox: Error writing file %s\n", out_file, EXIT_CREATE);
    unsigned char counts[GRID_HEADER_COUNT_BYTES];
    std::memcpy(counts, &header->nx, 4);
    std::memcpy(counts + 4, &header->ny, 4);
    std::memcpy(counts + 8, &header->node_offset, 4);
    if (std::fwrite(counts, 1, GRID_HEADER_COUNT_BYTES, fp) != static_cast<size_t>(GRID_HEADER_COUNT_BYTES) ||
        std::fwrite(&header->x_min, 1, GRID_HEADER_REST_BYTES, fp) != static_cast<size_t>(GRID_HEADER_REST_BYTES))
        MOX_fail("mox: Error writing header for file %s\n", out_file, EXIT_WRITE);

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
        if (written != static_cast<size_t>(nx)) MOX_fail("mox: Error writing file %s\n", out_file, EXIT_WRITE);
    }
    // Buffered data that cannot be flushed is as lost as a short row.
    if (std::fflush(fp) != 0 || std::ferror(fp) || std::fclose(fp) != 0)
        MOX_fail("mox: Error writing file %s\n", out_file, EXIT_WRITE);

    if (int_output) {
        std::free(out_row);
        if (out_of_range)
            std::fprintf(stderr, "mox: Warning: %d points exceeded short int range - set to NaN (%d)\n", out_of_range,
                         static_cast<int>(MOX_SHORT_NAN));
    }
}
