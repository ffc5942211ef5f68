// Fixture of the driver's tests: a padded grid as the bathymetry loader leaves it.
#pragma once

#include <vector>

#include "support/bathy.h"
#include "tests/common/test_files.h"

// A loaded padded grid: data nodes at one value, border cells 0.
struct padded {
    grid_header h;
    std::vector<float> z;
    padded(const grid_header& header, float value) : h(header)
    {
        z.assign(static_cast<size_t>(h.nx + 2 * BATHY_BORDER) * (h.ny + 2 * BATHY_BORDER), 0.0f);
        for (int j = 0; j < h.ny; ++j)
            for (int i = 0; i < h.nx; ++i) set(i, j, value);
    }
    void set(int i, int j, float v) { z[MOX_padded_index(h.nx, i, j)] = v; }
    float at(int i, int j) const { return z[MOX_padded_index(h.nx, i, j)]; }
    int node(int i, int j) const { return static_cast<int>(MOX_padded_index(h.nx, i, j)); }
};
