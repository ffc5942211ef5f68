// Whole runs of mox on netCDF bathymetry: the same travel times as from the
// same bathymetry in a native grid, in every layout that mox reads, and the
// refusals of netCDF files that describe no grid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/common/test_files.h"
#include "tests/gmt/gmt_tools.h"

#if MOX_HAVE_NETCDF
#include <netcdf.h>

namespace {

using testing::HasSubstr;
using testing::StartsWith;

void ok(int status)
{
    if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

// A netCDF file being written, closed however the scope is left.
struct nc_out {
    int id = -1;
    nc_out(const std::string& path, int mode) { ok(nc_create(path.c_str(), mode | NC_CLOBBER, &id)); }
    ~nc_out()
    {
        if (id >= 0) nc_close(id);
    }
    nc_out(const nc_out&) = delete;
    nc_out& operator=(const nc_out&) = delete;
};

// The layouts of the netCDF bathymetry met in practice.
enum class layout {
    coards,         // as GMT writes: x, y, float z, node_offset, NaN as _FillValue, latitudes ascending
    coards_packed,  // the same packed in 2-byte integers with scale_factor and add_offset (CDF-5)
    gebco,          // lat, lon at cell centres, 2-byte elevation, no registration attribute (netCDF-4)
    etopo,          // lat, lon, float z with missing_value (netCDF-4)
    etopo_float,    // the same with single-precision coordinates, which stray from even spacing, rows from the north
};

struct layout_case {
    const char* name;
    layout l;
};

const layout_case LAYOUTS[] = {
    {"COARDS", layout::coards},
    {"COARDS packed", layout::coards_packed},
    {"GEBCO", layout::gebco},
    {"ETOPO", layout::etopo},
    {"ETOPO with float coordinates, rows from the north", layout::etopo_float},
};

constexpr double PACK_SCALE = 0.5, PACK_OFFSET = -1000.0;
constexpr int16_t PACK_FILL = -32768, GEBCO_FILL = 32767;
constexpr float ETOPO_MISSING = -99999.0f;

// Writes the bathymetry z of header h (rows from the north) as a netCDF grid in
// layout l, rows from the south as these files hold them.
void write_netcdf(const std::string& path, const grid_header& h, const std::vector<float>& z, layout l)
{
    const bool coards = l == layout::coards || l == layout::coards_packed;
    const bool shorts = l == layout::coards_packed || l == layout::gebco;
    const bool etopo = l == layout::etopo || l == layout::etopo_float;
    const nc_type coordinate_type = l == layout::etopo_float ? NC_FLOAT : NC_DOUBLE;
    const int mode = l == layout::coards ? 0 : l == layout::coards_packed ? NC_64BIT_DATA : NC_NETCDF4;
    nc_out f(path, mode);
    int ydim, xdim, xv, yv, zv;
    ok(nc_def_dim(f.id, coards ? "y" : "lat", static_cast<size_t>(h.ny), &ydim));
    ok(nc_def_dim(f.id, coards ? "x" : "lon", static_cast<size_t>(h.nx), &xdim));
    ok(nc_def_var(f.id, coards ? "x" : "lon", coordinate_type, 1, &xdim, &xv));
    ok(nc_def_var(f.id, coards ? "y" : "lat", coordinate_type, 1, &ydim, &yv));
    const int dims[2] = {ydim, xdim};
    ok(nc_def_var(f.id, l == layout::gebco ? "elevation" : "z", shorts ? NC_SHORT : NC_FLOAT, 2, dims, &zv));
    if (coards) ok(nc_put_att_int(f.id, NC_GLOBAL, "node_offset", NC_INT, 1, &h.node_offset));
    const float nan = std::nanf("");
    switch (l) {
    case layout::coards: ok(nc_put_att_float(f.id, zv, "_FillValue", NC_FLOAT, 1, &nan)); break;
    case layout::coards_packed:
        ok(nc_put_att_double(f.id, zv, "scale_factor", NC_DOUBLE, 1, &PACK_SCALE));
        ok(nc_put_att_double(f.id, zv, "add_offset", NC_DOUBLE, 1, &PACK_OFFSET));
        ok(nc_put_att_short(f.id, zv, "_FillValue", NC_SHORT, 1, &PACK_FILL));
        break;
    case layout::gebco: ok(nc_put_att_short(f.id, zv, "_FillValue", NC_SHORT, 1, &GEBCO_FILL)); break;
    case layout::etopo:
    case layout::etopo_float: ok(nc_put_att_float(f.id, zv, "missing_value", NC_FLOAT, 1, &ETOPO_MISSING)); break;
    }
    ok(nc_enddef(f.id));
    std::vector<double> x, y;
    for (int i = 0; i < h.nx; ++i) x.push_back(node_lon(h, i));
    const bool north_first = l == layout::etopo_float;
    std::vector<int> rows;  // the grid's rows in the file's order
    for (int j = 0; j < h.ny; ++j) rows.push_back(north_first ? j : h.ny - 1 - j);
    for (int j : rows) y.push_back(node_lat(h, j));
    ok(nc_put_var_double(f.id, xv, x.data()));
    ok(nc_put_var_double(f.id, yv, y.data()));
    std::vector<float> floats;
    std::vector<short> packed;
    for (int j : rows)
        for (int i = 0; i < h.nx; ++i) {
            const float v = z[static_cast<size_t>(j) * h.nx + i];
            if (l == layout::coards_packed)
                packed.push_back(std::isnan(v) ? PACK_FILL : static_cast<short>((v - PACK_OFFSET) / PACK_SCALE));
            else if (l == layout::gebco)
                packed.push_back(std::isnan(v) ? GEBCO_FILL : static_cast<short>(v));
            else
                floats.push_back(std::isnan(v) && etopo ? ETOPO_MISSING : v);
        }
    if (shorts)
        ok(nc_put_var_short(f.id, zv, packed.data()));
    else
        ok(nc_put_var_float(f.id, zv, floats.data()));
}

// A test bathymetry, as a native float grid and its header.
struct bathymetry {
    const char* name;
    grid_header h;
    std::vector<float> z;
    std::vector<std::vector<std::string>> runs;  // arguments after the file name
};

bathymetry make(const char* name, const grid_header& h, std::vector<std::vector<std::string>> runs)
{
    return {name, h, test_depths(h), std::move(runs)};
}

std::vector<bathymetry> bathymetries()
{
    return {
        make("regional gridline", make_header(0, 4, -2, 2, 0.1, 0.1, 0),
             {{"-E1/0.5", "-S"}, {"-E1/0.5", "-S", "-R0.55/3.05/-1.5/1.8"}}),
        make("global gridline to both poles", make_header(-180, 180, -90, 90, 5, 5, 0),
             {{"-E170/10", "-S"}, {"-E170/10", "-S", "-R150/210/-60/60"}, {"-E-170/-10", "-S", "-R-200/-120/-90/90"}}),
        make("regional 15-second pixel", make_header(140, 141, 35, 36, 1.0 / 240, 1.0 / 240, 1),
             {{"-E140.5/35.5", "-S"}, {"-E140.5/35.5", "-S", "-R140.2/140.8/35.1/35.7"}}),
        make("global pixel", make_header(-180, 180, -90, 90, 5, 5, 1),
             {{"-E170/10", "-S"}, {"-E170/10", "-S", "-R150/215/-60/60"}}),
    };
}

// Offset of the command text in a grid file: the only header field that
// holds the run's own arguments.
constexpr size_t COMMAND_AT = GRID_HEADER_COUNT_BYTES + offsetof(grid_header, command) - offsetof(grid_header, x_min);

std::vector<unsigned char> without_command(std::vector<unsigned char> bytes)
{
    if (bytes.size() >= COMMAND_AT + sizeof(grid_header{}.command))
        std::fill(bytes.begin() + COMMAND_AT, bytes.begin() + COMMAND_AT + sizeof(grid_header{}.command), 0);
    return bytes;
}

// Runs mox on the native grid and on the other file with the same
// arguments, and expects the same outcome and travel-time file.
void expect_same_run(const std::string& dir, const std::string& native, const std::string& other,
                     const std::vector<std::string>& args)
{
    std::vector<std::string> a = {native, "-Tnative_tt.b"}, b = {other, "-Tother_tt.b"};
    a.insert(a.end(), args.begin(), args.end());
    b.insert(b.end(), args.begin(), args.end());
    const run_result ra = run_program(mox_exe, a, dir), rb = run_program(mox_exe, b, dir);
    ASSERT_EQ(ra.code, 0) << ra.err;
    EXPECT_EQ(rb.code, 0) << rb.err;
    EXPECT_EQ(rb.err, ra.err);
    EXPECT_EQ(rb.out, ra.out);
    if (rb.code != 0) return;
    const std::vector<unsigned char> ta = read_bytes(dir + "/native_tt.b"), tb = read_bytes(dir + "/other_tt.b");
    EXPECT_EQ(without_command(tb), without_command(ta));
    EXPECT_EQ(std::string(read_float_grid(dir + "/other_tt.b").header.command).rfind(mox_exe + " " + other, 0), 0u);
}

}  // namespace

TEST(MoxNetcdf, SameTravelTimesAsFromTheNativeGridInEveryLayout)
{
    for (const bathymetry& bathy : bathymetries()) {
        const std::string dir = make_temp_dir();
        const std::string native = dir + "/native.b";
        write_bytes(native, grid_file_bytes(bathy.h, bathy.z));
        for (const layout_case& c : LAYOUTS) {
            const std::string nc = dir + "/bathy.nc";
            write_netcdf(nc, bathy.h, bathy.z, c.l);
            for (const auto& args : bathy.runs) {
                SCOPED_TRACE(std::string(bathy.name) + ", " + c.name + ", " + testing::PrintToString(args));
                expect_same_run(dir, native, nc, args);
            }
        }
    }
}

TEST(MoxNetcdf, GrdNameAndVariableSuffix)
{
    const bathymetry bathy = bathymetries()[0];
    const std::string dir = make_temp_dir();
    const std::string native = dir + "/native.b";
    write_bytes(native, grid_file_bytes(bathy.h, bathy.z));
    write_netcdf(dir + "/bathy.grd", bathy.h, bathy.z, layout::coards);
    expect_same_run(dir, native, dir + "/bathy.grd", bathy.runs[0]);
    expect_same_run(dir, native, dir + "/bathy.grd?z", bathy.runs[0]);
}

// A region across the seam of a GEBCO-sized global grid (86400 x 43200
// nodes, 15 GB as floats) is read in two hyperslabs: the run needs only the
// region, and gives the times of a native grid of the region alone.
TEST(MoxNetcdf, RegionOfAGebcoSizedGlobalGridAcrossTheSeam)
{
    constexpr int PER_DEGREE = 240, NX = 360 * PER_DEGREE, NY = 180 * PER_DEGREE, SIDE = PER_DEGREE;
    const grid_header region = make_header(179.5, 180.5, -0.5, 0.5, 1.0 / PER_DEGREE, 1.0 / PER_DEGREE, 1);
    ASSERT_EQ(region.nx, SIDE);
    const std::vector<float> z = test_depths(region);
    const std::string dir = make_temp_dir();
    write_bytes(dir + "/native.b", grid_file_bytes(region, z));
    {
        nc_out f(dir + "/gebco.nc", NC_NETCDF4);
        int ydim, xdim, xv, yv, zv;
        ok(nc_def_dim(f.id, "lat", NY, &ydim));
        ok(nc_def_dim(f.id, "lon", NX, &xdim));
        ok(nc_def_var(f.id, "lat", NC_DOUBLE, 1, &ydim, &yv));
        ok(nc_def_var(f.id, "lon", NC_DOUBLE, 1, &xdim, &xv));
        const int dims[2] = {ydim, xdim};
        ok(nc_def_var(f.id, "elevation", NC_SHORT, 2, dims, &zv));
        const size_t chunk[2] = {SIDE, SIDE / 2};
        ok(nc_def_var_chunking(f.id, zv, NC_CHUNKED, chunk));
        ok(nc_put_att_short(f.id, zv, "_FillValue", NC_SHORT, 1, &GEBCO_FILL));
        ok(nc_enddef(f.id));
        std::vector<double> lon, lat;
        for (int i = 0; i < NX; ++i) lon.push_back(-180.0 + (i + 0.5) / PER_DEGREE);
        for (int k = 0; k < NY; ++k) lat.push_back(-90.0 + (k + 0.5) / PER_DEGREE);
        ok(nc_put_var_double(f.id, xv, lon.data()));
        ok(nc_put_var_double(f.id, yv, lat.data()));
        // Rows from the south: file row 21480 + k is the region's row SIDE - 1 - k;
        // its western half lies at the globe's east edge, its eastern half at the west edge.
        std::vector<short> west, east;
        for (int k = 0; k < SIDE; ++k)
            for (int i = 0; i < SIDE; ++i) {
                const float v = z[static_cast<size_t>(SIDE - 1 - k) * SIDE + i];
                (i < SIDE / 2 ? west : east).push_back(std::isnan(v) ? GEBCO_FILL : static_cast<short>(v));
            }
        const size_t count[2] = {SIDE, SIDE / 2};
        const size_t at_east_edge[2] = {21480, NX - SIDE / 2}, at_west_edge[2] = {21480, 0};
        ok(nc_put_vara_short(f.id, zv, at_east_edge, count, west.data()));
        ok(nc_put_vara_short(f.id, zv, at_west_edge, count, east.data()));
    }
    expect_same_run(dir, dir + "/native.b", dir + "/gebco.nc", {"-E180/0", "-S", "-R179.5/180.5/-0.5/0.5"});
}

// A 2-D variable besides the bathymetry: the usual name wins, and -V says so.
TEST(MoxNetcdf, OfSeveralGridsTheUsualNameIsReadAndVerboseSaysWhich)
{
    const grid_header h = make_header(0, 4, -2, 2, 0.1, 0.1, 0);
    const std::string dir = make_temp_dir();
    const std::string nc = dir + "/two.nc";
    write_netcdf(nc, h, test_depths(h), layout::coards);
    {
        int id;
        ok(nc_open(nc.c_str(), NC_WRITE, &id));
        int ydim, xdim, mask;
        ok(nc_inq_dimid(id, "y", &ydim));
        ok(nc_inq_dimid(id, "x", &xdim));
        ok(nc_redef(id));
        const int dims[2] = {ydim, xdim};
        ok(nc_def_var(id, "a_mask", NC_BYTE, 2, dims, &mask));
        ok(nc_close(id));
    }
    const run_result quiet = run_program(mox_exe, {nc, "-E1/0.5", "-S", "-Tq.b"}, dir);
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("variable"), std::string::npos) << quiet.err;
    const run_result verbose = run_program(mox_exe, {nc, "-E1/0.5", "-S", "-Tv.b", "-V"}, dir);
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_THAT(verbose.err, HasSubstr("\nmox: Reading variable z of " + nc + ", whose 2-D variables are z, a_mask\n"));
}

namespace {

// A small netCDF file built by body in define mode, with coordinate
// variables x and y (values from the functions) over dimensions of nx and ny.
std::string make_nc(
    const std::string& path, int nx, int ny, const std::function<void(int id, int ydim, int xdim)>& body,
    const std::function<double(int)>& x = [](int i) { return i; }, int mode = 0, bool with_coordinates = true)
{
    nc_out f(path, mode);
    int ydim, xdim, xv = -1, yv = -1;
    ok(nc_def_dim(f.id, "y", static_cast<size_t>(ny), &ydim));
    ok(nc_def_dim(f.id, "x", static_cast<size_t>(nx), &xdim));
    if (with_coordinates) {
        ok(nc_def_var(f.id, "x", NC_DOUBLE, 1, &xdim, &xv));
        ok(nc_def_var(f.id, "y", NC_DOUBLE, 1, &ydim, &yv));
    }
    body(f.id, ydim, xdim);
    ok(nc_enddef(f.id));
    if (with_coordinates) {
        std::vector<double> xs, ys;
        for (int i = 0; i < nx; ++i) xs.push_back(x(i));
        for (int j = 0; j < ny; ++j) ys.push_back(j);
        ok(nc_put_var_double(f.id, xv, xs.data()));
        ok(nc_put_var_double(f.id, yv, ys.data()));
    }
    return path;
}

void def_grid(int id, int ydim, int xdim, const char* name, nc_type type = NC_FLOAT)
{
    const int dims[2] = {ydim, xdim};
    int v;
    ok(nc_def_var(id, name, type, 2, dims, &v));
}

std::string truncated(const std::string& path, double fraction)
{
    std::vector<unsigned char> bytes = read_bytes(path);
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
    write_bytes(path, bytes);
    return path;
}

struct refusal {
    const char* what;
    std::function<std::string(const std::string& dir)> file;  // writes the file, returns its path
    std::string suffix;                                       // ?variable
    std::function<std::string(const std::string& path)> message;
    bool exact;  // else the message starts so; the netCDF library words the rest
};

const auto z_grid = [](int id, int ydim, int xdim) { def_grid(id, ydim, xdim, "z"); };

std::vector<refusal> refusals()
{
    return {
        {"not netCDF after its signature",
         [](const std::string& d) {
             write_text(d + "/bad.nc", std::string("CDF\x01", 4) + std::string(200, '\x7f'));
             return d + "/bad.nc";
         },
         "", [](const std::string& p) { return "mox: Error reading netCDF file " + p + ": "; }, false},
        {"truncated netCDF-4",
         [](const std::string& d) {
             return truncated(make_nc(
                                  d + "/cut.nc", 50, 40, z_grid, [](int i) { return i; }, NC_NETCDF4),
                              0.5);
         },
         "", [](const std::string& p) { return "mox: Error reading netCDF file " + p + ": "; }, false},
        {"truncated classic, values missing",
         [](const std::string& d) {
             const std::string p = make_nc(d + "/cut.nc", 50, 40, z_grid);
             std::vector<float> z(static_cast<size_t>(50 * 40), -1000.0f);
             int id;
             ok(nc_open(p.c_str(), NC_WRITE, &id));
             ok(nc_put_var_float(id, 2, z.data()));
             ok(nc_close(id));
             return truncated(p, 0.6);
         },
         "", [](const std::string& p) { return "mox: Error reading netCDF file " + p + ": "; }, false},
        {"a named variable it lacks", [](const std::string& d) { return make_nc(d + "/g.nc", 5, 4, z_grid); }, "?depth",
         [](const std::string& p) { return "mox: netCDF file " + p + " has no variable named depth\n"; }, true},
        {"a named variable of three dimensions",
         [](const std::string& d) {
             return make_nc(d + "/g.nc", 5, 4, [](int id, int ydim, int xdim) {
                 int t, v;
                 ok(nc_def_dim(id, "t", 2, &t));
                 const int dims[3] = {t, ydim, xdim};
                 ok(nc_def_var(id, "cube", NC_FLOAT, 3, dims, &v));
             });
         },
         "?cube",
         [](const std::string& p) {
             return "mox: Variable cube of netCDF file " + p + " has 3 dimensions; a grid needs 2\n";
         },
         true},
        {"a variable of characters",
         [](const std::string& d) {
             return make_nc(d + "/g.nc", 5, 4,
                            [](int id, int ydim, int xdim) { def_grid(id, ydim, xdim, "z", NC_CHAR); });
         },
         "",
         [](const std::string& p) {
             return "mox: Variable z of netCDF file " + p + " is of a type that holds no numbers\n";
         },
         true},
        {"no 2-D variable", [](const std::string& d) { return make_nc(d + "/g.nc", 5, 4, [](int, int, int) {}); }, "",
         [](const std::string& p) { return "mox: netCDF file " + p + " has no 2-D variable to read as a grid\n"; },
         true},
        {"several 2-D variables of no usual name",
         [](const std::string& d) {
             return make_nc(d + "/g.nc", 5, 4, [](int id, int ydim, int xdim) {
                 def_grid(id, ydim, xdim, "a");
                 def_grid(id, ydim, xdim, "b");
             });
         },
         "",
         [](const std::string& p) {
             return "mox: netCDF file " + p +
                    " has several 2-D variables and none is named z, elevation or Band1; choose one as " + p +
                    "?<variable>\n";
         },
         true},
        {"no coordinate variables",
         [](const std::string& d) {
             return make_nc(
                 d + "/g.nc", 5, 4, z_grid, [](int i) { return i; }, 0, false);
         },
         "",
         [](const std::string& p) {
             return "mox: netCDF file " + p + " has no 1-D coordinate variable y for variable z\n";
         },
         true},
        {"longitudes not evenly spaced",
         [](const std::string& d) {
             return make_nc(d + "/g.nc", 5, 4, z_grid, [](int i) { return i == 4 ? 4.001 : i; });
         },
         "", [](const std::string& p) { return "mox: Coordinate x of netCDF file " + p + " is not evenly spaced\n"; },
         true},
        {"longitudes decreasing",
         [](const std::string& d) { return make_nc(d + "/g.nc", 5, 4, z_grid, [](int i) { return 4 - i; }); }, "",
         [](const std::string& p) {
             return "mox: Coordinate x of netCDF file " + p + " decreases; longitudes must increase\n";
         },
         true},
        {"a single column", [](const std::string& d) { return make_nc(d + "/g.nc", 1, 4, z_grid); }, "",
         [](const std::string& p) {
             return "mox: Coordinate x of netCDF file " + p + " needs at least 2 values, not 1\n";
         },
         true},
    };
}

}  // namespace

// Rule: a netCDF file that describes no readable grid ends mox with exit 18
// and a message naming the file and the fault, never a crash.
TEST(MoxNetcdf, RefusesFilesThatDescribeNoGrid)
{
    for (const refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp_dir();
        const std::string path = c.file(dir);
        const run_result r = run_program(mox_exe, {path + c.suffix, "-E1/1"}, dir);
        EXPECT_EQ(r.code, 18) << r.err;
        const std::string err = without_sanitizer_lines(r.err);
        if (c.exact)
            EXPECT_EQ(err, c.message(path));
        else
            EXPECT_THAT(err, StartsWith(c.message(path)));
        EXPECT_EQ(access((dir + "/mox.b").c_str(), F_OK), -1);
    }
}

// Rule: only netCDF content under a .nc or .grd name is read as netCDF;
// every other name resolves as before, through MOX_DIR.
TEST(MoxNetcdf, OtherNamesResolveAsBefore)
{
    const grid_header h = make_header(0, 4, -2, 2, 0.1, 0.1, 0);
    const std::string dir = make_temp_dir(), data = make_temp_dir();
    write_bytes(dir + "/native.grd", grid_file_bytes(h, test_depths(h)));  // a native grid named .grd
    write_text(dir + "/text.nc", "not netCDF\n");
    write_netcdf(dir + "/bathy.cdf", h, test_depths(h), layout::coards);  // netCDF of another ending
    write_bytes(data + "/native.grd.i2", grid_file_bytes(h, as_shorts(test_depths(h))));
    struct {
        std::string name;
        std::string looked_up;  // "" when found
    } cases[] = {
        {dir + "/native.grd", dir + "/native.grd.i2"}, {dir + "/text.nc", dir + "/text.nc.i2"},
        {dir + "/bathy.cdf", dir + "/bathy.cdf.i2"},   {dir + "/absent.nc?z", dir + "/absent.nc?z.i2"},
        {dir + "/text.nc?z", dir + "/text.nc?z.i2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_program(mox_exe, {c.name, "-E1/0.5", "-S"}, dir, "", {"MOX_DIR=/"});
        EXPECT_EQ(r.code, 11);
        EXPECT_EQ(without_sanitizer_lines(r.err), "mox: Could not find file named //" + c.looked_up + "!\n");
    }
    const run_result found = run_program(mox_exe, {"native.grd", "-E1/0.5", "-S"}, dir, "", {"MOX_DIR=" + data});
    EXPECT_EQ(found.code, 0) << found.err;
}

// GMT's own netCDF grids, in both registrations, give the native grid's times.
TEST(MoxNetcdf, GmtConvertedGridsGiveTheNativeTimes)
{
    SKIP_UNLESS_INSTALLED("gmt");
    for (int node_offset : {0, 1}) {
        SCOPED_TRACE(node_offset);
        const bathymetry bathy = bathymetries()[node_offset == 0 ? 1 : 3];
        const std::string dir = make_temp_dir();
        write_bytes(dir + "/native.b", grid_file_bytes(bathy.h, bathy.z));
        const run_result g = run_gmt({"grdconvert", "native.b=bf", "-Ggmt.nc"}, dir);
        ASSERT_EQ(g.code, 0) << g.err;
        for (const auto& args : bathy.runs) expect_same_run(dir, dir + "/native.b", dir + "/gmt.nc", args);
    }
}

#else

TEST(MoxNetcdf, NeedsNetcdf)
{
    GTEST_SKIP() << "mox was built without netCDF-C (MOX_NETCDF off; apt-get install libnetcdf-dev)";
}

#endif

#if MOX_HAVE_NETCDF
// Rule: a damaged classic header never reaches netCDF-C, which trusts its
// counts, names and types (stack overflow, segmentation fault, division by
// zero); both programs end with code 18 and the file named. The inputs are
// the fuzzer's findings: a mode byte, then the file.
TEST(NetcdfFindings, DamagedClassicHeadersEndWithCode18)
{
    const std::string dir = make_temp_dir();
    for (const char* finding : {"classic_long_name", "classic_name_length", "classic_ndims_overflow",
                                "classic_dims_count", "classic_variable_type"}) {
        SCOPED_TRACE(finding);
        const std::vector<unsigned char> input =
            read_bytes(std::string(MOX_SOURCE_DIR) + "/tests/fuzz/findings/fuzz_netcdf-" + finding);
        ASSERT_GT(input.size(), 1u);
        write_bytes(dir + "/f.nc", std::vector<unsigned char>(input.begin() + 1, input.end()));
        const std::string message =
            "mox: Error reading netCDF file f.nc: its header is damaged (a count, name or "
            "type that the file cannot hold)\n";
        const run_result m = run_program(mox_exe, {"f.nc", "-E0/0", "-Tout.b"}, dir);
        EXPECT_EQ(m.code, 18);
        EXPECT_EQ(without_sanitizer_lines(m.err), message);
        const run_result p = run_program(mox_pick_exe, {"-Gf.nc"}, dir, "0 0\n");
        EXPECT_EQ(p.code, 18);
        EXPECT_EQ(without_sanitizer_lines(p.err), message);
    }
}
#endif
