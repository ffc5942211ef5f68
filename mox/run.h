// The whole run of mox, from the command line to the written travel-time grid.
#pragma once

#include "solver/propagate.h"

// Returns the exit code of a successful run (0); every failure ends the process.
int mox_main(int argc, char** argv);

// The same run with another propagation of the same results: benchmarks
// time the reference solver through it.
int mox_run(int argc, char** argv, propagate_function propagate);
