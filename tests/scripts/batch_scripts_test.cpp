// mox_batch.sh runs a catalogue of scenarios with GNU parallel, one output per
// epicentre, the same as single runs of mox and mox_pick; mox_slurm.sh runs
// one scenario per task of a Slurm job array. Catalogue fields never reach a
// shell as code.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/gmt/gmt_tools.h"

namespace {

struct scenario {
    std::string id, lon, lat, origin;
};

// Written with a comment, an empty line, a line of blanks and leading blanks.
const std::vector<scenario> catalogue = {
    {"alpha", "125", "5", "03/11/2011/05/46/24"},
    {"beta", "150:30", "35N", ""},
    {"gamma", "140.25", "20.75", "01/15/2022/04/14/30.5"},
    {"delta", "130", "30", ""},
};

const char* const catalogue_text =
    "# id lon lat origin\n"
    "alpha 125 5 03/11/2011/05/46/24\n"
    "\n"
    "beta 150:30 35N\n"
    "   \n"
    "gamma\t140.25 20.75   01/15/2022/04/14/30.5\n"
    "  delta   130 30\n";

const char* const stations_text = "# lon lat name\n130 10 s1\n145.5 25.25 s2\n155 38 s3\n";

// Ocean from 120 to 160 east and 0 to 40 north, with islands.
void write_inputs(const std::string& dir)
{
    grid_header h = make_header(120, 160, 0, 40, 0.5, 0.5, 0);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
    write_text(dir + "/catalogue.txt", catalogue_text);
    write_text(dir + "/stations.txt", stations_text);
}

std::vector<unsigned char> without_command(std::vector<unsigned char> file)
{
    // The command field (bytes 412..731) records how mox was called.
    std::fill(file.begin() + 412, file.begin() + 732, 0);
    return file;
}

std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// What mox and mox_pick give for one scenario when run by hand.
void expect_same_as_single_run(const std::string& dir, const std::string& outdir, const scenario& s, bool is_short)
{
    SCOPED_TRACE(s.id);
    const std::string ext = is_short ? ".i2" : ".b";
    std::vector<std::string> args = {"bathy.b", "-E" + s.lon + "/" + s.lat, "-Tsingle_" + s.id + ext};
    if (!s.origin.empty()) args.push_back("-O" + s.origin);
    args.push_back("-S");
    if (is_short) args.push_back("-I");
    run_result m = run_program(mox_exe, args, dir);
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_EQ(without_command(read_bytes(outdir + "/" + s.id + ext)),
              without_command(read_bytes(dir + "/single_" + s.id + ext)));
    std::vector<std::string> pick = {"stations.txt", "-Gsingle_" + s.id + ext, "-D"};
    if (is_short) pick.push_back("-I");
    run_result p = run_program(mox_pick_exe, pick, dir);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(read_text(outdir + "/" + s.id + ".txt"), p.out);
}

class BatchRun : public ::testing::TestWithParam<bool> {};

TEST_P(BatchRun, GivesEachScenarioItsSingleRun)
{
    SKIP_UNLESS_INSTALLED("parallel");
    const bool is_short = GetParam();
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    std::vector<std::string> args = {"-j", "2", "-o", "out", "-s", "stations.txt", "catalogue.txt", "bathy.b", "-S"};
    if (is_short) args.push_back("-I");
    run_result r = run_script("mox_batch.sh", args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ext = is_short ? ".i2" : ".b";
    std::set<std::string> want = {"joblog.txt"};
    for (const scenario& s : catalogue) {
        want.insert(s.id + ext);
        want.insert(s.id + ".log");
        want.insert(s.id + ".txt");
    }
    EXPECT_EQ(files_in(dir + "/out"), want);
    for (const scenario& s : catalogue) expect_same_as_single_run(dir, dir + "/out", s, is_short);
}

INSTANTIATE_TEST_SUITE_P(Outputs, BatchRun, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "two_byte" : "float"); });

// A scenario that fails does not stop the others; the batch ends with 1 and
// names it, and its log holds mox's message.
TEST(BatchRunFailure, IsReportedAndTheOthersStillRun)
{
    SKIP_UNLESS_INSTALLED("parallel");
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    // The large island of the test depths covers 140..141.5 E, 19..20 N.
    write_text(dir + "/catalogue.txt", "sea 125 5\non_land 140.5 19.5\nfar 200 10\nsea2 130 30\n");
    run_result r = run_script("mox_batch.sh", {"-o", "out", "catalogue.txt", "bathy.b"}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("2 of 4 runs failed: far on_land"), std::string::npos) << r.err;
    EXPECT_NE(read_text(dir + "/out/on_land.log").find("Epicenter on land"), std::string::npos);
    EXPECT_NE(read_text(dir + "/out/far.log").find("Epicenter outside map area"), std::string::npos);
    EXPECT_EQ(access((dir + "/out/sea.b").c_str(), R_OK), 0);
    EXPECT_EQ(access((dir + "/out/sea2.b").c_str(), R_OK), 0);
}

// The -x options that mox was given, as its output's header records them.
std::vector<std::string> threads_options(const std::string& path)
{
    std::vector<std::string> found;
    for (const std::string& word : fields_of(read_float_grid(path).header.command))
        if (word.rfind("-x", 0) == 0) found.push_back(word);
    return found;
}

// Runs side by side each get one core (-x1), as two threads each would ask for
// more cores than there are; one run at a time keeps mox's default, and an -x
// among the options is the user's choice.
TEST(BatchRunThreads, OneCoreEachWhenRunsShareTheCores)
{
    SKIP_UNLESS_INSTALLED("parallel");
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    write_text(dir + "/one.txt", "alpha 125 5\n");
    struct threads_case {
        std::vector<std::string> batch_options;
        const char* catalogue;
        std::vector<std::string> mox_options;
        std::vector<std::string> given;  // the -x options each mox gets
    };
    const threads_case cases[] = {
        {{"-j", "2"}, "catalogue.txt", {}, {"-x1"}},
        {{"-j", "02"}, "catalogue.txt", {"-S"}, {"-x1"}},
        {{"-j", "0"}, "catalogue.txt", {}, {"-x1"}},
        {{"-j", "1"}, "catalogue.txt", {}, {}},
        {{"-j", "2"}, "catalogue.txt", {"-x2"}, {"-x2"}},
        {{"-j", "2"}, "catalogue.txt", {"-x1"}, {"-x1"}},
        // One scenario runs alone whatever -j says.
        {{"-j", "2"}, "one.txt", {}, {}},
        // Without GNU parallel: the scenario of a Slurm task.
        {{"-n", "2"}, "catalogue.txt", {}, {}},
    };
    for (const threads_case& c : cases) {
        std::vector<std::string> args = c.batch_options;
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        shown += c.catalogue;
        for (const std::string& a : c.mox_options) shown += " " + a;
        SCOPED_TRACE(shown);
        const std::string out = make_temp_dir();
        args.insert(args.end(), {"-o", out, c.catalogue, "bathy.b"});
        args.insert(args.end(), c.mox_options.begin(), c.mox_options.end());
        run_result r = run_script("mox_batch.sh", args, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        int grids = 0;
        for (const std::string& name : files_in(out))
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".b") == 0) {
                ++grids;
                EXPECT_EQ(threads_options(out + "/" + name), c.given) << name;
            }
        EXPECT_GT(grids, 0);
    }
}

// A catalogue or command line that could write outside OUTDIR, run a command,
// or give mox what it cannot take is refused whole (exit 2) before any run.
TEST(BatchRunRefuses, BadCataloguesBeforeAnyRun)
{
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    struct refusal {
        const char* catalogue;
        std::vector<std::string> extra;
        const char* message;
    };
    const refusal cases[] = {
        {"../up 125 5\n", {}, "is not a plain file name"},
        {"a/b 125 5\n", {}, "is not a plain file name"},
        {".hidden 125 5\n", {}, "is not a plain file name"},
        {"-rf 125 5\n", {}, "is not a plain file name"},
        {"x $(touch${IFS}pwned) 5\n", {}, "are not coordinates"},
        {"x 125;touch${IFS}pwned 5\n", {}, "are not coordinates"},
        {"x 125 5 `touch${IFS}pwned`\n", {}, "is not an origin time"},
        {"x 125 5 03/11/2011\n", {}, "is not an origin time"},
        {"x 125 5\ny 126 6\nx 127 7\n", {}, "also on line 1"},
        {"x 125 5 03/11/2011/05/46 extra\n", {}, "more than four fields"},
        {"# nothing\n\n", {}, "no scenario"},
        {"x 125 5\n", {"-Tother.b"}, "sets -E, -O and -T itself"},
        {"x 125 5\n", {"other.b"}, "is not an option"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.catalogue);
        write_text(dir + "/bad.txt", c.catalogue);
        std::vector<std::string> args = {"-o", "out", "bad.txt", "bathy.b"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = run_script("mox_batch.sh", args, dir);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(files_in(dir + "/out"), std::set<std::string>{});
    }
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

// Output directories and file names with blanks and shell characters are
// names, not code.
TEST(BatchRunPaths, WithShellCharactersAreOnlyNames)
{
    SKIP_UNLESS_INSTALLED("parallel");
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    const std::string out = "out dir $(touch pwned); 'q'";
    ASSERT_EQ(std::rename((dir + "/stations.txt").c_str(), (dir + "/st $(touch pwned).txt").c_str()), 0);
    run_result r = run_script("mox_batch.sh", {"-o", out, "-s", "st $(touch pwned).txt", "catalogue.txt", "bathy.b",
                                                "-S"},
                              dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_in(dir + "/" + out).size(), 3 * catalogue.size() + 1);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

// Task N of the job array runs the N-th scenario, as the batch does, and
// nothing else; without a task number the script says how to submit it.
TEST(SlurmScript, RunsTheScenarioOfItsTask)
{
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    for (size_t task = 1; task <= catalogue.size(); task += 3) {
        const scenario& s = catalogue[task - 1];
        const std::string out = "task" + std::to_string(task);
        run_result r = run_script("mox_slurm.sh", {"-o", out, "-s", "stations.txt", "catalogue.txt", "bathy.b", "-S"},
                                  dir, {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "MOX_BATCH"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(files_in(dir + "/" + out), (std::set<std::string>{s.id + ".b", s.id + ".log", s.id + ".txt"}));
        expect_same_as_single_run(dir, dir + "/" + out, s, false);
    }
    run_result none = run_script("mox_slurm.sh", {"catalogue.txt", "bathy.b"}, dir, {"SLURM_ARRAY_TASK_ID"});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("submit with sbatch --array"), std::string::npos) << none.err;
    run_result beyond = run_script("mox_slurm.sh", {"catalogue.txt", "bathy.b"}, dir, {"SLURM_ARRAY_TASK_ID=5"});
    EXPECT_EQ(beyond.code, 2);
    EXPECT_NE(beyond.err.find("the catalogue holds 4 scenarios"), std::string::npos) << beyond.err;
}

}  // namespace
