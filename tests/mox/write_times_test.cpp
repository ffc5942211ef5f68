/*
 * Tests of mox_write_times, called directly on a padded grid of hours rather than through a whole
 * run. write_call holds every other argument, with the defaults of a plain run, and write_times
 * packs it into a mox_times_output and calls the writer. write_captured wraps that call in
 * run_captured, so exit codes and messages can be checked. Each test reads the file back with
 * read_float_grid or read_short_grid and compares header fields, values, the command and the
 * remark. Exit code 22 marks a file that could not be created and 23 one that could not be
 * written.
 */
#include "mox/write_times.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/mox/fixtures.h"

namespace {

// Marks a node without a time: floats keep it as NaN, and 2-byte output stores it as 32767.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const std::string LABELS = " [x, y, mm, dd, yy, hh, mi, rate (s/km)]";
// As a float this becomes 0.9991968870162964, the value one hour is written as.
const double FACTOR_64 = 0.999196874012133;  // sqrt(sin(x)/x), x = 2 pi / 64

// Everything mox_write_times takes besides the grid, with the values of a
// plain run: one epicentre, no origin time, normalised float output.
struct write_call {
    std::string out_file;
    // Null means the epicentres came from -E and the remark gives the first one's coordinates; a
    // name makes the remark hold the means of all of them.
    const char* source_file = nullptr;
    std::vector<double> lon{10.0}, lat{20.0};
    // All zero means no origin time was given; they are written into the remark as they are.
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    // Nonzero selects mox_normalization::by_writer, which multiplies the times by the factor for
    // 64 links.
    int normalize = 1;
    // Nonzero writes 2-byte integers in units of 10 seconds (hours × 360) instead of float hours.
    int int_output = 0;
    // Turned into argv and joined with spaces into the header's command field.
    std::vector<std::string> args{"mox", "grid.b", "-E10/20"};
    int verbose = 0;
    double second = 0.0;
    // The last number of the remark, printed with %g.
    double rate = 3.25;
};

// c is taken by value, so the strings in c.args live through the call and a.data() gives the
// non-const char* that argv needs.
void write_times(padded& g, write_call c)
{
    std::vector<char*> argv;
    for (std::string& a : c.args) argv.push_back(a.data());
    // argv ends with a null entry like main's, but argc counts only the real arguments.
    argv.push_back(nullptr);
    const mox_times_output o{.out_file = c.out_file.c_str(),
                             .source_file = c.source_file,
                             .src_lon = c.lon.data(),
                             .src_lat = c.lat.data(),
                             .n_src = static_cast<int>(c.lon.size()),
                             .origin = {c.month, c.day, c.year, c.hour, c.minute, c.second},
                             .normalization = c.normalize ? mox_normalization::by_writer : mox_normalization::none,
                             .link_count = 64,
                             .int_output = c.int_output != 0,
                             .argc = static_cast<int>(c.args.size()),
                             .argv = argv.data(),
                             .verbose = c.verbose != 0,
                             .rate = c.rate,
                             .messages = printed_as_mox()};
    mox_write_times(o, g.z.data(), &g.h);
}

// Failures of the writer reach the tests as r.code, with its messages in r.err.
run_result write_captured(padded& g, const write_call& c)
{
    return run_captured([&] { write_times(g, c); });
}

// A 4 x 3 gridline grid of travel times with one node without a time.
padded small_times()
{
    // x 0..3 and y 0..2 with step 1 and node_offset 0 give 4 × 3 gridline nodes.
    padded g(make_header(0, 3, 0, 2, 1, 1, 0), 0.0f);
    // hours[j][i] is row j, column i, set in that order so that the written values can be indexed
    // as j * 4 + i.
    const float hours[3][4] = {{1.0f, NaN, 0.5f, 2.25f}, {0.0f, 1.5f, 3.0f, 0.75f}, {0.125f, 4.0f, 10.0f, 7.5f}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) g.set(i, j, hours[j][i]);
    return g;
}

std::string text(const char* field)
{
    return field;
}

}  // namespace

TEST(WriteTimes, FloatOutputIsNormalisedWithItsHeader)
{
    padded g = small_times();
    // The times as they were before the call, compared against what was written.
    padded original = g;
    // Bytes after a text's terminator keep what the bathymetry header held.
    std::memset(g.h.x_units, 'X', sizeof g.h.x_units - 1);
    std::memset(g.h.remark, 'R', sizeof g.h.remark - 1);
    // Scale and offset are carried into the output unchanged.
    g.h.z_scale_factor = 2.5;
    g.h.z_add_offset = -1.0;
    write_call c;
    c.out_file = make_temp_dir() + "/mox.b";
    c.verbose = 1;
    run_result r = write_captured(g, c);
    ASSERT_EQ(r.code, 0);
    // The factor is shown to six significant digits.
    EXPECT_EQ(r.err, "Normalization factor = 0.999197\n");
    EXPECT_EQ(r.out, "");

    // 892 header bytes plus 12 nodes of 4 bytes each.
    EXPECT_EQ(read_bytes(c.out_file).size(), 892u + 12 * 4);
    grid_file f = read_float_grid(c.out_file);
    EXPECT_EQ(f.header.nx, 4);
    EXPECT_EQ(f.header.ny, 3);
    EXPECT_EQ(f.header.node_offset, 0);
    EXPECT_EQ(f.header.x_min, 0.0);
    EXPECT_EQ(f.header.x_max, 3.0);
    EXPECT_EQ(f.header.y_min, 0.0);
    EXPECT_EQ(f.header.y_max, 2.0);
    EXPECT_EQ(f.header.x_inc, 1.0);
    EXPECT_EQ(f.header.y_inc, 1.0);
    EXPECT_EQ(f.header.z_scale_factor, 2.5);
    EXPECT_EQ(f.header.z_add_offset, -1.0);
    EXPECT_EQ(text(f.header.x_units), "degree");
    EXPECT_EQ(f.header.x_units[7], 'X');
    EXPECT_EQ(text(f.header.y_units), "degree");
    EXPECT_EQ(text(f.header.z_units), "hours");
    EXPECT_EQ(text(f.header.title), "Tsunami Travel Times from mox 3.0");
    EXPECT_EQ(text(f.header.command), "mox grid.b -E10/20");
    EXPECT_EQ(text(f.header.remark), "10 20 0 0 0 0 0 0 3.25" + LABELS);
    EXPECT_EQ(f.header.remark[sizeof f.header.remark - 2], 'R');

    const float factor = static_cast<float>(FACTOR_64);
    ASSERT_EQ(f.values.size(), 12u);
    EXPECT_EQ(f.values[0], 0.9991968870162964);  // one hour
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            float v = original.at(i, j), written = f.values[j * 4 + i];
            if (std::isnan(v))
                EXPECT_TRUE(std::isnan(written));
            else
                EXPECT_EQ(written, v * factor) << i << " " << j;
        }
    // z_min comes from the node at 0 and z_max from 10 h × factor; the NaN node is skipped.
    EXPECT_EQ(f.header.z_min, 0.0);
    EXPECT_EQ(f.header.z_max, static_cast<double>(10.0f * factor));
}

TEST(WriteTimes, WithoutNormalisationTimesAreUnchanged)
{
    padded g = small_times();
    padded original = g;
    write_call c;
    c.out_file = make_temp_dir() + "/out.grd";
    c.normalize = 0;
    // Without normalisation there is no factor to print, even at verbosity 2.
    c.verbose = 2;
    run_result r = write_captured(g, c);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    grid_file f = read_float_grid(c.out_file);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            float v = original.at(i, j), written = f.values[j * 4 + i];
            if (std::isnan(v))
                EXPECT_TRUE(std::isnan(written));
            else
                EXPECT_EQ(written, v);
        }
    EXPECT_EQ(f.header.z_min, 0.0);
    EXPECT_EQ(f.header.z_max, 10.0);
}

TEST(WriteTimes, ShortOutputInTenSecondUnits)
{
    padded g(make_header(0, 9, 0, 0, 1, 1, 0), 0.0f);  // one row of 10
    const float hours[10] = {1.5f,
                             0.0f,
                             NaN,
                             static_cast<float>(32766.0 / 360.0),
                             91.02f,
                             100.0f,
                             0.06527777761220932f,  // 23.4999... units in double, 23.5 in float
                             1.0f / 720.0f,
                             2.0f,
                             0.25f};
    // Units are floor(h × 360 + 0.5): 1.5 h gives 540, 1/720 h gives 0.5, rounded up to 1, and
    // 0.25 h gives 90; 91.02 h gives 32767.2, so 32767, which already counts as beyond the range,
    // like 100 h at 36000.
    const int16_t stored[10] = {540, 0, 32767, 32766, 32767, 32767, 23, 1, 720, 90};
    for (int i = 0; i < 10; ++i) g.set(i, 0, hours[i]);
    write_call c;
    c.out_file = make_temp_dir() + "/mox.i2";
    c.normalize = 0;
    c.int_output = 1;
    run_result r = write_captured(g, c);
    ASSERT_EQ(r.code, 0);
    // NaN is stored as 32767 without being counted; the two times beyond the range are.
    EXPECT_EQ(r.err, "mox: Warning: 2 points exceeded short int range - set to NaN (32767)\n");
    EXPECT_EQ(read_bytes(c.out_file).size(), 892u + 10 * 2);
    grid_file f = read_short_grid(c.out_file);
    EXPECT_EQ(text(f.header.z_units), "deca-seconds");
    EXPECT_EQ(f.header.z_min, 0.0);
    // Taken from the 100-hour node before it is capped.
    EXPECT_EQ(f.header.z_max, 36000.0);  // not capped at the largest stored value
    ASSERT_EQ(f.values.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.values[i], stored[i]) << i;
}

TEST(WriteTimes, ShortOutputOfNormalisedTimes)
{
    padded g(make_header(0, 2, 0, 0, 1, 1, 0), 1.0f);
    g.set(1, 0, 0.5f);
    g.set(2, 0, 0.0f);
    write_call c;
    c.out_file = make_temp_dir() + "/mox.i2";
    c.int_output = 1;
    run_result r = write_captured(g, c);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    grid_file f = read_short_grid(c.out_file);
    // 0.99919687 h is 359.71 units, 0.49959844 h 179.86 units.
    EXPECT_EQ(f.values, (std::vector<float>{360, 180, 0}));
    EXPECT_EQ(f.header.z_min, 0.0);
    EXPECT_EQ(f.header.z_max, 360.0);
}

TEST(WriteTimes, GridsWithoutAnyTime)
{
    for (int int_output : {0, 1}) {
        // 3 × 2 nodes, all without a time.
        padded g(make_header(0, 2, 0, 1, 1, 1, 0), NaN);
        write_call c;
        c.out_file = make_temp_dir() + "/mox.out";
        c.int_output = int_output;
        ASSERT_EQ(write_captured(g, c).code, 0);
        grid_file f = int_output ? read_short_grid(c.out_file) : read_float_grid(c.out_file);
        if (int_output) {
            // Pins an undefined conversion: the empty range saturates the 32-bit integer.
            EXPECT_EQ(f.header.z_min, 2147483647.0);
            EXPECT_EQ(f.header.z_max, -2147483648.0);
            EXPECT_EQ(f.values, std::vector<float>(6, 32767.0f));
        } else {
            // With no time to compare, the float range keeps its starting extremes.
            EXPECT_EQ(f.header.z_min, DBL_MAX);
            EXPECT_EQ(f.header.z_max, -DBL_MAX);
        }
    }
}

TEST(WriteTimes, LongitudesBeyond360AreLowered)
{
    struct range_case {
        double x_min, x_max, written_min, written_max;
    };
    // A range whose x_max is past 360 is lowered by a full turn: 350..370 becomes -10..10 and
    // 180..540 becomes -180..180, while 0..360 and 340..360 keep their values.
    for (range_case rc : {range_case{350, 370, -10, 10}, {180, 540, -180, 180}, {0, 360, 0, 360},
                          {340, 360, 340, 360}, {-20, 10, -20, 10}}) {
        padded g(make_header(rc.x_min, rc.x_max, 0, 1, 10, 1, 0), 1.0f);
        write_call c;
        c.out_file = make_temp_dir() + "/mox.b";
        write_times(g, c);
        grid_file f = read_float_grid(c.out_file);
        EXPECT_EQ(f.header.x_min, rc.written_min) << rc.x_max;
        EXPECT_EQ(f.header.x_max, rc.written_max) << rc.x_max;
    }
}

TEST(WriteTimes, CommandFieldHoldsTheArgumentsThatFit)
{
    struct command_case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The field holds at most 319 characters; the last case shows that an empty argument still
    // adds its separating space, giving two spaces.
    std::string a300(300, 'a'), b18(18, 'b'), b19(19, 'b');
    for (const command_case& cc : std::vector<command_case>{
             // 300 + 1 + 18 = 319 characters fit; one more does not, and no later argument is tried.
             {{a300, b18, "x"}, a300 + " " + b18},
             {{a300, b19, "x"}, a300},
             {{std::string(400, 'p'), "x"}, std::string(319, 'p')},
             {{"mox", "-E10/20", "", "g.b"}, "mox -E10/20  g.b"},
         }) {
        padded g = small_times();
        write_call c;
        c.out_file = make_temp_dir() + "/mox.b";
        c.args = cc.args;
        write_times(g, c);
        grid_file f = read_float_grid(c.out_file);
        EXPECT_EQ(text(f.header.command), cc.expected);
        EXPECT_EQ(text(f.header.remark), "10 20 0 0 0 0 0 0 3.25" + LABELS);
    }
}

TEST(WriteTimes, RemarkTexts)
{
    struct remark_case {
        const char* source_file;
        std::vector<double> lon, lat;
        int month, day, year, hour, minute;
        double second, rate;
        std::string expected;
    };
    // Without a source file only the first epicentre reaches the remark; with one, (1 + 2 + 4) / 3
    // prints as 2.33333 and (10 + 20 + 60) / 3 as 30.
    for (const remark_case& rc : std::vector<remark_case>{
             {nullptr, {-170.5, 3}, {-20.25, 4}, 1, 15, 2004, 23, 59, 30.5, 0.0,
              "-170.5 -20.25 1 15 2004 23 59 30.5 0"},
             // With a source file the remark holds the means, whatever the number of sources.
             {"src.txt", {1, 2, 4}, {10, 20, 60}, 0, 0, 0, 0, 0, 0.0, 1.5, "2.33333 30 0 0 0 0 0 0 1.5"},
             {"src.txt", {7.5}, {-8.5}, 0, 0, 0, 0, 0, 0.0, 1.5, "7.5 -8.5 0 0 0 0 0 0 1.5"},
             // The longest remark any values can make still fits its field.
             {nullptr, {-1.23456789e-300}, {-1.23456789e-300}, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
              -1.23456789e-300, -1.23456789e-300,
              "-1.23457e-300 -1.23457e-300 -2147483648 -2147483648 -2147483648 -2147483648 -2147483648 "
              "-1.23457e-300 -1.23457e-300"},
         }) {
        padded g = small_times();
        write_call c;
        c.out_file = make_temp_dir() + "/mox.b";
        c.source_file = rc.source_file;
        c.lon = rc.lon;
        c.lat = rc.lat;
        c.month = rc.month;
        c.day = rc.day;
        c.year = rc.year;
        c.hour = rc.hour;
        c.minute = rc.minute;
        c.second = rc.second;
        c.rate = rc.rate;
        write_times(g, c);
        grid_file f = read_float_grid(c.out_file);
        EXPECT_EQ(text(f.header.remark), rc.expected + LABELS);
    }
}

TEST(WriteTimes, FailuresToCreateOrWrite)
{
    struct failure_case {
        std::string path;
        int nx;
        int int_output;
        int code;
    };
    // A missing directory fails when the file is opened, with code 22; /dev/full opens but fails
    // on writing, with code 23.
    std::string missing_dir = make_temp_dir() + "/missing/mox.b";
    for (const failure_case& fc : std::vector<failure_case>{
             {missing_dir, 4, 0, 22},
             {missing_dir, 4, 1, 22},
             // A small file fails only when its buffer is flushed at the close.
             {"/dev/full", 4, 0, 23},
             {"/dev/full", 4, 1, 23},
             {"/dev/full", 20000, 0, 23},
             {"/dev/full", 20000, 1, 23},
         }) {
        // nx - 1 as x_max gives nx columns of 2 rows; 20000 columns make a file far larger than
        // the 4-column case.
        padded g(make_header(0, fc.nx - 1, 0, 1, 1, 1, 0), 1.0f);
        write_call c;
        c.out_file = fc.path;
        c.int_output = fc.int_output;
        run_result r = write_captured(g, c);
        EXPECT_EQ(r.code, fc.code) << fc.path << " " << fc.nx;
        EXPECT_EQ(r.err, "mox: Error writing file " + fc.path + "\n");
    }
}
