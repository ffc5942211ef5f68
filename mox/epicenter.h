// Epicentre placement: bounds test, longitude shift, land test and -S substitution.
#pragma once

#include <cstdint>

#include "support/grid_header.h"
#include "support/messages.h"

// Brings *lon into the grid's longitudes; throws code 19 when the epicentre is outside.
void mox_check_epicenter(double* lon, double* lat, const grid_header* header);

// -S's defaults: a search within 5 degrees, for any water.
constexpr double MOX_DEFAULT_SEARCH_RADIUS = 5.0;
constexpr double MOX_DEFAULT_MIN_DEPTH = 0.0;

// Refuses a search radius below 0 and, when one is given, a minimum depth
// above 0 (code 6); NaN is refused as any other bad value.
void mox_check_substitution(double radius, double min_depth, bool depth_given);

// Whether and where an epicentre on land or in too shallow water is moved (-S).
struct mox_substitution {
    bool substitute;
    double search_radius;  // degrees
    double min_depth;      // metres, <= 0
    bool print_node;       // -Vl: the substitute node, a located message
};

// Tests the depth at the epicentre's node; returns true when it was moved to a
// substitute node (whose coordinates then stand in *lon, *lat). The search
// and its outcome are warnings to messages; when nothing is found the error
// (code 21) holds the search's warning as its context.
bool mox_place_epicenter(const float* grid, const grid_header* header, int col, int row, int64_t node, double* lon,
                         double* lat, const mox_substitution& how, const mox_messages& messages);

// The node of an epicentre in the loaded region (header as the loader left
// it): shifts *lon by whole turns into the region's longitudes (on a global
// region into x_min <= lon < x_max) and sets its column, row and padded index.
// Throws code 19 when no shift puts the epicentre inside the loaded region.
// An epicentre on the east or north edge of a pixel-registered grid is put on
// the last column or first row.
void mox_locate_epicenter(double* lon, double lat, const grid_header* header, int* col, int* row, int64_t* node);

// The padded index from which the solver starts an epicentre's front: on a
// global gridline grid the duplicate last column takes no part in the search,
// so its node is replaced by column 0 of the same row, the same point.
int64_t mox_source_node(const grid_header* header, int col, int row);
