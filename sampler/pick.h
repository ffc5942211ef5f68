// The pieces of mox_pick that sample a travel-time grid at a station: record
// splitting, the border of the padded grid, longitude wrapping, interpolation
// and the search for the nearest node with a travel time.
#pragma once

#include <cstdint>

#include "support/padded_grid.h"

// Record buffers, NUL included: a record holds at most 8191 characters (line end
// included, as one fgets call reads it), a coordinate field 31, the rest 79.
constexpr int PICK_LINE_SIZE = 8192;
constexpr int PICK_FIELD_SIZE = 32;
constexpr int PICK_REST_SIZE = 80;

constexpr double PICK_SEARCH_DEG = 5.0;
constexpr double PICK_KM_PER_DEG = 111.31709;
constexpr double PICK_NOT_FOUND_DEG = 180.0;

// The padded grid's nodes must stay below this (and its width within
// MOX_indexable's).
constexpr int64_t PICK_MAX_CELLS = MOX_MAX_PADDED_NODES;

constexpr const char* PICK_NAME = "mox_pick";

// Index of node (i, j) of the padded grid; i and j run from -1 to nx and ny.
inline int64_t mox_pick_index(int nx, int i, int j)
{
    return MOX_bordered_index(nx, PICK_BORDER, i, j);
}

// (nx+2)*(ny+2), formed without overflow. A grid that reaches PICK_MAX_CELLS
// ends the program with the out-of-memory message and code 99.
int64_t mox_pick_cells(const grid_header* header);

// A record split into its two coordinate fields and the rest. Fields are
// separated by blanks and at most one comma; a line end ("\n" or "\r\n") ends
// the rest. A longer rest is cut to its buffer; a longer coordinate field
// refuses the record, since cutting it could drop a trailing W or S and flip
// the sign.
struct pick_record {
    char first[PICK_FIELD_SIZE];
    char second[PICK_FIELD_SIZE];
    char rest[PICK_REST_SIZE];
};

// Returns the number of parts found: 0 or 1 (not a station), 2 (coordinates
// only) or 3 (coordinates and a rest); PICK_FIELD_TOO_LONG when a coordinate
// field does not fit its buffer. Parts not found are empty.
constexpr int PICK_FIELD_TOO_LONG = -1;
int mox_split_record(const char* line, pick_record* record);

// Fills the border of the padded grid by linear extrapolation: rows first
// (border columns included), then columns.
void mox_pick_border(const grid_header* header, float* grid);

// 1 when lat lies within the grid's latitudes (NaN does not).
int mox_pick_lat_inside(const grid_header* header, double lat);

// Subtracts 360 once, then adds 360 while below x_min. Returns 1 and the
// wrapped longitude when the result is within the grid, 0 when the station is
// outside (also for NaN, infinite or hopelessly many turns away).
int mox_pick_wrap_lon(const grid_header* header, double* lon);

// The grid as the sampler reads it.
struct pick_grid {
    const grid_header* header;
    const float* z;  // the padded grid, border filled
    double x_scale;  // 1/x_inc
    double y_scale;  // 1/y_inc
};

pick_grid mox_pick_grid(const grid_header* header, const float* z);

enum pick_how {
    PICK_INTERPOLATED = 0,  // all four corners wet
    PICK_NEAREST = 1,       // the nearest node, a corner being dry
    PICK_SUBSTITUTE = 2,    // the nearest wet node within the search window
    PICK_NOT_FOUND = 3,     // nothing wet within the window
};

// What is printed for a station: its (or the substitute node's) position, the
// value in hours and the distance in kilometres.
struct pick_sample {
    double lon;
    double lat;
    double value;
    double distance;
    pick_how how;
};

// Samples the grid at a station already inside the grid (lon wrapped).
pick_sample mox_pick_sample(const pick_grid* grid, double lon, double lat);
