// The command line of mox: settings, epicentre list and the resolved input file.
#pragma once

constexpr int MOX_PATH_MAX = 8191;  // characters of in_path and out_file

struct mox_settings {
    char in_path[MOX_PATH_MAX + 1];
    int bathy_type;  // 1 float, 2 short
    char out_file[MOX_PATH_MAX + 1];
    const char* source_file;  // the -e value, or null
    double* src_lon;
    double* src_lat;
    int n_src;
    double west, east, south, north;
    int month, day, year, hour, minute;
    double second;
    int substitute;
    double search_radius;
    double min_depth;
    int normalize;
    int int_output;
    int verbose;
};

// Parses argv into settings, reads any -e file, checks what can be checked
// without the grid and resolves the input file. Ends the program on any
// failure, with the usage texts and exit codes of mox.
void mox_parse_command_line(int argc, char** argv, mox_settings* settings);
