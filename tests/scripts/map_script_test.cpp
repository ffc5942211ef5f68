// mox_map.sh draws a travel-time grid as a PNG with GMT, from float and 2-byte
// grids, native or netCDF, with stations and the epicentre, and refuses what it
// cannot draw.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gmt/gmt_tools.h"

namespace {

// Width and height from a PNG's header, or 0 and 0 when it is not a PNG.
std::pair<unsigned, unsigned> png_size(const std::vector<unsigned char>& b)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 24 || !std::equal(signature, signature + 8, b.begin())) return {0, 0};
    auto be32 = [&](size_t at) {
        return (unsigned{b[at]} << 24) | (unsigned{b[at + 1]} << 16) | (unsigned{b[at + 2]} << 8) | b[at + 3];
    };
    return {be32(16), be32(20)};
}

// Travel times from mox from the epicentre over a small ocean with an island,
// into the file named (netCDF for a name ending in .nc), as 2-byte values
// with -I.
void write_times(const std::string& dir, const std::string& name, bool is_short,
                 const std::string& epicentre = "150/30")
{
    grid_header h = make_header(130, 160, 20, 45, 0.5, 0.5, 0);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
    std::vector<std::string> args = {"bathy.b", "-E" + epicentre, "-S", "-T" + name};
    if (is_short) args.push_back("-I");
    run_result m = run_program(mox_exe, args, dir);
    EXPECT_EQ(m.code, 0) << m.err;
}

// Native travel times: float hours in tt.b, or 2-byte values in tt.i2.
std::string make_times(const std::string& dir, bool is_short)
{
    const std::string name = is_short ? "tt.i2" : "tt.b";
    write_times(dir, name, is_short);
    return name;
}

// The PNG that mox_map.sh draws from args in dir, or no bytes when it fails.
std::vector<unsigned char> draw_map(const std::string& dir, std::vector<std::string> args)
{
    args.push_back("map.png");
    unlink((dir + "/map.png").c_str());
    run_result r = run_script("mox_map.sh", args, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code != 0) return {};
    return read_bytes(dir + "/map.png");
}

struct map_case {
    const char* name;
    bool is_short;
    std::vector<std::string> options;
};

// Test names show the case, not its bytes.
void PrintTo(const map_case& c, std::ostream* os)
{
    *os << c.name;
}

class MapScript : public ::testing::TestWithParam<map_case> {};

TEST_P(MapScript, DrawsAPng)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    const map_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string grid = make_times(dir, c.is_short);
    write_text(dir + "/stations.txt", "# lon lat name\n140 25 a\n155 40 b\n> a segment line\n150:30 35N c\n");
    std::vector<std::string> args = c.options;
    args.push_back(grid);
    args.push_back("maps/map.png");
    ASSERT_EQ(mkdir((dir + "/maps").c_str(), 0755), 0);
    run_result r = run_script("mox_map.sh", args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    auto [width, height] = png_size(read_bytes(dir + "/maps/map.png"));
    EXPECT_GT(width, 500u);
    EXPECT_GT(height, 500u);
    // A title is text for GMT, never a command for a shell.
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, MapScript,
    ::testing::Values(map_case{"float_plain", false, {}},
                      map_case{"short_with_stations", true, {"-s", "stations.txt", "-t", "Scenario $(touch pwned) & 'y'"}},
                      map_case{"float_epicentre_region_projection",
                               false,
                               {"-e", "150/30", "-R", "135/155/22/42", "-J", "Q145/12c", "-s", "stations.txt"}},
                      // Negative region and epicentre values are values, also as words of their own.
                      map_case{"float_negative_region_and_epicentre",
                               false,
                               {"-R", "-225/-205/22/42", "-e", "-210/30"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A netCDF grid from mox -T tt.nc draws the very picture of the native grid of
// the same run, epicentre included: GMT applies the file's scale and fill
// value, and the remark comes from its attributes.
struct netcdf_map_case {
    const char* name;
    bool is_short;
    const char* netcdf;  // the netCDF grid as mox_map.sh is given it
    std::vector<std::string> options;
};

void PrintTo(const netcdf_map_case& c, std::ostream* os)
{
    *os << c.name;
}

class MapScriptNetcdf : public ::testing::TestWithParam<netcdf_map_case> {};

TEST_P(MapScriptNetcdf, DrawsTheMapOfTheNativeGrid)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    if (!MOX_HAVE_NETCDF) GTEST_SKIP() << "mox was built without netCDF-C (apt-get install libnetcdf-dev)";
    const netcdf_map_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const std::string native = make_times(dir, c.is_short);
    write_times(dir, "tt.nc", c.is_short);
    // A .grd name is netCDF by its first bytes, as GMT native grids may be named .grd too.
    ASSERT_EQ(link((dir + "/tt.nc").c_str(), (dir + "/tt_nc.grd").c_str()), 0);
    const std::vector<unsigned char> expected = draw_map(dir, {native});
    ASSERT_GT(png_size(expected).first, 500u);
    std::vector<std::string> args = c.options;
    args.push_back(c.netcdf);
    EXPECT_TRUE(draw_map(dir, args) == expected);
}

INSTANTIATE_TEST_SUITE_P(Grids, MapScriptNetcdf,
                         ::testing::Values(netcdf_map_case{"float", false, "tt.nc", {}},
                                           netcdf_map_case{"short", true, "tt.nc", {}},
                                           netcdf_map_case{"grd_with_netcdf_content", false, "tt_nc.grd", {}},
                                           netcdf_map_case{"variable_named", true, "tt.nc?z", {}},
                                           // The file says its own type: -I changes nothing.
                                           netcdf_map_case{"float_with_I", false, "tt.nc", {"-I"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without -e the epicentre is the one that mox recorded in the grid, native or
// netCDF, and it shows: another one draws another picture.
TEST(MapScriptEpicentre, DefaultIsTheOneMoxRecorded)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    const std::string dir = make_temp_dir();
    std::vector<std::string> grids = {"tt.b"};
    if (MOX_HAVE_NETCDF) grids.push_back("tt.nc");
    for (const std::string& grid : grids) {
        SCOPED_TRACE(grid);
        write_times(dir, grid, false, "147.5/31");
        const std::vector<unsigned char> recorded = draw_map(dir, {grid});
        ASSERT_GT(png_size(recorded).first, 500u);
        EXPECT_TRUE(draw_map(dir, {"-e", "147.5/31", grid}) == recorded);
        EXPECT_FALSE(draw_map(dir, {"-e", "140/25", grid}) == recorded);
    }
}

// A netCDF grid whose remark holds no position (one that GMT wrote) is drawn
// without an epicentre.
TEST(MapScriptEpicentre, NoneFromANetcdfGridWithoutOne)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    const std::string dir = make_temp_dir();
    run_result g =
        run_gmt({"grdmath", "-R130/160/20/45", "-I0.5", "X", "130", "SUB", "0.2", "MUL", "=", "plain.nc"}, dir);
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_GT(png_size(draw_map(dir, {"plain.nc"})).first, 500u);
}

// What cannot be drawn ends with exit code 1 or 2 and a message, and no picture.
TEST(MapScriptRefuses, BadArgumentsWithAMessage)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    const std::string dir = make_temp_dir();
    make_times(dir, false);
    write_text(dir + "/not_a_grid.b", "text, not a grid\n");
    write_text(dir + "/not_a_grid.nc", "text, not a grid\n");
    ASSERT_EQ(link((dir + "/tt.b").c_str(), (dir + "/native.grd").c_str()), 0);
    struct refusal {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const refusal cases[] = {
        {{"missing.b", "map.png"}, 1, "cannot read missing.b"},
        {{"tt.b", "map.jpg"}, 1, "must end in .png"},
        {{"-s", "missing.txt", "tt.b", "map.png"}, 1, "cannot read missing.txt"},
        {{"not_a_grid.b", "map.png"}, 1, "GMT cannot read"},
        {{"not_a_grid.nc", "map.png"}, 1, "GMT cannot read"},
        {{"missing.nc?z", "map.png"}, 1, "cannot read missing.nc"},
        {{"native.grd?z", "map.png"}, 1, "native.grd is not netCDF, so it has no variable z"},
        {{"tt.b"}, 2, "usage: mox_map.sh"},
        {{"-x", "tt.b", "map.png"}, 2, "usage: mox_map.sh"},
        // Where the picture cannot go is said before drawing, not as mv's error from a temporary directory.
        {{"tt.b", "nope/map.png"}, 1, "cannot write nope/map.png: there is no directory nope"},
        {{"tt.b", "not_a_grid.b/map.png"}, 1, "cannot write not_a_grid.b/map.png: not_a_grid.b is not a directory"},
        {{"tt.b", "folder.png"}, 1, "cannot write folder.png: it is a directory"},
    };
    ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0755), 0);
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_script("mox_map.sh", c.args, dir);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("mv:"), std::string::npos) << r.err;
    }
    EXPECT_NE(access((dir + "/map.png").c_str(), F_OK), 0);
}

// A directory that the user may not write to is named as such, before drawing.
TEST(MapScriptRefuses, ADirectoryItMayNotWriteTo)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const std::string dir = make_temp_dir();
    make_times(dir, false);
    ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0555), 0);
    run_result r = run_script("mox_map.sh", {"tt.b", "locked/map.png"}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write locked/map.png: the directory locked is not writable"), std::string::npos)
        << r.err;
}

}  // namespace
