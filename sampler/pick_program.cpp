/*
 * Reads the options, loads the travel-time grid, fills its border, then reads station records and
 * prints one line per station inside the grid. parse_args opens the station file while it scans,
 * so a file that cannot be opened fails before the grid checks run. A single line buffer of
 * PICK_LINE_SIZE bytes serves both copy_header and the record loop, and only the mox_pick_sample
 * result and the split record reach print_sample. Skipped records, stations off the grid and the
 * verbose summary write to standard error or nothing, never to standard output.
 */
#include "sampler/pick_program.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "sampler/pick.h"
#include "sampler/read_mox.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/version.h"

namespace {

// Output lines: the templates "%s\t%s\t%s\n" and friends filled with "%lg".
constexpr const char* FORMAT_TWO = "%lg\t%lg\t%lg\n";
// With -D the distance becomes the last column, and with a rest field the rest sits between
// latitude and value.
constexpr const char* FORMAT_TWO_DIST = "%lg\t%lg\t%lg\t%lg\n";
constexpr const char* FORMAT_REST = "%lg\t%lg\t%s\t%lg\n";
constexpr const char* FORMAT_REST_DIST = "%lg\t%lg\t%s\t%lg\t%lg\n";

// Zero-initialised by parse_args, so every flag starts false and the -H count starts at 0.
struct pick_options {
    const char* grid_file;  // null until -G
    MOX_file input;         // empty: standard input
    bool distance;          // -D
    bool has_header;        // -H
    int header_lines;       // its count
    bool is_short;          // -I
    bool verbose;           // -V
    bool lat_first;         // -:
    bool bad_option;        // the scan stopped at an unknown option
};

std::string usage()
{
    char banner[128];
    std::snprintf(banner, sizeof banner,
                  "mox_pick %s - Sampling of a 2-D gridded travel time file at specified locations\n\n", MOX_VERSION);
    return std::string(banner) + "usage: mox_pick <xyfile> -G<grdfile> [-D] [-H[<n>]] [-I] [-V] [-:]\n" +
           "\t<xyfile> is a multicolumn ASCII file with (lon,lat) in the first two columns\n" +
           "\t-G <grdfile> is the name of the 2-D binary data set\n" + "\n\tOPTIONS:\n" +
           "\t-D will report the distance to the nearest non-NaN node in last column [no report]\n" +
           "\t-H means <xyfile> has one or more (append <n>) header record\n" +
           "\t-I Travel times in grdfile were stored as 2 byte ints with units of 10 sec [Default is 4-byte "
           "float in hours]\n" +
           "\t-V for r719286; will report progress\n" + "\t-: <xyfile> contains lat,lon instead of lon,lat\n";
}

// The -H count: decimal, 1 when absent; counts below 1 act as 1 later on.
int header_count(const char* text)
{
    // An empty suffix, as in plain "-H", means one record; "-H3" gives 3 and "-H-2" gives -2,
    // which copy_header raises to 1.
    if (!*text) return 1;
    // strtol stops at the first non-digit, so "-H2x" gives 2 and "-Hx" gives 0.
    long n = std::strtol(text, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// Opens a station file for reading. A name that opens but cannot be read (a
// directory) would otherwise pass for an empty file and end in success.
MOX_file open_input(const char* name)
{
    MOX_file fp = MOX_open(name, "r");
    if (!fp) return fp;
    // Reading one byte shows the failure at once; the byte is pushed back so the first record
    // stays whole.
    int c = std::getc(fp.get());
    if (c == EOF && std::ferror(fp.get())) return MOX_file();
    if (c != EOF) std::ungetc(c, fp.get());
    return fp;
}

pick_options parse_args(int argc, char** argv)
{
    pick_options o{};
    // The scan stops at the first unknown option, so any -G after it is never seen and the run
    // reports a missing grid instead.
    for (int a = 1; a < argc && !o.bad_option; ++a) {
        const char* arg = argv[a];
        if (arg[0] != '-') {
            MOX_file fp = open_input(arg);
            if (!fp) MOX_throw<mox_failure::pick_cannot_open>(arg);
            o.input = std::move(fp);  // only the last file named is read
            continue;
        }
        switch (arg[1]) {
        case ':': o.lat_first = true; break;
        case 'D': o.distance = true; break;
        case 'G': o.grid_file = arg + 2; break;
        case 'H':
            o.has_header = true;
            o.header_lines = header_count(arg + 2);
            break;
        case 'I': o.is_short = true; break;
        case 'V': o.verbose = true; break;
        default: o.bad_option = true; break;
        }
    }
    return o;
}

// Drops a Windows line end's CR, which belongs to no field: the output's lines
// end in a plain LF.
void drop_carriage_return(char* line)
{
    size_t len = std::strlen(line);
    // "x\r\n" (length 3) becomes "x\n": the two bytes copied are the LF and the terminator.
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') std::memmove(line + len - 2, "\n", 2);
}

// Copies all but the last header record and labels the last one. Input that
// ends early leaves the label out.
void copy_header(std::FILE* in, int count, char* line)
{
    // Reading k = 1 to count - 1 copies all but the last record; with count 3, two lines are
    // copied and the third gets the label.
    if (count < 1) count = 1;
    for (int k = 1; k < count; ++k) {
        if (!std::fgets(line, PICK_LINE_SIZE, in)) return;
        drop_carriage_return(line);
        std::fputs(line, stdout);
    }
    if (!std::fgets(line, PICK_LINE_SIZE, in)) return;
    drop_carriage_return(line);
    size_t len = std::strlen(line);
    // "lon lat\n" prints as "lon lat\tsample\n"; a last line without LF is labelled as it stands.
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
    std::printf("%s\tsample\n", line);
}

void print_sample(const pick_options* o, const pick_sample* s, const pick_record* record, int parts)
{
    // Only a three-part record has a rest to echo; for a substitute node the printed position is
    // the node's, not the station's.
    if (parts > 2) {
        if (o->distance)
            std::printf(FORMAT_REST_DIST, s->lon, s->lat, record->rest, s->value, s->distance);
        else
            std::printf(FORMAT_REST, s->lon, s->lat, record->rest, s->value);
    } else {
        if (o->distance)
            std::printf(FORMAT_TWO_DIST, s->lon, s->lat, s->value, s->distance);
        else
            std::printf(FORMAT_TWO, s->lon, s->lat, s->value);
    }
}

}  // namespace

void mox_pick_run(int argc, char** argv)
{
    // A bare command line fails with the missing-grid failure, not the usage text.
    if (argc < 2) MOX_throw<mox_failure::pick_no_grid>();
    pick_options o = parse_args(argc, argv);
    // The missing grid is checked first, so a run without -G and with an unknown option reports
    // the grid.
    if (!o.grid_file) MOX_throw<mox_failure::pick_no_grid>();
    if (o.bad_option) MOX_throw<mox_failure::pick_usage>(usage().c_str());

    grid_header header{};
    bathy_source source = MOX_grid_file_source(o.grid_file);
    // -I, not the name, says that a native grid holds 2-byte values.
    source.type = o.is_short ? mox_value_type::int16 : mox_value_type::float32;
    MOX_block<float> times = mox_read_times(source, &header);
    float* z = times.get();
    const pick_grid grid = mox_pick_grid(&header, z);
    // The border must be filled before sampling, since interpolation and the search read nodes at
    // -1 and at nx or ny.
    mox_pick_border(&header, z);

    // An empty o.input means no station file was named, so stdin is read.
    std::FILE* in = o.input ? o.input.get() : stdin;
    std::vector<char> line_buffer(PICK_LINE_SIZE);
    char* line = line_buffer.data();
    if (o.has_header) copy_header(in, o.header_lines, line);

    long long n_record = 0, n_sampled = 0;
    while (std::fgets(line, PICK_LINE_SIZE, in)) {
        ++n_record;
        // Skipped lines still count in n_record, which the error message reports.
        if (line[0] == '>' || line[0] == '#' || line[0] == '\0') continue;
        pick_record record;
        const int parts = mox_split_record(line, &record);
        // Each coordinate field needs a digit, so a record like "a b" is reported and skipped.
        if (parts < 2 || !MOX_has_digit(record.first) || !MOX_has_digit(record.second)) {
            std::fprintf(stderr, "mox_pick: Error reading coordinates from record # %lld (skipped)\n", n_record);
            continue;
        }
        double lon = MOX_parse_coord(o.lat_first ? record.second : record.first, 'W');
        double lat = MOX_parse_coord(o.lat_first ? record.first : record.second, 'S');
        // Stations outside the grid's latitudes or longitudes are dropped with no output and no
        // message; a kept longitude is printed wrapped.
        if (!mox_pick_lat_inside(&header, lat)) continue;
        if (!mox_pick_wrap_lon(&header, &lon)) continue;

        const pick_sample s = mox_pick_sample(&grid, lon, lat);
        // The line is still printed, with a NaN value and a distance of 180 degrees in kilometres.
        if (s.how == PICK_NOT_FOUND) {
            std::fprintf(stderr, "\nmox_pick: Station location more than %g degrees from the ocean - check!\n",
                         PICK_SEARCH_DEG);
            std::fprintf(stderr, "[%s]\n", line);
        }
        print_sample(&o, &s, &record, parts);
        ++n_sampled;
    }
    // Closes a named station file before the summary; stdin is left open.
    o.input.reset();

    if (o.verbose)
        std::fprintf(stderr, "mox_pick: Sampled %lld points from grid %s (%d x %d)\n", n_sampled, o.grid_file,
                     header.nx, header.ny);
}
