/*
 * Tests the reader that loads a grid file into the sampler's padded array, and the count of padded
 * cells. Short values are turned from deca-seconds into hours, with both extreme values read as
 * dry. Float values must come through bit for bit in either byte order, and the border is left
 * alone. A file whose size disagrees with its header, a file that cannot be opened, and a header
 * without rows or columns each end the run with an error code. The load helper follows the
 * program's own order: it reads the header, which reports the byte order, then sizes the array
 * with mox_pick_cells and reads the values.
 */
#include "sampler/read_mox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sampler/pick.h"
#include "support/grid_file.h"
#include "tests/common/test_files.h"

namespace {

using testing::Eq;

// Reads a grid file as mox_pick does, header first.
template <class T>
std::vector<float> load(const grid_header& h, const std::vector<T>& values, bool swapped)
{
    // Each call makes a fresh temporary directory, so one load never reads a file left behind by
    // another.
    std::string path = make_temp_dir() + (sizeof(T) == 2 ? "/t.i2" : "/t.b");
    write_bytes(path, grid_file_bytes(h, values, swapped));
    grid_header read{};
    // The header reader is expected to return 1 for a file in the other byte order and 0 for a
    // native one, and that value is passed straight to the reader.
    EXPECT_EQ(MOX_read_header(path.c_str(), &read, {}), swapped ? 1 : 0);
    // The array is sized from the header just read, so it includes the padding around the data,
    // and it starts as zeros, which the border checks below rely on.
    std::vector<float> z(static_cast<size_t>(mox_pick_cells(&read)));
    mox_read_mox(path.c_str(), &read, z.data(), sizeof(T) == 2, swapped ? 1 : 0);
    // A pixel grid (node_offset 1) is expected to give an offset of half a cell; a gridline grid
    // gives zero.
    EXPECT_EQ(read.xy_off, 0.5 * h.node_offset);
    return z;
}

// Comparing raw bits makes a NaN equal to itself and tells -0 from 0, which EXPECT_EQ on floats
// cannot.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

}  // namespace

TEST(ReadMox, ShortValuesBecomeHours)
{
    // A row of deca-seconds and the hours each must read as.
    const std::vector<int16_t> stored = {360, 36, 0, -360, 32767, -32768, 32766};
    // 360 deca-seconds make one hour, so 36 gives 0.1 and -360 gives -1. 32767 and -32768 read as
    // dry (NaN), while 32766 is still a value of about 91.0167 hours.
    const std::vector<float> hours = {1.0f, static_cast<float>(36 / 360.0), 0.0f, -1.0f, NAN, NAN,
                                      static_cast<float>(32766 / 360.0)};
    grid_header h = make_header(0, 6, 0, 1, 1, 1, 0);
    ASSERT_EQ(h.nx, 7);
    ASSERT_EQ(h.ny, 2);
    std::vector<int16_t> values = stored;
    // Reversing the second row puts every stored value in a different column, so a conversion that
    // depended on column position would show up.
    values.insert(values.end(), stored.rbegin(), stored.rend());  // second row reversed
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        std::vector<float> z = load(h, values, swapped);
        for (int i = 0; i < h.nx; ++i) {
            for (int j = 0; j < 2; ++j) {
                // On the reversed row, column i holds hours[nx-1-i]; for example, column 0 of row
                // 1 holds 32766.
                float want = hours[j == 0 ? i : h.nx - 1 - i];
                float got = z[mox_pick_index(h.nx, i, j)];
                // A NaN never compares equal, so dry entries are checked with isnan.
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << i << "," << j;
                else
                    EXPECT_EQ(got, want) << i << "," << j;
            }
        }
    }
    std::vector<float> z = load(h, values, false);
    EXPECT_FLOAT_EQ(z[mox_pick_index(h.nx, 1, 0)], 0.1f);
    EXPECT_NEAR(z[mox_pick_index(h.nx, 6, 0)], 91.016666, 1e-4);
}

TEST(ReadMox, FloatValuesGoInUnchangedInEveryColumnAndByteOrder)
{
    grid_header h = make_header(10, 13, -2, 0, 1, 1, 0);  // 4 x 3
    std::vector<float> values;
    // Index 5 is column 1 of row 1, made NaN. The other values are distinct fractions whose low
    // bits any conversion would disturb.
    for (int k = 0; k < h.nx * h.ny; ++k) values.push_back(k == 5 ? NAN : 1.0f / (k + 3) + 0.25f * k);
    std::vector<float> native = load(h, values, false);
    std::vector<float> swapped = load(h, values, true);
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            float want = values[static_cast<size_t>(j * h.nx + i)];
            EXPECT_EQ(bits(native[mox_pick_index(h.nx, i, j)]), bits(want)) << i << "," << j;
            EXPECT_EQ(bits(swapped[mox_pick_index(h.nx, i, j)]), bits(want)) << i << "," << j;
        }
    // The border is left to the sampler: still the caller's zeros.
    for (std::vector<float>* z : {&native, &swapped}) {
        for (int i = -1; i <= h.nx; ++i) {
            // Rows -1 and ny, including the corner columns -1 and nx, must still hold the zero
            // bits the vector was built with.
            EXPECT_EQ(bits((*z)[mox_pick_index(h.nx, i, -1)]), 0u);
            EXPECT_EQ(bits((*z)[mox_pick_index(h.nx, i, h.ny)]), 0u);
        }
        for (int j = 0; j < h.ny; ++j) {
            EXPECT_EQ(bits((*z)[mox_pick_index(h.nx, -1, j)]), 0u);
            EXPECT_EQ(bits((*z)[mox_pick_index(h.nx, h.nx, j)]), 0u);
        }
    }
}

// Pins negative hours printed with exit 0: a grid whose size does not fit the
// type being read is refused before any value is read.
TEST(ReadMoxErrors, FilesOfAnotherSizeThanTheirValuesAreRefused)
{
    grid_header h = make_header(0, 3, 0, 2, 1, 1, 0);  // 4 x 3
    const std::vector<unsigned char> floats = grid_file_bytes(h, std::vector<float>(12, 7.0f));
    const std::vector<unsigned char> shorts = grid_file_bytes(h, std::vector<int16_t>(12, 7));
    const std::string as_float = "4-byte floats; use -I for a grid of 2-byte integers\n";
    const std::string as_short = "2-byte integers; leave out -I for a grid of 4-byte floats\n";
    struct {
        const char* what;
        std::vector<unsigned char> bytes;
        int is_short;
        std::string message;
    } cases[] = {
        {"floats read with -I", floats, 1, "has 940 bytes, not the 916 that its header gives for 4 x 3 " + as_short},
        {"2-byte values read as floats", shorts, 0, "has 916 bytes, not the 940 that its header gives for 4 x 3 " + as_float},
        {"floats ending inside the last row", {floats.begin(), floats.end() - 1}, 0,
         "has 939 bytes, not the 940 that its header gives for 4 x 3 " + as_float},
        {"2-byte values ending inside the last row", {shorts.begin(), shorts.end() - 1}, 1,
         "has 915 bytes, not the 916 that its header gives for 4 x 3 " + as_short},
        {"trailing bytes", [&] { auto b = floats; b.resize(b.size() + 4); return b; }(), 0,
         "has 944 bytes, not the 940 that its header gives for 4 x 3 " + as_float},
    };
    const std::string path = make_temp_dir() + "/t.b";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes);
        // The byte order from the header is passed on, so each failure comes from the reader's
        // size check, which ends with code 18.
        EXPECT_MOX_ERROR(
            {
                grid_header read{};
                int swapped = MOX_read_header(path.c_str(), &read, {});
                std::vector<float> z(static_cast<size_t>(mox_pick_cells(&read)));
                mox_read_mox(path.c_str(), &read, z.data(), c.is_short, swapped);
            },
            18, Eq("mox_pick: Grid file " + path + " " + c.message));
    }
}

TEST(ReadMoxErrors, UnopenableFileEndsWithCode17)
{
    grid_header h = make_header(0, 3, 0, 2, 1, 1, 0);
    std::vector<float> z(static_cast<size_t>(mox_pick_cells(&h)));
    EXPECT_MOX_ERROR(mox_read_mox("/nonexistent/t.b", &h, z.data(), 0, 0), 17,
                Eq("mox: Error creating file /nonexistent/t.b\n"));
}

// A header that reached the reader without describing a grid must not send
// the row loop astray.
TEST(ReadMoxErrors, HeaderWithoutRowsOrColumnsEndsWithCode18)
{
    grid_header good = make_header(0, 3, 0, 2, 1, 1, 0);
    std::string path = make_temp_dir() + "/t.b";
    write_bytes(path, grid_file_bytes(good, std::vector<float>(12, 1.0f)));
    // Zero or negative counts must stop the reader with code 18. Sixty-four floats are more than
    // the 30 cells of the good header.
    for (auto [nx, ny] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{-5, 3}}) {
        grid_header h = good;
        h.nx = nx;
        h.ny = ny;
        std::vector<float> z(64, 0.0f);
        EXPECT_MOX_ERROR(mox_read_mox(path.c_str(), &h, z.data(), 0, 0), 18,
                    Eq("mox: Error reading file " + path + "\n"));
    }
}

TEST(PickCells, CountsThePaddedGridAndRefusesWhatCannotBeIndexed)
{
    grid_header h = make_header(0, 3, 0, 2, 1, 1, 0);
    // A 4 x 3 grid padded by one node on each side gives 6 x 5 = 30 cells.
    EXPECT_EQ(mox_pick_cells(&h), 6 * 5);
    // A global grid of 15 arc-seconds, past 32-bit indices: (86401 + 2) * (43201 + 2) nodes.
    grid_header globe = make_header(0, 360, -90, 90, 1.0 / 240, 1.0 / 240, 0);
    ASSERT_EQ(globe.nx, 86401);
    // 86403 * 43203 is about 3.73e9, above 2^32, so the count must be held in 64 bits.
    EXPECT_EQ(mox_pick_cells(&globe), INT64_C(86403) * 43203);
    // Past 2^40 padded nodes.
    grid_header big = make_header(0, 1199999, 0, 999999, 1, 1, 0);
    // 1200002 * 1000002 = 1200004400004 nodes, which is above 2^40 (about 1.0995e12), so the count
    // is refused with code 99.
    EXPECT_MOX_ERROR(mox_pick_cells(&big), 99,
                     Eq("Fatal Error: mox_pick could not allocate memory, n = 1200004400004\n"));
}
