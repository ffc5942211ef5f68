// mox writes a travel-time grid, mox_pick reads it back: a station on a node
// gets exactly that node's value, in float hours and in 2-byte deca-seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace {

std::string lg(double v)
{
    char text[64];
    // %lg gives six significant digits. The expected lines rely on mox_pick printing times in this
    // same form.
    std::snprintf(text, sizeof text, "%lg", v);
    return text;
}

// 4000 m deep ocean, 0 to 20 east and 0 to 10 north at 1 degree, with an
// island over columns 5 to 7 and rows 3 to 6.
std::string write_bathymetry(const std::string& dir)
{
    grid_header h = make_header(0, 20, 0, 10, 1, 1, 0);
    std::vector<float> depth;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) depth.push_back(i >= 5 && i <= 7 && j >= 3 && j <= 6 ? 100.0f : -4000.0f);
    write_bytes(dir + "/bathy.b", grid_file_bytes(h, depth));
    return "bathy.b";
}

}  // namespace

TEST(PickEndToEnd, StationsOnNodesGetTheNodeValues)
{
    std::string dir = make_temp_dir();
    std::string bathy = write_bathymetry(dir);
    for (bool is_short : {false, true}) {
        SCOPED_TRACE(is_short ? "2-byte" : "float");
        const std::string times = is_short ? "t.i2" : "t.b";
        std::vector<std::string> mox_args = {bathy, "-E15/5", "-T" + times};
        if (is_short) mox_args.push_back("-I");
        run_result m = run_program(mox_exe, mox_args, dir);
        ASSERT_EQ(m.code, 0) << m.err;

        // Both forms are read into float values, so one loop handles either.
        grid_file g = is_short ? read_short_grid(dir + "/" + times) : read_float_grid(dir + "/" + times);
        const grid_header& h = g.header;
        ASSERT_EQ(h.nx, 21);
        ASSERT_EQ(h.ny, 11);
        std::string stations, want;
        int wet = 0;
        for (int j = 0; j < h.ny; ++j)
            for (int i = 0; i < h.nx; ++i) {
                float v = g.values[static_cast<size_t>(j * h.nx + i)];
                // In the 2-byte grid, 32767 and -32768 mark nodes with no time. Other values are
                // deca-seconds, 360 to an hour, so 3600 reads as 10 hours.
                float hours = is_short ? (v == 32767.0f || v == -32768.0f ? NAN : static_cast<float>(v / 360.0)) : v;
                if (std::isnan(hours)) continue;
                // Rows run north to south: j = 0 is latitude 10.
                const int lon = i, lat = 10 - j;
                stations += std::to_string(lon) + " " + std::to_string(lat) + "\n";
                // With -D, mox_pick appends a fourth column, expected here as 0 for every node.
                want += std::to_string(lon) + "\t" + std::to_string(lat) + "\t" + lg(hours) + "\t0\n";
                ++wet;
            }
        // All 231 nodes except the 12 island nodes must have a time, which leaves 219 stations.
        ASSERT_EQ(wet, 21 * 11 - 3 * 4);
        std::vector<std::string> pick_args = {"-G" + times, "-D"};
        if (is_short) pick_args.push_back("-I");
        run_result p = run_program(mox_pick_exe, pick_args, dir, stations);
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.out, want);
    }
}
