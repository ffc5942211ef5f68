// mox_pick on netCDF travel-time grids: the output for a grid that mox wrote
// as netCDF, or that GMT converted, is the output for the native grid of the
// same run, byte for byte; bad netCDF ends as bad native input does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sampler/pick.h"
#include "sampler/read_mox.h"
#include "support/grid_header.h"
#include "tests/common/test_files.h"
#include "tests/gmt/gmt_tools.h"

#if MOX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace {

// Stations spread over the grid and a little beyond, at and between nodes,
// near its islands and across the seam, some with names, and the lines that
// mox_pick skips.
std::string stations_for(const grid_header& h)
{
    std::string text = "# stations\n> a segment line\nnot a station\n";
    const double w = h.x_min, e = h.x_max, s = h.y_min, n = h.y_max;
    char line[160];
    for (int k = 0; k < 60; ++k) {
        const double fx = std::fmod(k * 0.1372 + 0.013, 1.0), fy = std::fmod(k * 0.5831 + 0.021, 1.0);
        const double lon = w - 0.05 * (e - w) + 1.1 * (e - w) * fx, lat = s + (n - s) * fy;
        std::snprintf(line, sizeof line, k % 3 ? "%.6f %.6f\n" : "%.6f %.6f station_%d\n", lon, lat, k);
        text += line;
    }
    for (int i = 0; i < h.nx; i += 3) {
        std::snprintf(line, sizeof line, "%.10g %.10g on_node\n", MOX_node_lon(&h, i), MOX_node_lat(&h, i % h.ny));
        text += line;
    }
    return text + "-170 5 west_of_the_seam\n540 5 a_turn_east\n";
}

#if MOX_HAVE_NETCDF

struct pick_case {
    const char* name;
    grid_header h;
    std::string epicentre;
};

const pick_case PICK_CASES[] = {
    {"regional gridline", make_header(0, 4, -2, 2, 0.1, 0.1, 0), "-E1.05/0.55"},
    {"regional pixel", make_header(-10, 10, -5, 5, 0.25, 0.25, 1), "-E-3/1"},
    {"global pixel, stations across the seam", make_header(0, 360, -80, 80, 2, 2, 1), "-E150/10"},
    {"global gridline", make_header(-180, 180, -80, 80, 2, 2, 0), "-E150/10"},
};

// Every case, as floats and as 2-byte integers: mox writes the native grid and
// the netCDF grid of one run, and mox_pick prints the same for both, with and
// without -D, and whether or not -I is given with the netCDF grid.
TEST(PickNetcdf, OutputIsThatOfTheNativeGrid)
{
    for (const pick_case& c : PICK_CASES) {
        for (const bool shorts : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shorts ? ", -I" : ""));
            const std::string dir = make_temp_dir();
            write_bytes(dir + "/bathy.b", grid_file_bytes(c.h, test_depths(c.h)));
            const std::string native = shorts ? "tt.i2" : "tt.b";
            for (const std::string& out : {native, std::string("tt.nc")}) {
                std::vector<std::string> args{"bathy.b", c.epicentre, "-T" + out};
                if (shorts) args.push_back("-I");
                const run_result m = run_program(mox_exe, args, dir);
                ASSERT_EQ(m.code, 0) << m.err;
            }
            const std::string stations = stations_for(c.h);
            for (const bool distance : {false, true}) {
                std::vector<std::string> flags;
                if (distance) flags.push_back("-D");
                std::vector<std::string> native_args = flags;
                native_args.push_back("-G" + native);
                if (shorts) native_args.push_back("-I");
                const run_result want = run_program(mox_pick_exe, native_args, dir, stations);
                ASSERT_EQ(want.code, 0) << want.err;
                ASSERT_GT(lines_of(want.out).size(), 60u);
                for (const char* nc : {"-Gtt.nc", "-Gtt.nc?z"}) {
                    for (const bool with_i : {false, true}) {
                        std::vector<std::string> nc_args = flags;
                        nc_args.push_back(nc);
                        if (with_i) nc_args.push_back("-I");
                        const run_result got = run_program(mox_pick_exe, nc_args, dir, stations);
                        EXPECT_EQ(got.code, 0);
                        EXPECT_EQ(got.out, want.out) << nc << (with_i ? " -I" : "");
                        EXPECT_EQ(without_sanitizer_lines(got.err), without_sanitizer_lines(want.err));
                    }
                }
            }
        }
    }
}

// GMT's own netCDF, in both registrations: x and y coordinates, NaN fill.
TEST(PickNetcdf, GmtConvertedGridsGiveTheNativeOutput)
{
    SKIP_UNLESS_INSTALLED("gmt");
    for (const pick_case& c : PICK_CASES) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir();
        write_bytes(dir + "/bathy.b", grid_file_bytes(c.h, test_depths(c.h)));
        ASSERT_EQ(run_program(mox_exe, {"bathy.b", c.epicentre, "-Ttt.b"}, dir).code, 0);
        const run_result g = run_gmt({"grdconvert", "tt.b=bf", "-Ggmt.nc"}, dir);
        ASSERT_EQ(g.code, 0) << g.err;
        const std::string stations = stations_for(c.h);
        const run_result want = run_program(mox_pick_exe, {"-Gtt.b", "-D"}, dir, stations);
        const run_result got = run_program(mox_pick_exe, {"-Ggmt.nc", "-D"}, dir, stations);
        ASSERT_EQ(want.code, 0) << want.err;
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, want.out);
    }
}

void ok(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// Every 2-byte value packed with scale_factor 1/360 (as mox -I writes .nc)
// reads as the native 2-byte grid's value of the same integer, to the bit,
// though one multiplies by 1/360 and the other divides by 360.
TEST(PickNetcdf, PackedTimesReadAsTheNative2ByteGrid)
{
    const std::string dir = make_temp_dir();
    const grid_header h = make_header(0, 200, 0, 164, 1, 1, 1);
    std::vector<int16_t> values;
    for (int k = 0; k < h.nx * h.ny; ++k) values.push_back(static_cast<int16_t>(k < 32767 ? k : 32767));
    write_bytes(dir + "/tt.i2", grid_file_bytes(h, values));

    int id = -1, ydim, xdim, xv, yv, zv;
    ok(nc_create((dir + "/tt.nc").c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
    ok(nc_def_dim(id, "lat", static_cast<size_t>(h.ny), &ydim));
    ok(nc_def_dim(id, "lon", static_cast<size_t>(h.nx), &xdim));
    ok(nc_def_var(id, "lon", NC_DOUBLE, 1, &xdim, &xv));
    ok(nc_def_var(id, "lat", NC_DOUBLE, 1, &ydim, &yv));
    const int dims[2] = {ydim, xdim};
    ok(nc_def_var(id, "z", NC_SHORT, 2, dims, &zv));
    const double scale = 1.0 / 360.0;
    const int16_t fill = 32767;
    ok(nc_put_att_double(id, zv, "scale_factor", NC_DOUBLE, 1, &scale));
    ok(nc_def_var_fill(id, zv, 0, &fill));
    ok(nc_enddef(id));
    std::vector<double> lon, lat;
    for (int i = 0; i < h.nx; ++i) lon.push_back(node_lon(h, i));
    for (int j = h.ny - 1; j >= 0; --j) lat.push_back(node_lat(h, j));
    std::vector<int16_t> south_first;
    for (int j = h.ny - 1; j >= 0; --j)
        south_first.insert(south_first.end(), values.begin() + j * h.nx, values.begin() + (j + 1) * h.nx);
    ok(nc_put_var_double(id, xv, lon.data()));
    ok(nc_put_var_double(id, yv, lat.data()));
    ok(nc_put_var_short(id, zv, south_first.data()));
    ok(nc_close(id));

    grid_header a{}, b{};
    MOX_block<float> native = mox_read_times(MOX_grid_file_source((dir + "/tt.i2").c_str()), &a);
    MOX_block<float> packed = mox_read_times(MOX_grid_file_source((dir + "/tt.nc").c_str()), &b);
    ASSERT_EQ(a.nx, b.nx);
    ASSERT_EQ(a.ny, b.ny);
    int differ = 0;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            const int64_t k = mox_pick_index(h.nx, i, j);
            differ += std::memcmp(&native[k], &packed[k], sizeof(float)) != 0;
        }
    EXPECT_EQ(differ, 0);
}

#endif  // MOX_HAVE_NETCDF

// Bad netCDF input ends as bad native input does: code 18, the file named.
TEST(PickNetcdf, BadFilesEndWithCode18)
{
    if (!MOX_HAVE_NETCDF) GTEST_SKIP() << "mox_pick was built without netCDF-C";
    const std::string dir = make_temp_dir();
    const grid_header h = make_header(0, 4, -2, 2, 0.1, 0.1, 0);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
    ASSERT_EQ(run_program(mox_exe, {"bathy.b", "-E1.05/0.55", "-Ttt.nc"}, dir).code, 0);
    const std::vector<unsigned char> whole = read_bytes(dir + "/tt.nc");
    write_bytes(dir + "/cut.nc", std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2));
    std::vector<unsigned char> corrupt = whole;
    for (size_t k = 600; k < corrupt.size() && k < 1400; ++k) corrupt[k] ^= 0x5a;
    write_bytes(dir + "/corrupt.nc", corrupt);

    struct bad_case {
        const char* grid;
        const char* message;
    };
    const bad_case cases[] = {
        {"cut.nc", "mox: Error reading netCDF file cut.nc: "},
        {"corrupt.nc", "mox: Error reading netCDF file corrupt.nc: "},
        {"tt.nc?depth", "mox: netCDF file tt.nc has no variable named depth\n"},
        {"tt.nc?lon", "mox: Variable lon of netCDF file tt.nc has 1 dimensions; a grid needs 2\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.grid);
        const run_result r = run_program(mox_pick_exe, {std::string("-G") + c.grid}, dir, "1 0\n");
        EXPECT_EQ(r.code, 18);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(without_sanitizer_lines(r.err), testing::StartsWith(c.message));
    }
}

// A native grid named .nc is read as native, as before netCDF was read.
TEST(PickNetcdf, NativeGridsNamedNcAreReadAsNative)
{
    const std::string dir = make_temp_dir();
    const grid_header h = make_header(0, 4, -2, 2, 0.1, 0.1, 0);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
    ASSERT_EQ(run_program(mox_exe, {"bathy.b", "-E1.05/0.55", "-Ttt.b"}, dir).code, 0);
    write_bytes(dir + "/native.nc", read_bytes(dir + "/tt.b"));
    const std::string stations = stations_for(h);
    const run_result want = run_program(mox_pick_exe, {"-Gtt.b"}, dir, stations);
    const run_result got = run_program(mox_pick_exe, {"-Gnative.nc"}, dir, stations);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, want.out);
}

}  // namespace
