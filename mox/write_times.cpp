/*
 * Prepares the travel-time grid and its header, then hands both to the file writer.
 * mox_write_times first calls prepare, which scales the times when the writer is to normalise
 * them, fills the header's title, remark, units and command, moves bounds past 360 a turn west,
 * and takes the range of the non-NaN times. It then passes a mox_prepared_times holding the whole
 * command as history and a counter that the writer fills with times beyond the 2-byte range, and
 * warns when that counter is not zero.
 */
#include "mox/write_times.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bathy.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/version.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double TURN = 360.0;

// The argument list, words joined by blanks, stopping before the first word
// that would not fit the field with its terminator.
void format_command(char* field, size_t size, int argc, char** argv)
{
    // Leaves room for the terminator, so size must be at least 1.
    const size_t limit = size - 1;
    size_t len = 0;
    if (argc > 0 && argv[0]) {
        len = std::strlen(argv[0]);
        // Only argv[0] is cut to fit; later words go in whole or not at all. With size 8 and words
        // "mox", "-E1/2": 3 + 1 + 5 = 9 > 7, so the field holds "mox".
        if (len > limit) len = limit;
        std::memcpy(field, argv[0], len);
    }
    for (int a = 1; a < argc; ++a) {
        size_t n = std::strlen(argv[a]);
        // Stops at the first word that does not fit, so later shorter words are dropped too.
        if (len + 1 + n > limit) break;
        field[len] = ' ';
        std::memcpy(field + len + 1, argv[a], n);
        len += 1 + n;
    }
    field[len] = '\0';
}

// The whole argument list, words joined by blanks, for formats without the
// native header's fixed field.
std::string whole_command(int argc, char** argv)
{
    std::string command;
    for (int a = 0; a < argc; ++a) {
        if (!argv[a]) continue;
        if (a > 0) command += ' ';
        command += argv[a];
    }
    return command;
}

// Normalizes the times in place and fills the header's range and texts: what
// every output format records alike.
void prepare(const mox_times_output& o, float* grid, grid_header* header)
{
    const int n_src = o.n_src;
    double f = 1.0;
    // With done, the factor is only computed for the verbose message; only by_writer applies it.
    if (o.normalization != mox_normalization::none) {
        f = MOX_normalization_factor(o.link_count);
        if (o.verbose) MOX_say(o.messages, mox_message::progress, "Normalization factor = %g\n", f);
    }

    double x, y;
    // With a source file, the remark records the mean of all epicentres; n_src must then be above
    // zero.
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
    format_command(header->command, sizeof header->command, o.argc, o.argv);

    MOX_written_bounds(header);

    // Scales before the range is taken, so the range is that of the written values.
    if (o.normalization == mox_normalization::by_writer) MOX_normalize_times(grid, *header, f);
    // If every node is NaN, z_min stays above z_max; the netCDF writer then records no
    // actual_range.
    header->z_min = DBL_MAX;
    header->z_max = -DBL_MAX;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float* v = &grid[MOX_padded_index(nx, i, j)];
            if (std::isnan(*v)) continue;
            double d = *v;
            if (d < header->z_min) header->z_min = d;
            if (d > header->z_max) header->z_max = d;
        }
    // Converts the range to the 2-byte units, matching the deca-seconds z_units.
    if (int_output) {
        header->z_min = MOX_time_units(header->z_min);
        header->z_max = MOX_time_units(header->z_max);
    }
}

}  // namespace

void MOX_written_bounds(grid_header* header)
{
    // A grid from 350 to 370 becomes -10 to 10; a grid ending at or below 360 is left alone.
    if (header->x_max > TURN) {
        header->x_min -= TURN;
        header->x_max -= TURN;
    }
}

double MOX_normalization_factor(int link_count)
{
    // For a link_count of 8: x = π/4 ≈ 0.785, sin x / x ≈ 0.900, factor ≈ 0.949.
    const double x = TWO_PI / link_count;
    return std::sqrt(std::sin(x) / x);
}

void MOX_normalize_times(float* grid, const grid_header& header, double factor)
{
    // Multiplies in float, as the writer does; NaN nodes stay NaN.
    const float f = static_cast<float>(factor);
    for (int j = 0; j < header.ny; ++j) {
        float* row = &grid[MOX_padded_index(header.nx, 0, j)];
        for (int i = 0; i < header.nx; ++i)
            if (!std::isnan(row[i])) row[i] = row[i] * f;
    }
}

void mox_write_times(const mox_times_output& o, float* grid, grid_header* header)
{
    prepare(o, grid, header);
    int64_t out_of_range = 0;
    // Kept in a local string so that history's c_str stays valid while the file is written.
    const std::string history = whole_command(o.argc, o.argv);
    const mox_prepared_times p{o.out_file, header, grid, o.int_output, history.c_str(), &out_of_range};
    MOX_write_times_file(p);

    if (o.int_output) {
        if (out_of_range)
            MOX_say(o.messages, mox_message::warning,
                    "mox: Warning: %lld points exceeded short int range - set to NaN (%d)\n",
                    static_cast<long long>(out_of_range), static_cast<int>(MOX_SHORT_NAN));
    }
}
