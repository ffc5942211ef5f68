#include "support/bathy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/grid_file.h"
#include "tests/common/test_files.h"

namespace {

using testing::HasSubstr;

// Depth values that tell every node apart: -(1 + i + 1000 j).
std::vector<float> numbered(const grid_header& h)
{
    std::vector<float> v;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) v.push_back(-(1.0f + i + 1000.0f * j));
    return v;
}

float numbered_value(int i, int j)
{
    return -(1.0f + i + 1000.0f * j);
}

using loaded = padded_grid;

loaded load(const std::string& path, int is_float, double w = 0, double e = 0, double s = 0, double n = 0)
{
    grid_header h{};
    int swapped = MOX_read_header(path.c_str(), &h, {w, e, s, n});
    const mox_value_type type = is_float == 1 ? mox_value_type::float32 : mox_value_type::int16;
    return mox_read_bathy(path.c_str(), type, swapped != 0, {w, e, s, n});
}

std::string write_float(const grid_header& h, const std::vector<float>& v, bool swapped = false)
{
    std::string path = make_temp_dir() + "/bathy.b";
    write_bytes(path, grid_file_bytes(h, v, swapped));
    return path;
}

}  // namespace

TEST(ReadBathy, WholeGridInsideAZeroBorder)
{
    grid_header h = make_header(0, 10, 0, 5, 1, 1, 0);
    ASSERT_EQ(h.nx, 11);
    ASSERT_EQ(h.ny, 6);
    for (bool swapped : {false, true}) {
        loaded l = load(write_float(h, numbered(h), swapped), 1);
        EXPECT_EQ(l.header.nx, 11);
        EXPECT_EQ(l.header.ny, 6);
        EXPECT_EQ(l.header.periodic, 0);
        for (int j = -5; j < 6 + 5; ++j)
            for (int i = -5; i < 11 + 5; ++i) {
                bool inside = i >= 0 && i < 11 && j >= 0 && j < 6;
                EXPECT_EQ(l.at(i, j), inside ? numbered_value(i, j) : 0.0f) << i << " " << j;
            }
    }
}

TEST(ReadBathy, ShortMissingValuesBecomeNaN)
{
    grid_header h = make_header(0, 3, 0, 0, 1, 1, 0);
    for (bool swapped : {false, true}) {
        std::string path = make_temp_dir() + "/bathy.i2";
        write_bytes(path, grid_file_bytes(h, std::vector<int16_t>{32767, -32768, -32767, 0}, swapped));
        loaded l = load(path, 2);
        EXPECT_TRUE(std::isnan(l.at(0, 0)));
        EXPECT_TRUE(std::isnan(l.at(1, 0)));
        EXPECT_EQ(l.at(2, 0), -32767.0f);
        EXPECT_EQ(l.at(3, 0), 0.0f);
    }
}

TEST(ReadBathy, GlobalGridlineGridWrapsAndCrossesThePole)
{
    grid_header h = make_header(0, 360, 80, 90, 1, 1, 0);
    ASSERT_EQ(h.nx, 361);
    loaded l = load(write_float(h, numbered(h)), 1);
    EXPECT_EQ(l.header.periodic, 1);
    EXPECT_EQ(l.header.north_pole, 1);
    EXPECT_EQ(l.header.south_pole, 0);
    for (int j = 0; j < l.header.ny; ++j) {
        EXPECT_EQ(l.at(-1, j), numbered_value(359, j));
        EXPECT_EQ(l.at(-5, j), numbered_value(355, j));
        EXPECT_EQ(l.at(361, j), numbered_value(1, j));
        EXPECT_EQ(l.at(365, j), numbered_value(5, j));
    }
    // Across the pole: 180 degrees away, mirrored about the pole row.
    EXPECT_EQ(l.at(10, -1), numbered_value(190, 1));
    EXPECT_EQ(l.at(10, -5), numbered_value(190, 5));
    EXPECT_EQ(l.at(300, -2), numbered_value(120, 2));
    EXPECT_EQ(l.at(-1, -1), l.at(179, 1));          // corners use the wrapped columns
    // Pins travel times changed across the pole: the last column keeps the file's own values, not column 0's.
    EXPECT_EQ(l.at(180, -1), numbered_value(360, 1));
    EXPECT_EQ(l.at(200, 11), 0.0f);                 // no south pole: south border untouched
}

TEST(ReadBathy, GlobalPixelGridCrossesTheSouthPole)
{
    grid_header h = make_header(0, 360, -90, -80, 1, 1, 1);
    ASSERT_EQ(h.nx, 360);
    loaded l = load(write_float(h, numbered(h)), 1);
    EXPECT_EQ(l.header.south_pole, 1);
    EXPECT_EQ(l.header.north_pole, 0);
    int last = l.header.ny - 1;
    EXPECT_EQ(l.at(-1, 0), numbered_value(359, 0));
    EXPECT_EQ(l.at(360, 0), numbered_value(0, 0));
    EXPECT_EQ(l.at(10, last + 1), numbered_value(190, last));
    EXPECT_EQ(l.at(10, last + 3), numbered_value(190, last - 2));
}

TEST(ReadBathy, NorthPoleOfPixelGridMirrorsTheFirstRow)
{
    grid_header h = make_header(0, 360, 80, 90, 1, 1, 1);
    loaded l = load(write_float(h, numbered(h)), 1);
    EXPECT_EQ(l.at(10, -1), numbered_value(190, 0));
}

TEST(ReadBathy, RegionAcrossTheSeamTakesTheSeamMeridianOnce)
{
    grid_header h = make_header(0, 360, -10, 10, 1, 1, 0);
    loaded l = load(write_float(h, numbered(h)), 1, -10, 10, -2, 3);
    EXPECT_EQ(l.header.nx, 21);
    EXPECT_EQ(l.header.ny, 6);
    EXPECT_EQ(l.header.x_min, 350);
    EXPECT_EQ(l.header.x_max, 370);
    EXPECT_EQ(l.header.periodic, 0);
    int expected_cols[21] = {350, 351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(l.at(i, 0), numbered_value(expected_cols[i], 7)) << i;  // first row is latitude 3
        EXPECT_EQ(l.at(i, 5), numbered_value(expected_cols[i], 12)) << i;
    }
    EXPECT_EQ(l.at(-1, 0), 0.0f);
}

TEST(ReadBathy, PartialRegionOfGlobalGridFillsNoBorder)
{
    grid_header h = make_header(0, 360, 80, 90, 1, 1, 0);
    loaded l = load(write_float(h, numbered(h)), 1, 20, 40, 85, 90);
    EXPECT_EQ(l.header.periodic, 0);
    EXPECT_EQ(l.header.north_pole, 0);
    EXPECT_EQ(l.header.nx, 21);
    EXPECT_EQ(l.at(0, 0), numbered_value(20, 0));
    EXPECT_EQ(l.at(-1, 0), 0.0f);
    EXPECT_EQ(l.at(0, -1), 0.0f);
}

// Pins garbage depths read with exit 0: a grid whose size does not fit the
// type being read is refused before any value is read.
TEST(ReadBathyErrors, FilesOfAnotherSizeThanTheirValuesAreRefused)
{
    grid_header h = make_header(0, 4, 0, 9, 1, 1, 0);  // 5 x 10 nodes
    std::vector<float> v = numbered(h);
    std::vector<unsigned char> floats = grid_file_bytes(h, v);
    std::vector<unsigned char> cut(floats.begin(), floats.end() - 2 * h.nx * 4 - 4);  // ends inside row 8
    std::vector<unsigned char> longer = floats;
    longer.push_back(0);
    const std::string as_float = "4-byte floats; a grid of 2-byte integers must be named with the ending .i2\n";
    const std::string as_short = "2-byte integers; a grid of 4-byte floats must be named with the ending .b\n";
    struct {
        const char* what;
        std::vector<unsigned char> bytes;
        int is_float;
        std::string message;
    } cases[] = {
        {"floats read as 2-byte integers", floats, 2, "has 1092 bytes, not the 992 that its header gives for 5 x 10 " + as_short},
        {"2-byte integers read as floats", grid_file_bytes(h, std::vector<int16_t>(50, -7)), 1,
         "has 992 bytes, not the 1092 that its header gives for 5 x 10 " + as_float},
        {"a truncated file", cut, 1, "has 1048 bytes, not the 1092 that its header gives for 5 x 10 " + as_float},
        {"trailing bytes", longer, 1, "has 1093 bytes, not the 1092 that its header gives for 5 x 10 " + as_float},
    };
    const std::string dir = make_temp_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/grid";
        write_bytes(path, c.bytes);
        // Even a region north of the rows that are missing: the file is not what its name says.
        EXPECT_MOX_ERROR(load(path, c.is_float, 0, 4, 5, 9), 18,
                    HasSubstr("mox: Grid file " + path + " " + c.message));
    }
}

// A pipe has no size to check: it is read as far as the region needs, and
// fails only at a row that it lacks.
TEST(ReadBathy, PipesAreReadAsFarAsTheRegionNeeds)
{
    grid_header h = make_header(0, 4, 0, 9, 1, 1, 0);
    std::vector<float> v = numbered(h);
    v.resize(v.size() - 2 * h.nx - 1);  // ends inside row 8
    const std::vector<unsigned char> bytes = grid_file_bytes(h, v);
    const std::string dir = make_temp_dir();
    const std::string fifo = dir + "/pipe.b";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto load_from_pipe = [&](const grid_region& region) {
        // The whole image fits the pipe's buffer: the writer never waits for the reader.
        std::jthread writer([&] { write_bytes(fifo, bytes); });
        return mox_read_bathy(fifo.c_str(), mox_value_type::float32, false, region);
    };
    loaded north = load_from_pipe({0, 4, 5, 9});  // rows 0 .. 4 are all there
    EXPECT_EQ(north.at(4, 4), numbered_value(4, 4));
    run_result whole = run_catching([&] { load_from_pipe({}); });
    EXPECT_EQ(whole.code, 18);
    EXPECT_EQ(whole.err, "mox: Error reading file " + fifo + "\n");
}

// A header of more nodes than can be indexed (MOX_indexable: 2^40 padded
// nodes, or rows wider than the stencil's int32 offsets reach) is refused
// before anything is allocated, instead of wrapping its size; one past int32
// is a grid like any other, here one whose file is too short.
TEST(ReadBathyErrors, HeaderPastTheIndexableIsUndecodable)
{
    const struct {
        double x_max, y_max;
        bool decodes;
    } cases[] = {
        {1199999, 999999, false},  // 1.2e12 nodes
        {199999999, 1, false},     // rows of 2e8 nodes
        {49999, 49999, true},      // 2.5e9 nodes, past int32
    };
    for (const auto& c : cases) {
        grid_header h = make_header(0, c.x_max, 0, c.y_max, 1, 1, 0);
        std::string path = make_temp_dir() + "/huge.b";
        write_bytes(path, grid_file_bytes(h, std::vector<float>{}));
        if (c.decodes)
            EXPECT_MOX_ERROR(load(path, 1), 18, HasSubstr("bytes, not the 10000000892 that its header gives"));
        else
            EXPECT_MOX_ERROR(load(path, 1), 18, HasSubstr("mox: Error decoding file " + path + "\n"));
    }
}

TEST(ReadBathy, BoundsBetweenNodesMoveOntoTheNodesLoaded)
{
    grid_header h = make_header(120, 140, 0, 10, 0.05, 0.05, 0);
    std::vector<float> v(static_cast<size_t>(h.nx) * h.ny, -100.0f);
    std::string path = write_float(h, v);
    struct {
        double w, e, s, n;
        double x_min, x_max, y_min, y_max;
        int nx, ny;
    } cases[] = {
        // Pins travel times written half a cell off: bounds between nodes described positions not loaded.
        {130.004, 131.012, 2.004, 2.996, 130.0, 131.0, 2.0, 3.0, 21, 21},
        // Given on their nodes, bounds keep their exact values.
        {130.05, 130.95, 2.05, 2.95, 130.05, 130.95, 2.05, 2.95, 19, 19},
    };
    for (const auto& c : cases) {
        loaded l = load(path, 1, c.w, c.e, c.s, c.n);
        EXPECT_EQ(l.header.x_min, c.x_min) << c.w;
        EXPECT_EQ(l.header.x_max, c.x_max) << c.e;
        EXPECT_EQ(l.header.y_min, c.y_min) << c.s;
        EXPECT_EQ(l.header.y_max, c.y_max) << c.n;
        EXPECT_EQ(l.header.nx, c.nx);
        EXPECT_EQ(l.header.ny, c.ny);
    }
}

// Pins a region whose rounded first node and count reached past the file's
// edges: a column wrapped in from the west edge, a row read past the end.
TEST(ReadBathy, RoundedRegionStaysInsideTheFile)
{
    grid_header h = make_header(140, 150, 0, 10, 0.1, 0.1, 0);
    ASSERT_EQ(h.nx, 101);
    std::string path = write_float(h, numbered(h));
    loaded l = load(path, 1, 143.25, 150, 0, 3.25);
    EXPECT_EQ(l.header.x_max, 150.0);
    EXPECT_EQ(l.header.y_min, 0.0);
    const int first_col = h.nx - l.header.nx, first_row = h.ny - l.header.ny;
    EXPECT_EQ(l.header.x_min, 140 + first_col * 0.1);
    EXPECT_EQ(l.header.y_max, 10 - first_row * 0.1);
    EXPECT_EQ(l.at(l.header.nx - 1, 0), numbered_value(100, first_row));  // the east edge, not the west
    EXPECT_EQ(l.at(0, l.header.ny - 1), numbered_value(first_col, 100));  // the last row of the file
    EXPECT_EQ(l.at(l.header.nx, 0), 0.0f);
}

TEST(ReadBathyErrors, UnopenableFile)
{
    EXPECT_MOX_ERROR(mox_read_bathy("/nonexistent/b.b", mox_value_type::float32, false, {}), 17,
                HasSubstr("mox: Error creating file /nonexistent/b.b\n"));
}

// Pins a signed overflow: a global grid's region so wide that int32 columns saturate, then the gridline node was added.
TEST(ReadBathyErrors, RegionTooWideForInt32ColumnsIsOutOfMemory)
{
    grid_header h = make_header(0, 360, 0, 1, 0.01, 1, 0);
    std::string path = make_temp_dir() + "/global.b";
    write_sparse_grid(path, h, sizeof(float));
    // The header reader refuses a region wider than one turn of a global grid
    // (code 9); the loader keeps its own guard for a caller that passes one.
    auto load_past_the_header_test = [&] {
        grid_header header{};
        int swapped = MOX_read_header(path.c_str(), &header, {});
        mox_read_bathy(path.c_str(), mox_value_type::float32, swapped != 0, {0, 3.6e7, 0, 1});
    };
    EXPECT_MOX_ERROR(load_past_the_header_test(), 99,
                HasSubstr("Fatal Error: mox could not allocate memory, n = 25769803884\n"));
    EXPECT_MOX_ERROR(load(path, 1, 0, 3.6e7, 0, 1), 9,
                HasSubstr("mox: Sub-region not compatible with grid domain of " + path + "\n"));
}
