// mox_pick run as a program: its command line, messages, exit codes and output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/numeric.h"
#include "tests/common/test_files.h"

namespace {

const std::string NO_GRID = "mox_pick: Must specify a travel time grid file\n";
const std::string USAGE =
    "mox_pick 3.0 - Sampling of a 2-D gridded travel time file at specified locations\n\n"
    "usage: mox_pick <xyfile> -G<grdfile> [-D] [-H[<n>]] [-I] [-V] [-:]\n"
    "\t<xyfile> is a multicolumn ASCII file with (lon,lat) in the first two columns\n"
    "\t-G <grdfile> is the name of the 2-D binary data set\n"
    "\n\tOPTIONS:\n"
    "\t-D will report the distance to the nearest non-NaN node in last column [no report]\n"
    "\t-H means <xyfile> has one or more (append <n>) header record\n"
    "\t-I Travel times in grdfile were stored as 2 byte ints with units of 10 sec [Default is 4-byte float in "
    "hours]\n"
    "\t-V for r719286; will report progress\n"
    "\t-: <xyfile> contains lat,lon instead of lon,lat\n";
const std::string FAR_FROM_OCEAN = "\nmox_pick: Station location more than 5 degrees from the ocean - check!\n";

constexpr float DRY = NAN;

std::string lg(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lg", v);
    return text;
}

// A global gridline grid, 10 degrees apart: longitudes 0 to 360 (37 columns),
// latitudes 40 down to -20 (7 rows). Node (i, j) holds 1 + i/2 + j/4 hours,
// except columns 18 to 22 (180 to 220 degrees), which are dry.
grid_header world_header()
{
    return make_header(0, 360, -20, 40, 10, 10, 0);
}

float world_value(int i, int j)
{
    return (i >= 18 && i <= 22) ? DRY : 1.0f + 0.5f * i + 0.25f * j;
}

std::vector<float> world_values()
{
    grid_header h = world_header();
    std::vector<float> v;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) v.push_back(world_value(i, j));
    return v;
}

// A directory holding g.b (the world grid, native), s.b (the same in the
// other byte order) and stations.xy.
std::string world_dir()
{
    std::string dir = make_temp_dir();
    write_bytes(dir + "/g.b", grid_file_bytes(world_header(), world_values()));
    write_bytes(dir + "/s.b", grid_file_bytes(world_header(), world_values(), true));
    return dir;
}

run_result pick(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "")
{
    return run_program(mox_pick_exe, args, dir, input);
}

std::string skipped(int record)
{
    return "mox_pick: Error reading coordinates from record # " + std::to_string(record) + " (skipped)\n";
}

}  // namespace

TEST(PickProgram, MessagesAndExitCodes)
{
    std::string dir = world_dir();
    grid_header cut_h = make_header(0, 3, 0, 2, 1, 1, 0);
    std::vector<unsigned char> cut = grid_file_bytes(cut_h, std::vector<float>(12, 1.0f));
    cut.resize(cut.size() - 2);
    write_bytes(dir + "/cut.b", cut);
    // Only the header: the grid is refused before any value is read.
    std::vector<unsigned char> big = grid_file_bytes(make_header(0, 1199999, 0, 999999, 1, 1, 0), std::vector<float>{});
    write_bytes(dir + "/big.b", big);
    write_text(dir + "/a.xy", "0 0\n");

    struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{}, 1, NO_GRID},
        {{"-X", "-Gg.b"}, 1, NO_GRID},  // the scan stops at -X, before -G
        {{"-D", "-I", "a.xy"}, 1, NO_GRID},
        {{"-Gg.b", "-X"}, 1, USAGE},
        {{"-Gg.b", "-"}, 1, USAGE},
        {{"-Gg.b", "-X", "missing.xy"}, 1, USAGE},  // not opened: the scan has stopped
        {{"missing.xy", "-Gg.b"}, 1, "mox_pick: Cannot open file missing.xy\n"},
        {{"-Gg.b", "missing.xy"}, 1, "mox_pick: Cannot open file missing.xy\n"},
        // Pins a failure reported as success: a directory opened, read as no stations, and exited 0.
        {{"-Gg.b", "."}, 1, "mox_pick: Cannot open file .\n"},
        {{"-Gnothere.b", "a.xy"}, 17, "mox: Error opening file nothere.b\n"},
        {{"-Gcut.b", "a.xy"}, 18,
         "mox_pick: Grid file cut.b has 938 bytes, not the 940 that its header gives for 4 x 3 4-byte floats; use -I "
         "for a grid of 2-byte integers\n"},
        {{"-Gbig.b", "a.xy"}, 18, "mox: Error decoding file big.b\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        run_result r = pick(dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(PickProgram, PrintsOneLinePerStationInsideTheGrid)
{
    std::string dir = world_dir();
    const std::string input =
        "30 40 ABC 12\n"  // a rest is carried between the coordinates and the value
        "-10 0\n"         // wrapped to 350
        "370 0\n"         // wrapped to 10
        "10:30E 5N\n"
        "10:30W 5S\n"      // -10.5, -5, printed wrapped to 349.5
        "# comment\n"
        "> segment\n"
        "\n"               // record 8: no coordinates
        "45\n"             // record 9: one field
        "30 41\n"          // north of the grid
        "30 -20.5\n"       // south of the grid
        "nan 0\n"         // record 12: a field without a digit
        "0 nan\n"
        "-1e300 0\n"
        "1e300 0\n"
        "10 -20\n";
    // Values are linear in the indices, so interpolation reproduces them.
    auto value = [](double lon, double lat) { return 1 + 0.5 * lon / 10 + 0.25 * (40 - lat) / 10; };
    const std::string want = "30\t40\tABC 12\t" + lg(value(30, 40)) + "\n" +
                             "350\t0\t" + lg(value(350, 0)) + "\n" +
                             "10\t0\t" + lg(value(10, 0)) + "\n" +
                             "10.5\t5\t" + lg(value(10.5, 5)) + "\n" +
                             "349.5\t-5\t" + lg(value(349.5, -5)) + "\n" +
                             "10\t-20\t" + lg(value(10, -20)) + "\n";
    ASSERT_EQ(lg(value(30, 40)), "2.5");
    ASSERT_EQ(lg(value(349.5, -5)), "19.6");
    const std::string want_err = "mox_pick: Error reading coordinates from record # 8 (skipped)\n"
                                 "mox_pick: Error reading coordinates from record # 9 (skipped)\n"
                                 "mox_pick: Error reading coordinates from record # 12 (skipped)\n"
                                 "mox_pick: Error reading coordinates from record # 13 (skipped)\n";
    for (const char* grid : {"-Gg.b", "-Gs.b"}) {
        SCOPED_TRACE(grid);
        run_result r = pick(dir, {grid}, input);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, want_err);
    }
}

TEST(PickProgram, DistanceColumn)
{
    std::string dir = world_dir();
    const double substitute_km = MOX_great_circle(180, 10, 170, 10) * 111.31709;
    const std::string input = "35 5\n"  // interpolated
                              "172 10 near\n"  // in a cell with dry corners: the nearest node 170, 10
                              "180 10 dry\n"   // a dry node: the nearest wet node is 170, 10
                              "200 10\n";      // nothing wet within 5 degrees
    const std::string near_km = lg(MOX_hypot(std::cos(10 * MOX_DEG_TO_RAD) * 2, 0) * 111.31709);
    const std::string want = "35\t5\t" + lg(1 + 0.5 * 3.5 + 0.25 * 3.5) + "\t0\n" +
                             "172\t10\tnear\t" + lg(world_value(17, 3)) + "\t" + near_km + "\n" +
                             "170\t10\tdry\t" + lg(world_value(17, 3)) + "\t" + lg(substitute_km) + "\n" +
                             "200\t10\tnan\t20037.1\n";
    run_result r = pick(dir, {"-Gg.b", "-D", "-V"}, input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, FAR_FROM_OCEAN + "[200 10\n]\n" + "mox_pick: Sampled 4 points from grid g.b (37 x 7)\n");

    // Without -D the station far from the ocean ends in nan.
    r = pick(dir, {"-Gg.b"}, "200 10");
    EXPECT_EQ(r.out, "200\t10\tnan\n");
    EXPECT_EQ(r.err, FAR_FROM_OCEAN + "[200 10]\n");
}

TEST(PickProgram, LatitudeFirst)
{
    std::string dir = world_dir();
    run_result r = pick(dir, {"-:", "-Gg.b"}, "20 10\n5S 10:30W x\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "10\t20\t" + lg(1 + 0.5 * 1 + 0.25 * 2) + "\n" + "349.5\t-5\tx\t19.6\n");
}

TEST(PickProgram, HeaderRecords)
{
    std::string dir = world_dir();
    const std::string body = "10 0\n\n";
    const std::string sampled = "10\t0\t" + lg(world_value(1, 4)) + "\n";
    // The empty line is numbered from the first line after the header records.
    const std::string err = "mox_pick: Error reading coordinates from record # 2 (skipped)\n";
    struct {
        const char* option;
        std::string input;
        std::string out;
    } cases[] = {
        {"-H", "lon lat\n" + body, "lon lat\tsample\n" + sampled},
        {"-H1", "lon lat\n" + body, "lon lat\tsample\n" + sampled},
        {"-H3", "a\nb 2\nc d\n" + body, "a\nb 2\nc d\tsample\n" + sampled},
        {"-H0", "a\n" + body, "a\tsample\n" + sampled},
        {"-H-4", "a\n" + body, "a\tsample\n" + sampled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        run_result r = pick(dir, {"-Gg.b", c.option}, c.input);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
    }
    // Input that ends among the header records: copied as far as it goes, no label.
    run_result r = pick(dir, {"-Gg.b", "-H3"}, "a\nb\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "a\nb\n");
    // A last header line without a line end loses nothing but the missing line end.
    r = pick(dir, {"-Gg.b", "-H"}, "lon lat");
    EXPECT_EQ(r.out, "lon lat\tsample\n");
}

TEST(PickProgram, ReadsTheLastFileNamedElseStandardInput)
{
    std::string dir = world_dir();
    write_text(dir + "/a.xy", "0 0\n");
    write_text(dir + "/b.xy", "10 0\n");
    const std::string from_a = "0\t0\t" + lg(world_value(0, 4)) + "\n";
    const std::string from_b = "10\t0\t" + lg(world_value(1, 4)) + "\n";
    const std::string from_stdin = "20\t0\t" + lg(world_value(2, 4)) + "\n";
    EXPECT_EQ(pick(dir, {"a.xy", "-Gg.b"}, "20 0\n").out, from_a);
    EXPECT_EQ(pick(dir, {"a.xy", "-Gg.b", "b.xy"}, "20 0\n").out, from_b);
    EXPECT_EQ(pick(dir, {"-Gg.b"}, "20 0\n").out, from_stdin);
    run_result r = pick(dir, {"-V", "-Gg.b", "b.xy"});
    EXPECT_EQ(r.err, "mox_pick: Sampled 1 points from grid g.b (37 x 7)\n");
}

TEST(PickProgram, ShortGridInDecaSeconds)
{
    std::string dir = make_temp_dir();
    grid_header h = make_header(0, 1, 0, 1, 1, 1, 0);
    const std::vector<int16_t> values = {32767, 720, -32768, 1080};  // NW dry, NE 2 h, SW dry, SE 3 h
    write_bytes(dir + "/t.i2", grid_file_bytes(h, values));
    write_bytes(dir + "/w.i2", grid_file_bytes(h, values, true));
    const std::string substitute_km = lg(MOX_great_circle(0, 0, 1, 0) * 111.31709);
    for (const char* grid : {"-Gt.i2", "-Gw.i2"}) {
        SCOPED_TRACE(grid);
        run_result r = pick(dir, {grid, "-I", "-D"}, "1 1\n0 0\n");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "1\t1\t2\t0\n1\t0\t3\t" + substitute_km + "\n");
    }
}

// Long lines are read as several records, and no field overruns its buffer.
TEST(PickProgram, LongLinesBecomeSeveralRecords)
{
    std::string dir = world_dir();
    const std::string input = "30 0 " + std::string(9000, 'x') + "\n" + std::string(40, '1') + "0 0\n";
    run_result r = pick(dir, {"-Gg.b"}, input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "30\t0\t" + std::string(79, 'x') + "\t" + lg(world_value(3, 4)) + "\n");
    // The rest of the long line is record 2; the 41-character longitude of
    // record 3 does not fit its 31 characters and is refused.
    EXPECT_EQ(r.err, "mox_pick: Error reading coordinates from record # 2 (skipped)\n"
                     "mox_pick: Error reading coordinates from record # 3 (skipped)\n");
}

// Pins a sign flip: a longitude of more than 31 characters was cut, dropping its trailing W.
TEST(PickProgram, OverlongCoordinateFieldsAreRefusedAndTheRunGoesOn)
{
    std::string dir = world_dir();
    const std::string zeros27(27, '0');
    const std::string lon31 = "10." + zeros27 + "W";         // 31 characters: -10, printed as 350
    const std::string lon32 = "10." + zeros27 + "0W";        // 32 characters
    const std::string lat32 = "5." + zeros27 + "00S";        // 32 characters
    const std::string input = lon32 + " 0\n" + "10 " + lat32 + "\n" + lon31 + " 0\n";
    run_result r = pick(dir, {"-Gg.b"}, input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "350\t0\t" + lg(world_value(35, 4)) + "\n");
    EXPECT_EQ(r.err, "mox_pick: Error reading coordinates from record # 1 (skipped)\n"
                     "mox_pick: Error reading coordinates from record # 2 (skipped)\n");
    // With -: the fields change roles and are held to the same limit.
    r = pick(dir, {"-Gg.b", "-:"}, "0 " + lon32 + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mox_pick: Error reading coordinates from record # 1 (skipped)\n");
}

// Pins a station at 0/0 with a travel time and exit 0: a record whose
// coordinate field holds no digit is skipped with its message; the run goes on.
TEST(PickProgram, RecordsWithoutADigitInACoordinateAreSkipped)
{
    std::string dir = world_dir();
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;
    } cases[] = {
        {"a header line", {"-Gg.b"}, "lon lat name\n10 0 A\n", "10\t0\tA\t2.5\n", skipped(1)},
        {"two words", {"-Gg.b", "-D"}, "abc def\n10 0\n", "10\t0\t2.5\t0\n", skipped(1)},
        {"a word for the latitude", {"-Gg.b"}, "10 N\n", "", skipped(1)},
        {"latitude first", {"-Gg.b", "-:"}, "lat lon\n0 10\n", "10\t0\t2.5\n", skipped(1)},
        {"hemisphere letters and digits read as before", {"-Gg.b"}, "10x 5n\n", "10\t5\t2.375\n", ""},
    };
    for (const auto& c : cases) {
        run_result r = pick(dir, c.args, c.input);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // A header record is still copied with -H, not read as a station.
    run_result r = pick(dir, {"-Gg.b", "-H"}, "lon lat name\n10 0 A\n");
    EXPECT_EQ(r.out, "lon lat name\tsample\n10\t0\tA\t2.5\n");
    EXPECT_EQ(r.err, "");
}
