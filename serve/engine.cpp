/*
 * Runs mox's computations for the server. mox_serve_load_bathymetry reads the grid once.
 * mox_serve_compute turns a request into the equivalent mox command words and reads its values
 * with mox's own readers, in mox's order. It then runs the scenario on either the held depth grid
 * or one read from the file. Finally it samples the stations by copying the times into mox_pick's
 * padded layout under the header the written file would carry. mox_serve_grid_file writes a result
 * through mox_write_times into a temporary file and returns its bytes. mox_serve_load_forecast
 * reads one pick-layout grid per station of a store and checks each against the whole bathymetry.
 */
#include "serve/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "sampler/read_mox.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/messages.h"
#include "support/numeric.h"

namespace {

constexpr const char* ALLOC_NAME = "mox";

// A cell-for-cell copy of a padded grid, border included, so that each run gets a fresh block
// rather than the held one.
padded_grid copy_grid(const padded_grid& g)
{
    const int64_t cells = MOX_padded_cells(g.header.nx, g.header.ny, g.border);
    padded_grid c{g.header, g.border, MOX_alloc_block<float>(cells, ALLOC_NAME)};
    std::memcpy(c.z.get(), g.z.get(), sizeof(float) * cells);
    return c;
}

// The whole grid as it was loaded once, for the scenarios without a region.
depth_source held_depths(const serve_bathymetry& b)
{
    // Both lambdas capture b by reference and ignore the region, so the serve_bathymetry must
    // outlive the returned source.
    return {[&b](const grid_region&) { return b.header; }, [&b](const grid_region&) { return copy_grid(b.depths); }};
}

// The header that mox_pick reads from the written file.
grid_header pick_header(const grid_header& written)
{
    grid_header h = written;
    // mox_read_mox applies the same derivation to the header it reads, so sampling here matches
    // sampling the written file.
    MOX_derive_header(&h);
    h.south_pole = h.north_pole = 0;
    return h;
}

// The attribute lets the compiler check the arguments against the format.
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char* format, ...)
{
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    // A call with a null buffer only measures the length. The second list b is needed because a is
    // consumed by this call.
    const int n = std::vsnprintf(nullptr, 0, format, a);
    va_end(a);
    std::string s(n > 0 ? n : 0, '\0');
    // size()+1 leaves room for the terminating null, which std::string provides. For example,
    // "%lg" with 2.5 gives n = 3 and writes 4 bytes. A negative n yields an empty string.
    std::vsnprintf(s.data(), s.size() + 1, format, b);
    va_end(b);
    return s;
}

// Samples the normalised times at the stations as mox_pick samples the
// written file: its header, its float values, a border of one node.
std::vector<serve_arrival> sample_stations(const padded_grid& times, const grid_header& written,
                                           const std::vector<serve_station>& stations)
{
    std::vector<serve_arrival> out;
    if (stations.empty()) return out;
    const grid_header h = pick_header(written);
    MOX_block<float> z = MOX_alloc_block<float>(mox_pick_cells(&h), PICK_NAME);
    // Only the nx by ny interior is copied, from the result's own padding into pick's, one row of
    // floats at a time.
    for (int j = 0; j < h.ny; ++j)
        std::memcpy(&z[mox_pick_index(h.nx, 0, j)], &times.z[times.index(0, j)], sizeof(float) * h.nx);
    const pick_grid grid = mox_pick_grid(&h, z.get());
    mox_pick_border(&h, z.get());
    for (const serve_station& st : stations) {
        double lon = st.lon;
        // lon is a copy because wrapping may rewrite it. A station outside the grid gets no
        // arrival and no line.
        if (!mox_pick_lat_inside(&h, st.lat) || !mox_pick_wrap_lon(&h, &lon)) continue;
        const pick_sample s = mox_pick_sample(&grid, lon, st.lat);
        // mox_pick -D's formats.
        std::string line =
            st.parts > 2 ? format_line("%lg\t%lg\t%s\t%lg\t%lg", s.lon, s.lat, st.rest.c_str(), s.value, s.distance)
                         : format_line("%lg\t%lg\t%lg\t%lg", s.lon, s.lat, s.value, s.distance);
        // The arrival points into the caller's stations vector, so that vector must stay alive and
        // unchanged as long as the arrivals are used.
        out.push_back({&st, s, std::move(line)});
    }
    return out;
}

std::string shortest(double v)
{
    char text[64];
    // std::to_chars without a format gives the shortest text that reads back to the same double;
    // 0.1 gives "0.1".
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Removes a file however the scope is left.
struct removed_file {
    std::string path;
    // Errors from remove are ignored; the destructor cannot throw.
    ~removed_file() { std::remove(path.c_str()); }
};

}  // namespace

serve_bathymetry mox_serve_load_bathymetry(const std::string& name)
{
    serve_bathymetry b;
    b.name = name;
    b.source = MOX_bathy_source(name.c_str(), MOX_data_dir());
    // The header is read first; the depths are then read against that whole header.
    const bathy_header whole = MOX_read_bathy_header(b.source, {}, {}, false);
    b.header = whole.header;
    b.depths = MOX_read_bathy_depths(b.source, whole, {});
    return b;
}

std::vector<serve_station> mox_serve_read_stations(const char* path)
{
    MOX_file file = MOX_open(path, "r");
    if (!file) MOX_throw<mox_failure::pick_cannot_open>(path);
    std::vector<serve_station> out;
    std::vector<char> line(PICK_LINE_SIZE);
    while (std::fgets(line.data(), PICK_LINE_SIZE, file.get())) {
        // Lines that start with '>' or '#', and empty reads, carry no station.
        if (line[0] == '>' || line[0] == '#' || line[0] == '\0') continue;
        pick_record r;
        const int parts = mox_split_record(line.data(), &r);
        // A record needs two fields, each with at least one digit; anything else is skipped
        // without an error.
        if (parts < 2 || !MOX_has_digit(r.first) || !MOX_has_digit(r.second)) continue;
        const double lon = MOX_parse_coord(r.first, 'W');
        const double lat = MOX_parse_coord(r.second, 'S');
        out.push_back({lon, lat, r.rest, parts});
    }
    return out;
}

serve_result mox_serve_compute(const serve_bathymetry& bathy, const serve_request& q,
                               const std::vector<serve_station>& stations)
{
    // At least one epicentre is needed, and every longitude must have its latitude.
    if (q.lon.empty() || q.lon.size() != q.lat.size()) MOX_throw<mox_failure::no_epicenter>();
    serve_result r{};
    r.command = {"mox", bathy.name, "-E" + q.lon[0] + "/" + q.lat[0]};
    if (!q.origin_time.empty()) r.command.push_back("-O" + q.origin_time);
    if (q.substitute) r.command.push_back("-S" + q.substitute_value);
    if (!q.region.empty()) r.command.push_back("-R" + q.region);
    for (const mox_scenario_switch& w : MOX_SCENARIO_SWITCHES)
        if (q.switches.*(w.value) == w.letter_sets) r.command.push_back(std::string("-") + w.letter);
    // The request's values read and checked as mox's command line reads them:
    // the first epicentre, -O, -S and -R in the command's order, then the
    // region's order and the further epicentres.
    const size_t n_src = q.lon.size();
    mox_kept_warnings warnings;
    mox_scenario scenario = q.switches;
    // The vectors are sized before the readers write into element k.
    scenario.src_lon.assign(n_src, 0.0);
    scenario.src_lat.assign(n_src, 0.0);
    // The server runs its jobs side by side, a core each.
    scenario.threads = 1;
    scenario.messages = warnings.sink();
    mox_read_epicenter((q.lon[0] + "/" + q.lat[0]).c_str(), &scenario.src_lon[0], &scenario.src_lat[0]);
    if (!q.origin_time.empty()) mox_read_origin_time(q.origin_time.c_str(), &scenario.origin);
    scenario.has_origin = !q.origin_time.empty();
    scenario.substitute = q.substitute;
    if (q.substitute) mox_read_substitution(q.substitute_value.c_str(), &scenario.search_radius, &scenario.min_depth);
    if (!q.region.empty()) mox_read_region(q.region.c_str(), &scenario.region);
    mox_check_region_order(scenario.region);
    for (size_t k = 1; k < n_src; ++k)
        mox_read_epicenter((q.lon[k] + "/" + q.lat[k]).c_str(), &scenario.src_lon[k], &scenario.src_lat[k]);
    r.origin = scenario.origin;
    r.has_origin = scenario.has_origin;
    r.several_sources = n_src > 1;

    // The whole grid is held loaded; a region is read from the file.
    const depth_source grid =
        scenario.region.whole() ? held_depths(bathy) : MOX_file_depths(bathy.source, {}, false);
    try {
        r.times = mox_run_scenario(grid, scenario);
    } catch (mox_error& e) {
        // The error with every warning before it, as mox's standard error shows them.
        e.set_context(warnings.said());
        throw;
    }
    r.warnings = warnings.taken();
    r.written = r.times.times.header;
    // written starts as the times' own header and is then given the written file's bounds.
    MOX_written_bounds(&r.written);
    r.arrivals = sample_stations(r.times.times, r.written, stations);
    return r;
}

serve_forecast mox_serve_load_forecast(const std::string& dir, const serve_bathymetry& bathy,
                                       const std::vector<serve_station>& stations)
{
    serve_forecast f;
    f.dir = dir;
    const std::string points = dir + "/points/";
    f.stations = mox_serve_read_stations((points + "index.txt").c_str());
    auto refuse = [&](const std::string& why) {
        // Every refusal throws a usage error whose text names the store.
        MOX_throw<mox_failure::usage>(("mox_serve: --forecast " + dir + ": " + why + "\n").c_str());
    };
    if (f.stations.empty()) refuse("points/index.txt lists no station");
    if (!stations.empty()) {
        bool same = stations.size() == f.stations.size();
        // Coordinates must match exactly and in the same order, because the grids are paired with
        // stations by index.
        for (size_t k = 0; same && k < stations.size(); ++k)
            same = stations[k].lon == f.stations[k].lon && stations[k].lat == f.stations[k].lat;
        if (!same) refuse("the store was built for other stations than -s names");
        // The names as -s gives them, blanks and all, so that the page pairs
        // each estimate with its row of the full answer.
        for (size_t k = 0; k < stations.size(); ++k) f.stations[k].rest = stations[k].rest;
    }
    grid_header written = bathy.header;
    MOX_written_bounds(&written);
    // Each stored grid is checked against the header mox_pick would read from the whole bathymetry
    // written as mox writes it.
    const grid_header expected = pick_header(written);
    for (size_t k = 0; k < f.stations.size(); ++k) {
        bathy_source source = MOX_grid_file_source((points + std::to_string(k) + ".b").c_str());
        // The type is forced to float32, so a native file is read as 4-byte float hours.
        source.type = mox_value_type::float32;
        grid_header h{};
        MOX_block<float> z = mox_read_times(source, &h);
        // The whole bathymetry's nodes, exactly: a store of a region or of
        // another grid would put the estimates at other places than the page shows.
        if (h.nx != expected.nx || h.ny != expected.ny || h.node_offset != expected.node_offset ||
            h.x_min != expected.x_min || h.x_max != expected.x_max || h.y_min != expected.y_min ||
            h.y_max != expected.y_max || h.x_inc != expected.x_inc || h.y_inc != expected.y_inc)
            refuse("points/" + std::to_string(k) + ".b is not a grid of the whole bathymetry " + bathy.name);
        // The border is filled once here, so that sampling later needs no further preparation.
        mox_pick_border(&h, z.get());
        // Every grid passed the same check, so the first grid's header serves for all of them.
        if (k == 0) f.header = h;
        f.grids.push_back(std::move(z));
    }
    return f;
}

std::vector<pick_sample> mox_serve_forecast_arrivals(const serve_forecast& f, double lon, double lat)
{
    std::vector<pick_sample> out;
    // The point is checked and lon is wrapped once, then used for every grid.
    if (!mox_pick_lat_inside(&f.header, lat) || !mox_pick_wrap_lon(&f.header, &lon)) return out;
    out.reserve(f.grids.size());
    // There is one sample per grid, in the order of f.stations, which is how callers pair them by
    // index.
    for (const MOX_block<float>& z : f.grids) {
        const pick_grid grid = mox_pick_grid(&f.header, z.get());
        out.push_back(mox_pick_sample(&grid, lon, lat));
    }
    return out;
}

std::string mox_serve_grid_file(const serve_result& r, const std::string& dir, bool int_output, bool netcdf,
                                std::vector<std::string>* warnings)
{
    std::string name = dir + "/gridXXXXXX";
    // mkstemp reserves a unique name. Its file is only a placeholder, removed on exit; the
    // writer's file adds an ending to that name.
    const int fd = mkstemp(name.data());
    if (fd < 0) MOX_throw<mox_failure::write_create>(name.c_str());
    close(fd);
    removed_file placeholder{name};
    // The writer chooses the format by the name's ending.
    removed_file out{name + (netcdf ? ".nc" : int_output ? ".i2" : ".b")};
    // mox_write_times receives mutable pointers, so it works on a copy and the stored result is
    // left as it is.
    padded_grid g = copy_grid(r.times.times);
    std::vector<std::string> words = r.command;
    words.push_back("-T" + std::string(netcdf ? "mox.nc" : int_output ? "mox.i2" : "mox.b"));
    if (int_output) words.push_back("-I");
    std::vector<char*> argv;
    // argv points into the strings of words, so words must live until the writer returns.
    for (std::string& w : words) argv.push_back(w.data());
    // The times are normalised already; a source file of any name makes the
    // remark hold the mean of the epicentres, as mox -e does.
    mox_kept_warnings kept;
    const mox_times_output output{.out_file = out.path.c_str(),
                                  .source_file = r.several_sources ? "" : nullptr,
                                  .src_lon = r.times.src_lon.data(),
                                  .src_lat = r.times.src_lat.data(),
                                  .n_src = static_cast<int>(r.times.src_lon.size()),
                                  .origin = r.origin,
                                  .normalization = mox_normalization::none,
                                  .link_count = MOX_LINK_COUNT,
                                  .int_output = int_output,
                                  .argc = static_cast<int>(argv.size()),
                                  .argv = argv.data(),
                                  .rate = r.times.rate,
                                  .messages = kept.sink()};
    mox_write_times(output, g.z.get(), &g.header);
    *warnings = kept.taken();
    // The file is read back before the two removers delete the output and then the placeholder.
    return read_file(out.path);
}

std::string mox_serve_clock_time(const mox_origin_time& o, double hours)
{
    // NaN or infinite hours give an empty string.
    if (!std::isfinite(hours)) return "";
    // Days from 1970-01-01 of the civil date (proleptic Gregorian).
    const int64_t y = o.year - (o.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (o.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + o.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    const double seconds =
        std::floor(days * 86400.0 + o.hour * 3600.0 + o.minute * 60.0 + o.second + hours * 3600.0 + 0.5);
    const int64_t t = static_cast<int64_t>(seconds);
    // The division rounds toward minus infinity, so t=-1 gives d=-1 and sec=86399.
    int64_t d = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const int64_t sec = t - d * 86400;
    // Back to the civil date.
    d += 719468;
    const int64_t e2 = (d >= 0 ? d : d - 146096) / 146097;
    const int64_t de = d - e2 * 146097;
    const int64_t ye = (de - de / 1460 + de / 36524 - de / 146096) / 365;
    const int64_t dy = de - (365 * ye + ye / 4 - ye / 100);
    const int64_t m5 = (5 * dy + 2) / 153;
    const int64_t day = dy - (153 * m5 + 2) / 5 + 1;
    // m5 counts months from March: 0 to 9 map to March through December, and 10 and 11 to January
    // and February.
    const int64_t month = m5 < 10 ? m5 + 3 : m5 - 9;
    // January and February belong to the civil year after the March-based one.
    const int64_t year = ye + e2 * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(sec / 3600),
                  static_cast<long long>(sec / 60 % 60), static_cast<long long>(sec % 60));
    return text;
}

std::string mox_serve_arrivals_csv(const serve_result& r)
{
    std::string csv = "station,lon,lat,hours,clock_time_utc,distance_km\n";
    for (const serve_arrival& a : r.arrivals) {
        // A station's text quoted, its quotes doubled.
        std::string name = "\"";
        // Quotes are doubled as CSV requires, so a"b becomes "a""b".
        for (char c : a.station->rest) name += c == '"' ? std::string("\"\"") : std::string(1, c);
        name += "\"";
        const double v = a.sample.value;
        csv += name + "," + format_line("%lg,%lg,", a.sample.lon, a.sample.lat) +
               (std::isnan(v) ? std::string() : format_line("%lg", v)) + "," +
               (r.has_origin ? mox_serve_clock_time(r.origin, v) : std::string()) + "," +
               format_line("%lg", a.sample.distance) + "\n";
    }
    return csv;
}

int64_t mox_serve_result_bytes(const serve_result& r)
{
    const grid_header& h = r.times.times.header;
    // An estimate: the padded float grid plus a flat 256 bytes per arrival.
    return MOX_padded_cells(h.nx, h.ny, r.times.times.border) * static_cast<int64_t>(sizeof(float)) +
           static_cast<int64_t>(r.arrivals.size() * 256);
}

std::string mox_serve_number_text(double v)
{
    return shortest(v);
}
