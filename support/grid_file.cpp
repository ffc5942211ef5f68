/*
 * Reads and writes GMT native binary grid files. The header reader opens the file, reads the
 * header in two pieces, and picks the byte order in which nx agrees with the x extent and
 * increment, reversing the header when needed. It then checks that the numbers describe an
 * indexable grid, derives xy_off and periodic, and checks the requested region against the domain.
 * The writer lays down the 12 count bytes, the rest of the header, then each row that row(j)
 * supplies. For 2-byte output, hours become 10-second units, and times that cannot be stored are
 * counted.
 */
#include "support/grid_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "support/error.h"
#include "support/netcdf_grid.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

// This is the byte-order test: a header read in the wrong order almost never gives an nx that
// agrees with its own x extent and increment.
bool count_matches(int32_t count, double width, double increment, int node_offset)
{
    return count == MOX_axis_count(width, increment, node_offset);
}

// What the byte-order test cannot see: a header whose numbers cannot describe
// a grid would lead every later index astray.
bool describes_grid(const grid_header& h)
{
    // The y count is checked only here, because the byte-order test looked at x alone; negative or
    // NaN increments and non-finite bounds are refused before any index is computed from them.
    return (h.node_offset == 0 || h.node_offset == 1) && h.nx >= 1 && h.ny >= 1 && std::isfinite(h.x_min) &&
           std::isfinite(h.x_max) && std::isfinite(h.y_min) && std::isfinite(h.y_max) && std::isfinite(h.x_inc) &&
           std::isfinite(h.y_inc) && h.x_inc > 0.0 && h.y_inc > 0.0 &&
           count_matches(h.ny, h.y_max - h.y_min, h.y_inc, h.node_offset) && MOX_indexable(h.nx, h.ny, BATHY_BORDER);
}

}  // namespace

void MOX_swap8(void* p)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    std::reverse(b, b + 8);
}

void MOX_swap4(void* p)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    std::reverse(b, b + 4);
}

void MOX_swap2(void* p)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    std::reverse(b, b + 2);
}

void MOX_swap_header(grid_header* h)
{
    MOX_swap4(&h->nx);
    MOX_swap4(&h->ny);
    MOX_swap4(&h->node_offset);
    // Each double is reversed on its own; the three 4-byte counts were reversed above.
    for (double* d : {&h->x_min, &h->x_max, &h->x_inc, &h->y_min, &h->y_max, &h->y_inc, &h->z_min, &h->z_max,
                      &h->z_scale_factor, &h->z_add_offset})
        MOX_swap8(d);
}

bool MOX_spans_globe(double w, double e)
{
    // For example, w = -180 and e = 180 differ by exactly 360, so the grid counts as global.
    return std::fabs(e - w - 360.0) < PERIODIC_TOLERANCE;
}

void MOX_derive_header(grid_header* header)
{
    // node_offset 0 gives xy_off 0 and node_offset 1 gives 0.5, half a cell.
    header->xy_off = 0.5 * header->node_offset;
    header->periodic = MOX_spans_globe(header->x_min, header->x_max) ? 1 : 0;
}

bool MOX_shift_region(double* w, double* e, double x_min)
{
    // This test comes before the loops, which would never end for a NaN or infinite bound, or
    // would run for ages on a huge one.
    if (MOX_too_far_to_shift(*w, x_min) || MOX_too_far_to_shift(*e, x_min)) return false;
    while (*w > x_min) {
        *w -= 360.0;
        *e -= 360.0;
    }
    // With x_min = 0, w = -10 and e = 20: the first loop does nothing, and this one gives w = 350
    // and e = 380.
    while (*w < x_min) {
        *w += 360.0;
        *e += 360.0;
    }
    return true;
}

int64_t MOX_grid_file_bytes(const grid_header* header, int value_bytes)
{
    // A header that has not passed the reader's test may hold any counts: no
    // file has the size of one that describes no grid.
    if (header->nx < 1 || header->ny < 1) return INT64_MAX;
    const int64_t values = static_cast<int64_t>(header->nx) * header->ny;
    // The guard keeps values * value_bytes + GRID_HEADER_BYTES within int64_t.
    if (values > (INT64_MAX - GRID_HEADER_BYTES) / value_bytes) return INT64_MAX;
    return GRID_HEADER_BYTES + values * value_bytes;
}

int64_t MOX_regular_file_size(std::FILE* f)
{
    struct stat st;
    // A pipe or device has no size before it is read, so it gives -1.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool MOX_grid_size_mismatch(std::FILE* f, const grid_header* header, int value_bytes, int64_t* size, int64_t* expected)
{
    *size = MOX_regular_file_size(f);
    *expected = MOX_grid_file_bytes(header, value_bytes);
    // A size of -1 never counts as a mismatch.
    return *size >= 0 && *size != *expected;
}

MOX_file MOX_open(const char* path, const char* mode)
{
    return MOX_file(std::fopen(path, mode));
}

bool MOX_read_header_bytes(std::FILE* f, grid_header* h)
{
    // The two reads fill the counts at nx and the fields from x_min on, so the file's bytes land
    // on the fields whatever lies between them in the struct.
    return std::fread(&h->nx, 1, GRID_HEADER_COUNT_BYTES, f) == static_cast<size_t>(GRID_HEADER_COUNT_BYTES) &&
           std::fread(&h->x_min, 1, GRID_HEADER_REST_BYTES, f) == static_cast<size_t>(GRID_HEADER_REST_BYTES);
}

int MOX_read_header(const char* path, grid_header* header, const grid_region& region)
{
    MOX_file f = MOX_open(path, "rb");
    if (!f) MOX_throw<mox_failure::grid_open>(path);
    if (!MOX_read_header_bytes(f.get(), header)) MOX_throw<mox_failure::grid_header>(path);

    int swapped = 0;
    // When the order as read fails the test, the reversed order is tried; when both fail, the file
    // is no grid.
    if (!count_matches(header->nx, header->x_max - header->x_min, header->x_inc, header->node_offset)) {
        MOX_swap_header(header);
        if (!count_matches(header->nx, header->x_max - header->x_min, header->x_inc, header->node_offset))
            MOX_throw<mox_failure::grid_decode>(path);
        swapped = 1;
    }
    if (!describes_grid(*header)) MOX_throw<mox_failure::grid_decode>(path);
    MOX_derive_header(header);
    // The pole flags are cleared here; the bathymetry loader sets them.
    header->south_pole = header->north_pole = 0;
    f.reset();
    MOX_check_region(path, header, region);
    return swapped;
}

void MOX_check_region(const char* path, const grid_header* header, const grid_region& region)
{
    if (region.whole()) return;
    auto [w, e, s, n] = region;

    // South must lie in [y_min, y_max) and north must not pass y_max; a NaN bound fails the
    // isfinite tests.
    if (!std::isfinite(s) || !std::isfinite(n) || header->y_min > s || s >= header->y_max || n > header->y_max)
        MOX_throw<mox_failure::grid_region>(path);
    // After the shift, east may pass x_max only on a global grid: on a 0 to 360 periodic grid, -10
    // to 20 becomes 350 to 380 and passes, while a 0 to 300 grid refuses it.
    if (!MOX_shift_region(&w, &e, header->x_min) || (e > header->x_max && !header->periodic))
        MOX_throw<mox_failure::grid_region>(path);
    // A global grid lets a region pass its east edge, but not by more than one
    // turn: a wider one would load the globe again and again as one band, whose
    // times describe no real wave and whose front runs for ever.
    if (header->periodic && e - w > 360.0 + PERIODIC_TOLERANCE) MOX_throw<mox_failure::grid_region>(path);
}

bool MOX_is_netcdf_file(const char* path)
{
    // This is the HDF5 signature that netCDF-4 files begin with.
    static constexpr unsigned char HDF5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char magic[8] = {};
    MOX_file f = MOX_open(path, "rb");
    if (!f) return false;
    const size_t got = std::fread(magic, 1, sizeof magic, f.get());
    // Classic, 64-bit offset and CDF-5 files begin with "CDF" and the version byte 1, 2 or 5.
    if (got >= 4 && magic[0] == 'C' && magic[1] == 'D' && magic[2] == 'F' &&
        (magic[3] == 1 || magic[3] == 2 || magic[3] == 5))
        return true;
    return got == sizeof magic && std::memcmp(magic, HDF5, sizeof magic) == 0;
}

namespace {

bool readable_netcdf(const std::string& path)
{
    return (MOX_ends_with(path, ".nc") || MOX_ends_with(path, ".grd")) && access(path.c_str(), R_OK) == 0 &&
           MOX_is_netcdf_file(path.c_str());
}

}  // namespace

bool MOX_netcdf_grid_name(const char* name, std::string* file, std::string* variable)
{
    if (!MOX_netcdf_built()) return false;
    std::string path = name, chosen;
    // The whole name is tried first, so an existing file whose name holds '?' is read as it
    // stands; "bathy.nc?z" otherwise yields file "bathy.nc" and variable "z".
    if (!readable_netcdf(path)) {
        const size_t mark = path.rfind('?');
        if (mark == std::string::npos) return false;
        chosen = path.substr(mark + 1);
        path.resize(mark);
        if (!readable_netcdf(path)) return false;
    }
    *file = std::move(path);
    *variable = std::move(chosen);
    return true;
}

void MOX_write_native(const char* path, const grid_header& header, mox_value_type type,
                      const std::function<const void*(int row)>& row)
{
    MOX_file file = MOX_open(path, "wb");
    std::FILE* fp = file.get();
    if (!fp) MOX_throw<mox_failure::write_create>(path);
    // The counts go through a byte buffer, 4 bytes each for nx, ny and node_offset, to make the 12
    // bytes that the reader reads first.
    unsigned char counts[GRID_HEADER_COUNT_BYTES];
    std::memcpy(counts, &header.nx, 4);
    std::memcpy(counts + 4, &header.ny, 4);
    std::memcpy(counts + 8, &header.node_offset, 4);
    if (std::fwrite(counts, 1, GRID_HEADER_COUNT_BYTES, fp) != static_cast<size_t>(GRID_HEADER_COUNT_BYTES) ||
        std::fwrite(&header.x_min, 1, GRID_HEADER_REST_BYTES, fp) != static_cast<size_t>(GRID_HEADER_REST_BYTES))
        MOX_throw<mox_failure::write_header>(path);
    const size_t bytes = type == mox_value_type::float32 ? 4 : 2, nx = static_cast<size_t>(header.nx);
    for (int j = 0; j < header.ny; ++j)
        if (std::fwrite(row(j), bytes, nx, fp) != nx) MOX_throw<mox_failure::write_data>(path);
    // Buffered data that cannot be flushed is as lost as a short row.
    const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
    // release() hands the file to fclose, so the deleter does not close it a second time; a failed
    // close is reported like a failed write.
    if (std::fclose(file.release()) != 0 || !flushed) MOX_throw<mox_failure::write_data>(path);
}

void MOX_write_native_times(const mox_prepared_times& p)
{
    const int nx = p.header->nx;
    MOX_block<int16_t> units;
    // One row buffer serves every row, because the callback converts each row just before it is
    // written.
    if (p.int_output) units = MOX_alloc_block<int16_t>(nx, "mox");
    MOX_write_native(p.out_file, *p.header, p.int_output ? mox_value_type::int16 : mox_value_type::float32,
                     [&](int j) -> const void* {
                         const float* row = &p.grid[MOX_padded_index(nx, 0, j)];
                         if (!p.int_output) return row;
                         MOX_time_units_row(row, nx, units.get(), p.out_of_range);
                         return units.get();
                     });
}

int MOX_time_units(double hours)
{
    // For example, 1.5 hours is 540 units, and 0.0014 hours is floor(0.504 + 0.5) = 1.
    return MOX_saturate_int(std::floor(hours * MOX_UNITS_PER_HOUR + 0.5));
}

void MOX_time_units_row(const float* row, int nx, int16_t* out, int64_t* out_of_range)
{
    for (int i = 0; i < nx; ++i) {
        if (std::isnan(row[i])) {
            out[i] = MOX_SHORT_NAN;
            continue;
        }
        int n = MOX_time_units(static_cast<double>(row[i]));
        // A time at or beyond MOX_SHORT_NAN cannot be told apart from the NaN marker, so it is
        // written as that marker and counted.
        if (n >= MOX_SHORT_NAN) {
            out[i] = MOX_SHORT_NAN;
            ++*out_of_range;
        } else {
            out[i] = static_cast<int16_t>(n);
        }
    }
}
