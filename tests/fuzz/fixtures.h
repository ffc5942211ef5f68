// Grid files written by the fuzz targets themselves: fixed fixtures made once
// per process, and the tiny arbitrary grids of the whole-run target.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/harness.h"

// Bathymetry fixtures in the working directory: g.b (global, gridline, 30
// degree cells, land patches), p.b (global, pixel), r.i2 (2-byte region of
// the western Pacific across the date line, with land), and the epicentre
// and station texts e.txt and s.txt.
void fuzz_make_bathy_fixtures();

// Travel-time fixtures made by running mox on the bathymetry fixtures:
// tg.b, tp.b (float hours) and tr.i2 (2-byte deca-seconds).
void fuzz_make_time_fixtures();

// Runs mox with words as its arguments (words[0] is the program name),
// keeping what it writes.
fuzz_result fuzz_run_mox(std::vector<std::string> words);

// Runs mox with words, which send its output to out_path, and checks the
// ending; a grid reported as written is checked as below.
void fuzz_check_mox_run(std::vector<std::string> words, const std::string& out_path, bool is_short);

// Checks a travel-time grid that mox wrote and reported as written: whole,
// readable by mox_pick's reader, and holding only times (>= 0) and no-data.
void fuzz_check_written_times(const std::string& path, bool is_short);
