// mox_map.sh draws a travel-time grid as a PNG with GMT, from float and 2-byte
// grids, with stations and the epicentre, and refuses what it cannot draw.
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

// A small ocean with an island, and travel times from mox over it.
std::string make_times(const std::string& dir, bool is_short)
{
    grid_header h = make_header(130, 160, 20, 45, 0.5, 0.5, 0);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
    std::vector<std::string> args = {"bathy.b", "-E150/30", "-S", is_short ? "-Ttt.i2" : "-Ttt.b"};
    if (is_short) args.push_back("-I");
    run_result m = run_program(mox_exe, args, dir);
    EXPECT_EQ(m.code, 0) << m.err;
    return is_short ? "tt.i2" : "tt.b";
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

// What cannot be drawn ends with exit code 1 or 2 and a message, and no picture.
TEST(MapScriptRefuses, BadArgumentsWithAMessage)
{
    SKIP_UNLESS_INSTALLED("gmt", "gs");
    const std::string dir = make_temp_dir();
    make_times(dir, false);
    write_text(dir + "/not_a_grid.b", "text, not a grid\n");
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
