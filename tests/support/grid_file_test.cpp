#include "support/grid_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace {

using testing::HasSubstr;

std::string write_grid(const grid_header& h, bool swapped = false, const std::string& name = "g.b")
{
    std::string path = make_temp_dir() + "/" + name;
    std::vector<float> values(static_cast<size_t>(h.nx > 0 ? h.nx : 0) * (h.ny > 0 ? h.ny : 0), -100.0f);
    write_bytes(path, grid_file_bytes(h, values, swapped));
    return path;
}

}  // namespace

TEST(ReadHeader, DetectsByteOrderFromTheColumnCount)
{
    grid_header gridline = make_header(0, 10, 0, 5, 1, 1, 0);
    grid_header pixel = make_header(0, 10, 0, 5, 1, 1, 1);
    ASSERT_EQ(gridline.nx, 11);
    ASSERT_EQ(pixel.nx, 10);
    for (const grid_header& h : {gridline, pixel})
        for (bool swapped : {false, true}) {
            grid_header read{};
            EXPECT_EQ(MOX_read_header(write_grid(h, swapped).c_str(), &read, {}), swapped ? 1 : 0);
            EXPECT_EQ(read.nx, h.nx);
            EXPECT_EQ(read.ny, h.ny);
            EXPECT_EQ(read.node_offset, h.node_offset);
            EXPECT_EQ(read.xy_off, 0.5 * h.node_offset);
            for (auto field : {&grid_header::x_min, &grid_header::x_max, &grid_header::y_min, &grid_header::y_max,
                               &grid_header::x_inc, &grid_header::y_inc, &grid_header::z_scale_factor})
                EXPECT_EQ(read.*field, h.*field);
        }
}

TEST(ReadHeaderErrors, FailuresEndWithTheirCodes)
{
    grid_header wrong_count = make_header(0, 10, 0, 5, 1, 1, 0);
    wrong_count.nx = 12;
    EXPECT_MOX_ERROR(
        {
            grid_header h{};
            MOX_read_header(write_grid(wrong_count).c_str(), &h, {});
        },
        18, HasSubstr("mox: Error decoding file "));

    std::string short_file = make_temp_dir() + "/short.b";
    write_bytes(short_file, std::vector<unsigned char>(500, 0));
    EXPECT_MOX_ERROR(
        {
            grid_header h{};
            MOX_read_header(short_file.c_str(), &h, {});
        },
        18, HasSubstr("mox: Error reading header from file " + short_file + "\n"));

    EXPECT_MOX_ERROR(
        {
            grid_header h{};
            MOX_read_header("/nonexistent/grid.b", &h, {});
        },
        17, HasSubstr("mox: Error opening file /nonexistent/grid.b\n"));
}

// A header whose counts match its longitudes but cannot describe a grid
// would otherwise send every later index astray.
TEST(ReadHeaderErrors, RefusesHeadersThatDescribeNoGrid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    grid_header base = make_header(0, 10, 0, 5, 1, 1, 0);
    std::vector<grid_header> bad(6, base);
    bad[0].ny = 7;                                      // rows disagree with the latitudes
    bad[1].y_inc = 0;                                   // zero increment
    bad[2].y_inc = nan;                                 // NaN increment
    bad[3].node_offset = 2;                             // no such registration
    bad[4] = make_header(10, 0, 0, 5, -1, 1, 0);        // negative increment
    bad[5] = make_header(0, 10, 5, 0, 1, -1, 0);        // rows counted backwards
    for (const grid_header& h : bad)
        EXPECT_MOX_ERROR(
            {
                grid_header read{};
                MOX_read_header(write_grid(h).c_str(), &read, {});
            },
            18, HasSubstr("mox: Error decoding file "));
}

TEST(ReadHeader, RegionTests)
{
    struct {
        double x_min, x_max, y_min, y_max;
        double w, e, s, n;
        bool accepted;
    } cases[] = {
        {10, 20, 10, 20, 0, 0, 0, 0, true},                // no region, grid away from 0
        {0, 10, -80, 80, 0, 5, -80, 80, true},
        {0, 10, -80, 80, 0, 5, 80, 80.5, false},           // south edge on the grid's north edge
        {0, 10, -80, 80, 0, 5, 0, 81, false},
        {0, 10, -80, 80, 0, 5, -81, 0, false},
        {0, 360, -80, 80, 350, 380, 0, 10, true},          // periodic: may pass the east edge
        {0, 90, -80, 80, 80, 100, 0, 10, false},
        {0, 90, -80, 80, -280, -270, 0, 10, true},         // shifted to 80 .. 90
        {0, 360 + 1e-9, -80, 80, 350, 380, 0, 10, true},   // still periodic
        {0, 360.001, -80, 80, 350, 380, 0, 10, false},
        {0, 10, -80, 80, 0, 5, 0, INFINITY, false},        // a bound that is no number
        {0, 10, -80, 80, 1e300, 1e300 + 1, 0, 10, false},  // too many turns away to walk
        {0, 10, -80, 80, -INFINITY, 5, 0, 10, false},
        // Pins an endless walk: near 1e19 adding 360 changes nothing, however near the region is.
        {1e19, 1e19 + 1e6, -80, 80, 1e19 - 1e6, 1e19, 0, 10, false},
        // Pins a band round a global grid 18 518 times, which the front took minutes to cross.
        {-180, 180, -80, 80, 1, 6666668, 0, 45, false},
        {0, 360, -80, 80, 10, 370 + 1e-7, 0, 10, false},   // one turn and a little more
        {0, 360, -80, 80, 10, 370 + 1e-9, 0, 10, true},    // one turn, as periodic counts it
        {0, 360, -80, 80, 350, 710, 0, 10, true},          // one turn across the seam
    };
    for (const auto& c : cases) {
        grid_header h = make_header(c.x_min, c.x_max, c.y_min, c.y_max, 1, 1, 1);
        std::string path = write_grid(h);
        auto read = [&] {
            grid_header r{};
            MOX_read_header(path.c_str(), &r, {c.w, c.e, c.s, c.n});
        };
        SCOPED_TRACE(std::to_string(c.w) + " " + std::to_string(c.e) + " " + std::to_string(c.s) + " " +
                     std::to_string(c.n));
        if (c.accepted)
            EXPECT_MOX_ERROR(read(), 0, "");
        else
            EXPECT_MOX_ERROR(read(), 9, HasSubstr("mox: Sub-region not compatible with grid domain of " + path + "\n"));
    }
}

TEST(Swap, ReversesBytes)
{
    double d = 1.5;
    unsigned char before[8], after[8];
    std::memcpy(before, &d, 8);
    MOX_swap8(&d);
    std::memcpy(after, &d, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i], before[7 - i]);
    MOX_swap8(&d);
    EXPECT_EQ(d, 1.5);
}
