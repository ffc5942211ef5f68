/*
 * Checks the mox command-line parser from outside by feeding it argument lists as main would
 * receive them. A failing parse is run through run_catching, and its exit code, stderr and stdout
 * are compared whole against tables of failure_case. A successful parse is run through parse, and
 * fields of the returned mox_settings are checked. Each test first makes an existing grid file
 * and, where needed, a source-list file or a scoped MOX_DIR. The cases also pin the order of
 * checks: errors are raised as each option is reached, and checks on the input file come only
 * after the scan.
 */
#include "mox/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace {

// The start of both usage forms: a lone "-" prints only BANNER and SYNOPSIS, while no arguments,
// "--" or an unknown option print full_usage.
const std::string BANNER = "mox[64] 3.0 - Compute tsunami travel times\n\n";
const std::string SYNOPSIS =
    "usage: mox <inputfile> [-B] [-E<lon/lat> or -e<file>] [-I]\n"
    "\t[-O<mm/dd/yyyy/hh/mi>[/<ss>]] [-R<w/e/s/n>] [-S[<radius>][/<depth>]] [-T<mox_file>] [-V]\n\n";

// Radius and depth are passed as text because the long usage echoes the -S values already read,
// for example "3" and "-100" after -S3/-100. Without -S they are "5" and "0".
std::string full_usage(const std::string& radius, const std::string& depth)
{
    // Only the two bracketed -S values vary. Every other byte, including the extra blank line
    // before OPTIONS, must match the parser's text, since failures are compared as whole strings.
    return BANNER + SYNOPSIS +
           "\tmox attempts to decode <inputfile> using the following order:\n"
           "\t   1. If filename ends in \".b\" it is read as bathymetry data [GMT binary float format].\n"
           "\t   2. If filename ends in \".i2\" it is read as bathymetry data [GMT binary short format].\n"
           "\t   3. If $MOX_DIR/<inputfile>.i2 exists it will be used as bathymetry data [GMT binary short format].\n\n"
           "\n\tOPTIONS:\n\n"
           "\t-B do NOT normalize the travel times [Default normalizes to avoid bias].\n"
           "\t-C coast-tight links: the front does not slip between land nodes that touch at a corner [Default lets "
           "it through].\n"
           "\t-E sets the location of the epicenter.\n"
           "\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n"
           "\t-I Store travel times as 2 byte ints with units of 10 sec [Default is 4-byte float in hours]\n"
           "\t-M lays the run out in memory: -Mc compact, 4 bytes a node, slower; -Mo ordinary, 8 bytes a node; the "
           "results are the same [Default is compact only where the ordinary run would not fit in memory].\n"
           "\t-O sets earthquake origin time.\n"
           "\t-R Specify a sub-region of the grid [Use entire grid].\n"
           "\t-S substitute nearest ocean node if epicenter is on land.\n"
           "\t   Optionally, append search radius in degrees [" +
           radius +
           "].\n"
           "\t   Furthermore, you may append the minimum depth you want to place epicenter [" +
           depth +
           "].\n"
           "\t-T names the output grdfile with travel times in hrs [mox.b (or mox.i2 if -I)].\n"
           "\t-V Give feedback while running [Default is quiet].\n"
           "\t-x use 1 or 2 cores; the results are the same [Default uses 2 where the machine has them].\n";
}

// The pointers point into each string's own buffer, so the strings must not be moved or resized
// while argv is in use. The trailing nullptr gives argv[argc] == nullptr, as main receives it.
std::vector<char*> make_argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // Taken by reference: a copy would leave pointers into a temporary that dies at the end of
    // each iteration.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Parses "mox" followed by args and returns the error it ends with.
run_result parse_captured(std::vector<std::string> args)
{
    // The program name goes into argv[0], so argc counts it, as it does for main.
    args.insert(args.begin(), "mox");
    std::vector<char*> argv = make_argv(args);
    // The lambda uses argv by reference; args outlives the call because both stay in this frame
    // until run_catching returns.
    return run_catching([&] { mox_parse_command_line(static_cast<int>(args.size()), argv.data()); });
}

// Parses "mox" followed by args; the parse must succeed. The arguments are
// kept, since the settings point into them.
mox_settings parse(std::vector<std::string> new_args)
{
    // A deque never relocates its existing elements on push_back, so the strings of earlier calls,
    // and any settings pointing into them, stay valid for the rest of the test run.
    static std::deque<std::vector<std::string>> kept;
    kept.push_back(std::move(new_args));
    // "mox" is inserted after the vector is stored but before make_argv runs. The insert may move
    // the strings, and pointers taken earlier would then dangle.
    std::vector<std::string>& args = kept.back();
    args.insert(args.begin(), "mox");
    // The pointer arrays are kept for the same lifetime as the strings they point into.
    static std::deque<std::vector<char*>> kept_argv;
    kept_argv.push_back(make_argv(args));
    std::vector<char*>& argv = kept_argv.back();
    return mox_parse_command_line(static_cast<int>(args.size()), argv.data());
}

// A readable bathymetry file whose contents the command line never reads.
std::string existing_file(const std::string& name)
{
    // Tests pass this path as the input file, and its ".b" or ".i2" ending chooses float32 or
    // int16 values.
    std::string path = make_temp_dir() + "/" + name;
    write_text(path, "x");
    return path;
}

// Every call names the file sources.txt. EpicentreList opens two such files in one parse and
// expects 3 + 120 records, so it relies on each make_temp_dir call giving a separate directory.
std::string text_file(const std::string& text)
{
    std::string path = make_temp_dir() + "/sources.txt";
    write_text(path, text);
    return path;
}

// Sets or removes MOX_DIR for the lifetime of the object.
struct data_dir_env {
    // The value MOX_DIR had before, restored by the destructor when had is true.
    std::string saved;
    bool had;
    // A null value removes MOX_DIR, while "" sets it to empty. InputResolution shows the two
    // differ: unset falls back to a built-in directory, and empty yields "/pacific.i2".
    explicit data_dir_env(const char* value)
    {
        // Read before any change so the destructor can put back exactly what was there.
        const char* old = std::getenv("MOX_DIR");
        had = old != nullptr;
        // Copied at once, because the buffer getenv returns may change once setenv or unsetenv
        // runs.
        if (had) saved = old;
        if (value)
            setenv("MOX_DIR", value, 1);
        else
            unsetenv("MOX_DIR");
    }
    // Restoring keeps later tests from seeing a MOX_DIR left by an earlier one.
    ~data_dir_env()
    {
        if (had)
            setenv("MOX_DIR", saved.c_str(), 1);
        else
            unsetenv("MOX_DIR");
    }
};

// code is the expected exit code and err the complete expected stderr text, leading "mox: " and
// trailing newline included.
struct failure_case {
    std::vector<std::string> args;
    int code;
    std::string err;
};

void expect_failures(const std::vector<failure_case>& cases)
{
    for (const failure_case& c : cases) {
        std::string joined;
        // joined only labels a failing expectation, so a bad table row can be found.
        for (const std::string& a : c.args) joined += a + " ";
        run_result r = parse_captured(c.args);
        EXPECT_EQ(r.code, c.code) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
        // No failure in these tables writes to stdout; usage and errors go to stderr only.
        EXPECT_EQ(r.out, "") << joined;
    }
}

}  // namespace

// The exit code separates usage (1) from option errors. A later bad option does not mask an
// earlier -O error (code 4), and "-e" with an empty name fails as an open error (17) with nothing
// after "file ".
TEST(CommandLine, UsageTexts)
{
    // A real grid lets cases that mention it get past the input-file check, so only the option
    // under test decides.
    std::string grid = existing_file("grid.b");
    expect_failures({
        {{}, 1, full_usage("5", "0")},
        {{"-"}, 1, BANNER + SYNOPSIS},
        {{grid, "-E0/0", "-"}, 1, BANNER + SYNOPSIS},
        // The scan stops at the bad option, so the bad -O after it is never read.
        {{"grid.i2", "-q", "-O99/1/2000/0/0"}, 1, full_usage("5", "0")},
        {{"-O99/1/2000/0/0", "-q"}, 4, "mox: Error in -O: time of quake out of range!\n"},
        {{"--"}, 1, full_usage("5", "0")},
        {{grid, "-E0/0", "-e"}, 17, "mox: Error opening file \n"},
        {{"-S3/-100", "-q"}, 1, full_usage("3", "-100")},
        {{"-S0.25", "-q"}, 1, full_usage("0.25", "0")},
    });
}

// -x takes a whole number of cores from 1, more than two counting as two;
// any other value is a bad option, answered as an unknown option is.
TEST(CommandLine, ThreadsOption)
{
    std::string grid = existing_file("grid.b");
    // Baseline: an unknown option after an otherwise valid line gives the full usage with default
    // -S values.
    std::vector<failure_case> cases = {{{grid, "-E0/0", "-q"}, 1, full_usage("5", "0")}};
    // Leading zeros, signs, blanks, fractions, trailing characters and a missing value are each
    // refused, even where strtol-like reading would accept them.
    for (const char* bad : {"-x", "-x0", "-xa", "-x1a", "-x-1", "-x+2", "-x01", "-x 2", "-x2 ", "-x1.5", "-x2/"})
        cases.push_back({{grid, "-E0/0", bad}, 1, full_usage("5", "0")});
    // The usage shows the -S values read before the bad -x, as for any bad option.
    cases.push_back({{grid, "-E0/0", "-S3/-100", "-x0"}, 1, full_usage("3", "-100")});
    expect_failures(cases);

    // threads records the cap at two: 3, 64 and a value too big for any integer type all give 2
    // rather than an overflow error.
    struct threads_case {
        std::vector<std::string> options;
        int threads;  // 0: not given, the machine decides
    };
    // With two -x options the last one wins: "-x2 -x1" gives 1.
    for (const threads_case& c : std::vector<threads_case>{
             {{}, 0},
             {{"-x1"}, 1},
             {{"-x2"}, 2},
             {{"-x3"}, 2},
             {{"-x64"}, 2},
             {{"-x99999999999999999999"}, 2},
             {{"-x2", "-x1"}, 1},
         }) {
        std::vector<std::string> args = {grid, "-E0/0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The last option labels a failing row; the empty case gets an empty label.
        EXPECT_EQ(parse(args).scenario.threads, c.threads) << (c.options.empty() ? "" : c.options.back());
    }
}

// -M takes the layout by its initial or its name; any other value is a bad
// option, answered as an unknown option is.
TEST(CommandLine, LayoutOption)
{
    std::string grid = existing_file("grid.b");
    std::vector<failure_case> cases;
    // The letter is case-sensitive ("-MC") and only the exact initial or full name counts, so
    // "-Mcc", "-Mo1" and a trailing blank fail.
    for (const char* bad : {"-M", "-Mx", "-Mcc", "-MC", "-Mcompact ", "-Mo1", "-Mauto"})
        cases.push_back({{grid, "-E0/0", bad}, 1, full_usage("5", "0")});
    expect_failures(cases);
    // The table checks the default of automatic, both spellings of each layout, and that a later
    // -M overrides an earlier one.
    const struct {
        std::vector<std::string> options;
        mox_layout layout;
    } layouts[] = {
        {{}, mox_layout::automatic},     {{"-Mc"}, mox_layout::compact},         {{"-Mcompact"}, mox_layout::compact},
        {{"-Mo"}, mox_layout::ordinary}, {{"-Mordinary"}, mox_layout::ordinary}, {{"-Mc", "-Mo"}, mox_layout::ordinary},
    };
    for (const auto& c : layouts) {
        std::vector<std::string> args = {grid, "-E0/0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(parse(args).scenario.layout, c.layout) << (c.options.empty() ? "" : c.options.back());
    }
    // Automatic: compact only where the ordinary run's states and front (5
    // bytes a node) would not fit in the memory at hand.
    EXPECT_FALSE(mox_compact_layout(mox_layout::automatic, 1000, 5000));
    // 1000 nodes at 5 bytes need 5000 bytes. With 5000 at hand the ordinary layout fits exactly
    // and is kept; at 4999 it falls one byte short and compact is chosen.
    EXPECT_TRUE(mox_compact_layout(mox_layout::automatic, 1000, 4999));
    // An explicit -Mc is honoured however much memory there is.
    EXPECT_TRUE(mox_compact_layout(mox_layout::compact, 1000, INT64_MAX));
    // An explicit -Mo is honoured even with no memory at hand for four billion nodes; INT64_C
    // keeps that count from overflowing a 32-bit int.
    EXPECT_FALSE(mox_compact_layout(mox_layout::ordinary, INT64_C(4000000000), 0));
}

// A second input file gives code 7 only when the scan otherwise succeeds; an unknown option or "-"
// after it still gives the usage. So the count error is raised after all options are read.
TEST(CommandLine, InputFileCountAndRegionOrder)
{
    expect_failures({
        {{"a.b", "b.b"}, 7, "mox: Only one input file may be specified!\n"},
        {{"a.b", "b.b", "-q"}, 1, full_usage("5", "0")},
        {{"a.b", "b.b", "-"}, 1, BANNER + SYNOPSIS},
        {{"-E0/0"}, 8, "mox: Must specify an input file!\n"},
        // As two arguments, the value of -E is empty.
        {{"-E", "30/40"}, 2, "mox: Error in -E: Error decoding quake location!\n"},
        // Reversed bounds are refused before the input file is looked at.
        {{"missing.b", "-E0/0", "-R10/0/0/10"}, 9, "mox: Sub-region not compatible with grid domain!\n"},
        {{"missing.b", "-E0/0", "-R0/10/10/0"}, 9, "mox: Sub-region not compatible with grid domain!\n"},
        {{"missing.b", "-E0/0", "-R170/-170/-10/10"}, 9, "mox: Sub-region not compatible with grid domain!\n"},
        {{"missing.b", "-E0/0", "-R10W/20W/0/10"}, 9, "mox: Sub-region not compatible with grid domain!\n"},
    });
}

// Codes by option: -E 2, -O decode 3, -O range 4, -S 6, -R 9. The -S messages carry two spaces
// after the colon, and the strings must match them.
TEST(CommandLine, OptionValueErrors)
{
    const std::string e_msg = "mox: Error in -E: Error decoding quake location!\n";
    const std::string o_decode = "mox: Error in -O: Error decoding time of quake!\n";
    const std::string o_range = "mox: Error in -O: time of quake out of range!\n";
    const std::string s_radius = "mox: Error in -S:  Search radius must be > 0!\n";
    const std::string s_depth = "mox: Error in -S:  water depth must be < 0!\n";
    const std::string r_decode = "mox: Error in -R: Error decoding region!\n";
    // 31 and 15 are the longest coordinate token and region field accepted; 32 and 16 are one past
    // and are refused.
    const std::string token31(31, '1'), token32(32, '1'), field15(15, '1'), field16(16, '1');
    expect_failures({
        {{"-E10"}, 2, e_msg},
        {{"-E/20"}, 2, e_msg},
        {{"-E10/"}, 2, e_msg},
        {{"-E"}, 2, e_msg},
        // Coordinate tokens are limited to 31 characters; longer ones are refused, never cut.
        {{"-E" + token32 + "/0"}, 2, e_msg},
        {{"-E0/" + token32}, 2, e_msg},
        {{"-O1/15/2004/0"}, 3, o_decode},
        {{"-O"}, 3, o_decode},
        {{"-O1/15/2004/24/0"}, 4, o_range},
        {{"-O0/15/2004/0/0"}, 4, o_range},
        {{"-O13/15/2004/0/0"}, 4, o_range},
        {{"-O1/0/2004/0/0"}, 4, o_range},
        {{"-O1/32/2004/0/0"}, 4, o_range},
        {{"-O1/15/2004/-1/0"}, 4, o_range},
        {{"-O1/15/2004/0/-1"}, 4, o_range},
        {{"-O1/15/2004/0/60"}, 4, o_range},
        {{"-O1/15/2004/0/0/60"}, 4, o_range},
        {{"-O1/15/2004/0/0/-0.5"}, 4, o_range},
        {{"-O1/15/2004/0/0/nan"}, 4, o_range},
        // Pins a wrapping conversion: a field beyond int is out of range, not taken modulo 2^32.
        {{"-O4294967297/15/2004/0/0"}, 4, o_range},
        {{"-O1/15/99999999999999999999/0/0"}, 4, o_range},
        {{"-O1/15/4294967296"}, 3, o_decode},
        {{"-S-1"}, 6, s_radius},
        {{"-S-1/-50"}, 6, s_radius},
        {{"-S2/10"}, 6, s_depth},
        {{"-Snan"}, 6, s_radius},
        {{"-S2/nan"}, 6, s_depth},
        {{"-S/10"}, 6, s_depth},
        // A region of fewer than four fields, or with a field over 15 characters, is refused.
        {{"-R1/2/3"}, 9, r_decode},
        {{"-R"}, 9, r_decode},
        {{"-R/1/2/3"}, 9, r_decode},
        {{"-R" + field16 + "/2/3/4"}, 9, r_decode},
        {{"-R1/2/3/" + field16}, 9, r_decode},
        // Errors of options are reported as the option is reached.
        {{"-E10", "-O1/15/2004/0"}, 2, e_msg},
        {{"-O1/15/2004/0", "-E10"}, 3, o_decode},
        {{"-S-1", "-q"}, 6, s_radius},
        {{"a.b", "b.b", "-O1/15/2004/0"}, 3, o_decode},
    });
    // Fields at their limits are accepted (the input file is then missing).
    run_result r = parse_captured({"-E" + token31 + "/" + token31, "-R" + field15 + "/" + field15 + "/0/" + field15});
    // Code 8, a missing input file, shows both options were accepted and the parse went on to its
    // later checks.
    EXPECT_EQ(r.code, 8);
}

// A name without a ".b" or ".i2" ending is looked up as $MOX_DIR/<name>.i2 and read as int16. A
// name with an ending is used as given.
TEST(CommandLine, InputResolution)
{
    std::string dir = make_temp_dir();
    // Grid files placed in the data directory for the bare names "pacific" and "x.I2" to resolve
    // to.
    write_text(dir + "/pacific.i2", "x");
    // "x.I2" shows the ending test is case-sensitive: ".I2" is not an ending, so ".i2" is
    // appended.
    write_text(dir + "/x.I2.i2", "x");
    std::string float_grid = existing_file("grid.b");
    std::string short_grid = existing_file("grid.i2");
    struct resolution {
        const char* env;
        std::string name;
        std::string path;
        mox_value_type type;
    };
    // The last two rows give full paths with endings; MOX_DIR is set but unused for them.
    for (const resolution& c : std::vector<resolution>{
             {dir.c_str(), "pacific", dir + "/pacific.i2", mox_value_type::int16},
             {dir.c_str(), "x.I2", dir + "/x.I2.i2", mox_value_type::int16},
             {dir.c_str(), float_grid, float_grid, mox_value_type::float32},
             {dir.c_str(), short_grid, short_grid, mox_value_type::int16},
         }) {
        // Scoped per row, so each row starts with MOX_DIR restored.
        data_dir_env env(c.env);
        mox_settings s = parse({c.name, "-E0/0"});
        EXPECT_EQ(s.bathy.path, c.path) << c.name;
        EXPECT_EQ(s.bathy.type, c.type) << c.name;
    }

    std::string missing = dir + "/missing";
    {
        // With MOX_DIR unset, a built-in directory is used, as the message shows.
        data_dir_env env(nullptr);
        expect_failures({{{"pacific", "-E0/0"}, 11, "mox: Could not find file named /usr/share/brinmar/mox/pacific.i2!\n"}});
    }
    {
        // An empty MOX_DIR is joined as "" + "/" + name, giving "/pacific.i2".
        data_dir_env env("");
        expect_failures({{{"pacific", "-E0/0"}, 11, "mox: Could not find file named /pacific.i2!\n"}});
    }
    {
        // ".b" is all ending and so is taken as a file name; "b" has no ending and is looked up in
        // the directory.
        data_dir_env env(dir.c_str());
        expect_failures({
            // A name with a grid ending is not looked for in the data directory.
            {{"pacific.i2", "-E0/0"}, 11, "mox: Could not find file named pacific.i2!\n"},
            {{missing + ".b", "-E0/0"}, 11, "mox: Could not find file named " + missing + ".b!\n"},
            {{"missing", "-E0/0"}, 11, "mox: Could not find file named " + dir + "/missing.i2!\n"},
            {{".b", "-E0/0"}, 11, "mox: Could not find file named .b!\n"},
            {{"b", "-E0/0"}, 11, "mox: Could not find file named " + dir + "/b.i2!\n"},
        });
    }
}

TEST(CommandLine, OverlongNamesAreRefusedWithoutOverrun)
{
    // A fixed short directory makes the composed lengths exact: "/tmp/" (5) + 8190 + ".i2" (3) =
    // 8198 characters.
    data_dir_env env("/tmp");
    std::string long_name(8190, 'n');  // fits alone, not with the directory and ending
    // 8189 + 2 = 8191 characters with the ending. The name one character longer must also be
    // reported whole as not found, not cut to a shorter name.
    std::string longest_b = std::string(8189, 'n') + ".b";
    std::string too_long_b = std::string(8190, 'n') + ".b";
    std::string grid = existing_file("grid.b");
    expect_failures({
        {{long_name, "-E0/0"}, 11, "mox: Could not find file named /tmp/" + long_name + ".i2!\n"},
        {{longest_b, "-E0/0"}, 11, "mox: Could not find file named " + longest_b + "!\n"},
        {{too_long_b, "-E0/0"}, 11, "mox: Could not find file named " + too_long_b + "!\n"},
        {{grid, "-E0/0", "-T" + std::string(8192, 'o')},
         22,
         "mox: Error writing file " + std::string(8192, 'o') + "\n"},
    });
    // 8191 characters is the longest -T name kept; 8192 fails with code 22 at the point of
    // writing.
    mox_settings s = parse({grid, "-E0/0", "-T" + std::string(8191, 'o')});
    EXPECT_EQ(s.out_file, std::string(8191, 'o'));
}

TEST(CommandLine, SettingsOfOptions)
{
    std::string grid = existing_file("grid.b");
    // Defaults with only an input file and an epicentre.
    mox_settings s = parse({grid, "-E0/0"});
    EXPECT_EQ(s.out_file, "mox.b");
    EXPECT_TRUE(s.scenario.normalize);
    EXPECT_FALSE(s.int_output);
    EXPECT_EQ(s.scenario.verbosity, mox_verbosity::quiet);
    EXPECT_FALSE(s.scenario.substitute);
    EXPECT_FALSE(s.scenario.coast_tight);
    EXPECT_EQ(s.scenario.search_radius, 5.0);
    EXPECT_EQ(s.scenario.min_depth, 0.0);
    EXPECT_EQ(s.source_file, nullptr);
    EXPECT_EQ(s.scenario.region.west, 0.0);
    EXPECT_EQ(s.scenario.region.east, 0.0);
    EXPECT_EQ(s.scenario.region.south, 0.0);
    EXPECT_EQ(s.scenario.region.north, 0.0);
    // The five integer origin fields are summed as one check; all default to zero.
    EXPECT_EQ(s.scenario.origin.month + s.scenario.origin.day + s.scenario.origin.year + s.scenario.origin.hour + s.scenario.origin.minute, 0);
    EXPECT_EQ(s.scenario.origin.second, 0.0);

    // -I switches the default output name to mox.i2, and it may come before the input file.
    s = parse({"-I", grid, "-E0/0"});
    EXPECT_EQ(s.out_file, "mox.i2");
    EXPECT_TRUE(s.int_output);
    // Text after -I and -B is ignored, unlike -x and -M, which refuse extra characters.
    s = parse({"-Ixyz", "-Bxyz", grid, "-E0/0", "-Tout.grd"});
    EXPECT_EQ(s.out_file, "out.grd");
    EXPECT_TRUE(s.int_output);
    EXPECT_FALSE(s.scenario.normalize);
    s = parse({grid, "-C", "-E0/0"});
    EXPECT_TRUE(s.scenario.coast_tight);
    // An empty -T leaves the default.
    s = parse({grid, "-E0/0", "-Tfirst", "-T"});
    EXPECT_EQ(s.out_file, "mox.b");

    struct verbosity {
        const char* arg;
        mox_verbosity level;
    };
    const mox_verbosity progress = mox_verbosity::progress, locations = mox_verbosity::locations;
    // Only a lowercase 'l' after -V selects locations; -VL, -Vx and plain -V all give progress.
    for (verbosity v : {verbosity{"-V", progress}, {"-Vl", locations}, {"-Vlong", locations}, {"-Vx", progress},
                        {"-VL", progress}}) {
        s = parse({grid, "-E0/0", v.arg});
        EXPECT_EQ(s.scenario.verbosity, v.level) << v.arg;
    }

    struct substitution {
        const char* arg;
        double radius, depth;
    };
    // A bare -S turns substitution on with radius 5 and depth 0. A radius of 0 is accepted.
    for (substitution c : {substitution{"-S", 5, 0}, {"-S2", 2, 0}, {"-S2/-50", 2, -50}, {"-S0", 0, 0},
                           {"-S0/0", 0, 0},
                           // An empty radius keeps the radius; the depth holds (it was once dropped).
                           {"-S/-50", 5, -50}, {"-S/", 5, 0}}) {
        s = parse({grid, "-E0/0", c.arg});
        EXPECT_TRUE(s.scenario.substitute) << c.arg;
        EXPECT_EQ(s.scenario.search_radius, c.radius) << c.arg;
        EXPECT_EQ(s.scenario.min_depth, c.depth) << c.arg;
    }

    // Five fields leave the seconds at 0.
    s = parse({grid, "-E0/0", "-O1/15/2004/23/59"});
    EXPECT_EQ(s.scenario.origin.month, 1);
    EXPECT_EQ(s.scenario.origin.day, 15);
    EXPECT_EQ(s.scenario.origin.year, 2004);
    EXPECT_EQ(s.scenario.origin.hour, 23);
    EXPECT_EQ(s.scenario.origin.minute, 59);
    EXPECT_EQ(s.scenario.origin.second, 0.0);
    // The day is checked against 1..31 only, so February 31 passes; 32 fails in OptionValueErrors.
    s = parse({grid, "-E0/0", "-O2/31/2004/0/0/59.9"});
    EXPECT_EQ(s.scenario.origin.second, 59.9);
    // Without a sixth field a later -O keeps the earlier second.
    s = parse({grid, "-E0/0", "-O2/28/2004/0/0/12.5", "-O3/1/2005/1/2"});
    EXPECT_EQ(s.scenario.origin.month, 3);
    EXPECT_EQ(s.scenario.origin.second, 12.5);
    // Each field is read as "%d" reads it: leading blanks and a sign are taken; the year is not tested.
    s = parse({grid, "-E0/0", "-O+1/ 15/-2004/0/0/ 1.5"});
    EXPECT_EQ(s.scenario.origin.month, 1);
    EXPECT_EQ(s.scenario.origin.day, 15);
    EXPECT_EQ(s.scenario.origin.year, -2004);
    EXPECT_EQ(s.scenario.origin.second, 1.5);

    // A W or S suffix negates a value, and ":30" adds half a degree: 120:30W gives -120.5 and
    // 10:30S gives -10.5.
    s = parse({grid, "-E0/0", "-R170W/120:30W/10:30S/20"});
    EXPECT_EQ(s.scenario.region.west, -170.0);
    EXPECT_EQ(s.scenario.region.east, -120.5);
    EXPECT_EQ(s.scenario.region.south, -10.5);
    EXPECT_EQ(s.scenario.region.north, 20.0);
    // An east bound past 180 is stored as given, not wrapped.
    s = parse({grid, "-E0/0", "-R170/190/-10/10"});
    EXPECT_EQ(s.scenario.region.west, 170.0);
    EXPECT_EQ(s.scenario.region.east, 190.0);
}

TEST(CommandLine, EpicentreList)
{
    std::string grid = existing_file("grid.b");
    // Three records: extra tokens after the first two are ignored, an exponent is read, and a
    // trailing carriage return is tolerated.
    std::string file = text_file("1 2\n3:30W 4:15S extra tokens\n\t5e0   -6\r\n");

    // A lowercase w negates as W does; 30:15S gives -(30 + 15/60) = -30.25.
    mox_settings s = parse({grid, "-E120w/30:15S"});
    ASSERT_EQ(s.scenario.src_lon.size(), 1u);
    EXPECT_EQ(s.scenario.src_lon[0], -120.0);
    EXPECT_EQ(s.scenario.src_lat[0], -30.25);

    // A second -E replaces the first rather than adding a source.
    s = parse({grid, "-E10/20", "-E30/40"});
    ASSERT_EQ(s.scenario.src_lon.size(), 1u);
    EXPECT_EQ(s.scenario.src_lon[0], 30.0);
    EXPECT_EQ(s.scenario.src_lat[0], 40.0);

    // -E then -e: the -E point stays first and the file's three records follow, 1 + 3 = 4.
    s = parse({grid, "-E10/20", "-e" + file});
    ASSERT_EQ(s.scenario.src_lon.size(), 4u);
    const std::vector<double>&lon = s.scenario.src_lon, &lat = s.scenario.src_lat;
    EXPECT_EQ(lon, (std::vector<double>{10, 1, -3.5, 5}));
    EXPECT_EQ(lat, (std::vector<double>{20, 2, -4.25, -6}));
    EXPECT_EQ(std::string(s.source_file), file);

    // -e then -E: the -E point replaces the whole list, yet source_file still names the file.
    s = parse({grid, "-e" + file, "-E10/20"});
    ASSERT_EQ(s.scenario.src_lon.size(), 1u);
    EXPECT_EQ(s.scenario.src_lon[0], 10.0);
    EXPECT_EQ(s.scenario.src_lat[0], 20.0);
    EXPECT_NE(s.source_file, nullptr);

    // Two files append; more records than the growth step keep their order.
    std::string many;
    for (int k = 0; k < 120; ++k) many += std::to_string(k) + " " + std::to_string(-k) + "\n";
    // The second file appends after the first: 3 + 120 = 123, with file k at index 3 + k.
    s = parse({grid, "-e" + file, "-e" + text_file(many)});
    ASSERT_EQ(s.scenario.src_lon.size(), 123u);
    for (int k = 0; k < 120; ++k) {
        EXPECT_EQ(s.scenario.src_lon[3 + k], k);
        EXPECT_EQ(s.scenario.src_lat[3 + k], -k);
    }

    // A file without records followed by -E still has room for the -E entry.
    s = parse({grid, "-e" + text_file(""), "-E7/8"});
    ASSERT_EQ(s.scenario.src_lon.size(), 1u);
    EXPECT_EQ(s.scenario.src_lon[0], 7.0);
}

TEST(CommandLine, LongSourceLinesAreReadInPieces)
{
    std::string grid = existing_file("grid.b");
    // A line of 600 characters is two records: its first 511 characters and the rest.
    std::string first = "10 20";
    // "10 20" (5) padded with 506 spaces fills exactly one 511-character piece.
    first += std::string(511 - first.size(), ' ');
    // The first line is 511 + 5 + 84 = 600 characters. Its second piece starts with "30 40", so
    // the file yields three records.
    mox_settings s = parse({grid, "-e" + text_file(first + "30 40" + std::string(84, ' ') + "\n50 60\n")});
    ASSERT_EQ(s.scenario.src_lon.size(), 3u);
    EXPECT_EQ(s.scenario.src_lon[1], 30.0);
    EXPECT_EQ(s.scenario.src_lat[2], 60.0);

    // A line of exactly 511 characters is one record.
    s = parse({grid, "-e" + text_file(first + "\n50 60\n")});
    ASSERT_EQ(s.scenario.src_lon.size(), 2u);
    EXPECT_EQ(s.scenario.src_lon[1], 50.0);

    // The second piece of a long line that holds one token is a bad record.
    expect_failures({{{grid, "-e" + text_file(first + "30\n")}, 1, "mox: Error reading source location record # 1\n"}});
}

TEST(CommandLine, SourceFileErrors)
{
    std::string grid = existing_file("grid.b");
    // The blank third line is record # 2 when the file is read alone, and # 3 when an -E point
    // comes first. Numbering counts every entry already in the list.
    std::string third_empty = text_file("1 2\n3 4\n\n5 6\n");
    std::string missing = make_temp_dir() + "/none.txt";
    const std::string no_epicenter = "mox: Must specify an epicenter (-E or -e)!\n";
    // A directory (-e/tmp) fails as an open error (17). Having no epicentre at all, or only an
    // empty file, gives code 2.
    expect_failures({
        {{grid, "-e" + third_empty}, 1, "mox: Error reading source location record # 2\n"},
        {{grid, "-E0/0", "-e" + third_empty}, 1, "mox: Error reading source location record # 3\n"},
        {{grid, "-e" + text_file("1\n")}, 1, "mox: Error reading source location record # 0\n"},
        {{grid, "-e" + text_file("   \n")}, 1, "mox: Error reading source location record # 0\n"},
        // Tokens over 31 characters are refused, never cut.
        {{grid, "-e" + text_file(std::string(32, '1') + " 0\n")}, 1, "mox: Error reading source location record # 0\n"},
        {{grid, "-e" + text_file("0 " + std::string(32, '1') + "\n")}, 1,
         "mox: Error reading source location record # 0\n"},
        {{grid, "-e" + missing}, 17, "mox: Error opening file " + missing + "\n"},
        {{grid, "-e/tmp"}, 17, "mox: Error opening file /tmp\n"},
        // The file is opened when -e is reached, before later arguments are looked at.
        {{"-e" + missing, "-q"}, 17, "mox: Error opening file " + missing + "\n"},
        {{grid}, 2, no_epicenter},
        {{grid, "-e" + text_file("")}, 2, no_epicenter},
    });
    // Tokens of exactly 31 characters are accepted.
    mox_settings s = parse({grid, "-e" + text_file(std::string(31, '1') + " " + std::string(31, '2') + "\n")});
    EXPECT_EQ(s.scenario.src_lon.size(), 1u);
}

// Pins positions at 0/0 reported as success: a coordinate field without a
// digit is refused where it stands; fields with digits read as before.
TEST(CommandLine, CoordinateFieldsWithoutADigitAreRefused)
{
    // Each field needs a digit. "150x" is accepted as 150, since a trailing letter that is not W
    // or S leaves the sign alone.
    std::string grid = existing_file("grid.b");
    const std::string e_msg = "mox: Error in -E: Error decoding quake location!\n";
    const std::string r_msg = "mox: Error in -R: Error decoding region!\n";
    expect_failures({
        {{grid, "-Eabc/def"}, 2, e_msg},
        {{grid, "-Elon/10"}, 2, e_msg},
        {{grid, "-E10/lat"}, 2, e_msg},
        {{grid, "-e" + text_file("lon lat\n10 20\n")}, 1, "mox: Error reading source location record # 0\n"},
        {{grid, "-e" + text_file("10 20\nabc def\n")}, 1, "mox: Error reading source location record # 1\n"},
        {{grid, "-e" + text_file("10 20\n30 N\n")}, 1, "mox: Error reading source location record # 1\n"},
        {{grid, "-E0/0", "-Rwest/east/south/north"}, 9, r_msg},
        {{grid, "-E0/0", "-R0/10/abc/5"}, 9, r_msg},
        {{grid, "-E0/0", "-R0/10/-5/W"}, 9, r_msg},
    });
    // 12:30W gives -12.5 and 50S gives -50, while "150x" and "45n" keep their plain values.
    mox_settings s = parse({grid, "-E150x/45n", "-R12:30W/150x/50S/45n"});
    EXPECT_EQ(s.scenario.src_lon[0], 150.0);
    EXPECT_EQ(s.scenario.src_lat[0], 45.0);
    EXPECT_EQ(s.scenario.region.west, -12.5);
    EXPECT_EQ(s.scenario.region.east, 150.0);
    EXPECT_EQ(s.scenario.region.south, -50.0);
    EXPECT_EQ(s.scenario.region.north, 45.0);
}
