#include "mox/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/version.h"

namespace {

constexpr const char* ALLOC_NAME = "mox";
constexpr const char* FLOAT_OUTPUT = "mox.b";
constexpr const char* SHORT_OUTPUT = "mox.i2";

constexpr int SOURCE_GROWTH = 50;

// The longest piece of an -e line.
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

// The place of an option in the usage: by letter, a capital before its small one.
int usage_rank(char letter)
{
    return 2 * std::tolower(static_cast<unsigned char>(letter)) + (std::islower(static_cast<unsigned char>(letter)) ? 1 : 0);
}

std::string full_usage(double search_radius, double min_depth)
{
    char radius[96], depth[128];
    std::snprintf(radius, sizeof radius, "\t   Optionally, append search radius in degrees [%g].\n", search_radius);
    std::snprintf(depth, sizeof depth,
                  "\t   Furthermore, you may append the minimum depth you want to place epicenter [%g].\n", min_depth);
    std::vector<std::pair<char, std::string>> options = {
        {'E', "\t-E sets the location of the epicenter.\n"},
        {'e', "\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n"},
        {'I', "\t-I Store travel times as 2 byte ints with units of 10 sec [Default is 4-byte float in hours]\n"},
        {'M',
         "\t-M lays the run out in memory: -Mc compact, 4 bytes a node, slower; -Mo ordinary, 8 bytes a node; the "
         "results are the same [Default is compact only where the ordinary run would not fit in memory].\n"},
        {'O', "\t-O sets earthquake origin time.\n"},
        {'R', "\t-R Specify a sub-region of the grid [Use entire grid].\n"},
        {'S', std::string("\t-S substitute nearest ocean node if epicenter is on land.\n") + radius + depth},
        {'T', "\t-T names the output grdfile with travel times in hrs [mox.b (or mox.i2 if -I)].\n"},
        {'V', "\t-V Give feedback while running [Default is quiet].\n"},
        {'x', "\t-x use 1 or 2 cores; the results are the same [Default uses 2 where the machine has them].\n"},
    };
    for (const mox_scenario_switch& w : MOX_SCENARIO_SWITCHES) options.emplace_back(w.letter, w.usage);
    std::stable_sort(options.begin(), options.end(),
                     [](const auto& a, const auto& b) { return usage_rank(a.first) < usage_rank(b.first); });
    std::string text = short_usage() + "\tmox attempts to decode <inputfile> using the following order:\n" +
                       "\t   1. If filename ends in \".b\" it is read as bathymetry data [GMT binary float format].\n" +
                       "\t   2. If filename ends in \".i2\" it is read as bathymetry data [GMT binary short format].\n" +
                       "\t   3. If $MOX_DIR/<inputfile>.i2 exists it will be used as bathymetry data "
                       "[GMT binary short format].\n\n" +
                       "\n\tOPTIONS:\n\n";
    for (const auto& option : options) text += option.second;
    return text;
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

// Reads one blank-delimited token of at most MOX_COORD_TOKEN_MAX characters from
// text into token (MOX_COORD_TOKEN_MAX + 1 bytes) and returns the text after it,
// or null when there is no token or it is too long for its field.
const char* next_token(const char* text, char* token)
{
    int used = 0;
    if (std::sscanf(text, "%31s%n", token, &used) != 1) return nullptr;
    if (!MOX_ends_token(text[used])) return nullptr;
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
        char lon[MOX_COORD_TOKEN_MAX + 1], lat[MOX_COORD_TOKEN_MAX + 1];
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

void parse_output_name(const char* value, mox_settings* s)
{
    if (std::strlen(value) > static_cast<size_t>(MOX_PATH_MAX)) MOX_throw<mox_failure::output_name>(value);
    s->out_file = value;
}

}  // namespace

mox_settings mox_parse_command_line(int argc, char** argv)
{
    mox_settings s{};
    mox_scenario& c = s.scenario;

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
            mox_read_origin_time(value, &c.origin);
            c.has_origin = true;
            break;
        case 'R':
            mox_read_region(value, &c.region);
            break;
        case 'S':
            c.substitute = true;
            mox_read_substitution(value, &c.search_radius, &c.min_depth);
            break;
        case 'T':
            parse_output_name(value, &s);
            break;
        case 'x':
            if (!parse_threads(value, &c.threads)) bad_option = true;
            break;
        case 'M':
            if (!mox_read_layout(value, &c.layout)) bad_option = true;
            break;
        case 'V':
            c.verbosity = arg[2] == 'l' ? mox_verbosity::locations : mox_verbosity::progress;
            break;
        default:
            if (const mox_scenario_switch* w = mox_scenario_switch_of(arg[1]))
                c.*(w->value) = w->letter_sets;
            else
                bad_option = true;
            break;
        }
    }

    if (bad_option) MOX_throw<mox_failure::usage>(full_usage(c.search_radius, c.min_depth).c_str());
    if (short_usage_only) MOX_throw<mox_failure::usage>(short_usage().c_str());
    if (n_inputs > 1) MOX_throw<mox_failure::two_inputs>();
    if (n_inputs == 0) MOX_throw<mox_failure::no_input>();
    mox_check_region_order(c.region);
    s.bathy = MOX_bathy_source(input, MOX_data_dir());
    if (s.out_file.empty()) s.out_file = s.int_output ? SHORT_OUTPUT : FLOAT_OUTPUT;
    // Without a source the wave front has nowhere to start.
    if (list.n == 0) MOX_throw<mox_failure::no_epicenter>();

    c.src_lon.assign(list.lon.get(), list.lon.get() + list.n);
    c.src_lat.assign(list.lat.get(), list.lat.get() + list.n);
    mox_check_scenario(c);
    return s;
}
