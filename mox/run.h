// The whole run of mox, from the command line to the written travel-time grid.
#pragma once

// Returns the exit code of a successful run (0); every failure ends the process.
int mox_main(int argc, char** argv);
