// mox_pick on hostile grids and station input: every run ends with a defined
// message and exit code, or with correct output. These are the rows of the
// table in docs/robustness.md that concern mox_pick.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace {

// 5 x 5 nodes of travel times from 0 to 4 east and north, one hour apart per column.
grid_header times_header()
{
    // The arguments after the bounds are taken here as the 1 by 1 spacing; with the 892-byte
    // header these nodes need, the whole float file is 892 + 25 × 4 = 992 bytes, the size the
    // wrong-size messages below expect.
    return make_header(0, 4, 0, 4, 1, 1, 0);
}

std::vector<float> times()
{
    // Rows are pushed one after another, and each row holds 0, 1, 2, 3, 4, so a node's time is its
    // column. A station at x = 2 on any row therefore reads 2.
    std::vector<float> v;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) v.push_back(static_cast<float>(i));
    return v;
}

// Runs mox_pick in the temporary directory `cwd`, with `in` as its standard input, and returns its
// exit code, standard output and standard error.
run_result pick(const std::string& cwd, const std::vector<std::string>& args, const std::string& in = "")
{
    return run_program(mox_pick_exe, args, cwd, in);
}

// The line mox_pick writes to standard error for a record it could not read coordinates from.
// Records are counted from 1.
std::string skipped(int record)
{
    return "mox_pick: Error reading coordinates from record # " + std::to_string(record) + " (skipped)\n";
}

}  // namespace

TEST(PickHostileInput, GridFilesThatCannotBeRead)
{
    std::string dir = make_temp_dir();
    write_text(dir + "/st.txt", "1 1\n");
    std::vector<unsigned char> whole = grid_file_bytes(times_header(), times());
    // The cut copies are an empty file, a header one byte short (891), a header alone (892), and a
    // header with one float too few (892 + 96 = 988).
    for (size_t size : {size_t{0}, size_t{891}, size_t{892}, size_t{892 + 24 * 4}})
        write_bytes(dir + "/f" + std::to_string(size) + ".b", std::vector<unsigned char>(whole.begin(), whole.begin() + size));
    // This header claims y from -5 to 4, which is 10 rows, but only 25 values follow. That makes
    // 992 bytes where 892 + 50 × 4 = 1092 are expected.
    write_bytes(dir + "/rows.b", grid_file_bytes(make_header(0, 4, -5, 4, 1, 1, 0), times()));
    // The same faults in files of 2-byte values.
    std::vector<int16_t> units(25, 360);
    std::vector<unsigned char> whole_short = grid_file_bytes(times_header(), units);
    // One 2-byte value is cut off: 892 + 25 × 2 = 942, minus 2, is 940.
    write_bytes(dir + "/f940.i2", std::vector<unsigned char>(whole_short.begin(), whole_short.end() - 2));
    // The 942 bytes match neither reading of a 5 × 10 grid: 892 + 50 × 2 = 992 as shorts, 1092 as
    // floats.
    write_bytes(dir + "/rows.i2", grid_file_bytes(make_header(0, 4, -5, 4, 1, 1, 0), units));
    grid_header zero_inc = times_header();
    zero_inc.x_inc = 0.0;
    write_bytes(dir + "/zero_inc.b", grid_file_bytes(zero_inc, times()));
    grid_header nan_inc = times_header();
    nan_inc.y_inc = std::numeric_limits<double>::quiet_NaN();
    write_bytes(dir + "/nan_inc.b", grid_file_bytes(nan_inc, times()));
    // A directory named like a grid opens but yields no header, so it fails as a header read, not
    // as an open.
    ASSERT_EQ(mkdir((dir + "/dir.b").c_str(), 0755), 0);

    // The message a grid of the wrong size gets, read as floats or with -I.
    auto sized = [](const std::string& file, int size, int expected, int rows, bool is_short) {
        return "mox_pick: Grid file " + file + " has " + std::to_string(size) + " bytes, not the " +
               std::to_string(expected) + " that its header gives for 5 x " + std::to_string(rows) + " " +
               (is_short ? "2-byte integers; leave out -I for a grid of 4-byte floats\n"
                         : "4-byte floats; use -I for a grid of 2-byte integers\n");
    };
    struct grid_case {
        std::string file;
        int code;
        std::string err;
        // Left empty where -I gets the same message as the float read, because the fault lies in
        // the header.
        std::string err_short = "";  // with -I, where it differs
        // Set for a file whose size fits the -I reading exactly, so the -I run would not fail.
        bool float_only = false;
    };
    for (const grid_case& c : std::vector<grid_case>{
             {"f0.b", 18, "mox: Error reading header from file f0.b\n"},
             {"f891.b", 18, "mox: Error reading header from file f891.b\n"},
             {"f892.b", 18, sized("f892.b", 892, 992, 5, false), sized("f892.b", 892, 942, 5, true)},
             {"f988.b", 18, sized("f988.b", 988, 992, 5, false), sized("f988.b", 988, 942, 5, true)},
             // Read with -I, 25 floats are exactly the 50 2-byte values announced: no size can tell.
             {"rows.b", 18, sized("rows.b", 992, 1092, 10, false), "", true},
             {"f940.i2", 18, sized("f940.i2", 940, 992, 5, false), sized("f940.i2", 940, 942, 5, true)},
             {"rows.i2", 18, sized("rows.i2", 942, 1092, 10, false), sized("rows.i2", 942, 992, 10, true)},
             {"zero_inc.b", 18, "mox: Error decoding file zero_inc.b\n"},
             {"nan_inc.b", 18, "mox: Error decoding file nan_inc.b\n"},
             {"dir.b", 18, "mox: Error reading header from file dir.b\n"},
             {"none.b", 17, "mox: Error opening file none.b\n"},
         }) {
        // Each case runs twice, once without and once with -I. A non-empty `type` means -I.
        for (const char* type : {"", "-I"}) {
            if (c.float_only && *type) continue;
            std::vector<std::string> args = {"st.txt", "-G" + c.file};
            if (*type) args.push_back(type);
            run_result r = pick(dir, args);
            EXPECT_EQ(r.code, c.code) << c.file << type;
            // An unreadable file gets exit code 18 and a missing one gets 17. Neither writes
            // anything to standard output.
            EXPECT_EQ(r.err, *type && !c.err_short.empty() ? c.err_short : c.err) << c.file << type;
            EXPECT_EQ(r.out, "") << c.file << type;
        }
    }
}

TEST(PickHostileInput, GridTooLargeForMemoryEndsWithCode99)
{
    std::string dir = make_temp_dir();
    write_text(dir + "/st.txt", "1 1\n");
    // The header announces 40000 × 40000 nodes and no values follow. The program must fail at
    // allocation, before it notices the size. The expected n, 1600160004, is 40002 × 40002.
    write_bytes(dir + "/big.b", grid_file_bytes(make_header(0, 39999, 0, 39999, 1, 1, 0), std::vector<float>{}));
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer, a request above 2048 MB returns null instead of aborting. That lets
    // mox_pick report the failure itself.
    run_result r = run_program(mox_pick_exe, {"st.txt", "-Gbig.b"}, dir, "",
                               {"ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048"});
#else
    // Without a sanitizer, the shell caps virtual memory at 4000000 KB and then execs mox_pick.
    // The -c string sees mox_pick_exe as "$0" and the rest as "$@".
    run_result r = run_program("/bin/sh", {"-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"", mox_pick_exe, "st.txt", "-Gbig.b"},
                               dir);
#endif
    EXPECT_EQ(r.code, 99);
    EXPECT_EQ(without_sanitizer_lines(r.err), "Fatal Error: mox_pick could not allocate memory, n = 1600160004\n");
}

TEST(PickHostileInput, CoordinateFieldsOfTenThousandCharacters)
{
    std::string dir = make_temp_dir();
    write_bytes(dir + "/t.b", grid_file_bytes(times_header(), times()));
    // 10 002 characters: a record of 8191, then one of the remaining 1811.
    run_result r = pick(dir, {"-Gt.b"}, std::string(10000, '1') + " 0\n2 2\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, skipped(1) + skipped(2));
    // Only the third record is sampled: column 2 holds 2 hours.
    EXPECT_EQ(r.out, "2\t2\t2\n");
    // Here the second field is the oversized one: 10003 characters split into 8191 and 1812. Both
    // pieces are skipped, and nothing is printed.
    r = pick(dir, {"-Gt.b"}, "1 " + std::string(10000, '2') + "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, skipped(1) + skipped(2));
    EXPECT_EQ(r.out, "");
}

TEST(PickHostileInput, StationLinesOfOneMegabyte)
{
    std::string dir = make_temp_dir();
    write_bytes(dir + "/t.b", grid_file_bytes(times_header(), times()));
    const std::string line = "1 0 " + std::string(1 << 20, 'x') + "\n";
    run_result r = pick(dir, {"-Gt.b", "-D"}, line + "3 3\n");
    EXPECT_EQ(r.code, 0);
    // Read 8191 characters at a time: the station with its rest cut to 79
    // characters, then pieces of x that hold no coordinates, then the next line.
    const int pieces = static_cast<int>((line.size() + 8190) / 8191);
    std::string err;
    for (int k = 2; k <= pieces; ++k) err += skipped(k);
    EXPECT_EQ(r.err, err);
    // The station at column 1 reads 1 hour, and "3 3", record 130, reads 3. With -D each line ends
    // with the extra 0 column.
    EXPECT_EQ(r.out, "1\t0\t" + std::string(79, 'x') + "\t1\t0\n3\t3\t3\t0\n");
}

TEST(PickHostileInput, BinaryBytesOnStandardInput)
{
    std::string dir = make_temp_dir();
    write_bytes(dir + "/t.b", grid_file_bytes(times_header(), times()));
    std::string bytes;
    // A linear congruential generator with a fixed seed, taking the top byte of each state, gives
    // the same 200000 bytes on every run.
    uint32_t state = 12345;
    for (int k = 0; k < 200000; ++k) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    // Stations hidden among the bytes are still sampled.
    bytes += "\n2 2\n";
    struct flag_case {
        const char* flag;
        std::string last_line;
    };
    for (const flag_case& c : {flag_case{"-D", "\n2\t2\t2\t0\n"}, flag_case{"-:", "\n2\t2\t2\n"}}) {
        run_result r = pick(dir, {"-Gt.b", c.flag}, bytes);
        EXPECT_EQ(r.code, 0) << c.flag;
        // How many records the bytes form is not fixed here, so the test only requires at least
        // one skip message, a zero exit code, and the sampled station as the last line.
        EXPECT_NE(r.err.find("mox_pick: Error reading coordinates from record # "), std::string::npos) << c.flag;
        ASSERT_GE(r.out.size(), c.last_line.size()) << c.flag;
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.flag;
    }
}
