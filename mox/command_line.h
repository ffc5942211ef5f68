// The command line of mox: the scenario, the input grid and the output file.
#pragma once

#include <string>

#include "mox/scenario.h"
#include "support/bathy_source.h"

struct mox_settings {
    bathy_source bathy;  // the input grid, as its name resolves
    std::string out_file;
    const char* source_file;  // the -e value, or null
    bool int_output;          // -I
    mox_scenario scenario;    // -E or -e, -O, -S, -R, -B, -C, -x, -V
};

// Parses argv into settings, reads any -e file, checks what can be checked
// without the grid and resolves the input file. Throws on any failure, with
// the usage texts and exit codes of mox.
mox_settings mox_parse_command_line(int argc, char** argv);
