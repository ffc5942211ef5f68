// Helpers for the tests that run GMT and the user scripts: finding programs on
// PATH, running them, and the grid fixtures shared by those tests.
#pragma once

#include <string>
#include <vector>

#include "tests/common/test_files.h"

// The full path of an executable found on PATH, or "" when there is none.
std::string find_on_path(const std::string& name);

// Why a test that needs the named programs cannot run here, or "" when all
// of them are on PATH.
std::string missing_programs(const std::vector<std::string>& names);

// Skips the current test, with the reason, unless every named program is on PATH.
#define SKIP_UNLESS_INSTALLED(...)                                               \
    do {                                                                         \
        const std::string why_skipped = missing_programs({__VA_ARGS__});         \
        if (!why_skipped.empty()) GTEST_SKIP() << why_skipped;                   \
    } while (0)

// Runs "gmt args..." in cwd; GMT is found on PATH.
run_result run_gmt(const std::vector<std::string>& args, const std::string& cwd);

// Runs "bash script args..." in cwd with the built programs first on PATH.
run_result run_script(const std::string& script, const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {});

// A user script of the project, by file name.
std::string script_path(const std::string& name);

// Lines of a text, without their line ends; fields of a line split on tabs or blanks.
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> fields_of(const std::string& line);

// Reads a number as printed by GMT or by printf ("NaN" and "nan" included).
double number_of(const std::string& field);

// Depths in metres for every node of h, rows from the north: deep water of
// varied integer depth, with a few single-node islands, one larger island and
// one node of dry land above sea level. NaN marks the islands.
std::vector<float> test_depths(const grid_header& h);

// The same values as 2-byte integers, NaN as 32767 (as mox's own writers do).
std::vector<int16_t> as_shorts(const std::vector<float>& values);

// Longitude of column i and latitude of row j (from the north) of h.
double node_lon(const grid_header& h, int i);
double node_lat(const grid_header& h, int j);
