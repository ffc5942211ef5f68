// mox on hostile input and on output that cannot be written: every run ends
// with a defined message and exit code, or with a correct grid. These are
// the rows of the table in docs/robustness.md that concern mox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace {

// Increments that no finite grid spacing can take; the header cases below write them into
// otherwise valid headers.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Writes a grid of header h with every node at depth (negative is water, positive land) and
// returns its path, so one call both makes and names the file.
std::string grid_path(const std::string& dir, const std::string& name, const grid_header& h, float depth)
{
    std::vector<float> z(static_cast<size_t>(h.nx) * h.ny, depth);
    write_bytes(dir + "/" + name, grid_file_bytes(h, z));
    return dir + "/" + name;
}

// 9 x 9 nodes of 3000 m water from 0 to 4 east, -2 to 2 north.
grid_header ocean_header()
{
    return make_header(0, 4, -2, 2, 0.5, 0.5, 0);
}

// One run of mox and its expected outcome: the exit code and the whole standard error text,
// compared exactly; what labels a failure.
struct mox_case {
    std::string what;
    std::vector<std::string> args;
    int code;
    std::string err;
};

// Every case runs even after one fails, from cwd, so relative names in args resolve there.
void expect_cases(const std::string& cwd, const std::vector<mox_case>& cases)
{
    for (const mox_case& c : cases) {
        run_result r = run_program(mox_exe, c.args, cwd);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// Every value of a travel-time grid that mox wrote is a time (>= 0) or NaN.
void expect_only_times(const grid_file& f)
{
    // A value count that disagrees with the header stops the check here; NaN marks a node the
    // front never reached, as the landlocked-node test counts.
    ASSERT_EQ(f.values.size(), static_cast<size_t>(f.header.nx) * f.header.ny);
    for (float v : f.values) EXPECT_TRUE(std::isnan(v) || v >= 0.0f) << v;
}

// A run that cannot have the memory it needs: the address space is limited
// (or, under AddressSanitizer, whose shadow needs the whole address space,
// the allocator is told to refuse large blocks).
run_result run_without_memory(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd)
{
#if defined(__SANITIZE_ADDRESS__)
    // allocator_may_return_null makes the refused 6.4 GB block come back as null instead of
    // aborting the run, so mox's own out-of-memory message is what gets checked.
    return run_program(program, args, cwd, "",
                       {"ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048"});
#else
    // sh -c binds program to $0 and the remaining words to $@, so exec replaces the shell with
    // program under a limit of 4000000 KB, about 4 GB, below the 6.4 GB the big grid needs.
    std::vector<std::string> sh = {"-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"", program};
    sh.insert(sh.end(), args.begin(), args.end());
    return run_program("/bin/sh", sh, cwd);
#endif
}

}  // namespace

TEST(MoxHostileInput, HeadersThatDescribeNoGridAreUndecodable)
{
    std::string dir = make_temp_dir();
    struct header_case {
        std::string what;
        double x_inc, y_inc;
        int nx, ny;  // 0: as the bounds give
    };
    int k = 0;
    for (const header_case& c : std::vector<header_case>{
             {"x increment 0", 0.0, 0.5, 9, 0},
             {"y increment 0", 0.5, 0.0, 0, 9},
             {"negative x increment", -0.5, 0.5, -7, 0},
             {"negative y increment", 0.5, -0.5, 0, -7},
             {"NaN x increment", NaN, 0.5, 9, 0},
             {"NaN y increment", 0.5, NaN, 0, 9},
             {"infinite x increment", INF, 0.5, 1, 0},
             {"infinite y increment", 0.5, INF, 0, 1},
             {"no columns", 0.5, 0.5, -1, 0},
             {"no rows", 0.5, 0.5, 0, -1},
             {"negative row count", 0.5, 0.5, 0, -9},
         }) {
        grid_header h = ocean_header();
        h.x_inc = c.x_inc;
        h.y_inc = c.y_inc;
        if (c.nx) h.nx = c.nx;
        if (c.ny) h.ny = c.ny;
        // A table value of -1 first set the count to -1 above and is turned into 0 here, since a
        // value of 0 already means the count the bounds give.
        if (c.nx == -1) h.nx = 0;
        if (c.ny == -1) h.ny = 0;
        std::string name = "h";
        name += std::to_string(k++);
        name += ".b";
        // 81 values of water are written whatever the header says, so each file must be refused as
        // undecodable, not with the size message the short-file test expects.
        write_bytes(dir + "/" + name, grid_file_bytes(h, std::vector<float>(81, -3000.0f)));
        run_result r = run_program(mox_exe, {name, "-E1/0"}, dir);
        EXPECT_EQ(r.code, 18) << c.what;
        EXPECT_EQ(r.err, "mox: Error decoding file " + name + "\n") << c.what;
    }
    // Counts past 2^40 padded nodes are refused before anything is allocated.
    grid_header huge = make_header(0, 1199999, 0, 999999, 1, 1, 0);
    // nx = 1 200 000 and ny = 1 000 000 at spacing 1 give 1.2 × 10^12 nodes even unpadded, above
    // 2^40 ≈ 1.1 × 10^12; the empty value vector leaves a file of header alone.
    write_bytes(dir + "/huge.b", grid_file_bytes(huge, std::vector<float>{}));
    run_result r = run_program(mox_exe, {"huge.b", "-E1/1"}, dir);
    EXPECT_EQ(r.code, 18);
    EXPECT_EQ(r.err, "mox: Error decoding file huge.b\n");
}

TEST(MoxHostileInput, GridTooLargeForMemoryEndsWithCode99)
{
    std::string dir = make_temp_dir();
    // 40000 x 40000 nodes, 6.4 GB of floats: a valid header, refused by the allocator.
    write_sparse_grid(dir + "/big.b", make_header(0, 39999, 0, 39999, 1, 1, 0), sizeof(float));
    // The header alone is valid, so the only way to fail is the allocation that run_without_memory
    // refuses.
    run_result r = run_without_memory(mox_exe, {"big.b", "-E1/1"}, dir);
    EXPECT_EQ(r.code, 99);
    // n = 1600800100 = 40010 × 40010, ten more nodes in each dimension than the grid's 40000.
    EXPECT_EQ(without_sanitizer_lines(r.err), "Fatal Error: mox could not allocate memory, n = 1600800100\n");
}

TEST(MoxHostileInput, ShortFilesDirectoriesAndMissingRows)
{
    std::string dir = make_temp_dir();
    const grid_header h = ocean_header();
    std::vector<unsigned char> whole = grid_file_bytes(h, std::vector<float>(81, -3000.0f));
    // The header takes 892 bytes and 81 floats 324 more, 1216 in all: 0 and 891 bytes cut the
    // header, 892 is the header alone, and 892 + 80 × 4 = 1212 lacks only the last value.
    for (size_t size : {size_t{0}, size_t{891}, size_t{892}, size_t{892 + 80 * 4}})
        write_bytes(dir + "/f" + std::to_string(size) + ".b", std::vector<unsigned char>(whole.begin(), whole.begin() + size));
    // A header announcing 20 rows over a file that holds 9.
    grid_header more_rows = make_header(0, 4, -7.5, 2, 0.5, 0.5, 0);
    // -7.5 to 2 at 0.5 gives ny = 9.5 / 0.5 + 1 = 20, so 892 + 9 × 20 × 4 = 1612 bytes are
    // expected over the 1216 that 81 values fill.
    write_bytes(dir + "/rows.b", grid_file_bytes(more_rows, std::vector<float>(81, -3000.0f)));
    // A directory named like a grid is refused already at reading its header.
    ASSERT_EQ(mkdir((dir + "/dir.b").c_str(), 0755), 0);
    const std::string floats =
        " that its header gives for 9 x 9 4-byte floats; a grid of 2-byte integers must be named with the ending .i2\n";
    const std::string more =
        " that its header gives for 9 x 20 4-byte floats; a grid of 2-byte integers must be named with the ending .i2\n";

    expect_cases(dir, {
                          {"0 bytes", {"f0.b", "-E1/0"}, 18, "mox: Error reading header from file f0.b\n"},
                          {"891 bytes", {"f891.b", "-E1/0"}, 18, "mox: Error reading header from file f891.b\n"},
                          {"header only", {"f892.b", "-E1/0"}, 18, "mox: Grid file f892.b has 892 bytes, not the 1216" + floats},
                          {"last value missing", {"f1212.b", "-E1/0"}, 18, "mox: Grid file f1212.b has 1212 bytes, not the 1216" + floats},
                          {"more rows announced", {"rows.b", "-E1/0"}, 18, "mox: Grid file rows.b has 1216 bytes, not the 1612" + more},
                          {"a directory", {"dir.b", "-E1/0"}, 18, "mox: Error reading header from file dir.b\n"},
                      });
}

TEST(MoxHostileInput, LandNoDataAndSingleNodes)
{
    std::string dir = make_temp_dir();
    const grid_header h = ocean_header();
    grid_path(dir, "land.b", h, 100.0f);
    grid_path(dir, "nan.b", h, std::nanf(""));
    grid_path(dir, "one.b", make_header(3, 3, 3, 3, 1, 1, 0), -3000.0f);
    // Without -S, land (100) and NaN both give this message, which ends with no newline, and exit
    // 20.
    const std::string on_land = "\nmox: Error: Epicenter on land - exiting";
    // With -S the two differ: land is water too shallow, NaN has no depth at all; both give up
    // after 5 degrees with exit 21.
    expect_cases(dir, {
                          {"all land", {"land.b", "-E1/0"}, 20, on_land},
                          {"all NaN", {"nan.b", "-E1/0"}, 20, on_land},
                          {"all land, -S",
                           {"land.b", "-E1/0", "-S"},
                           21,
                           "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than "
                           "0...none found within 5 degrees - exiting\n"},
                          {"all NaN, -S",
                           {"nan.b", "-E1/0", "-S"},
                           21,
                           "\nmox: Warning: Epicenter on land - searching for nearest substitute...none found within 5 "
                           "degrees - exiting\n"},
                          {"one node", {"one.b", "-E3/3"}, 0, ""},
                          {"one node, 2-byte output", {"one.b", "-E3/3", "-I"}, 0, ""},
                      });
    // With no -T the runs write mox.b and, under -I, mox.i2; the one node is the epicentre, so its
    // time is 0 in both.
    grid_file one = read_float_grid(dir + "/mox.b");
    ASSERT_EQ(one.values.size(), 1u);
    EXPECT_EQ(one.values[0], 0.0f);
    grid_file one_short = read_short_grid(dir + "/mox.i2");
    ASSERT_EQ(one_short.values.size(), 1u);
    EXPECT_EQ(one_short.values[0], 0.0f);
}

TEST(MoxHostileInput, RegionsOfZeroWidth)
{
    std::string dir = make_temp_dir();
    grid_path(dir, "ocean.b", ocean_header(), -3000.0f);
    // One meridian: a region one column wide.
    ASSERT_EQ(run_program(mox_exe, {"ocean.b", "-E2/0", "-R2/2/-1/1", "-Tcolumn.b"}, dir).code, 0);
    // -R2/2/-1/1 at 0.5 spacing keeps one column and (1 − (−1)) / 0.5 + 1 = 5 rows.
    grid_file column = read_float_grid(dir + "/column.b");
    EXPECT_EQ(column.header.nx, 1);
    EXPECT_EQ(column.header.ny, 5);
    expect_only_times(column);
    // Index 2 is the middle of the 5 rows, latitude 0, where the epicentre lies in either row
    // order.
    EXPECT_EQ(column.values[2], 0.0f);
    // Zero width and zero height together ask for the whole grid.
    ASSERT_EQ(run_program(mox_exe, {"ocean.b", "-E2/0", "-R2/2/0/0", "-Twhole.b"}, dir).code, 0);
    // The ocean grid's 0 to 4 at 0.5 gives 9 columns, so 9 shows the full width was kept.
    EXPECT_EQ(read_float_grid(dir + "/whole.b").header.nx, 9);
    // An epicentre beside the one meridian is outside the region.
    expect_cases(dir, {{"beside the meridian", {"ocean.b", "-E1/0", "-R2/2/-1/1"}, 19,
                        "mox: Epicenter outside map area!\n"}});
}

// Pins a fuzz finding: a region passing the east edge of a global grid by
// 18 518 turns loaded one band round the globe again and again and ran for minutes.
TEST(MoxHostileInput, RegionsWiderThanOneTurnOfAGlobalGrid)
{
    std::string dir = make_temp_dir();
    grid_path(dir, "g.b", make_header(-180, 180, -90, 90, 30, 30, 0), -4000.0f);
    const std::string refused = "mox: Sub-region not compatible with grid domain of g.b\n";
    // The fuzz region spans 6666667 degrees, about 18 518 turns of 360; 720 is two turns; both
    // must be refused with exit 9, while exactly one turn is accepted.
    expect_cases(dir, {
                          {"fuzz finding", {"g.b", "-E0/0", "-R1 /6666668 /0/45"}, 9, refused},
                          {"two turns", {"g.b", "-E0/0", "-R0/720/-60/60"}, 9, refused},
                          {"one turn across the seam", {"g.b", "-E0/0", "-R0/360/-60/60", "-Tturn.b"}, 0, ""},
                      });
    grid_file turn = read_float_grid(dir + "/turn.b");
    // 0 to 360 at 30 degrees gives 360 / 30 + 1 = 13 columns, the seam meridian at both ends.
    EXPECT_EQ(turn.header.nx, 13);
    expect_only_times(turn);
}

TEST(MoxHostileInput, EpicentresAtThePolesAndOnTheSeam)
{
    std::string dir = make_temp_dir();
    // A gridline globe of 37 × 19 nodes with rows on both poles, beside a pixel globe of 36 × 18
    // cells from 0 to 360 whose centres stop short of the poles.
    grid_path(dir, "globe.b", make_header(-180, 180, -90, 90, 10, 10, 0), -4000.0f);
    grid_path(dir, "pixel.b", make_header(0, 360, -90, 90, 10, 10, 1), -4000.0f);
    for (const char* grid : {"globe.b", "pixel.b"})
        for (const char* epicentre : {"0/90", "0/-90", "180/0", "-180/0", "360/0", "540/45"}) {
            std::string what = std::string(grid) + " -E" + epicentre;
            run_result r = run_program(mox_exe, {grid, std::string("-E") + epicentre, "-Tpole.b"}, dir);
            // ASSERT ends the test at a failed run, so a pole.b left by the previous run is never
            // read as this run's output.
            ASSERT_EQ(r.code, 0) << what << r.err;
            EXPECT_EQ(r.err, "") << what;
            grid_file f = read_float_grid(dir + "/pole.b");
            expect_only_times(f);
            int zeros = 0, times = 0;
            for (float v : f.values) {
                zeros += v == 0.0f;
                times += !std::isnan(v);
            }
            // The front starts somewhere and reaches every node of an ocean globe.
            EXPECT_GE(zeros, 1) << what;
            EXPECT_EQ(times, static_cast<int>(f.values.size())) << what;
        }
}

TEST(MoxHostileInput, CoordinatesOfTenThousandCharacters)
{
    std::string dir = make_temp_dir();
    grid_path(dir, "ocean.b", ocean_header(), -3000.0f);
    // Ten thousand digits make a number far past any double and a field longer than any fixed
    // buffer.
    const std::string digits(10000, '1');
    write_text(dir + "/long.txt", "1 0\n" + digits + " 0\n");
    write_text(dir + "/long_lat.txt", "1 " + digits + "\n");
    // Records are counted from 0: long.txt fails on its second line, # 1, and long_lat.txt on its
    // first, # 0.
    expect_cases(dir, {
                          {"-E longitude", {"ocean.b", "-E" + digits + "/0"}, 2,
                           "mox: Error in -E: Error decoding quake location!\n"},
                          {"-E latitude", {"ocean.b", "-E1/" + digits}, 2,
                           "mox: Error in -E: Error decoding quake location!\n"},
                          {"-R field", {"ocean.b", "-E1/0", "-R0/" + digits + "/-1/1"}, 9,
                           "mox: Error in -R: Error decoding region!\n"},
                          {"-e longitude", {"ocean.b", "-elong.txt"}, 1,
                           "mox: Error reading source location record # 1\n"},
                          {"-e latitude", {"ocean.b", "-elong_lat.txt"}, 1,
                           "mox: Error reading source location record # 0\n"},
                      });
}

// Link times that would carry keys past int32 (water micrometres deep, or
// denormal depths) must not wrap into negative keys: such links are as good as
// blocked, and what they alone would reach is reported as not reached.
TEST(MoxHostileInput, KeysThatWouldPassInt32DoNotWrap)
{
    std::string dir = make_temp_dir();
    // 0 to 20 by 0 to 2 at 0.5 gives 41 × 5 = 205 nodes.
    const grid_header h = make_header(0, 20, 0, 2, 0.5, 0.5, 0);
    grid_path(dir, "micro.b", h, -1e-6f);
    // -1e-40 lies below the smallest normal float, about 1.2e-38, so these depths are denormals.
    grid_path(dir, "denormal.b", h, -1e-40f);
    run_result micro = run_program(mox_exe, {"micro.b", "-E0/1", "-Tmicro_out.b"}, dir);
    EXPECT_EQ(micro.code, 0);
    EXPECT_EQ(micro.err, "");
    grid_file m = read_float_grid(dir + "/micro_out.b");
    expect_only_times(m);
    // A degree through a micrometre of water takes about 10^4 hours.
    EXPECT_GT(m.header.z_max, 1e5);

    run_result denormal = run_program(mox_exe, {"denormal.b", "-E0/1", "-Tdenormal_out.b"}, dir);
    EXPECT_EQ(denormal.code, 0);
    // Only the epicentre gets a time: 205 − 1 = 204 nodes are reported unreached and left NaN.
    EXPECT_EQ(denormal.err, "\nmox: Warning: 204 Landlocked nodes not reached\n");
    grid_file d = read_float_grid(dir + "/denormal_out.b");
    expect_only_times(d);
    int times = 0;
    for (float v : d.values) times += !std::isnan(v);
    EXPECT_EQ(times, 1);

    run_result short_out = run_program(mox_exe, {"micro.b", "-E0/1", "-I", "-Tmicro_out.i2"}, dir);
    EXPECT_EQ(short_out.code, 0);
    grid_file s = read_short_grid(dir + "/micro_out.i2");
    // 2-byte output must hold every time within 0 to 32767, the non-negative range of a signed
    // 16-bit integer; a NaN fails this check too.
    for (float v : s.values) EXPECT_TRUE(v >= 0.0f && v <= 32767.0f) << v;
}

TEST(MoxHostileInput, OutputThatCannotBeWritten)
{
    std::string dir = make_temp_dir();
    grid_path(dir, "ocean.b", ocean_header(), -3000.0f);
    ASSERT_EQ(mkdir((dir + "/a_directory").c_str(), 0755), 0);
    write_text(dir + "/a_file", "");
    std::vector<mox_case> cases;
    // Each destination is tried for float output ("") and for 2-byte output ("-I"); the type is
    // appended to each label.
    for (const std::string type : {"", "-I"}) {
        auto args = [&](const std::string& out) {
            std::vector<std::string> a = {"ocean.b", "-E1/0", "-T" + out};
            if (!type.empty()) a.push_back(type);
            return a;
        };
        // /dev/full opens but refuses every write, so it expects exit 23, a failed write, where
        // the other paths fail at creation with 22.
        cases.push_back({"full device " + type, args("/dev/full"), 23, "mox: Error writing file /dev/full\n"});
        cases.push_back({"missing directory " + type, args("no/such/out.b"), 22,
                         "mox: Error writing file no/such/out.b\n"});
        cases.push_back({"read-only file system " + type, args("/proc/mox_out.b"), 22,
                         "mox: Error writing file /proc/mox_out.b\n"});
        cases.push_back({"a directory " + type, args("a_directory"), 22, "mox: Error writing file a_directory\n"});
        cases.push_back({"below a file " + type, args("a_file/out.b"), 22, "mox: Error writing file a_file/out.b\n"});
    }
    expect_cases(dir, cases);
}

TEST(MoxHostileInput, UnwritableDirectoryWhereModesAreHonoured)
{
    // Modes do not bind root, so this case runs only for other users.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    std::string dir = make_temp_dir();
    grid_path(dir, "ocean.b", ocean_header(), -3000.0f);
    // Mode 0555 lets the directory be read and entered but not written, so creating a file in it
    // fails.
    ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0555), 0);
    expect_cases(dir, {
                          {"float", {"ocean.b", "-E1/0", "-Tlocked/out.b"}, 22, "mox: Error writing file locked/out.b\n"},
                          {"2-byte", {"ocean.b", "-E1/0", "-I", "-Tlocked/out.i2"}, 22,
                           "mox: Error writing file locked/out.i2\n"},
                      });
}
