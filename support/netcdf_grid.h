// The netCDF format, read and written: a grid (COARDS as GMT writes it,
// GEBCO, ETOPO) described as a native grid header and its values loaded
// region by region through the native loader's arithmetic; travel times
// written as CF netCDF-4. Without netCDF-C the functions are stubs that no
// name reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/grid_file.h"
#include "support/grid_header.h"
#include "support/padded_grid.h"

// Whether this build reads and writes netCDF (was built with netCDF-C).
bool MOX_netcdf_built();

// Where a netCDF grid is read from: a file, or the bytes of one held in
// memory (an embedding program's download, a fuzzer's input), which path
// then only names in messages.
struct netcdf_source {
    netcdf_source(const char* file) : path(file) {}  // NOLINT(google-explicit-constructor): a path is a source
    netcdf_source(const char* name, const void* bytes, size_t n) : path(name), memory(bytes), size(n) {}
    const char* path;
    const void* memory = nullptr;
    size_t size = 0;
    const char* program = "mox";  // named by an out-of-memory message
};

// What the reader found out about a netCDF grid beyond its header.
struct netcdf_grid_info {
    std::string variable;  // the 2-D variable read
    std::string others;    // with several 2-D variables, all of them, comma-separated; else empty
};

// Describes the 2-D variable named variable (empty: the file's only 2-D
// variable, or of several the first named z, elevation or Band1) of the
// netCDF file path as a native header: north-first rows, bounds and
// increments from its 1-D coordinate variables, scale 1 and offset 0.
// Without a node_offset global attribute the grid is pixel-registered when
// both its first longitude and its first latitude lie half an increment off a
// whole multiple of their increment (cell centres, as GEBCO and ETOPO place
// them), else gridline-registered: a node is always where its coordinates
// put it. Refuses a region (whole for none) outside its domain as
// MOX_read_header does. Throws on failure (codes 9, 18, 99).
grid_header MOX_read_netcdf_header(const netcdf_source& source, const std::string& variable, const grid_region& region, netcdf_grid_info* info);

// Loads the region (whole: the whole grid) of that
// variable into mox's padded grid exactly as mox_read_bathy loads a native
// file, reading only the region's rows and columns. Values equal to
// _FillValue or missing_value, and those not finite after scale_factor and
// add_offset, are NaN. Throws on failure (codes 18, 99).
padded_grid MOX_read_netcdf_bathy(const netcdf_source& source, const std::string& variable, const grid_region& region);

// Reads the whole variable as MOX_read_netcdf_bathy reads its values, rows
// from the north: node (i, j) of the grid that MOX_read_netcdf_header
// describes at first[j * row_stride + i]. Throws on failure (codes 18, 99).
void MOX_read_netcdf_values(const netcdf_source& source, const std::string& variable, float* first, int64_t row_stride);

// Writes p as a CF-1.7/COARDS netCDF-4 grid that GMT, xarray and other
// COARDS readers take as it is: lon and lat at mox's node positions,
// latitudes from the south, z in hours (float, or with int_output 2-byte
// 10-second units packed to hours), chunked by rows and deflated. Without
// netCDF-C it refuses (code 22). Throws on failure (codes 22, 23, 99).
void MOX_write_netcdf_times(const mox_prepared_times& p);

// Writes a grid of elevations in metres (values of the grid that h
// describes, nx to a row, rows from the north) as GEBCO lays out its netCDF-4
// files: lat from the south, lon, elevation as floats or rounded 2-byte
// integers, chunked as asked (rows, columns) and deflated. Without netCDF-C
// it refuses (code 22). Throws on failure (codes 22, 23, 99).
void MOX_write_netcdf_elevation(const char* out, const grid_header& h, const float* values, bool shorts,
                                const size_t chunk[2]);
