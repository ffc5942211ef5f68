// Writes the travel-time grid as a CF-1.7/COARDS netCDF-4 grid that GMT,
// xarray and other COARDS readers take as it is.
#pragma once

#include "mox/write_times.h"

// Writes p as p.out_file: lon and lat at mox's node positions, latitudes
// from the south, z in hours (float, or with int_output 2-byte 10-second
// units packed to hours). Without netCDF-C it refuses (code 22). Throws on
// failure (codes 22, 23, 99).
void mox_write_times_netcdf(const mox_prepared_times& p);
