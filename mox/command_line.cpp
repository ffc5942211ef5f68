#include "mox/command_line.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/numeric.h"

namespace {

constexpr const char* DEFAULT_DATA_DIR = "/usr/share/brinmar/mox";
constexpr const char* DATA_DIR_VARIABLE = "MOX_DIR";
constexpr const char* ALLOC_NAME = "mox";
constexpr const char* FLOAT_OUTPUT = "mox.b";
constexpr const char* SHORT_OUTPUT = "mox.i2";

constexpr double DEFAULT_SEARCH_RADIUS = 5.0;
constexpr double DEFAULT_MIN_DEPTH = 0.0;
constexpr int SOURCE_GROWTH = 50;

// Field widths: region fields, coordinate tokens, and pieces of an -e line.
constexpr int REGION_FIELD_MAX = 15;
constexpr int COORD_TOKEN_MAX = 31;
constexpr int SOURCE_LINE_MAX = 511;

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_BAD_RECORD = 1;
constexpr int EXIT_BAD_E = 2;
constexpr int EXIT_NO_EPICENTER = 2;
constexpr int EXIT_BAD_O = 3;
constexpr int EXIT_O_RANGE = 4;
constexpr int EXIT_BAD_S = 6;
constexpr int EXIT_TWO_INPUTS = 7;
constexpr int EXIT_NO_INPUT = 8;
constexpr int EXIT_BAD_R = 9;
constexpr int EXIT_NOT_FOUND = 11;
constexpr int EXIT_SOURCE_OPEN = 17;
constexpr int EXIT_OUTPUT_NAME = 22;

// The epicentre list as it grows: room for capacity entries.
struct source_list {
    double* lon;
    double* lat;
    int n;
    int capacity;
};

[[noreturn]] void fail(const char* message, int code)
{
    std::fputs(message, stderr);
    std::exit(code);
}

void print_short_usage()
{
    std::fprintf(stderr, "mox[64] %s - Compute tsunami travel times\n\n", MOX_VERSION);
    std::fputs("usage: mox <inputfile> [-B] [-E<lon/lat> or -e<file>] [-I]\n", stderr);
    std::fputs("\t[-O<mm/dd/yyyy/hh/mi>[/<ss>]] [-R<w/e/s/n>] [-S[<radius>][/<depth>]] [-T<mox_file>] [-V]\n\n",
               stderr);
}

void print_full_usage(double search_radius, double min_depth)
{
    print_short_usage();
    std::fputs("\tmox attempts to decode <inputfile> using the following order:\n", stderr);
    std::fputs("\t   1. If filename ends in \".b\" it is read as bathymetry data [GMT binary float format].\n",
               stderr);
    std::fputs("\t   2. If filename ends in \".i2\" it is read as bathymetry data [GMT binary short format].\n",
               stderr);
    std::fputs("\t   3. If $MOX_DIR/<inputfile>.i2 exists it will be used as bathymetry data "
               "[GMT binary short format].\n\n",
               stderr);
    std::fputs("\n\tOPTIONS:\n\n", stderr);
    std::fputs("\t-B do NOT normalize the travel times [Default normalizes to avoid bias].\n", stderr);
    std::fputs("\t-E sets the location of the epicenter.\n", stderr);
    std::fputs("\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n", stderr);
    std::fputs("\t-I Store travel times as 2 byte ints with units of 10 sec [Default is 4-byte float in hours]\n",
               stderr);
    std::fputs("\t-O sets earthquake origin time.\n", stderr);
    std::fputs("\t-R Specify a sub-region of the grid [Use entire grid].\n", stderr);
    std::fputs("\t-S substitute nearest ocean node if epicenter is on land.\n", stderr);
    std::fprintf(stderr, "\t   Optionally, append search radius in degrees [%g].\n", search_radius);
    std::fprintf(stderr, "\t   Furthermore, you may append the minimum depth you want to place epicenter [%g].\n",
                 min_depth);
    std::fputs("\t-T names the output grdfile with travel times in hrs [mox.b (or mox.i2 if -I)].\n", stderr);
    std::fputs("\t-V Give feedback while running [Default is quiet].\n", stderr);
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
        list->lon = static_cast<double*>(MOX_alloc(list->lon, list->capacity, sizeof(double), ALLOC_NAME));
        list->lat = static_cast<double*>(MOX_alloc(list->lat, list->capacity, sizeof(double), ALLOC_NAME));
    }
    list->lon[list->n] = lon;
    list->lat[list->n] = lat;
    ++list->n;
}

void parse_epicenter(const char* value, source_list* list)
{
    char lon[COORD_TOKEN_MAX + 1], lat[COORD_TOKEN_MAX + 1];
    int used = -1;
    // A token too long for its field stops the match early or leaves text behind.
    if (std::sscanf(value, "%31[^/]/%31s%n", lon, lat, &used) != 2 || !is_blank_or_end(value[used]) ||
        !MOX_has_digit(lon) || !MOX_has_digit(lat))
        fail("mox: Error in -E: Error decoding quake location!\n", EXIT_BAD_E);
    list->lon[0] = MOX_parse_coord(lon, 'W');
    list->lat[0] = MOX_parse_coord(lat, 'S');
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
    std::FILE* f = std::fopen(path, "r");
    if (!f) MOX_fail("mox: Error opening file %s\n", path, EXIT_SOURCE_OPEN);
    char piece[SOURCE_LINE_MAX + 1];
    while (read_piece(f, piece)) {
        char lon[COORD_TOKEN_MAX + 1], lat[COORD_TOKEN_MAX + 1];
        const char* rest = next_token(piece, lon);
        if (rest) rest = next_token(rest, lat);
        if (!rest || !MOX_has_digit(lon) || !MOX_has_digit(lat)) {
            std::fprintf(stderr, "mox: Error reading source location record # %d\n", list->n);
            std::exit(EXIT_BAD_RECORD);
        }
        append_source(list, MOX_parse_coord(lon, 'W'), MOX_parse_coord(lat, 'S'));
    }
    // A name that opens but cannot be read (a directory) is no file of sources either.
    if (std::ferror(f)) MOX_fail("mox: Error opening file %s\n", path, EXIT_SOURCE_OPEN);
    std::fclose(f);
    // An empty list keeps its room so that a later -E has an entry 0 to fill.
    if (list->n > 0) {
        list->lon = static_cast<double*>(MOX_alloc(list->lon, list->n, sizeof(double), ALLOC_NAME));
        list->lat = static_cast<double*>(MOX_alloc(list->lat, list->n, sizeof(double), ALLOC_NAME));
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

// "%d/%d/%d/%d/%d/%lf" into month, day, year, hour, minute and second.
void parse_origin_time(const char* value, mox_settings* s)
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
    if (read < 5) fail("mox: Error in -O: Error decoding time of quake!\n", EXIT_BAD_O);
    if (*p == '/') std::sscanf(p + 1, "%lf", &s->second);
    bool in_range = !too_large && s->month >= 1 && s->month <= 12 && s->day >= 1 && s->day <= 31 &&
                    s->hour >= 0 && s->hour <= 23 && s->minute >= 0 && s->minute <= 59 && s->second >= 0.0 &&
                    s->second < 60.0;
    if (!in_range) fail("mox: Error in -O: time of quake out of range!\n", EXIT_O_RANGE);
}

void parse_region(const char* value, mox_settings* s)
{
    char w[REGION_FIELD_MAX + 1], e[REGION_FIELD_MAX + 1], so[REGION_FIELD_MAX + 1], n[REGION_FIELD_MAX + 1];
    int used = -1;
    // Fewer than four fields, or a field too long for its 15 characters, leaves
    // bounds unknown: refuse rather than guess.
    if (std::sscanf(value, "%15[^/]/%15[^/]/%15[^/]/%15s%n", w, e, so, n, &used) != 4 ||
        !is_blank_or_end(value[used]) || !MOX_has_digit(w) || !MOX_has_digit(e) || !MOX_has_digit(so) ||
        !MOX_has_digit(n))
        fail("mox: Error in -R: Error decoding region!\n", EXIT_BAD_R);
    s->west = MOX_parse_coord(w, 'W');
    s->east = MOX_parse_coord(e, 'W');
    s->south = MOX_parse_coord(so, 'S');
    s->north = MOX_parse_coord(n, 'S');
}

void parse_substitute(const char* value, mox_settings* s)
{
    s->substitute = 1;
    if (value[0] == '\0') return;
    int fields = std::sscanf(value, "%lf/%lf", &s->search_radius, &s->min_depth);
    if (fields < 1) return;
    // NaN passes neither test, so it is refused like any other bad value.
    if (!(s->search_radius >= 0.0)) fail("mox: Error in -S:  Search radius must be > 0!\n", EXIT_BAD_S);
    if (fields == 2 && !(s->min_depth <= 0.0)) fail("mox: Error in -S:  water depth must be < 0!\n", EXIT_BAD_S);
}

void parse_output_name(const char* value, mox_settings* s)
{
    if (std::strlen(value) > static_cast<size_t>(MOX_PATH_MAX))
        MOX_fail("mox: Error writing file %s\n", value, EXIT_OUTPUT_NAME);
    std::strcpy(s->out_file, value);
}

bool ends_with(const char* text, const char* ending)
{
    size_t n = std::strlen(text), m = std::strlen(ending);
    return n >= m && std::strcmp(text + n - m, ending) == 0;
}

void resolve_input(const char* name, const char* data_dir, mox_settings* s)
{
    const bool is_float = ends_with(name, ".b");
    const bool named = is_float || ends_with(name, ".i2");
    s->bathy_type = is_float ? 1 : 2;
    int needed = named ? std::snprintf(s->in_path, sizeof s->in_path, "%s", name)
                       : std::snprintf(s->in_path, sizeof s->in_path, "%s/%s.i2", data_dir, name);
    // A path too long for in_path names no file that could be read.
    if (needed < 0 || needed > MOX_PATH_MAX) {
        if (named) MOX_fail("mox: Could not find file named %s!\n", name, EXIT_NOT_FOUND);
        std::fprintf(stderr, "mox: Could not find file named %s/%s.i2!\n", data_dir, name);
        std::exit(EXIT_NOT_FOUND);
    }
    if (access(s->in_path, R_OK) != 0) MOX_fail("mox: Could not find file named %s!\n", s->in_path, EXIT_NOT_FOUND);
}

}  // namespace

void mox_parse_command_line(int argc, char** argv, mox_settings* settings)
{
    mox_settings& s = *settings;
    s = mox_settings{};
    s.search_radius = DEFAULT_SEARCH_RADIUS;
    s.min_depth = DEFAULT_MIN_DEPTH;
    s.normalize = 1;

    const char* env_dir = std::getenv(DATA_DIR_VARIABLE);
    const char* data_dir = env_dir ? env_dir : DEFAULT_DATA_DIR;

    source_list list{};
    list.capacity = 1;
    list.lon = static_cast<double*>(MOX_alloc(nullptr, 1, sizeof(double), ALLOC_NAME));
    list.lat = static_cast<double*>(MOX_alloc(nullptr, 1, sizeof(double), ALLOC_NAME));

    bool bad_option = argc < 2;
    bool short_usage = false;
    int n_inputs = 0;
    const char* input = nullptr;
    for (int a = 1; a < argc && !bad_option && !short_usage; ++a) {
        const char* arg = argv[a];
        if (arg[0] != '-') {
            ++n_inputs;
            input = arg;
            continue;
        }
        const char* value = arg[1] == '\0' ? arg + 1 : arg + 2;
        switch (arg[1]) {
        case '\0':
            short_usage = true;
            break;
        case 'B':
            s.normalize = 0;
            break;
        case 'E':
            parse_epicenter(value, &list);
            break;
        case 'e':
            s.source_file = value;
            read_source_file(value, &list);
            break;
        case 'I':
            s.int_output = 1;
            break;
        case 'O':
            parse_origin_time(value, &s);
            break;
        case 'R':
            parse_region(value, &s);
            break;
        case 'S':
            parse_substitute(value, &s);
            break;
        case 'T':
            parse_output_name(value, &s);
            break;
        case 'V':
            s.verbose = arg[2] == 'l' ? 2 : 1;
            break;
        default:
            bad_option = true;
            break;
        }
    }

    if (bad_option) {
        print_full_usage(s.search_radius, s.min_depth);
        std::exit(EXIT_USAGE);
    }
    if (short_usage) {
        print_short_usage();
        std::exit(EXIT_USAGE);
    }
    if (n_inputs > 1) fail("mox: Only one input file may be specified!\n", EXIT_TWO_INPUTS);
    if (n_inputs == 0) fail("mox: Must specify an input file!\n", EXIT_NO_INPUT);
    if (s.west > s.east || s.south > s.north)
        fail("mox: Sub-region not compatible with grid domain!\n", EXIT_BAD_R);
    resolve_input(input, data_dir, &s);
    if (s.out_file[0] == '\0') std::strcpy(s.out_file, s.int_output ? SHORT_OUTPUT : FLOAT_OUTPUT);
    // Without a source the wave front has nowhere to start.
    if (list.n == 0) fail("mox: Must specify an epicenter (-E or -e)!\n", EXIT_NO_EPICENTER);

    s.src_lon = list.lon;
    s.src_lat = list.lat;
    s.n_src = list.n;
}
