// Epicentre placement: bounds test, longitude shift, land test and -S substitution.
#pragma once

#include "support/grid_header.h"

// Brings *lon into the grid's longitudes; ends with code 19 when the epicentre is outside.
void mox_check_epicenter(double* lon, double* lat, const grid_header* header);

// Tests the depth at the epicentre's node; returns 1 when it was moved to a
// substitute node (whose coordinates then stand in *lon, *lat), else 0.
int mox_place_epicenter(const float* grid, const grid_header* header, int col, int row, int node, double* lon,
                        double* lat, int substitute, int verbose, double search_radius, double min_depth);
