// Long-wave slowness from depth, with GRS80 normal gravity per row.
#pragma once

#include "support/grid_header.h"

// Normal gravity (m/s^2) at a latitude in degrees.
double mox_normal_gravity(double lat);

// Turns the depths of the padded grid (border included) into
// numerator / sqrt(g_row * depth) in place; land and no data become NaN.
void mox_slowness(const grid_header* header, float* grid, double numerator);
