// Travel times written as netCDF: for the same run, every value of the .nc
// grid is the native file's value at the same node, at the node's position,
// with the texts of the native header; GMT reads the two alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/grid_header.h"
#include "tests/common/test_files.h"
#include "tests/gmt/gmt_tools.h"

#if MOX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace {

using testing::HasSubstr;

// Writes a bathymetry grid file for header h, filled with test_depths(h), into dir and returns its
// full path; callers pass only the bare name, since the program runs inside dir.
std::string write_bathy(const std::string& dir, const std::string& name, const grid_header& h)
{
    const std::string path = dir + "/" + name;
    write_bytes(path, grid_file_bytes(h, test_depths(h)));
    return path;
}

#if MOX_HAVE_NETCDF

// One row of the run table: a label for SCOPED_TRACE, the bathymetry header to write, and the
// options that differ between cases.
struct write_case {
    const char* name;
    grid_header h;
    std::vector<std::string> args;  // besides the bathymetry, -T and -I
};

// The value test and the GMT test both loop over this same list, so both cover the same grids and
// options; the "-esources.txt" case reads the sources.txt that run_both writes into every run
// directory.
std::vector<write_case> write_cases()
{
    return {
        {"regional gridline", make_header(0, 4, -2, 2, 0.1, 0.1, 0), {"-E1.05/0.55", "-O03/11/2011/05/46/24"}},
        {"global pixel", make_header(0, 360, -80, 80, 2, 2, 1), {"-E150/10"}},
        {"region across 360, written from -60",
         make_header(0, 360, -80, 80, 2, 2, 1),
         {"-E350/0", "-S5", "-R300/400/-20/20"}},
        {"with -S", make_header(0, 4, -2, 2, 0.1, 0.1, 0), {"-E2.5/-0.5", "-S3/-100"}},
        {"with -e", make_header(-10, 10, -5, 5, 0.25, 0.25, 1), {"-esources.txt"}},
    };
}

// Takes args by value and appends to that copy, so calls can nest: with(with({"bathy.b"}, c.args),
// with(extra, {"-T..."})) yields bathy.b, the case options, then -I if present, then -T, in that
// order.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Expects NC_NOERR; on failure the message carries netCDF's own text for the status code.
void ok(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// netCDF text attributes carry no terminating NUL, so the string is sized from nc_inq_attlen; a
// missing attribute yields "<missing name>", which matches no expected value and names the
// attribute in the failure output.
std::string text_attribute(int id, int varid, const char* name)
{
    size_t len = 0;
    if (nc_inq_attlen(id, varid, name, &len) != NC_NOERR) return "<missing " + std::string(name) + ">";
    std::string value(len, '\0');
    nc_get_att_text(id, varid, name, value.data());
    return value;
}

double number_attribute(int id, int varid, const char* name, size_t k = 0)
{
    // Both slots start as NAN, so asking for an index the attribute doesn't fill gives NAN: a
    // one-value attribute read with k = 1 returns NAN.
    double values[2] = {NAN, NAN};
    size_t len = 0;
    if (nc_inq_attlen(id, varid, name, &len) != NC_NOERR || len > 2) return NAN;
    nc_get_att_double(id, varid, name, values);
    return values[k];
}

// One case run twice in a fresh directory with the same arguments: the
// travel times written natively (out.b, or out.i2 with -I) and as out.nc.
struct both_runs {
    // dir is the fresh directory both runs share; native_name is the -T target of the native run,
    // picked by shorts.
    std::string dir, native_name;
    run_result native, netcdf;
};

both_runs run_both(const write_case& c, bool shorts)
{
    // Both runs see the same directory, bathymetry and options and differ only in the -T target,
    // so their stdout and stderr can be compared as they are.
    both_runs r{make_temp_dir(), shorts ? "out.i2" : "out.b", {}, {}};
    write_bathy(r.dir, "bathy.b", c.h);
    write_text(r.dir + "/sources.txt", "-3 1\n4 -2\n");
    const std::vector<std::string> extra = shorts ? std::vector<std::string>{"-I"} : std::vector<std::string>{};
    r.native = run_program(mox_exe, with(with({"bathy.b"}, c.args), with(extra, {"-T" + r.native_name})), r.dir);
    r.netcdf = run_program(mox_exe, with(with({"bathy.b"}, c.args), with(extra, {"-Tout.nc"})), r.dir);
    return r;
}

// Opens path and checks it against the native grid file of the same run.
void expect_same_grid(const std::string& nc_path, const grid_file& native, bool shorts)
{
    const grid_header& h = native.header;
    int id = -1;
    // Opened read-only; every later call uses id, which is closed only at the end of this
    // function.
    ok(nc_open(nc_path.c_str(), NC_NOWRITE, &id));
    int lon_v, lat_v, z_v;
    ok(nc_inq_varid(id, "lon", &lon_v));
    ok(nc_inq_varid(id, "lat", &lat_v));
    ok(nc_inq_varid(id, "z", &z_v));
    nc_type t;
    ok(nc_inq_vartype(id, z_v, &t));
    // -I runs must store z as 16-bit integers and other runs as floats, matching the native file's
    // element type.
    EXPECT_EQ(t, shorts ? NC_SHORT : NC_FLOAT);
    int format = 0;
    ok(nc_inq_format(id, &format));
    // The file must be netCDF-4 with z deflated at a level from 1 to 4.
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);
    int shuffle = 0, deflate = 0, level = 0;
    ok(nc_inq_var_deflate(id, z_v, &shuffle, &deflate, &level));
    EXPECT_TRUE(deflate && level >= 1 && level <= 4);

    // The coordinate vectors are sized from the native header: nx longitudes and ny latitudes.
    std::vector<double> lon(h.nx), lat(h.ny);
    ok(nc_get_var_double(id, lon_v, lon.data()));
    ok(nc_get_var_double(id, lat_v, lat.data()));
    // Exact equality, not nearness: each longitude must be the very double MOX_node_lon gives for
    // that column.
    for (int i = 0; i < h.nx; ++i) EXPECT_EQ(lon[i], MOX_node_lon(&h, i)) << i;
    // Latitudes run in reverse of native rows: with ny = 3, lat[0] is native row 2 and lat[2] is
    // native row 0.
    for (int k = 0; k < h.ny; ++k) EXPECT_EQ(lat[k], MOX_node_lat(&h, h.ny - 1 - k)) << k;
    // Only the upper longitude bound and the lower latitude bound of actual_range are checked,
    // against the last longitude and the first stored latitude.
    EXPECT_EQ(number_attribute(id, lon_v, "actual_range", 1), lon.back());
    EXPECT_EQ(number_attribute(id, lat_v, "actual_range", 0), lat.front());
    EXPECT_EQ(text_attribute(id, lon_v, "units"), "degrees_east");
    EXPECT_EQ(text_attribute(id, lat_v, "units"), "degrees_north");

    // Rows of the netCDF file run from the south, of the native file from the north.
    const size_t n = static_cast<size_t>(h.nx) * h.ny;
    if (shorts) {
        std::vector<int16_t> z(n);
        ok(nc_get_var_short(id, z_v, z.data()));
        for (int k = 0; k < h.ny; ++k)
            for (int i = 0; i < h.nx; ++i)
                EXPECT_EQ(static_cast<float>(z[static_cast<size_t>(k) * h.nx + i]),
                          native.values[static_cast<size_t>(h.ny - 1 - k) * h.nx + i])
                    << i << ", " << k;
        // Readers unpack z * scale_factor + add_offset, so each stored unit is 1/360 hour, and a
        // stored 32767 is the fill value.
        EXPECT_EQ(number_attribute(id, z_v, "scale_factor"), 1.0 / 360.0);
        EXPECT_EQ(number_attribute(id, z_v, "add_offset"), 0.0);
        EXPECT_EQ(number_attribute(id, z_v, "_FillValue"), 32767.0);
        // The upper range is given in unpacked hours: a native z_max of 720 must read as 2.0.
        EXPECT_EQ(number_attribute(id, z_v, "actual_range", 1), h.z_max * (1.0 / 360.0));  // as readers unpack it
    } else {
        std::vector<float> z(n);
        ok(nc_get_var_float(id, z_v, z.data()));
        for (int k = 0; k < h.ny; ++k)
            for (int i = 0; i < h.nx; ++i) {
                // Bit patterns are compared, not float values, so NaN nodes, which never compare
                // equal, must still match, and -0.0 is told apart from 0.0.
                const uint32_t* a = reinterpret_cast<const uint32_t*>(&z[static_cast<size_t>(k) * h.nx + i]);
                const uint32_t* b =
                    reinterpret_cast<const uint32_t*>(&native.values[static_cast<size_t>(h.ny - 1 - k) * h.nx + i]);
                EXPECT_EQ(*a, *b) << i << ", " << k;
            }
        // In the float file the fill value reads as NaN.
        EXPECT_TRUE(std::isnan(number_attribute(id, z_v, "_FillValue")));
        EXPECT_EQ(number_attribute(id, z_v, "actual_range", 0), h.z_min);
        EXPECT_EQ(number_attribute(id, z_v, "actual_range", 1), h.z_max);
    }
    EXPECT_EQ(text_attribute(id, z_v, "units"), "hours");
    EXPECT_THAT(text_attribute(id, z_v, "long_name"), HasSubstr("travel time"));

    // The native header's remark must appear in each of the remark, comment and description
    // attributes.
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "Conventions"), "CF-1.7");
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "title"), std::string(h.title));
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "remark"), std::string(h.remark));
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "comment"), std::string(h.remark));
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "description"), std::string(h.remark));
    // node_offset must equal the native header's node_offset.
    EXPECT_EQ(number_attribute(id, NC_GLOBAL, "node_offset"), h.node_offset);
    nc_close(id);
}

// The table of runs: each writes the native file and the netCDF file with the
// same arguments, as floats and as 2-byte integers.
TEST(MoxNetcdfOutput, EveryValueIsTheNativeFilesValueAtTheSameNode)
{
    // Every case runs once writing floats and once writing 2-byte integers with -I.
    for (const write_case& c : write_cases()) {
        for (const bool shorts : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shorts ? ", -I" : ""));
            const both_runs r = run_both(c, shorts);
            const run_result &a = r.native, &b = r.netcdf;
            ASSERT_EQ(a.code, 0) << a.err;
            ASSERT_EQ(b.code, 0) << b.err;
            // Writing netCDF must leave stdout unchanged and stderr unchanged apart from sanitizer
            // lines.
            EXPECT_EQ(a.out, b.out);
            EXPECT_EQ(without_sanitizer_lines(a.err), without_sanitizer_lines(b.err));
            const std::string native_path = r.dir + "/" + r.native_name;
            // The native file is read with the reader for its element type; its header drives
            // every check in expect_same_grid.
            const grid_file native = shorts ? read_short_grid(native_path) : read_float_grid(native_path);
            expect_same_grid(r.dir + "/out.nc", native, shorts);
        }
    }
}

// The history is the whole command, where the native header keeps what fits.
TEST(MoxNetcdfOutput, HistoryIsTheWholeCommand)
{
    const std::string dir = make_temp_dir();
    write_bathy(dir, "bathy.b", make_header(0, 4, -2, 2, 0.1, 0.1, 0));
    std::vector<std::string> args{"bathy.b", "-E1.05/0.55", "-Tout.nc"};
    std::string expected = mox_exe + " bathy.b -E1.05/0.55 -Tout.nc";
    // Forty copies of the -O option push the command well past 320 characters.
    for (int k = 0; k < 40; ++k) {
        args.push_back("-O03/11/2011/05/46/24");
        expected += " -O03/11/2011/05/46/24";
    }
    // Guards the premise: if the command were no longer than 320 characters, the test would not
    // show that the history goes beyond what the native header keeps.
    ASSERT_GT(expected.size(), 320u);
    const run_result r = run_program(mox_exe, args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    int id = -1;
    ok(nc_open((dir + "/out.nc").c_str(), NC_NOWRITE, &id));
    // The history must be mox_exe followed by every argument, each joined by one space.
    EXPECT_EQ(text_attribute(id, NC_GLOBAL, "history"), expected);
    nc_close(id);
}

TEST(MoxNetcdfOutput, GmtReadsItAsTheNativeGrid)
{
    SKIP_UNLESS_INSTALLED("gmt");
    for (const write_case& c : write_cases()) {
        for (const bool shorts : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shorts ? ", -I" : ""));
            const both_runs r = run_both(c, shorts);
            const std::string& dir = r.dir;
            // Tells GMT how to read the raw files: bf for floats, bs for shorts with nodata 32767
            // and scale 1/360, the same packing the netCDF attributes state.
            const std::string native_spec = shorts ? "out.i2=bs+n32767+s0.002777777777777778" : "out.b=bf";
            ASSERT_EQ(r.native.code, 0);
            ASSERT_EQ(r.netcdf.code, 0);
            // -C: name, w, e, s, n, z0, z1, dx, dy, nx, ny, registration
            const run_result nc = run_gmt({"grdinfo", "-C", "out.nc"}, dir);
            // -fg marks the native grid as geographic, so GMT reports both files in the same
            // terms.
            const run_result b = run_gmt({"grdinfo", "-C", native_spec, "-fg"}, dir);
            ASSERT_EQ(nc.code, 0) << nc.err;
            ASSERT_EQ(b.code, 0) << b.err;
            std::vector<std::string> fn = fields_of(lines_of(nc.out).at(0)), fb = fields_of(lines_of(b.out).at(0));
            ASSERT_EQ(fn.size(), fb.size()) << nc.out << b.out;
            ASSERT_GE(fn.size(), 11u);
            // Field 0 is the file name, which differs, so comparison starts at 1; the z range in
            // fields 5 and 6 may differ relatively by 1e-6, so 12.5 allows 1.25e-5.
            for (size_t k = 1; k < fn.size(); ++k) {
                if (k == 5 || k == 6)  // the range, printed to GMT's precision of each type
                    EXPECT_NEAR(number_of(fn[k]), number_of(fb[k]), 1e-6 * std::fabs(number_of(fb[k]))) << k;
                else
                    EXPECT_EQ(fn[k], fb[k]) << k;
            }
        }
    }
}

TEST(MoxNetcdfOutput, XarrayOpensIt)
{
    const std::string python = "/usr/bin/python3";
    const run_result probe = run_program(python, {"-c", "import xarray"}, ".");
    // Both a missing interpreter and a missing xarray make the probe fail, and the test is
    // skipped.
    if (probe.code != 0) GTEST_SKIP() << "python3 with xarray is not installed";
    const std::string dir = make_temp_dir();
    write_bathy(dir, "bathy.b", make_header(0, 4, -2, 2, 0.1, 0.1, 0));
    // -I makes the file hold packed shorts, so xarray must apply scale_factor and the fill value
    // itself.
    ASSERT_EQ(run_program(mox_exe, {"bathy.b", "-E1.05/0.55", "-I", "-Tout.nc"}, dir).code, 0);
    // Units of "hours" make xarray decode the times as durations by default;
    // either way they are the same hours.
    const run_result r = run_program(
        python,
        {"-c",
         "import numpy, xarray\n"
         "d = xarray.open_dataset('out.nc')\n"
         "f = xarray.open_dataset('out.nc', decode_timedelta=False)\n"
         "hours = d.z / numpy.timedelta64(1, 'h')\n"
         "print(d.z.dims, d.z.dtype.kind, f.z.attrs['units'], f.z.dtype,\n"
         "      bool((abs(hours - f.z).fillna(0) < 1e-5).all()), int(f.z.count()) == int(d.z.count()) > 0)"},
        dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // Checks lat-then-lon dims, d.z decoded as timedelta64 (kind 'm'), the hours units attribute,
    // and raw f.z unpacked to float32; all hours must agree within 1e-5 with NaN nodes counted
    // equal, and both counts must match and be above zero.
    EXPECT_EQ(r.out, "('lat', 'lon') m hours float32 True True\n");
}

#endif  // MOX_HAVE_NETCDF

// Failures to create the file are those of the native writer: code 22 and its message.
TEST(MoxNetcdfOutput, UncreatableFilesFailAsNativeOnes)
{
    const std::string dir = make_temp_dir();
    write_bathy(dir, "bathy.b", make_header(0, 4, -2, 2, 0.1, 0.1, 0));
    write_text(dir + "/plain", "a file, not a directory\n");
    struct failure_case {
        const char* name;
        std::string out;
        std::string message;
    };
    // Empty when netCDF is built in; otherwise the error message ends with the reason .nc output
    // is unavailable.
    const std::string built_without = MOX_HAVE_NETCDF ? "" : ": mox was built without netCDF-C, which .nc output needs";
    const failure_case cases[] = {
        {"missing directory", "nowhere/out.nc", "mox: Error writing file nowhere/out.nc" + built_without + "\n"},
        {"directory that is a file", "plain/out.nc", "mox: Error writing file plain/out.nc" + built_without + "\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried with -V and with -I, so neither verbosity nor the short output
        // changes the exit code or the message.
        for (const char* extra : {"-V", "-I"}) {
            const run_result r = run_program(mox_exe, {"bathy.b", "-E1.05/0.55", extra, "-T" + c.out}, dir);
            EXPECT_EQ(r.code, 22);
            // Only the end of stderr is fixed, so other text printed before it does not matter.
            EXPECT_THAT(without_sanitizer_lines(r.err), testing::EndsWith(c.message));
        }
    }
}

#if !MOX_HAVE_NETCDF
TEST(MoxNetcdfOutput, NeedsNetcdf)
{
    // Makes the build without netCDF show up as a skipped test rather than as silently missing
    // tests.
    GTEST_SKIP() << "mox was built without netCDF-C (MOX_NETCDF off; apt-get install libnetcdf-dev)";
}
#endif

}  // namespace
