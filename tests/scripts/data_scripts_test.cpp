// The data scripts: mox_grid_from_netcdf.sh turns GEBCO- and ETOPO-like
// netCDF grids into mox grids (sub-region, coarser spacing), and
// mox_coast_bathy.sh makes bathymetry from GMT's real coastlines. Both write
// grids that mox runs on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/grid_header.h"
#include "tests/gmt/gmt_tools.h"

namespace {

// The heights of the two netCDF fixtures, planes that a cell mean and a cut
// both keep exact: GEBCO-like (pixel registration, variable "elevation") and
// ETOPO-like (gridline, variable "z"), both global at 0.25 degrees.
double gebco_height(double, double lat)
{
    return -3000 - 8 * lat;
}
double etopo_height(double lon, double lat)
{
    return -3000 - 8 * lat + 4 * lon;
}

void write_netcdf_fixtures(const std::string& dir)
{
    run_result a = run_gmt({"grdmath", "-R-180/180/-90/90", "-I0.25", "-r", "-fg", "Y", "8", "MUL", "3000", "ADD",
                            "NEG", "=", "gebco.nc?elevation"},
                           dir);
    ASSERT_EQ(a.code, 0) << a.err;
    run_result b = run_gmt({"grdmath", "-R-180/180/-90/90", "-I0.25", "-fg", "Y", "8", "MUL", "3000", "ADD", "NEG",
                            "X", "4", "MUL", "ADD", "=", "etopo.nc?z"},
                           dir);
    ASSERT_EQ(b.code, 0) << b.err;
}

struct recipe_case {
    const char* name;
    const char* input;
    std::vector<std::string> options;
    const char* output;
    double west, east, south, north, inc;
    int node_offset;
    double (*height)(double, double);
};

// Test names show the case, not its bytes.
void PrintTo(const recipe_case& c, std::ostream* os)
{
    *os << c.name;
}

const recipe_case recipe_cases[] = {
    {"gebco_across_180_coarser", "gebco.nc", {"-R170/190/-10/10", "-I1", "-v", "elevation"}, "a.i2", 170, 190, -10,
     10, 1, 0, gebco_height},
    {"etopo_coarser_pixel", "etopo.nc", {"-R150/170/-20/0", "-I30m", "-r"}, "b.b", 150, 170, -20, 0, 0.5, 1,
     etopo_height},
    {"etopo_subregion_as_is", "etopo.nc", {"-R150/160/-5/5"}, "c.b", 150, 160, -5, 5, 0.25, 0, etopo_height},
    {"gebco_subregion_as_is", "gebco.nc", {"-R-30/-20/40/50"}, "d.i2", -30, -20, 40, 50, 0.25, 1, gebco_height},
    // A region value with a negative west bound is read as the region, also as a word of its own.
    {"gebco_negative_region_own_word", "gebco.nc", {"-R", "-80/-60/-50/-20"}, "e.i2", -80, -60, -50, -20, 0.25, 1,
     gebco_height},
};

class NetcdfRecipe : public ::testing::TestWithParam<recipe_case> {};

// The grid holds the region's nodes at the spacing asked for, each with the
// mean height of its cell (here the plane's value at the node), and mox runs
// on it.
TEST_P(NetcdfRecipe, WritesTheRegionAtTheSpacingForMox)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const recipe_case& c = GetParam();
    const std::string dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(write_netcdf_fixtures(dir));
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    args.push_back(c.output);
    run_result r = run_script("mox_grid_from_netcdf.sh", args, dir);
    ASSERT_EQ(r.code, 0) << r.err;

    const bool is_short = std::string(c.output).ends_with(".i2");
    grid_file g = is_short ? read_short_grid(dir + "/" + c.output) : read_float_grid(dir + "/" + c.output);
    const grid_header want = make_header(c.west, c.east, c.south, c.north, c.inc, c.inc, c.node_offset);
    const grid_header& h = g.header;
    EXPECT_EQ(h.nx, want.nx);
    EXPECT_EQ(h.ny, want.ny);
    EXPECT_EQ(h.node_offset, want.node_offset);
    EXPECT_EQ(h.x_min, want.x_min);
    EXPECT_EQ(h.x_max, want.x_max);
    EXPECT_EQ(h.y_min, want.y_min);
    EXPECT_EQ(h.y_max, want.y_max);
    EXPECT_EQ(h.x_inc, want.x_inc);
    EXPECT_EQ(h.y_inc, want.y_inc);
    ASSERT_EQ(g.values.size(), static_cast<size_t>(want.nx * want.ny));
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i)
            ASSERT_EQ(g.values[static_cast<size_t>(j * h.nx + i)],
                      static_cast<float>(c.height(node_lon(want, i), node_lat(want, j))))
                << "column " << i << " row " << j;

    const std::string centre = "-E" + std::to_string((c.west + c.east) / 2) + "/" +
                               std::to_string((c.south + c.north) / 2);
    run_result m = run_program(mox_exe, {c.output, centre, "-Ttt.b"}, dir);
    ASSERT_EQ(m.code, 0) << m.err;
    grid_file t = read_float_grid(dir + "/tt.b");
    int timed = 0;
    for (float v : t.values) timed += std::isfinite(v);
    EXPECT_EQ(timed, h.nx * h.ny);
}

INSTANTIATE_TEST_SUITE_P(Grids, NetcdfRecipe, ::testing::ValuesIn(recipe_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Heights that 2-byte integers cannot hold (millimetres) are refused for .i2
// (GMT would wrap them silently) and kept in .b; bad arguments are refused
// before GMT is run with them.
TEST(NetcdfRecipeRefuses, WhatItCannotWriteFaithfully)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const std::string dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(write_netcdf_fixtures(dir));
    run_result mm = run_gmt({"grdmath", "etopo.nc", "1000", "MUL", "=", "mm.nc"}, dir);
    ASSERT_EQ(mm.code, 0) << mm.err;
    struct refusal {
        std::vector<std::string> args;
        const char* message;
    };
    const refusal cases[] = {
        {{"-R150/160/-5/5", "mm.nc", "mm.i2"}, "beyond the range of 2-byte integers"},
        {{"-R150/160/-5", "etopo.nc", "x.b"}, "region must be W/E/S/N"},
        {{"-R150/160/-5/5;touch pwned", "etopo.nc", "x.b"}, "region must be W/E/S/N"},
        {{"-I0.5;touch pwned", "etopo.nc", "x.b"}, "spacing must be"},
        {{"-v", "z;touch pwned", "etopo.nc", "x.b"}, "not a netCDF variable name"},
        {{"-r", "etopo.nc", "x.b"}, "-r needs -I"},
        {{"etopo.nc", "x.nc"}, "must end in .i2 or .b"},
        {{"missing.nc", "x.b"}, "cannot read missing.nc"},
        // Where the grid cannot go is said before GMT runs, not as GMT's error.
        {{"etopo.nc", "nope/x.b"}, "cannot write nope/x.b: there is no directory nope"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_script("mox_grid_from_netcdf.sh", c.args, dir);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_NE(access((dir + "/mm.i2").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/x.b").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    run_result kept = run_script("mox_grid_from_netcdf.sh", {"-R150/160/-5/5", "mm.nc", "mm.b"}, dir);
    EXPECT_EQ(kept.code, 0) << kept.err;
}

struct coast_case {
    const char* name;
    std::vector<std::string> options;
    double west, east, south, north, inc;
    int node_offset;
    const char* output;
    float coast_limit;  // sea next to land is at most this deep: the shelf at fine spacings
};

// Test names show the case, not its bytes.
void PrintTo(const coast_case& c, std::ostream* os)
{
    *os << c.name;
}

const coast_case coast_cases[] = {
    {"japan_gridline_short", {"130/150/30/46", "0.5"}, 130, 150, 30, 46, 0.5, 0, "japan.i2", -200},
    {"mediterranean_across_0_pixel_float", {"-r", "-D", "c", "--", "-10/40/28/48", "30m"}, -10, 40, 28, 48, 0.5, 1,
     "med.b", -200},
    {"whole_globe", {"0/360/-80/80", "2"}, 0, 360, -80, 80, 2, 0, "globe.b", -2000},
    // A region with a negative west bound is the first argument, not an option, without "--".
    {"chile_negative_region_first", {"-80/-66/-56/-18", "0.5"}, -80, -66, -56, -18, 0.5, 0, "chile.b", -200},
    {"chile_negative_region_after_options_pixel_short",
     {"-r", "-D", "c", "-80/-66/-56/-18", "30m"},
     -80, -66, -56, -18, 0.5, 1, "chile.i2", -200},
};

class CoastBathymetry : public ::testing::TestWithParam<coast_case> {};

// Land exactly where GMT's own land mask has it, sea from shelf to abyssal
// plain, shallow next to every coast, the same bytes each time, and mox runs
// on it.
TEST_P(CoastBathymetry, FollowsGmtsCoastlines)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const coast_case& c = GetParam();
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = c.options;
    args.push_back(c.output);
    run_result r = run_script("mox_coast_bathy.sh", args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const bool is_short = std::string(c.output).ends_with(".i2");
    grid_file g = is_short ? read_short_grid(dir + "/" + c.output) : read_float_grid(dir + "/" + c.output);
    const grid_header want = make_header(c.west, c.east, c.south, c.north, c.inc, c.inc, c.node_offset);
    const grid_header& h = g.header;
    ASSERT_EQ(h.nx, want.nx);
    ASSERT_EQ(h.ny, want.ny);
    EXPECT_EQ(h.node_offset, want.node_offset);
    EXPECT_EQ(h.x_min, want.x_min);
    EXPECT_EQ(h.x_max, want.x_max);
    EXPECT_EQ(h.y_min, want.y_min);
    EXPECT_EQ(h.y_max, want.y_max);

    // GMT's mask on the same nodes, with the resolution the script used.
    std::string res = "l";
    for (size_t k = 0; k + 1 < c.options.size(); ++k)
        if (c.options[k] == "-D") res = c.options[k + 1];
    std::vector<std::string> mask_args = {"grdlandmask", "-R" + c.options[c.options.size() - 2],
                                          "-I" + c.options.back(), "-D" + res, "-A0/0/1", "-N0/1", "-Gmask.b=bf"};
    if (c.node_offset == 1) mask_args.push_back("-r");
    run_result m = run_gmt(mask_args, dir);
    ASSERT_EQ(m.code, 0) << m.err;
    grid_file mask = read_float_grid(dir + "/mask.b");
    ASSERT_EQ(mask.values.size(), g.values.size());

    int land = 0, shelf = 0, deep = 0;
    auto at = [&](int i, int j) { return g.values[static_cast<size_t>(j * h.nx + i)]; };
    auto is_land = [&](int i, int j) { return mask.values[static_cast<size_t>(j * h.nx + i)] == 1.0f; };
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            const float z = at(i, j);
            if (is_land(i, j)) {
                ++land;
                ASSERT_GE(z, 10.0f) << "column " << i << " row " << j;
                ASSERT_LE(z, 2500.0f) << "column " << i << " row " << j;
                continue;
            }
            ASSERT_LE(z, -10.0f) << "column " << i << " row " << j;
            ASSERT_GE(z, -5200.0f) << "column " << i << " row " << j;
            shelf += z >= -200.0f;
            deep += z <= -3500.0f;
            const bool coast = (i > 0 && is_land(i - 1, j)) || (i + 1 < h.nx && is_land(i + 1, j)) ||
                               (j > 0 && is_land(i, j - 1)) || (j + 1 < h.ny && is_land(i, j + 1));
            if (coast) {
                ASSERT_GE(z, c.coast_limit) << "sea next to land, column " << i << " row " << j;
            }
        }
    EXPECT_GT(land, 0);
    if (c.coast_limit >= -200) {
        EXPECT_GT(shelf, 0);
    }
    EXPECT_GT(deep, 0);

    std::vector<std::string> args2 = c.options;
    args2.push_back(std::string("again") + (is_short ? ".i2" : ".b"));
    run_result r2 = run_script("mox_coast_bathy.sh", args2, dir);
    ASSERT_EQ(r2.code, 0) << r2.err;
    grid_file g2 = is_short ? read_short_grid(dir + "/" + args2.back()) : read_float_grid(dir + "/" + args2.back());
    EXPECT_TRUE(g2.values == g.values);

    std::vector<std::string> run = {c.output, "-E" + std::to_string((c.west + c.east) / 2) + "/" +
                                                  std::to_string((c.south + c.north) / 2),
                                    "-S20", "-Ttt.b"};
    run_result t = run_program(mox_exe, run, dir);
    ASSERT_EQ(t.code, 0) << t.err;
    grid_file times = read_float_grid(dir + "/tt.b");
    int timed = 0;
    for (float v : times.values) timed += std::isfinite(v);
    EXPECT_GT(timed, (h.nx * h.ny - land) / 2);
}

INSTANTIATE_TEST_SUITE_P(Regions, CoastBathymetry, ::testing::ValuesIn(coast_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoastBathymetryRefuses, WhatItCannotMake)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const std::string dir = make_temp_dir();
    write_text(dir + "/file", "");
    struct refusal {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const refusal cases[] = {
        {{"130/150/30/46", "0.3", "x.b"}, 1, "whole numbers of the spacing"},
        {{"130/150/30/46", "0.5", "x.nc"}, 1, "must end in .i2 or .b"},
        {{"-D", "x", "130/150/30/46", "0.5", "x.b"}, 1, "RES must be one of"},
        {{"130/150/30/46;touch pwned", "0.5", "x.b"}, 1, "region must be W/E/S/N"},
        {{"150/130/30/46", "0.5", "x.b"}, 1, "is empty"},
        {{"130/150/30/46", "1d", "x.b"}, 1, "spacing must be"},
        {{"130/150/30/46", "0.5"}, 2, "usage: mox_coast_bathy.sh"},
        // Where the grid cannot go is said before GMT runs, not as GMT's error.
        {{"130/150/30/46", "0.5", "nope/x.b"}, 1, "cannot write nope/x.b: there is no directory nope"},
        {{"-5/5/-5/5", "0.5", "file/y.b"}, 1, "cannot write file/y.b: file is not a directory"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_script("mox_coast_bathy.sh", c.args, dir);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_NE(access((dir + "/x.b").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

}  // namespace
