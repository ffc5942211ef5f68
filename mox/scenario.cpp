#include "mox/scenario.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/error.h"
#include "support/numeric.h"

namespace {

// Field width of -R's bounds.
constexpr int REGION_FIELD_MAX = 15;

// Reads a decimal int as "%d" does (blanks, a sign, digits) and returns the
// text after it, or null when there is no number. A number beyond int, which
// "%d" would silently wrap, sets *too_large and leaves *value alone.
const char* read_int(const char* text, int* value, bool* too_large)
{
    char* end;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return nullptr;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        *too_large = true;
    else
        *value = static_cast<int>(v);
    return end;
}

}  // namespace

// "%d/%d/%d/%d/%d/%lf" into month, day, year, hour, minute and second.
void mox_read_origin_time(const char* value, mox_origin_time* s)
{
    int* const fields[] = {&s->month, &s->day, &s->year, &s->hour, &s->minute};
    bool too_large = false;
    int read = 0;
    const char* p = value;
    for (int* field : fields) {
        if (read > 0) {
            if (*p != '/') break;
            ++p;
        }
        p = read_int(p, field, &too_large);
        if (!p) break;
        ++read;
    }
    if (read < 5) MOX_throw<mox_failure::bad_origin_time>();
    if (*p == '/') std::sscanf(p + 1, "%lf", &s->second);
    bool in_range = !too_large && s->month >= 1 && s->month <= 12 && s->day >= 1 && s->day <= 31 &&
                    s->hour >= 0 && s->hour <= 23 && s->minute >= 0 && s->minute <= 59 && s->second >= 0.0 &&
                    s->second < 60.0;
    if (!in_range) MOX_throw<mox_failure::origin_time_range>();
}

void mox_read_region(const char* value, grid_region* region)
{
    char w[REGION_FIELD_MAX + 1], e[REGION_FIELD_MAX + 1], so[REGION_FIELD_MAX + 1], n[REGION_FIELD_MAX + 1];
    int used = -1;
    // Fewer than four fields, or a field too long for its 15 characters, leaves
    // bounds unknown: refuse rather than guess.
    if (std::sscanf(value, "%15[^/]/%15[^/]/%15[^/]/%15s%n", w, e, so, n, &used) != 4 ||
        !MOX_ends_token(value[used]) || !MOX_has_digit(w) || !MOX_has_digit(e) || !MOX_has_digit(so) ||
        !MOX_has_digit(n))
        MOX_throw<mox_failure::bad_region>();
    region->west = MOX_parse_coord(w, 'W');
    region->east = MOX_parse_coord(e, 'W');
    region->south = MOX_parse_coord(so, 'S');
    region->north = MOX_parse_coord(n, 'S');
}

void mox_read_substitution(const char* value, double* radius, double* min_depth)
{
    if (value[0] == '\0') return;
    // "/depth" alone sets the depth and keeps the radius: read as "%lf/%lf",
    // it would silently drop the depth the user asked for.
    if (value[0] == '/') {
        if (std::sscanf(value + 1, "%lf", min_depth) == 1) mox_check_substitution(*radius, *min_depth, true);
        return;
    }
    const int fields = std::sscanf(value, "%lf/%lf", radius, min_depth);
    if (fields >= 1) mox_check_substitution(*radius, *min_depth, fields == 2);
}

void mox_read_epicenter(const char* value, double* lon, double* lat)
{
    char x[MOX_COORD_TOKEN_MAX + 1], y[MOX_COORD_TOKEN_MAX + 1];
    int used = -1;
    // A token too long for its field stops the match early or leaves text behind.
    if (std::sscanf(value, "%31[^/]/%31s%n", x, y, &used) != 2 || !MOX_ends_token(value[used]) ||
        !MOX_has_digit(x) || !MOX_has_digit(y))
        MOX_throw<mox_failure::bad_epicenter>();
    *lon = MOX_parse_coord(x, 'W');
    *lat = MOX_parse_coord(y, 'S');
}


void mox_check_scenario(const mox_scenario& s)
{
    if (s.substitute) mox_check_substitution(s.search_radius, s.min_depth, true);
    mox_check_region_order(s.region);
    if (s.src_lon.empty() || s.src_lon.size() != s.src_lat.size()) MOX_throw<mox_failure::no_epicenter>();
}

void mox_check_region_order(const grid_region& r)
{
    if (r.west > r.east || r.south > r.north) MOX_throw<mox_failure::region_order>();
}

const mox_scenario_switch* mox_scenario_switch_of(char letter)
{
    for (const mox_scenario_switch& w : MOX_SCENARIO_SWITCHES)
        if (w.letter == letter) return &w;
    return nullptr;
}

mox_substitution mox_scenario_substitution(const mox_scenario& s)
{
    return {s.substitute, s.search_radius, s.min_depth, s.verbosity == mox_verbosity::locations};
}

int mox_threads(int requested)
{
    if (requested > 0) return requested >= 2 ? 2 : 1;
    // The cores this process may run on (a Slurm task or taskset may allow
    // one of many), not the machine's.
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return cores >= 2 ? 2 : 1;
}

bool mox_read_layout(const char* value, mox_layout* layout)
{
    if (std::strcmp(value, "c") == 0 || std::strcmp(value, "compact") == 0) {
        *layout = mox_layout::compact;
        return true;
    }
    if (std::strcmp(value, "o") == 0 || std::strcmp(value, "ordinary") == 0) {
        *layout = mox_layout::ordinary;
        return true;
    }
    return false;
}

bool mox_compact_layout(mox_layout asked, int64_t cells, int64_t at_hand)
{
    if (asked != mox_layout::automatic) return asked == mox_layout::compact;
    // The states, and a quarter more for the front and what else the run holds.
    const int64_t needed = cells / 4 * 5 * static_cast<int64_t>(sizeof(int32_t));
    return needed > at_hand;
}
