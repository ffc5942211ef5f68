// The run of mox_pick: samples a travel-time grid written by mox at the
// stations of a text file and prints one line per station inside the grid.
#pragma once

// Throws mox_error on any failure, after whatever the run printed before it.
void mox_pick_run(int argc, char** argv);
