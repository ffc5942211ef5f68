// mox and mox_pick against Debian's GMT, the tools their users live in:
// bathymetry that GMT writes runs through mox as the project's own grid does,
// GMT reads the grids that mox writes as mox meant them, and mox_pick samples
// as grdtrack's textbook bilinear interpolation does. Every test skips, with
// the reason, where GMT is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/grid_header.h"
#include "tests/gmt/gmt_tools.h"

namespace {

std::string g17(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string region_of(const grid_header& h)
{
    return g17(h.x_min) + "/" + g17(h.x_max) + "/" + g17(h.y_min) + "/" + g17(h.y_max);
}

// One "lon lat z" line per node, for xyz2grd; every float printed so that it
// reads back to the same float.
std::string xyz_text(const grid_header& h, const std::vector<float>& values)
{
    std::string text;
    char line[128];
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            float z = values[static_cast<size_t>(j * h.nx + i)];
            if (std::isnan(z))
                std::snprintf(line, sizeof line, "%.17g %.17g NaN\n", node_lon(h, i), node_lat(h, j));
            else
                std::snprintf(line, sizeof line, "%.17g %.17g %.9g\n", node_lon(h, i), node_lat(h, j), z);
            text += line;
        }
    return text;
}

// The numeric part of a grid file's header: counts and the ten doubles.
std::vector<unsigned char> numeric_header(const std::vector<unsigned char>& file)
{
    return {file.begin(), file.begin() + 92};
}

std::vector<unsigned char> data_section(const std::vector<unsigned char>& file)
{
    return {file.begin() + GRID_HEADER_BYTES, file.end()};
}

std::vector<unsigned char> remark_field(const std::vector<unsigned char>& file)
{
    return {file.begin() + 732, file.begin() + GRID_HEADER_BYTES};
}

struct bathy_case {
    const char* name;
    bool is_short;
    int node_offset;
};

// Test names show the case, not its bytes.
void PrintTo(const bathy_case& c, std::ostream* os)
{
    *os << c.name;
}

class GmtWrittenBathymetry : public ::testing::TestWithParam<bathy_case> {};

// GMT writes the same depths that the project's writer writes (as =bf, or as
// =bs whose missing value is -32768 where mox's writers use 32767); mox turns
// both files into byte-identical travel times.
TEST_P(GmtWrittenBathymetry, GivesTheTravelTimesOfTheProjectsOwnGrid)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const bathy_case& c = GetParam();
    const std::string dir = make_temp_dir();
    const grid_header h = make_header(120, 140, -10, 10, 0.5, 0.5, c.node_offset);
    std::vector<float> depth = test_depths(h);
    if (!c.is_short)  // fractions that floats hold exactly and shorts cannot
        for (size_t k = 0; k < depth.size(); ++k)
            if (depth[k] < 0) depth[k] -= 0.25f * static_cast<float>(k % 4);

    const std::string ext = c.is_short ? ".i2" : ".b";
    const std::string own = "own" + ext, theirs = "gmt" + ext;
    if (c.is_short)
        write_bytes(dir + "/" + own, grid_file_bytes(h, as_shorts(depth)));
    else
        write_bytes(dir + "/" + own, grid_file_bytes(h, depth));
    write_text(dir + "/bathy.xyz", xyz_text(h, depth));
    std::vector<std::string> args = {"xyz2grd", "bathy.xyz", "-R" + region_of(h), "-I0.5",
                                      "-G" + theirs + (c.is_short ? "=bs" : "=bf")};
    if (c.node_offset == 1) args.push_back("-r");
    run_result g = run_gmt(args, dir);
    ASSERT_EQ(g.code, 0) << g.err;

    const std::vector<unsigned char> own_bytes = read_bytes(dir + "/" + own);
    const std::vector<unsigned char> gmt_bytes = read_bytes(dir + "/" + theirs);
    ASSERT_EQ(gmt_bytes.size(), own_bytes.size());
    grid_file gmt_grid = c.is_short ? read_short_grid(dir + "/" + theirs) : read_float_grid(dir + "/" + theirs);
    EXPECT_EQ(gmt_grid.header.nx, h.nx);
    EXPECT_EQ(gmt_grid.header.ny, h.ny);
    EXPECT_EQ(gmt_grid.header.node_offset, h.node_offset);
    EXPECT_EQ(gmt_grid.header.x_min, h.x_min);
    EXPECT_EQ(gmt_grid.header.x_max, h.x_max);
    EXPECT_EQ(gmt_grid.header.y_min, h.y_min);
    EXPECT_EQ(gmt_grid.header.y_max, h.y_max);
    EXPECT_EQ(gmt_grid.header.x_inc, h.x_inc);
    EXPECT_EQ(gmt_grid.header.y_inc, h.y_inc);
    int missing = 0;
    for (size_t k = 0; k < depth.size(); ++k) {
        const float v = gmt_grid.values[k];
        if (std::isnan(depth[k])) {
            ++missing;
            if (c.is_short)
                EXPECT_EQ(v, -32768.0f) << "node " << k;
            else
                EXPECT_TRUE(std::isnan(v)) << "node " << k;
        } else {
            EXPECT_EQ(v, depth[k]) << "node " << k;
        }
    }
    ASSERT_GT(missing, 5);

    // An epicentre on a wet node near the middle.
    int at = (h.ny / 2 - 4) * h.nx + h.nx / 2;
    while (!(depth[static_cast<size_t>(at)] < 0)) ++at;
    const std::string epicentre = "-E" + g17(node_lon(h, at % h.nx)) + "/" + g17(node_lat(h, at / h.nx));
    for (const std::string& input : {own, theirs}) {
        run_result m = run_program(mox_exe, {input, epicentre, "-O03/11/2026/05/46/24", "-Ttt_" + input + ".b"}, dir);
        ASSERT_EQ(m.code, 0) << input << ": " << m.err;
    }
    const std::vector<unsigned char> from_own = read_bytes(dir + "/tt_" + own + ".b");
    const std::vector<unsigned char> from_gmt = read_bytes(dir + "/tt_" + theirs + ".b");
    ASSERT_EQ(from_gmt.size(), from_own.size());
    EXPECT_EQ(numeric_header(from_gmt), numeric_header(from_own));
    EXPECT_EQ(remark_field(from_gmt), remark_field(from_own));
    EXPECT_TRUE(data_section(from_gmt) == data_section(from_own));
    grid_file times = read_float_grid(dir + "/tt_" + own + ".b");
    int timed = 0;
    for (float v : times.values) timed += std::isfinite(v) && v > 0;
    EXPECT_GT(timed, h.nx * h.ny / 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, GmtWrittenBathymetry,
                         ::testing::Values(bathy_case{"float_gridline", false, 0}, bathy_case{"float_pixel", false, 1},
                                           bathy_case{"short_gridline", true, 0}, bathy_case{"short_pixel", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A travel-time grid written by mox, and how GMT is told to read it.
struct output_case {
    const char* name;
    bool is_short;
    int node_offset;
    double west, east, south, north, inc;  // the bathymetry
    const char* region;                    // mox -R, or ""
    const char* epicentre;                 // mox -E; -S moves it off land
};

// Test names show the case, not its bytes.
void PrintTo(const output_case& c, std::ostream* os)
{
    *os << c.name;
}

const output_case output_cases[] = {
    {"float_gridline", false, 0, 120, 300, -30, 30, 1, "", "-E200/0"},
    {"short_gridline", true, 0, 120, 300, -30, 30, 1, "", "-E200/0"},
    {"float_pixel", false, 1, 120, 300, -30, 30, 1, "", "-E200/0"},
    {"short_pixel", true, 1, 120, 300, -30, 30, 1, "", "-E200/0"},
    // A region across 360 of a global grid: mox writes it from -10 to 10.
    {"float_across_360", false, 0, 0, 360, -60, 60, 2, "-R350/370/-20/20", "-E0/0"},
    {"short_across_360", true, 0, 0, 360, -60, 60, 2, "-R350/370/-20/20", "-E0/0"},
};

// GMT's name of the file: floats in hours, or 2-byte values whose missing
// value is 32767 (GMT's own is -32768), unscaled or scaled to hours.
std::string gmt_name(const output_case& c, bool in_hours = false)
{
    if (!c.is_short) return "tt.b=bf";
    return in_hours ? "tt.i2=bs+n32767+s0.002777777777777778" : "tt.i2=bs+n32767";
}

bool is_missing(const output_case& c, float v)
{
    return c.is_short ? v == 32767.0f : std::isnan(v);
}

class MoxOutput : public ::testing::TestWithParam<output_case> {
protected:
    std::string dir;
    grid_file out;

    // Writes the bathymetry, runs mox and reads what it wrote.
    void run_mox()
    {
        const output_case& c = GetParam();
        dir = make_temp_dir();
        const grid_header h = make_header(c.west, c.east, c.south, c.north, c.inc, c.inc, c.node_offset);
        write_bytes(dir + "/bathy.b", grid_file_bytes(h, test_depths(h)));
        std::vector<std::string> args = {"bathy.b", c.epicentre, "-S", c.is_short ? "-Ttt.i2" : "-Ttt.b"};
        if (c.is_short) args.push_back("-I");
        if (*c.region) args.push_back(c.region);
        run_result m = run_program(mox_exe, args, dir);
        ASSERT_EQ(m.code, 0) << m.err;
        out = c.is_short ? read_short_grid(dir + "/tt.i2") : read_float_grid(dir + "/tt.b");
        ASSERT_EQ(out.values.size(), static_cast<size_t>(out.header.nx) * static_cast<size_t>(out.header.ny));
    }

    float value(int i, int j) const
    {
        return out.values[static_cast<size_t>(j * out.header.nx + i)];
    }
};

// grdinfo reports the bounds, increments, counts and registration that mox
// wrote, and finds the value range mox put into the header.
TEST_P(MoxOutput, GrdinfoReportsWhatMoxWrote)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const output_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run_mox());
    const grid_header& h = out.header;
    if (*c.region) {
        EXPECT_EQ(h.x_min, -10.0);
        EXPECT_EQ(h.x_max, 10.0);
    }
    double lo = INFINITY, hi = -INFINITY;
    for (float v : out.values)
        if (!is_missing(c, v)) {
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
    ASSERT_LT(lo, hi);
    EXPECT_EQ(h.z_min, lo);
    EXPECT_EQ(h.z_max, hi);

    run_result g = run_gmt({"grdinfo", "-C", gmt_name(c), "--FORMAT_FLOAT_OUT=%.17g"}, dir);
    ASSERT_EQ(g.code, 0) << g.err;
    std::vector<std::string> f = fields_of(g.out);
    ASSERT_GE(f.size(), 12u) << g.out;
    EXPECT_EQ(number_of(f[1]), h.x_min);
    EXPECT_EQ(number_of(f[2]), h.x_max);
    EXPECT_EQ(number_of(f[3]), h.y_min);
    EXPECT_EQ(number_of(f[4]), h.y_max);
    EXPECT_EQ(number_of(f[5]), lo);
    EXPECT_EQ(number_of(f[6]), hi);
    EXPECT_EQ(number_of(f[7]), h.x_inc);
    EXPECT_EQ(number_of(f[8]), h.y_inc);
    EXPECT_EQ(number_of(f[9]), h.nx);
    EXPECT_EQ(number_of(f[10]), h.ny);
    EXPECT_EQ(number_of(f[11]), h.node_offset);

    if (c.is_short) {  // the same range in hours
        run_result s = run_gmt({"grdinfo", "-C", gmt_name(c, true), "--FORMAT_FLOAT_OUT=%.17g"}, dir);
        ASSERT_EQ(s.code, 0) << s.err;
        std::vector<std::string> fs = fields_of(s.out);
        ASSERT_GE(fs.size(), 7u) << s.out;
        EXPECT_NEAR(number_of(fs[5]), lo / 360.0, 1e-6 * (1 + lo / 360.0));
        EXPECT_NEAR(number_of(fs[6]), hi / 360.0, 1e-6 * (1 + hi / 360.0));
    }
}

// grd2xyz lists every node where mox placed it, with the value mox wrote:
// NaN (or 32767 in 2-byte files) where there is no travel time.
TEST_P(MoxOutput, Grd2xyzListsEveryValueMoxWrote)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const output_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run_mox());
    const grid_header& h = out.header;
    for (bool in_hours : c.is_short ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        SCOPED_TRACE(in_hours ? "scaled to hours" : "as stored");
        run_result g = run_gmt({"grd2xyz", gmt_name(c, in_hours), "--FORMAT_FLOAT_OUT=%.17g"}, dir);
        ASSERT_EQ(g.code, 0) << g.err;
        std::vector<std::string> lines = lines_of(g.out);
        ASSERT_EQ(lines.size(), out.values.size());
        int timed = 0, k = 0;
        for (int j = 0; j < h.ny; ++j)
            for (int i = 0; i < h.nx; ++i, ++k) {
                std::vector<std::string> f = fields_of(lines[static_cast<size_t>(k)]);
                ASSERT_EQ(f.size(), 3u) << lines[static_cast<size_t>(k)];
                // Increments of whole and half degrees: both sides place nodes exactly.
                ASSERT_EQ(number_of(f[0]), node_lon(h, i)) << "column " << i;
                ASSERT_EQ(number_of(f[1]), node_lat(h, j)) << "row " << j;
                const float v = value(i, j);
                const double z = number_of(f[2]);
                if (is_missing(c, v)) {
                    EXPECT_TRUE(std::isnan(z)) << "column " << i << " row " << j << ": " << f[2];
                } else if (in_hours) {
                    ++timed;
                    EXPECT_NEAR(z, v / 360.0, 1e-7 * (1 + v / 360.0)) << "column " << i << " row " << j;
                } else {
                    ++timed;
                    EXPECT_EQ(z, static_cast<double>(v)) << "column " << i << " row " << j;
                }
            }
        EXPECT_GT(timed, h.nx * h.ny / 2);
    }
}

// Deterministic positions spread over the grid.
struct lcg {
    uint64_t state;
    double next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// True when a value printed with six significant digits is the reference
// value rounded, allowing for the last bits in which single- and
// double-precision interpolation differ.
bool same_to_six_digits(double printed, double reference)
{
    if (reference == 0) return printed == 0;
    const double magnitude = std::fmax(std::fabs(printed), std::fabs(reference));
    const double half_unit = 0.5 * std::pow(10.0, std::floor(std::log10(magnitude)) - 5);
    return std::fabs(printed - reference) <= half_unit + 2e-7 * magnitude;
}

// At stations whose four surrounding nodes all hold times, mox_pick and
// grdtrack -nl+t1 (bilinear without renormalising near NaN) agree to the
// digits mox_pick prints: on nodes, on cell edges, inside cells, and at
// longitudes given in another turn of 360 degrees.
TEST_P(MoxOutput, MoxPickAgreesWithGrdtrack)
{
    SKIP_UNLESS_INSTALLED("gmt");
    const output_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run_mox());
    const grid_header& h = out.header;
    lcg random{static_cast<uint64_t>(h.nx * 1000 + h.ny + (c.is_short ? 7 : 0) + h.node_offset)};
    std::string stations;
    int n = 0;
    for (int tries = 0; n < 120 && tries < 20000; ++tries) {
        // A cell between columns i, i+1 and rows j, j+1 (j+1 to the south).
        const int i = static_cast<int>(random.next() * (h.nx - 1));
        const int j = static_cast<int>(random.next() * (h.ny - 1));
        if (is_missing(c, value(i, j)) || is_missing(c, value(i + 1, j)) || is_missing(c, value(i, j + 1)) ||
            is_missing(c, value(i + 1, j + 1)))
            continue;
        double fx = random.next(), fy = random.next();
        if (n % 10 == 0) fx = fy = 0;  // on a node
        if (n % 10 == 1) fx = 0.5;      // on a cell edge
        if (n % 10 == 2) fy = 0;
        double lon = node_lon(h, i) + fx * h.x_inc;
        const double lat = node_lat(h, j + 1) + fy * h.y_inc;
        if (n % 3 == 0) lon += lon > 0 ? -360 : 360;  // the same place, another turn
        char line[128];
        std::snprintf(line, sizeof line, "%.10f %.10f st%d\n", lon, lat, n);
        stations += line;
        ++n;
    }
    ASSERT_EQ(n, 120);
    write_text(dir + "/stations.txt", stations);

    std::vector<std::string> pick_args = {"stations.txt", std::string("-Gtt.") + (c.is_short ? "i2" : "b")};
    if (c.is_short) pick_args.push_back("-I");
    run_result p = run_program(mox_pick_exe, pick_args, dir);
    ASSERT_EQ(p.code, 0) << p.err;
    run_result g = run_gmt({"grdtrack", "stations.txt", "-G" + gmt_name(c, true), "-fg", "-nl+t1",
                            "--FORMAT_FLOAT_OUT=%.12g"},
                           dir);
    ASSERT_EQ(g.code, 0) << g.err;

    std::map<std::string, double> picked, tracked;
    for (const std::string& line : lines_of(p.out)) {  // lon lat name value
        std::vector<std::string> f = fields_of(line);
        ASSERT_EQ(f.size(), 4u) << line;
        picked[f[2]] = number_of(f[3]);
    }
    for (const std::string& line : lines_of(g.out)) {  // lon lat value name
        std::vector<std::string> f = fields_of(line);
        ASSERT_EQ(f.size(), 4u) << line;
        tracked[f[3]] = number_of(f[2]);
    }
    ASSERT_EQ(picked.size(), 120u);
    ASSERT_EQ(tracked.size(), 120u);
    for (const auto& [name, value] : tracked) {
        ASSERT_EQ(picked.count(name), 1u) << name;
        EXPECT_TRUE(same_to_six_digits(picked[name], value))
            << name << ": mox_pick " << picked[name] << ", grdtrack " << g17(value);
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, MoxOutput, ::testing::ValuesIn(output_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
