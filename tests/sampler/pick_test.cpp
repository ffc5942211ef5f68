#include "sampler/pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/numeric.h"
#include "tests/common/test_files.h"

namespace {

constexpr float DRY = std::numeric_limits<float>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A padded grid as mox_pick holds it after reading and extrapolating.
// values: ny rows of nx, the northernmost first.
struct test_grid {
    grid_header h;
    std::vector<float> z;
};

test_grid make_grid(const grid_header& h, const std::vector<float>& values)
{
    test_grid g{h, std::vector<float>(static_cast<size_t>(mox_pick_cells(&h)), 0.0f)};
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) g.z[mox_pick_index(h.nx, i, j)] = values[static_cast<size_t>(j * h.nx + i)];
    mox_pick_border(&g.h, g.z.data());
    return g;
}

pick_sample sample(const test_grid& g, double lon, double lat)
{
    pick_grid pg = mox_pick_grid(&g.h, g.z.data());
    return mox_pick_sample(&pg, lon, lat);
}

float at(const test_grid& g, int i, int j)
{
    return g.z[mox_pick_index(g.h.nx, i, j)];
}

}  // namespace

TEST(SplitRecord, FindsTwoFieldsAndTheRest)
{
    struct {
        const char* line;
        int parts;
        const char* first;
        const char* second;
        const char* rest;
    } cases[] = {
        {"30 40\n", 2, "30", "40", ""},
        {"30 40 ABC 12\n", 3, "30", "40", "ABC 12"},
        {"  30\t40 \t ABC  12 \n", 3, "30", "40", "ABC  12 "},
        {"10:30W 5S", 2, "10:30W", "5S", ""},
        {"30 40   \n", 2, "30", "40", ""},
        {"30\n", 1, "30", "", ""},
        {"\n", 0, "", "", ""},
        {"", 0, "", "", ""},
        // A Windows line end is no part of the last field, nor of the rest.
        {"204.945 19.73 Hilo\r\n", 3, "204.945", "19.73", "Hilo"},
        {"204.945 19.73\r\n", 2, "204.945", "19.73", ""},
        {"204.945 19.73 Hilo \r\n", 3, "204.945", "19.73", "Hilo "},
        // A comma, with or without blanks, separates the fields, as GMT reads them.
        {"-155.055,19.73,Hilo\n", 3, "-155.055", "19.73", "Hilo"},
        {"-155.055, 19.73 , Hilo, HI\r\n", 3, "-155.055", "19.73", "Hilo, HI"},
        {"-155.055,19.73\n", 2, "-155.055", "19.73", ""},
        {"-155.055,,19.73\n", 1, "-155.055", "", ""},
        {",19.73\n", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        pick_record r;
        EXPECT_EQ(mox_split_record(c.line, &r), c.parts);
        EXPECT_STREQ(r.first, c.first);
        EXPECT_STREQ(r.second, c.second);
        EXPECT_STREQ(r.rest, c.rest);
    }
}

TEST(SplitRecord, CutsTheRestToItsBuffer)
{
    const std::string lon31 = "12.5000000000000000000000000000";  // 31 characters, the most a field holds
    ASSERT_EQ(lon31.size(), static_cast<size_t>(PICK_FIELD_SIZE - 1));
    const std::string long_rest(200, 'x');
    pick_record r;
    std::memset(&r, '#', sizeof r);
    std::string line = lon31 + " " + lon31 + " " + long_rest + " tail\n";
    EXPECT_EQ(mox_split_record(line.c_str(), &r), 3);
    EXPECT_EQ(std::string(r.first), lon31);
    EXPECT_EQ(std::string(r.second), lon31);
    EXPECT_EQ(std::string(r.rest), long_rest.substr(0, PICK_REST_SIZE - 1));
}

// Pins a sign flip: a coordinate field cut to 31 characters lost its trailing hemisphere letter.
TEST(SplitRecord, RefusesCoordinateFieldsLongerThanTheirBuffers)
{
    const std::string lon32W = "10." + std::string(28, '0') + "W";  // 32 characters
    for (const std::string& line : {lon32W + " 5\n", "5 " + lon32W + "\n", "5 " + lon32W + " rest\n", lon32W + "\n"}) {
        SCOPED_TRACE(line);
        pick_record r;
        EXPECT_EQ(mox_split_record(line.c_str(), &r), PICK_FIELD_TOO_LONG);
    }
}

TEST(PickBorder, ExtrapolatesColumnsThenRows)
{
    grid_header h = make_header(0, 3, 0, 2, 1, 1, 0);  // 4 x 3
    const std::vector<float> values = {1.5f, 2.0f, 4.0f, 7.25f,  //
                                       3.0f, DRY, 5.0f, 6.0f,    //
                                       0.1f, 0.2f, 0.3f, 10.0f};
    test_grid g = make_grid(h, values);
    auto ext = [](float edge, float inner) {
        return static_cast<float>(2.0 * static_cast<double>(edge) - static_cast<double>(inner));
    };
    for (int i = 0; i < h.nx; ++i) {
        SCOPED_TRACE(i);
        float north = ext(at(g, i, 0), at(g, i, 1)), south = ext(at(g, i, 2), at(g, i, 1));
        if (i == 1) {
            EXPECT_TRUE(std::isnan(at(g, i, -1)));
            EXPECT_TRUE(std::isnan(at(g, i, 3)));
        } else {
            EXPECT_EQ(at(g, i, -1), north);
            EXPECT_EQ(at(g, i, 3), south);
        }
    }
    for (int j = 0; j < h.ny; ++j) {
        SCOPED_TRACE(j);
        float west = ext(at(g, 0, j), at(g, 1, j));
        if (j == 1)
            EXPECT_TRUE(std::isnan(at(g, -1, j)));
        else
            EXPECT_EQ(at(g, -1, j), west);
        EXPECT_EQ(at(g, 4, j), ext(at(g, 3, j), at(g, 2, j)));
        EXPECT_EQ(at(g, 3, j), values[static_cast<size_t>(j * 4 + 3)]);  // the last data column keeps the file's
    }
    EXPECT_EQ(at(g, 4, 0), 10.5f);
    // The corners extrapolate the border columns (once read as 0, which pulled
    // a station near a corner of a pixel grid towards 0 hours).
    EXPECT_EQ(at(g, 4, -1), ext(at(g, 4, 0), at(g, 4, 1)));
    EXPECT_EQ(at(g, 4, 3), ext(at(g, 4, 2), at(g, 4, 1)));
    EXPECT_TRUE(std::isnan(at(g, -1, -1)));  // column -1 is dry on row 1
    EXPECT_TRUE(std::isnan(at(g, -1, 3)));
}

// Round the globe the border column across the seam is the data column there,
// and beyond a pole that the grid reaches it is the row across the pole, half
// a turn away: the nodes that surround a station near the seam or the pole.
TEST(PickBorder, WrapsTheSeamAndCrossesThePoles)
{
    struct {
        int node_offset;
        double y_min, y_max;
        bool poles;
    } cases[] = {{1, -90, 90, true}, {0, -90, 90, true}, {1, -60, 60, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node_offset);
        SCOPED_TRACE(c.y_max);
        grid_header h = make_header(0, 360, c.y_min, c.y_max, 90, 30, c.node_offset);
        h.periodic = 1;
        std::vector<float> values(static_cast<size_t>(h.nx * h.ny));
        for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k) + 0.5f;
        test_grid g = make_grid(h, values);
        const int period = h.nx - 1 + c.node_offset, half = period / 2;
        for (int j = 0; j < h.ny; ++j) {
            EXPECT_EQ(at(g, -1, j), at(g, period - 1, j)) << j;
            EXPECT_EQ(at(g, h.nx, j), at(g, h.nx - period, j)) << j;
        }
        for (int i = -1; i <= h.nx; ++i) {
            SCOPED_TRACE(i);
            const int across = ((i + half) % period + period) % period;
            if (c.poles) {
                EXPECT_EQ(at(g, i, -1), at(g, across, 1 - c.node_offset));
                EXPECT_EQ(at(g, i, h.ny), at(g, across, h.ny - 2 + c.node_offset));
            } else {
                EXPECT_EQ(at(g, i, -1), static_cast<float>(2.0 * at(g, i, 0) - at(g, i, 1)));
            }
        }
    }
}

// With one row or column the inner value is itself border: both stay within the padded grid.
TEST(PickBorder, SingleRowAndColumnStayInside)
{
    grid_header h = make_header(5, 5, 1, 1, 1, 1, 0);
    ASSERT_EQ(h.nx, 1);
    ASSERT_EQ(h.ny, 1);
    test_grid g = make_grid(h, {3.0f});
    ASSERT_EQ(g.z.size(), 9u);
    EXPECT_EQ(at(g, 0, -1), 6.0f);
    EXPECT_EQ(at(g, 0, 1), 0.0f);
    EXPECT_EQ(at(g, -1, 0), 6.0f);
    EXPECT_EQ(at(g, 1, 0), 0.0f);
}

TEST(PickPosition, LatitudeWithinTheGrid)
{
    grid_header h = make_header(0, 10, -5, 5, 1, 1, 0);
    for (double lat : {-5.0, 0.0, 5.0}) EXPECT_EQ(mox_pick_lat_inside(&h, lat), 1) << lat;
    for (double lat : {-5.000001, 5.000001, NOT_A_NUMBER, INF, -INF}) EXPECT_EQ(mox_pick_lat_inside(&h, lat), 0) << lat;
}

TEST(PickPosition, LongitudeWrapsOntoTheGrid)
{
    grid_header global = make_header(0, 360, -10, 10, 10, 10, 0);
    grid_header east = make_header(0, 90, -10, 10, 10, 10, 0);
    grid_header west = make_header(-180, -90, -10, 10, 10, 10, 0);
    struct {
        const grid_header* h;
        double lon;
        int inside;
        double wrapped;
    } cases[] = {
        {&global, -10, 1, 350},  {&global, 370, 1, 10},  {&global, 0, 1, 0},     {&global, 360, 1, 0},
        {&global, -3600, 1, 0},  {&global, 720, 1, 360}, {&global, 730, 0, 0},   {&east, 100, 0, 0},
        {&east, -280, 1, 80},    {&east, 90, 1, 90},     {&west, 200, 1, -160},  {&west, -100, 1, -100},
        {&west, -80, 0, 0},      {&west, -181, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lon);
        double lon = c.lon;
        EXPECT_EQ(mox_pick_wrap_lon(c.h, &lon), c.inside);
        if (c.inside) {
            EXPECT_EQ(lon, c.wrapped);
        }
    }
}

// Longitudes that never reach the grid by whole turns (or would take ages to)
// must not keep the wrapping loop going.
TEST(PickPosition, HopelessLongitudesAreOutside)
{
    grid_header global = make_header(0, 360, -10, 10, 10, 10, 0);
    for (double lon : {NOT_A_NUMBER, INF, -INF, 1e300, -1e300, -1e20, -(MOX_MAX_SHIFT + 720.0)}) {
        double l = lon;
        EXPECT_EQ(mox_pick_wrap_lon(&global, &l), 0) << lon;
    }
    // Pins an endless walk: near 1e19 adding 360 changes nothing, however near the station is to the grid.
    grid_header far = make_header(1e19, 1e19 + 1e6, -10, 10, 1e5, 10, 0);
    double l = 1e19 - 1e6;
    EXPECT_EQ(mox_pick_wrap_lon(&far, &l), 0);
}

TEST(PickSample, InterpolatesInsideAWetCell)
{
    // SW 1, SE 2, NW 3, NE 4 hours.
    test_grid g = make_grid(make_header(0, 1, 0, 1, 1, 1, 0), {3, 4, 1, 2});
    pick_sample s = sample(g, 0.5, 0.5);
    EXPECT_EQ(s.how, PICK_INTERPOLATED);
    EXPECT_EQ(s.value, 2.5);
    EXPECT_EQ(s.distance, 0.0);
    EXPECT_EQ(s.lon, 0.5);
    EXPECT_EQ(s.lat, 0.5);

    // A station on a node takes the node's value, whichever corner it is.
    for (auto [lon, lat, want] : {std::tuple{0.0, 0.0, 1.0}, {1.0, 0.0, 2.0}, {0.0, 1.0, 3.0}, {1.0, 1.0, 4.0}}) {
        pick_sample n = sample(g, lon, lat);
        EXPECT_EQ(n.value, want) << lon << "," << lat;
        EXPECT_EQ(n.distance, 0.0);
    }
}

// The two linear terms are summed first, then the cross term, then SW; these
// corners tell that order from the others in the last bit.
TEST(PickSample, InterpolationSumsLinearTermsFirst)
{
    const float sw = 60.9839516f, se = 49.7114029f, nw = 15.114954f, ne = 92.0409393f;
    test_grid g = make_grid(make_header(0, 0.1, 0, 0.1, 0.1, 0.1, 0), {nw, ne, sw, se});
    const double dx = 0.03, dy = 0.04, rx = 1.0 / 0.1, ry = 1.0 / 0.1;
    const float d_east = se - sw, d_north = nw - sw, d_cross = ((ne - se) + sw) - nw;
    const double east = (d_east * rx) * dx, north = (d_north * ry) * dy;
    const double cross = d_cross * rx * ry * dx * dy;
    const double want = ((east + north) + cross) + sw;
    ASSERT_NE(want, ((sw + east) + north) + cross);
    pick_sample s = sample(g, dx, dy);
    EXPECT_EQ(s.how, PICK_INTERPOLATED);
    EXPECT_EQ(s.value, want);
}

TEST(PickSample, DryCornerGivesTheNearestNode)
{
    // NW dry; the station lies nearest to SE, north-west of it.
    test_grid g = make_grid(make_header(0, 1, 0, 1, 1, 1, 0), {DRY, 4, 1, 2});
    const double lon = 0.75, lat = 0.25;
    pick_sample s = sample(g, lon, lat);
    EXPECT_EQ(s.how, PICK_NEAREST);
    EXPECT_EQ(s.value, 2.0);
    // Measured from the cell's south-west corner, not from the nearest node.
    EXPECT_EQ(s.distance, MOX_hypot(std::cos(lat * MOX_DEG_TO_RAD) * 0.75, 0.25) * PICK_KM_PER_DEG);
    EXPECT_EQ(s.lon, lon);
    EXPECT_EQ(s.lat, lat);
}

TEST(PickSample, DryNodeTakesTheNearestWetNode)
{
    // Columns every 0.2 degrees; the station's node is dry, wet nodes lie 0.2
    // and 0.4 degrees east and 0.2 degrees north.
    grid_header h = make_header(0, 1, 0, 0.4, 0.2, 0.2, 0);
    ASSERT_EQ(h.nx, 6);
    ASSERT_EQ(h.ny, 3);
    test_grid g = make_grid(h, {DRY, DRY, 9, DRY, DRY, DRY,  //
                                DRY, DRY, DRY, 7, 8, DRY,    //
                                DRY, DRY, DRY, DRY, DRY, DRY});
    pick_sample s = sample(g, 0.4, 0.2);
    EXPECT_EQ(s.how, PICK_SUBSTITUTE);
    const double east = MOX_great_circle(0.4, 0.2, MOX_node_lon(&h, 3), MOX_node_lat(&h, 1));
    const double north = MOX_great_circle(0.4, 0.2, MOX_node_lon(&h, 2), MOX_node_lat(&h, 0));
    ASSERT_LT(east, north);  // along the parallel is the shorter way
    EXPECT_EQ(s.value, 7.0);
    EXPECT_EQ(s.lon, MOX_node_lon(&h, 3));
    EXPECT_EQ(s.lat, MOX_node_lat(&h, 1));
    EXPECT_EQ(s.distance, east * PICK_KM_PER_DEG);
    EXPECT_NEAR(s.distance, 0.2 * PICK_KM_PER_DEG, 1e-3);
}

TEST(PickSample, EqualDistancesKeepTheFirstNodeVisited)
{
    // Two wet nodes on the equator one degree west and east: the western one is visited first.
    test_grid g = make_grid(make_header(0, 2, -1, 1, 1, 1, 0), {DRY, DRY, DRY,  //
                                                                 5, DRY, 6,      //
                                                                 DRY, DRY, DRY});
    ASSERT_EQ(MOX_great_circle(1, 0, 0, 0), MOX_great_circle(1, 0, 2, 0));
    pick_sample s = sample(g, 1, 0);
    EXPECT_EQ(s.how, PICK_SUBSTITUTE);
    EXPECT_EQ(s.value, 5.0);
    EXPECT_EQ(s.lon, 0.0);
}

TEST(PickSample, NothingWetWithinFiveDegrees)
{
    // One wet node 6 degrees east of the station on the equator, outside its window of 5 columns.
    grid_header h = make_header(0, 6, 0, 1, 1, 1, 0);
    std::vector<float> values(14, DRY);
    values[13] = 2.0f;
    test_grid g = make_grid(h, values);
    pick_sample s = sample(g, 0, 0);
    EXPECT_EQ(s.how, PICK_NOT_FOUND);
    EXPECT_TRUE(std::isnan(s.value));
    EXPECT_EQ(s.distance, 180 * 111.31709);
    EXPECT_EQ(s.lon, 0.0);
    EXPECT_EQ(s.lat, 0.0);
}

// Near a pole the window's half-width in columns outgrows any int; the window
// must still stay within the data and find the wet node.
TEST(PickSample, WindowNearThePoleStaysInsideTheData)
{
    grid_header h = make_header(0, 360, 80, 90, 1e-3 * 360, 1, 0);
    ASSERT_EQ(h.ny, 11);
    std::vector<float> values(static_cast<size_t>(h.nx) * h.ny, DRY);
    values[static_cast<size_t>(5 * h.nx + h.nx / 2)] = 3.0f;  // latitude 85
    test_grid g = make_grid(h, values);
    pick_sample s = sample(g, 0, 90);
    EXPECT_EQ(s.how, PICK_SUBSTITUTE);
    EXPECT_EQ(s.value, 3.0);
    EXPECT_EQ(s.lat, 85.0);
}

// At the north and east edges of a pixel grid the nearest node is a border
// node; the cell must be taken from the padded grid, not beyond it.
TEST(PickSample, PixelGridEdgesUseTheBorder)
{
    grid_header h = make_header(0, 2, 0, 2, 1, 1, 1);
    ASSERT_EQ(h.nx, 2);
    ASSERT_EQ(h.ny, 2);
    test_grid g = make_grid(h, {3, 4, 1, 2});
    // The field is lon + 2 lat - 0.5, which extrapolation keeps: row -1 is
    // 4 5 6 7, row 2 is -2 -1 0 1, column -1 holds 2 0, column 2 holds 5 3.
    ASSERT_EQ(at(g, 1, -1), 6.0f);
    ASSERT_EQ(at(g, 2, 0), 5.0f);
    // North-east corner of the grid: nearest node (2, -1), the corner cell of
    // the border; the cell is (1, 0) 4, (2, 0) 5, (1, -1) 6, (2, -1) 7.
    ASSERT_EQ(MOX_node_col(&h, 2.0), 2);
    ASSERT_EQ(MOX_node_row(&h, 2.0), -1);
    pick_sample ne = sample(g, 2, 2);
    EXPECT_EQ(ne.how, PICK_INTERPOLATED);
    EXPECT_EQ(ne.value, 5.5);
    // North edge half-way: between 3 and 4, half a step into the extrapolated row 5 6.
    pick_sample n = sample(g, 1, 2);
    EXPECT_EQ(n.how, PICK_INTERPOLATED);
    EXPECT_EQ(n.value, 4.5);
    // South-west corner: the cell is (-1, 2) -2, (0, 2) -1, (-1, 1) 0, (0, 1) 1.
    pick_sample sw = sample(g, 0, 0);
    EXPECT_EQ(sw.how, PICK_INTERPOLATED);
    EXPECT_EQ(sw.value, -0.5);
}
