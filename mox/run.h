// The whole run of mox, from the command line to the written travel-time grid.
#pragma once

#include "solver/propagate.h"

// The whole run of mox, from the command line to the written travel-time
// grid. Throws mox_error on any failure, after whatever the run printed
// before it; benchmarks pass the reference solver as propagate and read
// what the solver reported.
propagate_result mox_run(int argc, char** argv, propagate_function propagate = mox_propagate);
