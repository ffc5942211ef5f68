// Writes the travel-time grid: float hours or 2-byte deca-seconds.
#pragma once

#include "support/grid_header.h"

void mox_write_times(const char* out_file, float* grid, grid_header* header, const char* source_file,
                     const double* src_lon, const double* src_lat, int n_src, int month, int day, int year, int hour,
                     int minute, int normalize, int link_count, int int_output, int argc, char** argv, int verbose,
                     double second, double rate);
