// The extension _mox of the Python package mox: the library core on numpy
// arrays. The package's Python code checks and shapes the arguments; here
// every array is a C-contiguous float32 or float64 one, rows from the north
// unless said otherwise, and every failure of the core is a mox_error, which
// becomes mox.Error with the program's exit code and exact message. The GIL
// is released wherever the core works without Python objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mox/compute.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "sampler/pick.h"
#include "sampler/read_mox.h"
#include "support/bathy.h"
#include "support/bathy_source.h"
#include "support/coordinates.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/messages.h"
#include "support/netcdf_grid.h"
#include "support/numeric.h"

namespace py = pybind11;

namespace {

using float_array = py::array_t<float, py::array::c_style>;
using double_array = py::array_t<double, py::array::c_style>;

// A grid's header as Python holds it: counts, registration, bounds, increments.
using header_tuple = std::tuple<int, int, int, double, double, double, double, double, double>;

header_tuple to_tuple(const grid_header& h)
{
    return {h.nx, h.ny, h.node_offset, h.x_min, h.x_max, h.y_min, h.y_max, h.x_inc, h.y_inc};
}

grid_header from_tuple(const header_tuple& t)
{
    const auto& [nx, ny, node_offset, x_min, x_max, y_min, y_max, x_inc, y_inc] = t;
    grid_header h = MOX_grid_header(x_min, x_max, y_min, y_max, x_inc, y_inc, node_offset);
    if (h.nx != nx || h.ny != ny) throw py::value_error("the grid's bounds and increments do not give its counts");
    MOX_derive_header(&h);
    return h;
}

// The messages of coordinate faults name the argument, as the netCDF reader
// names the file's coordinate.
coordinate_axis axis_of(const double_array& c, bool single_precision, const char* name)
{
    coordinate_axis a{};
    switch (MOX_coordinate_axis(c.data(), static_cast<size_t>(c.size()), single_precision, &a)) {
    case coordinate_fault::none: break;
    case coordinate_fault::too_few:
        throw py::value_error(std::string(name) + " needs at least 2 values, not " + std::to_string(c.size()));
    default: throw py::value_error(std::string(name) + " is not evenly spaced (or holds NaN or infinities)");
    }
    return a;
}

// The header of the grid whose nodes lon and lat give, and whether its rows
// run from the north (latitudes descending).
std::tuple<header_tuple, bool> grid_header_of(const double_array& lon, const double_array& lat, int node_offset,
                                              bool single_precision)
{
    const coordinate_axis x = axis_of(lon, single_precision, "lon");
    const coordinate_axis y = axis_of(lat, single_precision, "lat");
    if (!x.ascending) throw py::value_error("lon decreases; longitudes must increase");
    // Refused as the file readers refuse such a grid, before its counts are
    // taken as int and anything is allocated.
    if (x.n > INT32_MAX / 4 || y.n > INT32_MAX / 4 ||
        !MOX_indexable(static_cast<int64_t>(x.n), static_cast<int64_t>(y.n), BATHY_BORDER))
        throw py::value_error("lon and lat give " + std::to_string(y.n) + " x " + std::to_string(x.n) +
                              " nodes, more than can be indexed");
    char bad_axis = 0;
    const grid_header h = MOX_header_from_axes(x, y, node_offset, &bad_axis);
    if (bad_axis)
        throw py::value_error(std::string(bad_axis == 'x' ? "lon" : "lat") +
                              " is not evenly spaced on a grid of whole cells");
    return {to_tuple(h), !y.ascending};
}

// Where row j from the north lies among ny rows that run from the north when
// north_first, else from the south: the rows are copied in the caller's
// order once, never flipped in a copy of their own.
int64_t row_offset(int j, int nx, int ny, bool north_first)
{
    return static_cast<int64_t>(north_first ? j : ny - 1 - j) * nx;
}

// The data nodes of a padded grid as an array of ny rows, from the north
// when north_first.
float_array data_rows(const padded_grid& g, bool north_first = true)
{
    const int nx = g.header.nx, ny = g.header.ny;
    float_array out({ny, nx});
    float* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (int j = 0; j < ny; ++j)
            std::memcpy(dst + row_offset(j, nx, ny, north_first), &g.z[g.index(0, j)], sizeof(float) * nx);
    }
    return out;
}

double_array node_lons(const grid_header& h)
{
    double_array lon(h.nx);
    for (int i = 0; i < h.nx; ++i) lon.mutable_data()[i] = MOX_node_lon(&h, i);
    return lon;
}

double_array node_lats(const grid_header& h, bool north_first = true)
{
    double_array lat(h.ny);
    for (int j = 0; j < h.ny; ++j) lat.mutable_data()[north_first ? j : h.ny - 1 - j] = MOX_node_lat(&h, j);
    return lat;
}

void check_shape(const float_array& values, const grid_header& h)
{
    if (values.ndim() != 2 || values.shape(0) != h.ny || values.shape(1) != h.nx)
        throw py::value_error("the values' shape does not match the grid's " + std::to_string(h.ny) + " x " +
                              std::to_string(h.nx) + " nodes");
}

// The scenario of the module's keywords, by name as mox_scenario holds them,
// the switches (MOX_SCENARIO_SWITCHES) by their names in switches; the values
// are checked where every front end's are, in mox_run_scenario.
mox_scenario scenario_of_keywords(std::vector<double> src_lon, std::vector<double> src_lat, bool substitute,
                                  double search_radius, double min_depth, const py::dict& switches, int threads,
                                  std::tuple<double, double, double, double> region, const std::string& layout)
{
    if (src_lat.size() != src_lon.size()) throw py::value_error("the epicentres need as many latitudes as longitudes");
    mox_layout how = mox_layout::automatic;
    if (layout != "auto" && !mox_read_layout(layout.c_str(), &how))
        throw py::value_error("layout must be \"auto\", \"compact\" or \"ordinary\" (as mox -M), not \"" + layout +
                              "\"");
    const auto [w, e, s, n] = region;
    mox_scenario scenario{.src_lon = std::move(src_lon),
                          .src_lat = std::move(src_lat),
                          .substitute = substitute,
                          .search_radius = search_radius,
                          .min_depth = min_depth,
                          .region = {w, e, s, n},
                          .threads = threads,
                          .layout = how};
    for (const auto& [key, value] : switches) {
        const std::string name = py::str(key);
        const mox_scenario_switch* found = nullptr;
        for (const mox_scenario_switch& sw : MOX_SCENARIO_SWITCHES)
            if (name == sw.name) found = &sw;
        if (!found) throw py::value_error("no switch named " + name);
        scenario.*(found->value) = value.cast<bool>();
    }
    return scenario;
}

// The progress of a run for Python: the caller's callback (None: none),
// given the share of the ocean nodes taken, and Ctrl-C. Signals are seen
// only where the GIL is held, so the solver's progress takes it now and then
// (about a thousand times a run) to look; what either raises stops the run
// and is raised again once it has ended. Held by pointer, so that copies of
// the scenario made without the GIL touch no Python object.
struct python_progress {
    py::object callback;
    std::optional<py::error_already_set> raised;
};

std::function<bool(double)> progress_of(const std::shared_ptr<python_progress>& state)
{
    return [state](double share) {
        py::gil_scoped_acquire gil;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!state->callback.is_none() && state->callback(share).is(py::bool_(false))) return false;
            return true;
        } catch (py::error_already_set& e) {
            state->raised.emplace(std::move(e));
            return false;
        }
    };
}

// Runs a scenario with the GIL released and its warnings kept, to be handed
// to Python's warnings once the GIL is back (a notebook shows no C standard
// error); an error carries every warning before it, as mox's standard error
// shows them. A run stopped by Ctrl-C or by the progress callback's
// exception raises that exception.
template <class Run>
mox_travel_times run_kept(mox_scenario* scenario, mox_kept_warnings* warnings, const py::object& progress,
                          const Run& run)
{
    scenario->messages = warnings->sink();
    const auto state = std::make_shared<python_progress>(python_progress{progress, std::nullopt});
    scenario->progress = progress_of(state);
    auto raise_kept = [&] {
        state->raised->restore();
        throw py::error_already_set();
    };
    mox_travel_times t;
    try {
        py::gil_scoped_release release;
        try {
            t = run(*scenario);
        } catch (mox_error& e) {
            e.set_context(warnings->said());
            throw;
        }
    } catch (const mox_error& e) {
        if (e.failure() == mox_failure::stopped && state->raised) raise_kept();
        throw;
    }
    // Ctrl-C or the callback's exception at the run's last progress, which
    // stops nothing: raised all the same, not lost.
    if (state->raised) raise_kept();
    return t;
}

// The times of a scenario as the package takes them, in the rows' order of
// the depths, with the file's longitudes as mox writes them.
py::dict times_dict(const mox_travel_times& t, bool north_first, mox_kept_warnings* warnings)
{
    grid_header written = t.times.header;
    MOX_written_bounds(&written);
    py::dict r;
    r["times"] = data_rows(t.times, north_first);
    r["header"] = to_tuple(written);
    r["lon"] = node_lons(written);
    r["lat"] = node_lats(written, north_first);
    r["src_lon"] = t.src_lon;
    r["src_lat"] = t.src_lat;
    r["rate"] = t.rate;
    r["unreached"] = t.solved.unreached;
    r["layout"] = t.solved.compact ? "compact" : "ordinary";
    r["warnings"] = warnings->taken();
    return r;
}

// One scenario as mox runs it on a grid file: the region checked against the
// whole grid, the epicentres checked against it, the region loaded, the
// times computed (normalised unless the switch normalize is false, as -B;
// links kept off land with coast_tight, as -C; on threads 1 or 2, as -x). The
// times and their latitudes come back in the rows' order of the depths.
py::dict travel_times(const float_array& depth, const header_tuple& header, bool north_first, const std::string& name,
                      std::vector<double> src_lon, std::vector<double> src_lat, bool substitute, double search_radius,
                      double min_depth, const py::dict& switches, int threads,
                      std::tuple<double, double, double, double> region, const py::object& progress,
                      const std::string& layout)
{
    const grid_header whole = from_tuple(header);
    check_shape(depth, whole);
    mox_scenario scenario = scenario_of_keywords(std::move(src_lon), std::move(src_lat), substitute, search_radius,
                                                 min_depth, switches, threads, region, layout);
    mox_kept_warnings warnings;
    const mox_travel_times t = run_kept(&scenario, &warnings, progress, [&](const mox_scenario& s) {
        return mox_run_scenario(MOX_memory_depths(name, whole, depth.data(), north_first), s);
    });
    return times_dict(t, north_first, &warnings);
}

// A bathymetry prepared once for many scenarios (mox_bathymetry), from
// arrays or a grid file, as the package's Bathymetry holds it. Its scenarios
// release the GIL, so that threads run them side by side.
class prepared_bathymetry {
public:
    prepared_bathymetry(const float_array& depth, const header_tuple& header, bool north_first,
                        const std::string& name, std::tuple<double, double, double, double> region)
        : north_first_(north_first)
    {
        const grid_header whole = from_tuple(header);
        check_shape(depth, whole);
        const auto [w, e, s, n] = region;
        py::gil_scoped_release release;
        grid_ = std::make_unique<mox_bathymetry>(MOX_memory_depths(name, whole, depth.data(), north_first),
                                                 grid_region{w, e, s, n});
    }

    prepared_bathymetry(const std::string& name, std::tuple<double, double, double, double> region)
        : north_first_(true)
    {
        const auto [w, e, s, n] = region;
        py::gil_scoped_release release;
        grid_ = std::make_unique<mox_bathymetry>(MOX_file_depths(MOX_grid_file_source(name.c_str()), {}, false),
                                                 grid_region{w, e, s, n});
    }

    py::dict travel_times(std::vector<double> src_lon, std::vector<double> src_lat, bool substitute,
                          double search_radius, double min_depth, const py::dict& switches, int threads,
                          const py::object& progress, const std::string& layout) const
    {
        mox_scenario scenario = scenario_of_keywords(std::move(src_lon), std::move(src_lat), substitute, search_radius,
                                                     min_depth, switches, threads, {0, 0, 0, 0}, layout);
        mox_kept_warnings warnings;
        const mox_travel_times t =
            run_kept(&scenario, &warnings, progress, [&](const mox_scenario& s) { return grid_->travel_times(s); });
        return times_dict(t, north_first_, &warnings);
    }

    // The loaded region's header, with the longitudes as mox writes them,
    // and its nodes' coordinates, in the rows' order of the results.
    header_tuple header() const { return to_tuple(written()); }
    double_array lon() const { return node_lons(written()); }
    double_array lat() const { return node_lats(written(), north_first_); }

private:
    grid_header written() const
    {
        grid_header h = grid_->header();
        MOX_written_bounds(&h);
        return h;
    }

    std::unique_ptr<mox_bathymetry> grid_;
    bool north_first_;
};

// The columns of picks as the package takes them, a sample a row; filled
// without the GIL (plain stores into arrays made with it).
struct pick_columns {
    double_array lon, lat, time, distance;
    py::array_t<int8_t> how;

    explicit pick_columns(py::ssize_t n) : lon(n), lat(n), time(n), distance(n), how(n) {}
    void set(py::ssize_t k, const pick_sample& s, bool inside)
    {
        lon.mutable_data()[k] = s.lon;
        lat.mutable_data()[k] = s.lat;
        time.mutable_data()[k] = s.value;
        distance.mutable_data()[k] = s.distance;
        how.mutable_data()[k] = static_cast<int8_t>(inside ? s.how : -1);
    }
    py::dict dict(const py::object& inside) const
    {
        py::dict r;
        r["lon"] = lon;
        r["lat"] = lat;
        r["time"] = time;
        r["distance"] = distance;
        r["how"] = how;
        r["inside"] = inside;
        return r;
    }
};

// Samples times (rows from the north when north_first) at each station as
// mox_pick does: stations outside the grid have inside false and nothing
// else set.
py::dict pick(const float_array& times, const header_tuple& header, bool north_first, const double_array& lon,
              const double_array& lat)
{
    const grid_header h = from_tuple(header);
    check_shape(times, h);
    const py::ssize_t n = lon.size();
    if (lat.size() != n) throw py::value_error("the stations need as many latitudes as longitudes");
    pick_columns out(n);
    py::array_t<bool> inside(n);
    {
        py::gil_scoped_release release;
        MOX_block<float> z = MOX_alloc_block<float>(mox_pick_cells(&h), PICK_NAME);
        for (int j = 0; j < h.ny; ++j)
            std::memcpy(&z[mox_pick_index(h.nx, 0, j)], times.data() + row_offset(j, h.nx, h.ny, north_first),
                        sizeof(float) * h.nx);
        const pick_grid grid = mox_pick_grid(&h, z.get());
        mox_pick_border(&h, z.get());
        for (py::ssize_t k = 0; k < n; ++k) {
            double x = lon.data()[k];
            const double y = lat.data()[k];
            const bool in = mox_pick_lat_inside(&h, y) && mox_pick_wrap_lon(&h, &x);
            inside.mutable_data()[k] = in;
            pick_sample s{lon.data()[k], y, MOX_nan(), MOX_nan(), PICK_NOT_FOUND};
            if (in) s = mox_pick_sample(&grid, x, y);
            out.set(k, s, in);
        }
    }
    return out.dict(inside);
}

// Travel-time grids of one header, sampled together at one point each as
// pick samples it: every grid padded and its border filled once, when it is
// added, so that a query costs the samples alone.
class pick_stack {
public:
    pick_stack(const header_tuple& header, bool north_first)
        : header_(from_tuple(header)), north_first_(north_first), cells_(mox_pick_cells(&header_))
    {
    }

    void add(const float_array& times)
    {
        check_shape(times, header_);
        MOX_block<float> z = MOX_alloc_block<float>(cells_, PICK_NAME);
        {
            py::gil_scoped_release release;
            for (int j = 0; j < header_.ny; ++j)
                std::memcpy(&z[mox_pick_index(header_.nx, 0, j)],
                            times.data() + row_offset(j, header_.nx, header_.ny, north_first_),
                            sizeof(float) * header_.nx);
            mox_pick_border(&header_, z.get());
        }
        grids_.push_back(std::move(z));
    }

    // Each grid at (lon, lat): what pick gives for that one station.
    py::dict sample(double lon, double lat) const
    {
        const py::ssize_t n = static_cast<py::ssize_t>(grids_.size());
        pick_columns out(n);
        double x = lon;
        const bool in = mox_pick_lat_inside(&header_, lat) && mox_pick_wrap_lon(&header_, &x);
        {
            py::gil_scoped_release release;
            for (py::ssize_t k = 0; k < n; ++k) {
                pick_sample s{lon, lat, MOX_nan(), MOX_nan(), PICK_NOT_FOUND};
                if (in) {
                    const pick_grid grid = mox_pick_grid(&header_, grids_[k].get());
                    s = mox_pick_sample(&grid, x, lat);
                }
                out.set(k, s, in);
            }
        }
        return out.dict(py::bool_(in));
    }

    size_t size() const { return grids_.size(); }

private:
    grid_header header_;
    bool north_first_;
    int64_t cells_;
    std::vector<MOX_block<float>> grids_;
};

std::string text_field(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// A grid file read as mox reads its bathymetry (times false: the region w,
// e, s, n of it, all 0 for the whole) or as mox_pick reads travel times
// (times true: the whole grid, 2-byte values as 10-second units). Names are
// those the programs take: netCDF as name.nc[?variable] or .grd, else
// native, of 2-byte integers when the name ends in .i2. With times -1 a
// native grid is read as travel times when its units are mox's.
py::dict read_grid(const std::string& name, int times, std::tuple<double, double, double, double> region)
{
    const auto [w, e, s, n] = region;
    const grid_region asked{w, e, s, n};
    if (times > 0 && !asked.whole()) throw py::value_error("travel times are read whole: no region");
    const bathy_source source = MOX_grid_file_source(name.c_str());
    const bool native = source.format == mox_grid_format::native;
    grid_header texts{};
    padded_grid g{};
    {
        py::gil_scoped_release release;
        // The header's texts, and its units, which tell travel times.
        bathy_header header{};
        if (native) {
            header = MOX_read_bathy_header(source, asked, {}, false);
            texts = header.header;
        }
        if (times < 0)
            times = native && asked.whole() &&
                    (std::strcmp(texts.z_units, "hours") == 0 || std::strcmp(texts.z_units, "deca-seconds") == 0);
        if (times) {
            g.border = PICK_BORDER;
            g.z = mox_read_times(source, &g.header);
        } else {
            if (!native) header = MOX_read_bathy_header(source, asked, {}, false);
            g = MOX_read_bathy_depths(source, header, asked);
        }
    }
    grid_header h = g.header;
    MOX_derive_header(&h);
    py::dict r;
    r["values"] = data_rows(g);
    r["header"] = to_tuple(h);
    r["lon"] = node_lons(h);
    r["lat"] = node_lats(h);
    r["netcdf"] = source.format == mox_grid_format::netcdf;
    r["times"] = times > 0;
    r["title"] = text_field(texts.title, sizeof texts.title);
    r["remark"] = text_field(texts.remark, sizeof texts.remark);
    r["command"] = text_field(texts.command, sizeof texts.command);
    r["z_units"] = text_field(texts.z_units, sizeof texts.z_units);
    return r;
}

// Writes travel times (hours, rows from the north when north_first, already
// normalised or not as the caller asked) as mox writes them: native floats,
// 2-byte 10-second units for a name ending in .i2, netCDF-4 for .nc; the
// remark records the epicentres' mean and the rate, the command the given
// words, the origin time (month, day, year, hour, minute, second, as -O
// gives them; empty: none) as mox -O records it. Returns the writer's
// warnings (times beyond the 2-byte range).
std::vector<std::string> write_times(const std::string& path, const float_array& times, const header_tuple& header,
                                     bool north_first, const std::vector<double>& src_lon,
                                     const std::vector<double>& src_lat, double rate,
                                     const std::vector<std::string>& command, const std::vector<double>& origin)
{
    grid_header h = from_tuple(header);
    check_shape(times, h);
    if (src_lon.empty() || src_lat.size() != src_lon.size())
        throw py::value_error("travel times are written with their epicentres");
    if (!origin.empty() && origin.size() != 6)
        throw py::value_error("an origin time is month, day, year, hour, minute and second");
    mox_origin_time o{};
    if (!origin.empty())
        o = {static_cast<int>(origin[0]), static_cast<int>(origin[1]), static_cast<int>(origin[2]),
             static_cast<int>(origin[3]), static_cast<int>(origin[4]), origin[5]};
    std::vector<std::string> words = command;
    // Handed to Python's warnings once the GIL is back: a notebook shows no C standard error.
    mox_kept_warnings warnings;
    {
        py::gil_scoped_release release;
        padded_grid g{h, BATHY_BORDER, MOX_alloc_block<float>(MOX_padded_cells(h.nx, h.ny, BATHY_BORDER), "mox")};
        for (int j = 0; j < h.ny; ++j)
            std::memcpy(&g.z[g.index(0, j)], times.data() + row_offset(j, h.nx, h.ny, north_first),
                        sizeof(float) * h.nx);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        // A source file of any name makes the remark hold the mean of the epicentres.
        const mox_times_output output{.out_file = path.c_str(),
                                      .source_file = src_lon.size() > 1 ? "" : nullptr,
                                      .src_lon = src_lon.data(),
                                      .src_lat = src_lat.data(),
                                      .n_src = static_cast<int>(src_lon.size()),
                                      .origin = o,
                                      .link_count = MOX_LINK_COUNT,
                                      .int_output = MOX_ends_with(path, ".i2"),
                                      .argc = static_cast<int>(argv.size()),
                                      .argv = argv.data(),
                                      .rate = rate,
                                      .messages = warnings.sink()};
        mox_write_times(output, g.z.get(), &g.header);
    }
    return warnings.taken();
}

// Writes any grid (rows from the north when north_first) as a native grid
// file of floats, or of 2-byte integers (values rounded, NaN and values
// beyond them as 32767) when the name ends in .i2, with the given units and
// texts. A grid of travel times (hours) is written as mox writes them: .i2
// in 10-second units, as mox_pick reads a .i2 grid whatever its units say.
void write_native(const std::string& path, const float_array& values, const header_tuple& header, bool north_first,
                  bool times, const std::string& z_units, const std::string& title, const std::string& remark)
{
    grid_header h = from_tuple(header);
    check_shape(values, h);
    py::gil_scoped_release release;
    const bool is_short = MOX_ends_with(path, ".i2");
    std::snprintf(h.x_units, sizeof h.x_units, "degree");
    std::snprintf(h.y_units, sizeof h.y_units, "degree");
    std::snprintf(h.z_units, sizeof h.z_units, "%s", !times ? z_units.c_str() : is_short ? "deca-seconds" : "hours");
    std::snprintf(h.title, sizeof h.title, "%s", title.c_str());
    std::snprintf(h.remark, sizeof h.remark, "%s", remark.c_str());
    const int64_t count = static_cast<int64_t>(h.nx) * h.ny;
    h.z_min = INFINITY;
    h.z_max = -INFINITY;
    for (int64_t k = 0; k < count; ++k) {
        const double v = values.data()[k];
        if (std::isnan(v)) continue;
        h.z_min = std::fmin(h.z_min, v);
        h.z_max = std::fmax(h.z_max, v);
    }
    if (times && is_short) {
        h.z_min = std::floor(h.z_min * MOX_UNITS_PER_HOUR + 0.5);
        h.z_max = std::floor(h.z_max * MOX_UNITS_PER_HOUR + 0.5);
    }
    std::vector<int16_t> row(is_short ? h.nx : 0);
    MOX_write_native(path.c_str(), h, is_short ? mox_value_type::int16 : mox_value_type::float32,
                     [&](int j) -> const void* {
                         const float* v = values.data() + row_offset(j, h.nx, h.ny, north_first);
                         if (!is_short) return v;
                         if (times) {
                             int64_t out_of_range = 0;
                             MOX_time_units_row(v, h.nx, row.data(), &out_of_range);
                         } else {
                             for (int i = 0; i < h.nx; ++i) {
                                 const double r = std::nearbyint(v[i]);
                                 row[i] = r > -32768.0 && r < 32767.0 ? static_cast<int16_t>(r) : MOX_SHORT_NAN;
                             }
                         }
                         return row.data();
                     });
}

// mox's readers of an epicentre ("lon/lat", coordinates as -E takes them)
// and of an origin time (as -O takes it), with its messages and codes: for
// tables of scenarios given as text.
std::tuple<double, double> read_epicenter(const std::string& text)
{
    double lon = 0.0, lat = 0.0;
    mox_read_epicenter(text.c_str(), &lon, &lat);
    return {lon, lat};
}

std::tuple<double, double, double, double> read_region(const std::string& text)
{
    grid_region r{};
    mox_read_region(text.c_str(), &r);
    return {r.west, r.east, r.south, r.north};
}

std::tuple<int, int, int, int, int, double> read_origin_time(const std::string& text)
{
    mox_origin_time o{};
    mox_read_origin_time(text.c_str(), &o);
    return {o.month, o.day, o.year, o.hour, o.minute, o.second};
}

// The stations of a file as mox_pick reads them: the same records (lines
// of at most PICK_LINE_SIZE, '>' and '#' lines skipped), split and parsed by
// its functions, the rest of a line being the station's name as mox_pick
// and mox_serve show it. A record without coordinates is skipped with
// mox_pick's message, returned as a warning.
py::dict read_stations(const std::string& path)
{
    std::vector<double> lon, lat;
    std::vector<std::string> names, warnings;
    {
        py::gil_scoped_release release;
        MOX_file in = MOX_open(path.c_str(), "r");
        // A directory opens but cannot be read: it is no empty station file.
        int c = in ? std::getc(in.get()) : EOF;
        if (!in || (c == EOF && std::ferror(in.get()))) MOX_throw<mox_failure::pick_cannot_open>(path.c_str());
        if (c != EOF) std::ungetc(c, in.get());
        std::vector<char> buffer(PICK_LINE_SIZE);
        char* line = buffer.data();
        long long n_record = 0;
        while (std::fgets(line, PICK_LINE_SIZE, in.get())) {
            ++n_record;
            if (line[0] == '>' || line[0] == '#' || line[0] == '\0') continue;
            pick_record record;
            const int parts = mox_split_record(line, &record);
            if (parts < 2 || !MOX_has_digit(record.first) || !MOX_has_digit(record.second)) {
                warnings.push_back("mox_pick: Error reading coordinates from record # " + std::to_string(n_record) +
                                   " (skipped)");
                continue;
            }
            lon.push_back(MOX_parse_coord(record.first, 'W'));
            lat.push_back(MOX_parse_coord(record.second, 'S'));
            names.emplace_back(parts > 2 ? record.rest : "");
        }
    }
    py::dict r;
    r["lon"] = lon;
    r["lat"] = lat;
    // Bytes that are no UTF-8 (a Latin-1 file) are replaced, not refused.
    py::list decoded;
    for (const std::string& n : names)
        decoded.append(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(n.data(), n.size(), "replace")));
    r["name"] = decoded;
    r["warnings"] = warnings;
    return r;
}

}  // namespace

PYBIND11_MODULE(_mox, m)
{
    m.doc() = "The library core of mox for the package mox; use the package's functions.";
    // mox.Error lives in the package, so that it pickles and documents as
    // Python code; failures of the core become it with their code and text.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const mox_error& e) {
            py::object error = py::module_::import("mox").attr("Error");
            // The whole text that mox prints: with the warning that an error completes.
            PyErr_SetObject(error.ptr(), py::make_tuple(e.code(), e.whole()).ptr());
        }
    });
    m.def("grid_header", &grid_header_of, py::arg("lon"), py::arg("lat"), py::arg("node_offset"),
          py::arg("single_precision"));
    m.def("travel_times", &travel_times, py::arg("depth"), py::arg("header"), py::arg("north_first"), py::arg("name"),
          py::kw_only(), py::arg("src_lon"), py::arg("src_lat"), py::arg("substitute"), py::arg("search_radius"),
          py::arg("min_depth"), py::arg("switches"), py::arg("threads"), py::arg("region"),
          py::arg("progress") = py::none(), py::arg("layout") = "auto");
    py::class_<prepared_bathymetry>(m, "PreparedBathymetry")
        .def(py::init<const float_array&, const header_tuple&, bool, const std::string&,
                      std::tuple<double, double, double, double>>(),
             py::arg("depth"), py::arg("header"), py::arg("north_first"), py::arg("name"), py::arg("region"))
        .def(py::init<const std::string&, std::tuple<double, double, double, double>>(), py::arg("name"),
             py::arg("region"))
        .def("travel_times", &prepared_bathymetry::travel_times, py::kw_only(), py::arg("src_lon"), py::arg("src_lat"),
             py::arg("substitute"), py::arg("search_radius"), py::arg("min_depth"), py::arg("switches"),
             py::arg("threads"), py::arg("progress") = py::none(), py::arg("layout") = "auto")
        .def_property_readonly("header", &prepared_bathymetry::header)
        .def_property_readonly("lon", &prepared_bathymetry::lon)
        .def_property_readonly("lat", &prepared_bathymetry::lat);
    m.def("read_epicenter", &read_epicenter);
    m.def("read_origin_time", &read_origin_time);
    m.def("read_region", &read_region);
    m.def("pick", &pick);
    py::class_<pick_stack>(m, "PickStack")
        .def(py::init<const header_tuple&, bool>(), py::arg("header"), py::arg("north_first"))
        .def("add", &pick_stack::add)
        .def("sample", &pick_stack::sample, py::arg("lon"), py::arg("lat"))
        .def("__len__", &pick_stack::size);
    m.def("read_grid", &read_grid);
    m.def("write_times", &write_times);
    m.def("write_native", &write_native);
    m.def("read_stations", &read_stations);
    m.attr("netcdf") = MOX_netcdf_built();
    m.attr("default_search_radius") = MOX_DEFAULT_SEARCH_RADIUS;
}
