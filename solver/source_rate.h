// Seconds per kilometre of the computed front near a source.
#pragma once

#include "support/grid_header.h"

double mox_source_rate(const grid_header* header, const float* grid, int i0, int j0);
