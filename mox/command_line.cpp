#include "mox/command_line.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/version.h"

namespace {

constexpr const char* ALLOC_NAME = "mox";
constexpr const char* FLOAT_OUTPUT = "mox.b";
constexpr const char* SHORT_OUTPUT = "mox.i2";

constexpr int SOURCE_GROWTH = 50;

// Field widths: region fields, coordinate tokens, and pieces of an -e line.
constexpr int REGION_FIELD_MAX = 15;
constexpr int COORD_TOKEN_MAX = 31;
constexpr int SOURCE_LINE_MAX = 511;

// The epicentre list as it grows: room for capacity entries.
struct source_list {
    MOX_block<double> lon;
    MOX_block<double> lat;
    int n;
    int capacity;
};

// Resizes an owned block, which stays the owner's when that fails.
void resize(MOX_block<double>* block, int n)
{
    double* p = static_cast<double*>(MOX_alloc(block->get(), n, sizeof(double), ALLOC_NAME));
    (void)block->release();
    block->reset(p);
}

std::string short_usage()
{
    char banner[128];
    std::snprintf(banner, sizeof banner, "mox[64] %s - Compute tsunami travel times\n\n", MOX_VERSION);
    return std::string(banner) + "usage: mox <inputfile> [-B] [-E<lon/lat> or -e<file>] [-I]\n" +
           "\t[-O<mm/dd/yyyy/hh/mi>[/<ss>]] [-R<w/e/s/n>] [-S[<radius>][/<depth>]] [-T<mox_file>] [-V]\n\n";
}

std::string full_usage(double search_radius, double min_depth)
{
    char radius[96], depth[128];
    std::snprintf(radius, sizeof radius, "\t   Optionally, append search radius in degrees [%g].\n", search_radius);
    std::snprintf(depth, sizeof depth,
                  "\t   Furthermore, you may append the minimum depth you want to place epicenter [%g].\n", min_depth);
    return short_usage() + "\tmox attempts to decode <inputfile> using the following order:\n" +
           "\t   1. If filename ends in \".b\" it is read as bathymetry data [GMT binary float format].\n" +
           "\t   2. If filename ends in \".i2\" it is read as bathymetry data [GMT binary short format].\n" +
           "\t   3. If $MOX_DIR/<inputfile>.i2 exists it will be used as bathymetry data "
           "[GMT binary short format].\n\n" +
           "\n\tOPTIONS:\n\n" + "\t-B do NOT normalize the travel times [Default normalizes to avoid bias].\n" +
           "\t-C coast-tight links: the front does not slip between land nodes that touch at a corner [Default lets it "
           "through].\n" +
           "\t-E sets the location of the epicenter.\n" +
           "\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n" +
           "\t-I Store travel times as 2 byte ints with units of 10 sec [Default is 4-byte float in hours]\n" +
           "\t-O sets earthquake origin time.\n" + "\t-R Specify a sub-region of the grid [Use entire grid].\n" +
           "\t-S substitute nearest ocean node if epicenter is on land.\n" + radius + depth +
           "\t-T names the output grdfile with travel times in hrs [mox.b (or mox.i2 if -I)].\n" +
           "\t-V Give feedback while running [Default is quiet].\n" +
           "\t-x use 1 or 2 cores; the results are the same [Default uses 2 where the machine has them].\n";
}

// -x<cores>: a whole number from 1 up; more than two help no further.
bool parse_threads(const char* value, int* threads)
{
    if (*value < '1' || *value > '9') return false;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end != '\0') return false;
    *threads = n >= 2 ? 2 : 1;
    return true;
}

bool is_blank_or_end(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// Reads one blank-delimited token of at most COORD_TOKEN_MAX characters from
// text into token (COORD_TOKEN_MAX + 1 bytes) and returns the text after it,
// or null when there is no token or it is too long for its field.
const char* next_token(const char* text, char* token)
{
    int used = 0;
    if (std::sscanf(text, "%31s%n", token, &used) != 1) return nullptr;
    if (!is_blank_or_end(text[used])) return nullptr;
    return text + used;
}

void append_source(source_list* list, double lon, double lat)
{
    if (list->n == list->capacity) {
        list->capacity += SOURCE_GROWTH;
        resize(&list->lon, list->capacity);
        resize(&list->lat, list->capacity);
    }
    list->lon[list->n] = lon;
    list->lat[list->n] = lat;
    ++list->n;
}

void parse_epicenter(const char* value, source_list* list)
{
    mox_read_epicenter(value, &list->lon[0], &list->lat[0]);
    list->n = 1;
}

// Reads the next piece of a line: at most SOURCE_LINE_MAX characters, ending
// after its newline. A piece that fills the buffer and is followed directly by
// the newline takes that newline too, so that a line of exactly
// SOURCE_LINE_MAX characters stays one record.
bool read_piece(std::FILE* f, char* piece)
{
    if (!std::fgets(piece, SOURCE_LINE_MAX + 1, f)) return false;
    size_t len = std::strlen(piece);
    if (len == static_cast<size_t>(SOURCE_LINE_MAX) && piece[len - 1] != '\n') {
        int c = std::getc(f);
        if (c != '\n' && c != EOF) std::ungetc(c, f);
    }
    return true;
}

void read_source_file(const char* path, source_list* list)
{
    MOX_file file = MOX_open(path, "r");
    std::FILE* f = file.get();
    if (!f) MOX_throw<mox_failure::source_open>(path);
    char piece[SOURCE_LINE_MAX + 1];
    while (read_piece(f, piece)) {
        char lon[COORD_TOKEN_MAX + 1], lat[COORD_TOKEN_MAX + 1];
        const char* rest = next_token(piece, lon);
        if (rest) rest = next_token(rest, lat);
        if (!rest || !MOX_has_digit(lon) || !MOX_has_digit(lat)) MOX_throw<mox_failure::source_record>(list->n);
        append_source(list, MOX_parse_coord(lon, 'W'), MOX_parse_coord(lat, 'S'));
    }
    // A name that opens but cannot be read (a directory) is no file of sources either.
    if (std::ferror(f)) MOX_throw<mox_failure::source_open>(path);
    file.reset();
    // An empty list keeps its room so that a later -E has an entry 0 to fill.
    if (list->n > 0) {
        resize(&list->lon, list->n);
        resize(&list->lat, list->n);
        list->capacity = list->n;
    }
}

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

void mox_read_region(const char* value, double* west, double* east, double* south, double* north)
{
    char w[REGION_FIELD_MAX + 1], e[REGION_FIELD_MAX + 1], so[REGION_FIELD_MAX + 1], n[REGION_FIELD_MAX + 1];
    int used = -1;
    // Fewer than four fields, or a field too long for its 15 characters, leaves
    // bounds unknown: refuse rather than guess.
    if (std::sscanf(value, "%15[^/]/%15[^/]/%15[^/]/%15s%n", w, e, so, n, &used) != 4 ||
        !is_blank_or_end(value[used]) || !MOX_has_digit(w) || !MOX_has_digit(e) || !MOX_has_digit(so) ||
        !MOX_has_digit(n))
        MOX_throw<mox_failure::bad_region>();
    *west = MOX_parse_coord(w, 'W');
    *east = MOX_parse_coord(e, 'W');
    *south = MOX_parse_coord(so, 'S');
    *north = MOX_parse_coord(n, 'S');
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
    char x[COORD_TOKEN_MAX + 1], y[COORD_TOKEN_MAX + 1];
    int used = -1;
    // A token too long for its field stops the match early or leaves text behind.
    if (std::sscanf(value, "%31[^/]/%31s%n", x, y, &used) != 2 || !is_blank_or_end(value[used]) ||
        !MOX_has_digit(x) || !MOX_has_digit(y))
        MOX_throw<mox_failure::bad_epicenter>();
    *lon = MOX_parse_coord(x, 'W');
    *lat = MOX_parse_coord(y, 'S');
}

namespace {

void parse_output_name(const char* value, mox_settings* s)
{
    if (std::strlen(value) > static_cast<size_t>(MOX_PATH_MAX)) MOX_throw<mox_failure::output_name>(value);
    s->out_file = value;
}

}  // namespace

mox_settings mox_parse_command_line(int argc, char** argv)
{
    mox_settings s{};
    s.search_radius = MOX_DEFAULT_SEARCH_RADIUS;
    s.min_depth = MOX_DEFAULT_MIN_DEPTH;
    s.normalize = true;

    source_list list{};
    list.capacity = 1;
    list.lon = MOX_alloc_block<double>(1, ALLOC_NAME);
    list.lat = MOX_alloc_block<double>(1, ALLOC_NAME);

    bool bad_option = argc < 2;
    bool short_usage_only = false;
    int n_inputs = 0;
    const char* input = nullptr;
    for (int a = 1; a < argc && !bad_option && !short_usage_only; ++a) {
        const char* arg = argv[a];
        if (arg[0] != '-') {
            ++n_inputs;
            input = arg;
            continue;
        }
        const char* value = arg[1] == '\0' ? arg + 1 : arg + 2;
        switch (arg[1]) {
        case '\0':
            short_usage_only = true;
            break;
        case 'B':
            s.normalize = false;
            break;
        case 'C':
            s.coast_tight = true;
            break;
        case 'E':
            parse_epicenter(value, &list);
            break;
        case 'e':
            s.source_file = value;
            read_source_file(value, &list);
            break;
        case 'I':
            s.int_output = true;
            break;
        case 'O':
            mox_read_origin_time(value, &s.origin);
            break;
        case 'R':
            mox_read_region(value, &s.west, &s.east, &s.south, &s.north);
            break;
        case 'S':
            s.substitute = true;
            mox_read_substitution(value, &s.search_radius, &s.min_depth);
            break;
        case 'T':
            parse_output_name(value, &s);
            break;
        case 'x':
            if (!parse_threads(value, &s.threads)) bad_option = true;
            break;
        case 'V':
            s.verbose = arg[2] == 'l' ? mox_verbosity::locations : mox_verbosity::progress;
            break;
        default:
            bad_option = true;
            break;
        }
    }

    if (bad_option) MOX_throw<mox_failure::usage>(full_usage(s.search_radius, s.min_depth).c_str());
    if (short_usage_only) MOX_throw<mox_failure::usage>(short_usage().c_str());
    if (n_inputs > 1) MOX_throw<mox_failure::two_inputs>();
    if (n_inputs == 0) MOX_throw<mox_failure::no_input>();
    if (s.west > s.east || s.south > s.north) MOX_throw<mox_failure::region_order>();
    s.bathy = MOX_bathy_source(input, MOX_data_dir());
    if (s.out_file.empty()) s.out_file = s.int_output ? SHORT_OUTPUT : FLOAT_OUTPUT;
    // Without a source the wave front has nowhere to start.
    if (list.n == 0) MOX_throw<mox_failure::no_epicenter>();

    s.src_lon.assign(list.lon.get(), list.lon.get() + list.n);
    s.src_lat.assign(list.lat.get(), list.lat.get() + list.n);
    return s;
}
