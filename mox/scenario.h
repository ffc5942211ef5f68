// One scenario: everything a run of mox needs besides the grid, by name, as
// every front end makes it (the command line from its words, the Python
// module from keywords, the server from a request's JSON) and as one
// function checks it.
#pragma once

#include <functional>
#include <vector>

#include "mox/epicenter.h"
#include "support/grid_header.h"
#include "support/messages.h"

// -V: progress on standard error; -Vl: also the nodes of the epicentres.
enum class mox_verbosity { quiet, progress, locations };

// The earthquake's origin time as -O gives it; all 0 without -O.
struct mox_origin_time {
    int month, day, year, hour, minute;
    double second;
};

// -M: the run's layout in memory. Both give the same bytes; the compact one
// holds 4 bytes a node instead of 8, and is slower.
enum class mox_layout { automatic, ordinary, compact };

struct mox_scenario {
    std::vector<double> src_lon;  // epicentres, degrees, as given; at least one
    std::vector<double> src_lat;
    mox_origin_time origin = {};  // -O; all 0 without
    bool has_origin = false;
    bool substitute = false;  // -S: an epicentre on land or in too shallow water is moved
    double search_radius = MOX_DEFAULT_SEARCH_RADIUS;  // degrees
    double min_depth = MOX_DEFAULT_MIN_DEPTH;          // metres, <= 0
    grid_region region = {};                           // -R; whole: the whole grid
    bool normalize = true;                             // scale by the stencil's bias factor, unless -B
    bool coast_tight = false;                          // -C: links that meet land are blocked too
    int threads = 0;  // -x: 1, or 2 for a second thread (the same bytes); 0: two where two cores help
    // -M; automatic: compact only where the ordinary run would not fit the memory at hand
    mox_layout layout = mox_layout::automatic;
    mox_verbosity verbosity = mox_verbosity::quiet;
    mox_messages messages = {};  // progress and warnings, as mox prints them; none: dropped
    // The share of the ocean nodes taken, now and then; false stops the run
    // (code 130). None: the run goes to its end.
    std::function<bool(double share)> progress = {};
};

// The scenario's switches, one row each: the name that the Python module's
// keywords and the server's requests give it, mox's option letter and the
// value that letter sets, and mox's usage line. Every front end reads them
// from here, so that a new switch is its field, its row and the code that
// heeds it.
struct mox_scenario_switch {
    const char* name;
    char letter;
    bool mox_scenario::*value;
    bool letter_sets;
    const char* usage;
};

inline constexpr mox_scenario_switch MOX_SCENARIO_SWITCHES[] = {
    {"normalize", 'B', &mox_scenario::normalize, false,
     "\t-B do NOT normalize the travel times [Default normalizes to avoid bias].\n"},
    {"coast_tight", 'C', &mox_scenario::coast_tight, true,
     "\t-C coast-tight links: the front does not slip between land nodes that touch at a corner [Default lets it "
     "through].\n"},
};

// The switch of an option letter, or null.
const mox_scenario_switch* mox_scenario_switch_of(char letter);

// The checks that need no grid, in the order of mox's command line: the
// substitution's values (code 6), the region's order (code 9), an epicentre
// at all (code 2). Every run passes here; a front end that reads values one
// by one may check each as it reads it, so that the first fault it reports
// is the first one given.
void mox_check_scenario(const mox_scenario& scenario);
void mox_check_region_order(const grid_region& region);  // west <= east, south <= north (code 9)

// What the epicentre placement takes of the scenario.
mox_substitution mox_scenario_substitution(const mox_scenario& scenario);

// Threads for one run: as asked (1 or 2), or with 0 two where the process may
// run on two cores or more.
int mox_threads(int requested);

// The longest text of one coordinate, in -E, -e's records and requests.
constexpr int MOX_COORD_TOKEN_MAX = 31;

// The scenario's values read from their text as mox's command line reads
// them, with its messages and exit codes: for every front end that takes
// them as text (the command line, the server's requests). Each throws at the
// first fault of its value.
void mox_read_epicenter(const char* value, double* lon, double* lat);   // -E lon/lat (code 2)
void mox_read_origin_time(const char* value, mox_origin_time* origin);  // -O (codes 3, 4)
// -S's value after the letter: [radius][/depth]; what it leaves out keeps its value (code 6).
void mox_read_substitution(const char* value, double* radius, double* min_depth);
void mox_read_region(const char* value, grid_region* region);  // -R (code 9)
// -M's value: "c" or "compact", "o" or "ordinary"; false for anything else.
bool mox_read_layout(const char* value, mox_layout* layout);

// Whether a run of a grid of cells padded nodes is compact: as asked, or,
// automatic, where the ordinary run's node states (4 bytes a node) and the
// room of its front would not fit in at_hand bytes.
bool mox_compact_layout(mox_layout asked, int64_t cells, int64_t at_hand);
