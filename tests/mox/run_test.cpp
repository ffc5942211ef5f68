// Whole runs of the mox program on small bathymetry grids.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "solver/source_rate.h"
#include "support/bathy.h"
#include "tests/common/test_files.h"
#include "tests/mox/fixtures.h"

namespace {

const std::string LABELS = " [x, y, mm, dd, yy, hh, mi, rate (s/km)]";
const std::string OUTSIDE = "mox: Epicenter outside map area!\n";
const float FACTOR = static_cast<float>(0.999196874012133);  // normalisation factor of 64 links
const float LAND = 50.0f;

// A bathymetry grid as its file holds it: header and values, north row first.
struct bathy {
    grid_header h;
    std::vector<float> z;
    float& at(int i, int j) { return z[static_cast<size_t>(j) * h.nx + i]; }
};

bathy make_bathy(double x_min, double x_max, double y_min, double y_max, double inc, int node_offset,
                 const std::function<float(int i, int j)>& depth)
{
    bathy b{make_header(x_min, x_max, y_min, y_max, inc, inc, node_offset), {}};
    for (int j = 0; j < b.h.ny; ++j)
        for (int i = 0; i < b.h.nx; ++i) b.z.push_back(depth(i, j));
    return b;
}

// 41 x 41 nodes from 0 to 4 east and -2 to 2 north, 0.1 degree apart, 3000 m
// deep, with an island of land over columns 25..30 and rows 10..15 and one
// node without data.
bathy ocean_with_island()
{
    bathy b = make_bathy(0, 4, -2, 2, 0.1, 0, [](int i, int j) {
        return i >= 25 && i <= 30 && j >= 10 && j <= 15 ? LAND : -3000.0f;
    });
    b.at(5, 35) = std::nanf("");
    return b;
}

std::string write_grid(const std::string& dir, const std::string& name, const bathy& b, bool swapped = false)
{
    std::string path = dir + "/" + name;
    write_bytes(path, grid_file_bytes(b.h, b.z, swapped));
    return path;
}

std::string write_short_grid(const std::string& dir, const std::string& name, const bathy& b)
{
    std::vector<int16_t> v;
    for (float z : b.z) v.push_back(std::isnan(z) ? int16_t{32767} : static_cast<int16_t>(z));
    std::string path = dir + "/" + name;
    write_bytes(path, grid_file_bytes(b.h, v));
    return path;
}

run_result run_mox(const std::string& cwd, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {})
{
    return run_program(mox_exe, args, cwd, "", env);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string text(const char* field)
{
    return field;
}

// Values equal bit for bit, NaN matching NaN.
void expect_same_values(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]))
            EXPECT_TRUE(std::isnan(b[k])) << k;
        else
            EXPECT_EQ(a[k], b[k]) << k;
    }
}

// The near-source rate of a travel-time file written with -B, at node (i, j).
double rate_of(const grid_file& f, int i, int j)
{
    padded g(f.header, 0.0f);
    for (int r = 0; r < f.header.ny; ++r)
        for (int c = 0; c < f.header.nx; ++c) g.set(c, r, f.values[static_cast<size_t>(r) * f.header.nx + c]);
    return mox_source_rate(&g.h, g.z.data(), i, j);
}

// A written grid's bytes with the header's command field, which records
// how mox was called, zeroed.
std::vector<unsigned char> bytes_without_command(const std::string& path)
{
    std::vector<unsigned char> bytes = read_bytes(path);
    const size_t command = GRID_HEADER_COUNT_BYTES + offsetof(grid_header, command) - offsetof(grid_header, x_min);
    if (bytes.size() >= command + sizeof(grid_header::command))
        std::fill(bytes.begin() + command, bytes.begin() + command + sizeof(grid_header::command), 0);
    return bytes;
}

std::string g_format(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

TEST(MoxRun, PlainRunWritesMoxBInTheWorkingDirectory)
{
    std::string dir = make_temp_dir();
    bathy b = ocean_with_island();
    std::string grid = write_grid(dir, "ocean.b", b);
    run_result r = run_mox(dir, {grid, "-E1/0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    grid_file f = read_float_grid(dir + "/mox.b");
    EXPECT_EQ(read_bytes(dir + "/mox.b").size(), 892u + 41 * 41 * 4);
    EXPECT_EQ(f.header.nx, 41);
    EXPECT_EQ(f.header.ny, 41);
    EXPECT_EQ(f.header.node_offset, 0);
    EXPECT_EQ(f.header.x_min, 0.0);
    EXPECT_EQ(f.header.x_max, 4.0);
    EXPECT_EQ(f.header.y_min, -2.0);
    EXPECT_EQ(f.header.y_max, 2.0);
    EXPECT_EQ(f.header.x_inc, 0.1);
    EXPECT_EQ(f.header.y_inc, 0.1);
    EXPECT_EQ(text(f.header.x_units), "degree");
    EXPECT_EQ(text(f.header.y_units), "degree");
    EXPECT_EQ(text(f.header.z_units), "hours");
    EXPECT_EQ(text(f.header.title), "Tsunami Travel Times from mox 3.0");
    EXPECT_EQ(text(f.header.command), mox_exe + " " + grid + " -E1/0");
    std::string remark = f.header.remark;
    EXPECT_EQ(remark.rfind("1 0 0 0 0 0 0 0 ", 0), 0u) << remark;
    EXPECT_EQ(remark.substr(remark.size() - LABELS.size()), LABELS);

    auto at = [&](int i, int j) { return f.values[static_cast<size_t>(j) * 41 + i]; };
    EXPECT_EQ(at(10, 20), 0.0f);  // the source node
    double z_min = 1e300, z_max = -1e300;
    for (int j = 0; j < 41; ++j)
        for (int i = 0; i < 41; ++i) {
            bool land = b.at(i, j) == LAND || std::isnan(b.at(i, j));
            EXPECT_EQ(std::isnan(at(i, j)), land) << i << " " << j;
            if (!land) {
                z_min = std::fmin(z_min, at(i, j));
                z_max = std::fmax(z_max, at(i, j));
            }
        }
    EXPECT_EQ(f.header.z_min, z_min);
    EXPECT_EQ(f.header.z_max, z_max);
    // One degree east along the equator at the shallow-water speed, about 648 s.
    double expected_hours = 111195.05 / std::sqrt(9.78 * 3000.0) / 3600.0 * FACTOR;
    EXPECT_NEAR(at(20, 20), expected_hours, 0.01 * expected_hours);
    EXPECT_EQ(at(0, 20), at(20, 20));  // the two sides of the source mirror each other
}

TEST(MoxRun, NormalisedAndShortOutputsFollowFromTheRawTimes)
{
    std::string dir = make_temp_dir();
    std::string grid = write_grid(dir, "ocean.b", ocean_with_island());
    ASSERT_EQ(run_mox(dir, {grid, "-E1/0", "-B", "-Traw.b"}).code, 0);
    ASSERT_EQ(run_mox(dir, {grid, "-E1/0", "-Tnorm.b"}).code, 0);
    ASSERT_EQ(run_mox(dir, {grid, "-E1/0", "-B", "-I"}).code, 0);
    ASSERT_EQ(run_mox(dir, {grid, "-E1/0", "-I", "-Tnorm.i2"}).code, 0);
    grid_file raw = read_float_grid(dir + "/raw.b");
    grid_file norm = read_float_grid(dir + "/norm.b");
    grid_file raw_short = read_short_grid(dir + "/mox.i2");
    grid_file norm_short = read_short_grid(dir + "/norm.i2");
    EXPECT_EQ(text(raw_short.header.z_units), "deca-seconds");
    ASSERT_EQ(raw.values.size(), norm.values.size());
    ASSERT_EQ(raw.values.size(), raw_short.values.size());
    ASSERT_EQ(raw.values.size(), norm_short.values.size());
    for (size_t k = 0; k < raw.values.size(); ++k) {
        float v = raw.values[k];
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(norm.values[k]));
            EXPECT_EQ(raw_short.values[k], 32767.0f);
            EXPECT_EQ(norm_short.values[k], 32767.0f);
            continue;
        }
        float n = v * FACTOR;
        EXPECT_EQ(norm.values[k], n) << k;
        EXPECT_EQ(raw_short.values[k], std::floor(static_cast<double>(v) * 360.0 + 0.5)) << k;
        EXPECT_EQ(norm_short.values[k], std::floor(static_cast<double>(n) * 360.0 + 0.5)) << k;
    }
    EXPECT_EQ(norm.header.z_max, static_cast<double>(static_cast<float>(raw.header.z_max) * FACTOR));
    EXPECT_EQ(raw_short.header.z_max, std::floor(raw.header.z_max * 360.0 + 0.5));
    EXPECT_EQ(raw_short.header.z_min, 0.0);
}

TEST(MoxRun, VerboseProgressOnStandardError)
{
    std::string dir = make_temp_dir();
    std::string grid = write_grid(dir, "ocean.b", ocean_with_island());
    run_result r = run_mox(dir, {grid, "-E1/0", "-V"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    const std::string head =
        "mox: Preparing data\rmox: Get bathymetry...Calculate slowness...Initialize offsets/distances..."
        "Calculate mox...\n";
    const std::string tail = "mox: Completed 100 %\nWrite mox...Normalization factor = 0.999197\nDone\n";
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);

    r = run_mox(dir, {grid, "-E1/0", "-V", "-B"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("Normalization"), std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - 18), "\nWrite mox...Done\n");
}

// Either layout writes the bytes of the ordinary run by default; -V says the
// layout only where it was asked for or is compact, so that the progress of
// an ordinary run stays as it always was.
TEST(MoxRun, CompactAndOrdinaryLayoutsWriteTheSameBytes)
{
    std::string dir = make_temp_dir();
    std::string grid = write_grid(dir, "ocean.b", ocean_with_island());
    ASSERT_EQ(run_mox(dir, {grid, "-E1/0", "-Tdefault.b"}).code, 0);
    const std::vector<unsigned char> expected = read_bytes(dir + "/default.b");
    const struct {
        std::vector<std::string> options;
        const char* says;  // in -V's progress, before "Calculate mox"
    } cases[] = {
        {{"-Mc"}, "Compact run (4 bytes a node)..."},
        {{"-Mc", "-x2"}, "Compact run (4 bytes a node)..."},
        {{"-Mo"}, "Ordinary run (8 bytes a node)..."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {grid, "-E1/0", "-Tout.b"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string shown = c.options.back();
        ASSERT_EQ(run_mox(dir, args).code, 0) << shown;
        const std::vector<unsigned char> got = read_bytes(dir + "/out.b");
        ASSERT_EQ(got.size(), expected.size()) << shown;
        // The header's command field differs; the values do not.
        EXPECT_TRUE(std::equal(got.begin() + 892, got.end(), expected.begin() + 892)) << shown;
        args.push_back("-V");
        const run_result r = run_mox(dir, args);
        EXPECT_NE(r.err.find(std::string(c.says) + "Calculate mox...\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nFront: at most "), std::string::npos) << r.err;
    }
}

TEST(MoxRun, SourceFileNodesRemarkAndRate)
{
    std::string dir = make_temp_dir();
    std::string grid = write_grid(dir, "ocean.b", ocean_with_island());
    // Three sources off their nodes: (1, 0), (3.5, -1.5) and (0.5, 1.8).
    write_text(dir + "/forward.txt", "1.04 0.02\n3.46 -1.53\n0.5 1.8\n");
    write_text(dir + "/backward.txt", "0.5 1.8\n3.46 -1.53\n1.04 0.02\n");
    run_result r = run_mox(dir, {grid, "-e" + dir + "/forward.txt", "-Vl", "-B", "-Tforward.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1\t0\n3.5\t-1.5\n0.5\t1.8\n");
    r = run_mox(dir, {grid, "-e" + dir + "/backward.txt", "-Vl", "-B", "-Tbackward.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0.5\t1.8\n3.5\t-1.5\n1\t0\n");

    grid_file forward = read_float_grid(dir + "/forward.b");
    grid_file backward = read_float_grid(dir + "/backward.b");
    // The order of the records changes the rate, not the set of source nodes.
    expect_same_values(forward.values, backward.values);
    EXPECT_EQ(forward.values[20 * 41 + 10], 0.0f);
    EXPECT_EQ(forward.values[35 * 41 + 35], 0.0f);
    EXPECT_EQ(forward.values[2 * 41 + 5], 0.0f);
    // The remark holds the means of the sources' coordinates and the rate at the first one.
    EXPECT_EQ(text(forward.header.remark), g_format((1.04 + 3.46 + 0.5) / 3) + " " +
                                               g_format((0.02 - 1.53 + 1.8) / 3) + " 0 0 0 0 0 0 " +
                                               g_format(rate_of(forward, 10, 20)) + LABELS);
    EXPECT_EQ(text(backward.header.remark), g_format((0.5 + 3.46 + 1.04) / 3) + " " +
                                                g_format((1.8 - 1.53 + 0.02) / 3) + " 0 0 0 0 0 0 " +
                                                g_format(rate_of(backward, 5, 2)) + LABELS);
    EXPECT_NE(rate_of(forward, 10, 20), 0.0);

    // One epicentre with an origin time: the remark holds it as given.
    r = run_mox(dir, {grid, "-E1.04/0.02", "-B", "-O3/7/2011/5/46/23.5", "-Tone.b"});
    ASSERT_EQ(r.code, 0);
    grid_file one = read_float_grid(dir + "/one.b");
    EXPECT_EQ(text(one.header.remark), "1.04 0.02 3 7 2011 5 46 23.5 " + g_format(rate_of(one, 10, 20)) + LABELS);
}

TEST(MoxRun, SubstitutionMovesTheSource)
{
    std::string dir = make_temp_dir();
    std::string grid = write_grid(dir, "ocean.b", ocean_with_island());
    // (2.7, 0.7) is on the island; the nearest water is three columns west.
    const std::string warning =
        "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0...";
    run_result r = run_mox(dir, {grid, "-E2.7/0.7", "-S", "-B"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, warning + "using 2.4/0.7 (water depth = -3000)\n");
    EXPECT_EQ(r.out, "");
    grid_file f = read_float_grid(dir + "/mox.b");
    EXPECT_EQ(f.values[13 * 41 + 24], 0.0f);
    EXPECT_EQ(text(f.header.remark).rfind("2.4 0.7 0 0 0 0 0 0 ", 0), 0u);
    // At verbosity 2 the substitute's line, with its depth, is the one line on standard output.
    r = run_mox(dir, {grid, "-E2.7/0.7", "-S", "-Vl", "-Tverbose.b"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "2.4\t0.7\t-3000\n");

    r = run_mox(dir, {grid, "-E2.7/0.7", "-S2/-2000"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than "
                     "-2000...using 2.4/0.7\n");
    r = run_mox(dir, {grid, "-E2.7/0.7", "-S2/-2000", "-Vl"});
    EXPECT_EQ(r.out, "2.4\t0.7\n");

    // A node without data is land; a degree of longitude is the shorter step off the equator.
    r = run_mox(dir, {grid, "-E0.5/-1.5", "-S"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "\nmox: Warning: Epicenter on land - searching for nearest substitute..."
                     "using 0.4/-1.5 (water depth = -3000)\n");

    // Water shallower than the minimum depth is left as well.
    r = run_mox(dir, {grid, "-E1/0", "-S0.5/-3500", "-Tnone.b"});
    EXPECT_EQ(r.code, 21);
    EXPECT_EQ(r.err, "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than "
                     "-3500...none found within 0.5 degrees and deeper than -3500 - exiting\n");
    EXPECT_FALSE(exists(dir + "/none.b"));
}

TEST(MoxRun, RegionAcrossTheSeamOfAGlobalGrid)
{
    std::string dir = make_temp_dir();
    // Depths that differ from column to column, with land just east of the seam.
    auto depth = [](int lon, int j) -> float {
        int l = ((lon % 360) + 360) % 360;
        if (l >= 2 && l <= 3 && j >= 8 && j <= 9) return LAND;
        return -1000.0f - 37.0f * static_cast<float>(l % 11) - 5.0f * static_cast<float>(j);
    };
    bathy global = make_bathy(0, 360, -10, 10, 1, 0, [&](int i, int j) { return depth(i, j); });
    bathy regional = make_bathy(-10, 10, -10, 10, 1, 0, [&](int i, int j) { return depth(i - 10, j); });
    std::string global_path = write_grid(dir, "global.b", global);
    std::string regional_path = write_grid(dir, "regional.b", regional);

    ASSERT_EQ(run_mox(dir, {regional_path, "-E5/0", "-B", "-Tregional_out.b"}).code, 0);
    grid_file expected = read_float_grid(dir + "/regional_out.b");
    for (const char* epicentre : {"-E5/0", "-E365/0", "-E-355/0"}) {
        run_result r = run_mox(dir, {global_path, "-R-10/10/-10/10", epicentre, "-B", "-Vl", "-Tseam.b"});
        ASSERT_EQ(r.code, 0) << epicentre << r.err;
        EXPECT_EQ(r.out, "365\t0\n") << epicentre;
        grid_file f = read_float_grid(dir + "/seam.b");
        // Loaded as 350..370, written a turn lower.
        EXPECT_EQ(f.header.x_min, -10.0);
        EXPECT_EQ(f.header.x_max, 10.0);
        EXPECT_EQ(f.header.nx, 21);
        EXPECT_EQ(f.header.ny, 21);
        EXPECT_EQ(text(f.header.remark).rfind("365 0 ", 0), 0u) << f.header.remark;
        expect_same_values(f.values, expected.values);
    }

    // Inside the grid but outside the loaded region.
    run_result r = run_mox(dir, {global_path, "-R-10/10/-10/10", "-E30/0", "-Tout.b"});
    EXPECT_EQ(r.code, 19);
    EXPECT_EQ(r.err, OUTSIDE);
    r = run_mox(dir, {global_path, "-R-10/10/-5/5", "-E5/8", "-Tout.b"});
    EXPECT_EQ(r.code, 19);
    EXPECT_EQ(r.err, OUTSIDE);
    EXPECT_FALSE(exists(dir + "/out.b"));
}

TEST(MoxRun, GlobalGridLongitudes)
{
    std::string dir = make_temp_dir();
    bathy b = make_bathy(-180, 180, -10, 10, 1, 0, [](int i, int j) { return -2000.0f - 3.0f * (i % 7) - j; });
    std::string grid = write_grid(dir, "global.b", b);
    run_result r = run_mox(dir, {grid, "-E190/0", "-Vl", "-B", "-Teast.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "-170\t0\n");
    grid_file f = read_float_grid(dir + "/east.b");
    EXPECT_EQ(text(f.header.remark).rfind("-170 0 ", 0), 0u);
    EXPECT_EQ(f.values[10 * 361 + 10], 0.0f);

    // Within half a cell of the east edge the node is the duplicate last
    // column; the front starts from column 0, the same meridian.
    r = run_mox(dir, {grid, "-E179.7/0", "-Vl", "-B", "-Tseam.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("Landlocked"), std::string::npos);
    EXPECT_EQ(r.out, "180\t0\n");
    ASSERT_EQ(run_mox(dir, {grid, "-E-180/0", "-B", "-Twest.b"}).code, 0);
    grid_file seam = read_float_grid(dir + "/seam.b");
    grid_file west = read_float_grid(dir + "/west.b");
    expect_same_values(seam.values, west.values);
    EXPECT_EQ(seam.values[10 * 361 + 0], 0.0f);
    EXPECT_EQ(seam.values[10 * 361 + 360], 0.0f);
    EXPECT_EQ(text(seam.header.remark).rfind("179.7 0 ", 0), 0u);
}

TEST(MoxRun, EpicentresOnTheEdgesOfTheGrid)
{
    std::string dir = make_temp_dir();
    std::string gridline = write_grid(dir, "gridline.b", ocean_with_island());
    run_result r = run_mox(dir, {gridline, "-E4/-2", "-Vl", "-Tgridline_out.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "4\t-2\n");
    EXPECT_EQ(read_float_grid(dir + "/gridline_out.b").values[40 * 41 + 40], 0.0f);

    // On the east and north edges of a pixel grid: the last column, the first row.
    std::string pixel = write_grid(dir, "pixel.b", make_bathy(0, 4, -2, 2, 0.1, 1, [](int, int) { return -3000.0f; }));
    r = run_mox(dir, {pixel, "-E4/2", "-Vl", "-Tpixel_out.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "3.95\t1.95\n");
    grid_file f = read_float_grid(dir + "/pixel_out.b");
    EXPECT_EQ(f.header.node_offset, 1);
    EXPECT_EQ(f.values[0 * 40 + 39], 0.0f);
    r = run_mox(dir, {pixel, "-E0/-2", "-Vl", "-Tpixel_out.b"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0.05\t-1.95\n");
}

TEST(MoxRun, InputInEitherFormatAndByteOrder)
{
    std::string dir = make_temp_dir();
    bathy b = ocean_with_island();
    b.at(5, 35) = -3000.0f;  // 2-byte grids have no NaN beyond their missing-value codes
    write_grid(dir, "native.b", b);
    write_grid(dir, "swapped.b", b, true);
    write_short_grid(dir, "pacific.i2", b);
    std::vector<std::string> env{"MOX_DIR=" + dir};
    ASSERT_EQ(run_mox(dir, {"native.b", "-E1/0", "-Tnative_out.b"}, env).code, 0);
    ASSERT_EQ(run_mox(dir, {"swapped.b", "-E1/0", "-Tswapped_out.b"}, env).code, 0);
    run_result r = run_mox(dir, {"pacific", "-E1/0", "-Tshort_out.b"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    grid_file native = read_float_grid(dir + "/native_out.b");
    expect_same_values(read_float_grid(dir + "/swapped_out.b").values, native.values);
    expect_same_values(read_float_grid(dir + "/short_out.b").values, native.values);
}

TEST(MoxRun, TimesBeyondTheShortRangeAreCounted)
{
    std::string dir = make_temp_dir();
    // One metre of water: about 3 m/s, so 20 degrees take far longer than 91 hours.
    std::string grid = write_grid(dir, "shallow.b", make_bathy(0, 20, 0, 2, 0.5, 0, [](int, int) { return -1.0f; }));
    ASSERT_EQ(run_mox(dir, {grid, "-E0/1"}).code, 0);
    run_result r = run_mox(dir, {grid, "-E0/1", "-I"});
    ASSERT_EQ(r.code, 0);
    grid_file hours = read_float_grid(dir + "/mox.b");
    grid_file units = read_short_grid(dir + "/mox.i2");
    int beyond = 0;
    for (size_t k = 0; k < hours.values.size(); ++k) {
        double n = std::floor(static_cast<double>(hours.values[k]) * 360.0 + 0.5);
        if (n >= 32767) ++beyond;
        EXPECT_EQ(units.values[k], n >= 32767 ? 32767.0 : n) << k;
    }
    ASSERT_GT(beyond, 0);
    EXPECT_EQ(r.err, "mox: Warning: " + std::to_string(beyond) + " points exceeded short int range - set to NaN (32767)\n");
    EXPECT_EQ(units.header.z_max, std::floor(hours.header.z_max * 360.0 + 0.5));
    EXPECT_GT(units.header.z_max, 32767.0);
}

TEST(MoxRun, LandlockedWaterIsReportedAndTheRunGoesOn)
{
    std::string dir = make_temp_dir();
    // A lake of 3 x 3 nodes inside a land ring 5 nodes wide.
    std::string grid = write_grid(dir, "lake.b", make_bathy(0, 4, -2, 2, 0.1, 0, [](int i, int j) {
        bool ring = i >= 20 && i <= 32 && j >= 20 && j <= 32;
        bool lake = i >= 25 && i <= 27 && j >= 25 && j <= 27;
        return ring && !lake ? LAND : -3000.0f;
    }));
    run_result r = run_mox(dir, {grid, "-E1/0"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "\nmox: Warning: 9 Landlocked nodes not reached\n");
    grid_file f = read_float_grid(dir + "/mox.b");
    EXPECT_TRUE(std::isnan(f.values[26 * 41 + 26]));
}

TEST(MoxRun, CoastTightLinksKeepTheFrontBehindLandThatTouchesAtCorners)
{
    std::string dir = make_temp_dir();
    // Land along the diagonal i = j: the 820 nodes north-east of it are the
    // source's side, the 820 south-west of it the far side.
    const bathy b = make_bathy(0, 4, -2, 2, 0.1, 0, [](int i, int j) { return i == j ? LAND : -3000.0f; });
    const std::string grid = write_grid(dir, "diagonal.b", b);
    run_result plain = run_mox(dir, {grid, "-E3/1", "-Tplain.b"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    run_result tight = run_mox(dir, {grid, "-E3/1", "-C", "-Ttight.b"});
    ASSERT_EQ(tight.code, 0) << tight.err;
    EXPECT_EQ(tight.err, "\nmox: Warning: 820 Landlocked nodes not reached\n");
    const grid_file p = read_float_grid(dir + "/plain.b"), t = read_float_grid(dir + "/tight.b");
    EXPECT_EQ(text(t.header.command), mox_exe + " " + grid + " -E3/1 -C -Ttight.b");
    for (int j = 0; j < 41; ++j)
        for (int i = 0; i < 41; ++i) {
            const float tp = p.values[static_cast<size_t>(j) * 41 + i], tt = t.values[static_cast<size_t>(j) * 41 + i];
            EXPECT_EQ(std::isnan(tp), i == j) << i << " " << j;
            if (i < j) {
                EXPECT_TRUE(std::isnan(tt)) << i << " " << j;
            } else if (i > j) {
                EXPECT_EQ(tt, tp) << i << " " << j;  // no quicker way there crossed the diagonal
            }
        }

    // Land that touches nowhere only at a corner: the same file, but for the command line.
    const std::string island = write_grid(dir, "ocean.b", ocean_with_island());
    for (const char* flags : {"-I", "-B"}) {
        run_result a = run_mox(dir, {island, "-E1/0", flags, "-Ta.out"});
        run_result c = run_mox(dir, {island, "-E1/0", flags, "-C", "-Tc.out"});
        ASSERT_EQ(a.code + c.code, 0) << a.err << c.err;
        EXPECT_EQ(bytes_without_command(dir + "/c.out"), bytes_without_command(dir + "/a.out")) << flags;
    }
}

// -x1 computes on one thread, -x2 (and more, which count as two) with a
// second that finds link times ahead of the front, and without -x the
// machine decides: every byte written is the same but the recorded command.
TEST(MoxRun, OneOrTwoThreadsWriteTheSameBytes)
{
    std::string dir = make_temp_dir();
    const std::string island = write_grid(dir, "ocean.b", ocean_with_island());
    // Round the globe, with depths that differ from node to node, and land.
    auto depth = [](int i, int j) {
        return (i / 20 + j / 20) % 5 == 4 ? LAND : -2000.0f - 3.0f * static_cast<float>(i % 7) - j;
    };
    const std::string global = write_grid(dir, "global.b", make_bathy(-180, 180, -60, 60, 1, 0, depth));
    struct threads_case {
        std::string grid;
        std::vector<std::string> options;
    };
    for (const threads_case& c : std::vector<threads_case>{
             {island, {"-E1/0"}},
             {island, {"-E1/0", "-C", "-I", "-B"}},
             {global, {"-E179.5/0.5", "-S"}},
         }) {
        std::string joined;
        for (const std::string& o : c.options) joined += o + " ";
        SCOPED_TRACE(c.grid + " " + joined);
        std::vector<unsigned char> one_thread;
        for (const char* threads : {"-x1", "-x2", "-x3", ""}) {
            std::vector<std::string> args = {c.grid, "-Tout"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (*threads) args.push_back(threads);
            run_result r = run_mox(dir, args);
            ASSERT_EQ(r.code, 0) << threads << r.err;
            const std::vector<unsigned char> written = bytes_without_command(dir + "/out");
            if (one_thread.empty())
                one_thread = written;
            else
                EXPECT_EQ(written, one_thread) << threads;
        }
    }
}

TEST(MoxRun, FailuresOfGridsEpicentresAndOutput)
{
    std::string dir = make_temp_dir();
    bathy b = ocean_with_island();
    std::string grid = write_grid(dir, "ocean.b", b);
    std::string short_header = dir + "/short.b";
    write_bytes(short_header, std::vector<unsigned char>(500, 0));
    bathy bad = b;
    bad.h.nx = 40;
    std::string undecodable = write_grid(dir, "bad.b", bad);
    std::vector<unsigned char> truncated_bytes = grid_file_bytes(b.h, b.z);
    truncated_bytes.resize(892 + 30 * 41 * 4);
    std::string truncated = dir + "/truncated.b";
    write_bytes(truncated, truncated_bytes);
    const std::string truncated_message = "mox: Grid file " + truncated +
                                          " has 5812 bytes, not the 7616 that its header gives for 41 x 41 4-byte "
                                          "floats; a grid of 2-byte integers must be named with the ending .i2\n";
    // A header announcing 50000 x 50000 nodes: the padded grid would pass 2^31 nodes.
    bathy huge_grid = make_bathy(0, 4, 0, 2, 1, 0, [](int, int) { return -1.0f; });
    huge_grid.h = make_header(0, 1199999, 0, 999999, 1, 1, 0);  // past 2^40 padded nodes
    std::string huge = write_grid(dir, "huge.b", huge_grid);
    write_text(dir + "/land_then_outside.txt", "1 0\n2.7 0.7\n5 0\n");
    std::string sources = dir + "/land_then_outside.txt";
    std::string missing_dir = dir + "/no/such/dir/out.b";

    struct failure_case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    for (const failure_case& c : std::vector<failure_case>{
             {{dir + "/none.b", "-E1/0"}, 11, "mox: Could not find file named " + dir + "/none.b!\n"},
             {{grid, "-e" + dir + "/none.txt"}, 17, "mox: Error opening file " + dir + "/none.txt\n"},
             {{short_header, "-E1/0"}, 18, "mox: Error reading header from file " + short_header + "\n"},
             {{undecodable, "-E1/0"}, 18, "mox: Error decoding file " + undecodable + "\n"},
             {{truncated, "-E1/0"}, 18, truncated_message},
             // Even a region that ends north of the missing rows: the file is not what its header says.
             {{truncated, "-E1/1", "-R0/4/0/2", "-Tok.b"}, 18, truncated_message},
             {{grid, "-E1/0", "-R0/4/-3/2"}, 9, "mox: Sub-region not compatible with grid domain of " + grid + "\n"},
             {{grid, "-E5/0"}, 19, OUTSIDE},
             // Epicentres are tested before the grid's data are read.
             {{truncated, "-E5/0"}, 19, OUTSIDE},
             // A coordinate without a digit is no position.
             {{grid, "-Enan/0"}, 2, "mox: Error in -E: Error decoding quake location!\n"},
             {{grid, "-E0.5/-1.5"}, 20, "\nmox: Error: Epicenter on land - exiting"},
             // A padded grid past int32 indices is refused before anything is allocated.
             {{huge, "-E1/1"}, 18, "mox: Error decoding file " + huge + "\n"},
             {{grid, "-E1/2.1"}, 19, OUTSIDE},
             // All epicentres are tested against the grid before any is tested for land.
             {{grid, "-e" + sources}, 19, OUTSIDE},
             {{grid, "-E2.7/0.7"}, 20, "\nmox: Error: Epicenter on land - exiting"},
             {{grid, "-E2.7/0.7", "-S0.05"}, 21,
              "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0..."
              "none found within 0.05 degrees - exiting\n"},
             {{grid, "-E1/0", "-T" + missing_dir}, 22, "mox: Error writing file " + missing_dir + "\n"},
             {{grid, "-E1/0", "-T/dev/full"}, 23, "mox: Error writing file /dev/full\n"},
             {{grid, "-E1/0", "-I", "-T/dev/full"}, 23, "mox: Error writing file /dev/full\n"},
         }) {
        std::string cwd = make_temp_dir();
        run_result r = run_mox(cwd, c.args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(r.code, c.code) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
        EXPECT_EQ(r.out, "") << joined;
        // Nothing is written before the writing phase.
        EXPECT_FALSE(exists(cwd + "/mox.b")) << joined;
    }
}
