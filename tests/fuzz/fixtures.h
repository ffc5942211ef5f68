// Grid files written by the fuzz targets themselves: fixed fixtures made once
// per process, and the tiny arbitrary grids of the whole-run target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/grid_header.h"

// A header whose counts follow from its bounds and increments.
grid_header fuzz_header(double x_min, double x_max, double y_min, double y_max, double x_inc, double y_inc,
                        int node_offset);

// The 892 header bytes, then the values; swapped writes every number in the other byte order.
std::vector<unsigned char> fuzz_grid_bytes(const grid_header& h, const std::vector<float>& values, bool swapped = false);
std::vector<unsigned char> fuzz_grid_bytes(const grid_header& h, const std::vector<int16_t>& values,
                                           bool swapped = false);

// Bathymetry fixtures in the working directory: g.b (global, gridline, 30
// degree cells, land patches), p.b (global, pixel), r.i2 (2-byte region of
// the western Pacific across the date line, with land), and the epicentre
// and station texts e.txt and s.txt.
void fuzz_make_bathy_fixtures();

// Travel-time fixtures made by running mox on the bathymetry fixtures:
// tg.b, tp.b (float hours) and tr.i2 (2-byte deca-seconds).
void fuzz_make_time_fixtures();

// Checks a travel-time grid that mox wrote and reported as written: whole,
// readable by mox_pick's reader, and holding only times (>= 0) and no-data.
void fuzz_check_written_times(const std::string& path, bool is_short);
