// The GMT native binary grid format: header reader and byte reversal.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/grid_header.h"

// An open file, closed however the scope is left.
struct MOX_close_file {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using MOX_file = std::unique_ptr<std::FILE, MOX_close_file>;

// fopen, owned; empty when the file cannot be opened.
MOX_file MOX_open(const char* path, const char* mode);

// Reads the header of path into header and returns 1 when the file is in the
// other byte order (every data value must then be byte-reversed), else 0.
// region is the requested sub-region, whole for none. Throws on any
// failure (codes 17, 18, 9).
int MOX_read_header(const char* path, grid_header* header, const grid_region& region);

// Refuses, as the header reader does, a region (whole for none)
// outside the domain of the grid of path with this header (code 9).
void MOX_check_region(const char* path, const grid_header* header, const grid_region& region);

// Whether a file name ends in ending: the names say a grid's format (.b,
// .i2, .nc, .grd).
inline bool MOX_ends_with(std::string_view name, std::string_view ending)
{
    return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// True when the first bytes of path are those of a netCDF file: classic,
// 64-bit offset, CDF-5, or netCDF-4 (HDF5).
bool MOX_is_netcdf_file(const char* path);

// Whether name is to be read as a netCDF grid: it ends in .nc or .grd, with
// or without a GMT-style ?variable after it, and names a readable netCDF
// file. Then file and variable (empty: none chosen) are set. Any other name,
// a .grd name of a native grid included, and every name in a build without
// netCDF-C, is not.
bool MOX_netcdf_grid_name(const char* name, std::string* file, std::string* variable);

// 2-byte travel times count 10-second units.
constexpr double MOX_UNITS_PER_HOUR = 360.0;

// floor(v + 0.5) of hours in 10-second units, as the 32-bit integer it is
// stored through; values beyond int32 (an empty range) saturate.
int MOX_time_units(double hours);

// A row of nx times in hours as 2-byte 10-second units: NaN, and (counted)
// times beyond the range, as MOX_SHORT_NAN.
void MOX_time_units_row(const float* row, int nx, int16_t* out, int64_t* out_of_range);

// Writes a native grid file: the header as it stands, then the ny rows, from
// the north, of nx values of type each, row(j) giving row j (4-byte floats or
// 2-byte integers, in this machine's byte order). Throws code 22 when the
// file cannot be created, 23 when it cannot be written whole.
void MOX_write_native(const char* path, const grid_header& header, mox_value_type type,
                      const std::function<const void*(int row)>& row);

// Travel times ready to be written, as every output format writes them
// alike: the normalised times of the padded grid, the header with its range
// and texts, and the whole command line.
struct mox_prepared_times {
    const char* out_file;
    const grid_header* header;
    const float* grid;
    bool int_output;
    const char* history;  // the command, not cut to the native header's field
    int64_t* out_of_range;  // counts the times too late for 2-byte output
};

// Writes p as a native grid file: float hours, or with int_output 2-byte
// 10-second units. Throws on failure (codes 22, 23, 99).
void MOX_write_native_times(const mox_prepared_times& p);

// Reverses the bytes of the 8-byte, 4-byte or 2-byte value at p in place.
void MOX_swap8(void* p);
void MOX_swap4(void* p);
void MOX_swap2(void* p);

// Reverses the numeric fields of a header read in the other byte order.
void MOX_swap_header(grid_header* header);

// True when the longitudes from w to e span once round the globe.
bool MOX_spans_globe(double w, double e);

// Sets what a header derives from the file's fields: the registration's
// offset of the nodes (xy_off) and whether the grid spans the globe
// (periodic). The pole flags are the bathymetry loader's.
void MOX_derive_header(grid_header* header);

// Moves w and e by whole turns until x_min <= w < x_min + 360. Returns false,
// leaving them unusable, when they are not finite or absurdly many turns away.
bool MOX_shift_region(double* w, double* e, double x_min);

// Reads the header's two pieces (12 bytes, then 880) from f; false on a short read.
bool MOX_read_header_bytes(std::FILE* f, grid_header* header);

// Byte count of a grid file with this header's nx * ny values of value_bytes
// each, header included; INT64_MAX for counts that describe no file.
int64_t MOX_grid_file_bytes(const grid_header* header, int value_bytes);

// Size of f when it is a regular file; -1 for a pipe or a device, whose size
// is not known before it is read.
int64_t MOX_regular_file_size(std::FILE* f);

// Whether the file f, of a grid with this header, holds other than exactly
// its values of value_bytes each: read as the wrong type, 4-byte floats give
// plausible-looking garbage as 2-byte integers and back. Sets *size and
// *expected for the message. A pipe or device always matches.
bool MOX_grid_size_mismatch(std::FILE* f, const grid_header* header, int value_bytes, int64_t* size, int64_t* expected);
