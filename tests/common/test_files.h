// Small fixtures shared by the tests: grid files written byte by byte, and
// runs of the built programs, or of code that may end the process, with their
// exit code and output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/grid_header.h"
#include "support/messages.h"

// A header with counts derived from the bounds, as GMT writes it.
grid_header make_header(double x_min, double x_max, double y_min, double y_max, double x_inc, double y_inc,
                        int node_offset);

// Raw file images: the 892-byte header then the values, row by row. With
// swapped set, every number is written in the other byte order.
std::vector<unsigned char> grid_file_bytes(const grid_header& h, const std::vector<float>& values, bool swapped = false);
std::vector<unsigned char> grid_file_bytes(const grid_header& h, const std::vector<int16_t>& values,
                                           bool swapped = false);

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A grid file of the size its header announces for values of value_bytes,
// with only the header written: the values read as zeros and take no disk
// space, for grids too large to write out.
void write_sparse_grid(const std::string& path, const grid_header& h, int value_bytes);
std::vector<unsigned char> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// A grid file as mox writes it: its header and its values as floats
// (2-byte values are returned unconverted, as floats of the stored integers).
struct grid_file {
    grid_header header;
    std::vector<float> values;
};
grid_file read_float_grid(const std::string& path);
grid_file read_short_grid(const std::string& path);

// A fresh empty directory for one test, removed by nobody (it lies under the
// build tree's Testing/ or /tmp).
std::string make_temp_dir();

struct run_result {
    int code;  // exit code, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs body in a child process with stdin_text on standard input and returns
// its exit code (0 when body returns, the error's code when it throws, as
// from a program's main) with its exact standard output and standard error.
run_result run_captured(const std::function<void()>& body, const std::string& stdin_text = "");

// A sink that prints the library's messages where mox prints them (standard
// error; the located nodes on standard output), for tests of those bytes.
mox_messages printed_as_mox();

// Runs body in this process and returns the error it throws, as a program's
// main reports it: its exit code, and its message as err; code 0 when body
// returns. Nothing is printed.
run_result run_catching(const std::function<void()>& body);

// Expects statement to throw the error of exit code expected_code, with a
// message that matcher accepts.
#define EXPECT_MOX_ERROR(statement, expected_code, matcher)    \
    do {                                                       \
        run_result caught_ = run_catching([&] { statement; }); \
        EXPECT_EQ(caught_.code, expected_code);                \
        EXPECT_THAT(caught_.err, matcher);                     \
    } while (0)

// Runs program with args (argv[0] is the program path itself) in directory
// cwd, with stdin_text on standard input. env holds "NAME=value" entries added
// to the environment; "NAME" alone removes NAME.
run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = ".",
                       const std::string& stdin_text = "", const std::vector<std::string>& env = {});

// Standard error without the lines that a sanitizer adds on its own ("==pid==...").
std::string without_sanitizer_lines(const std::string& err);

inline const std::string mox_exe = MOX_EXE;
inline const std::string mox_pick_exe = MOX_PICK_EXE;
