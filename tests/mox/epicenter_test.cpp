#include "mox/epicenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/bathy.h"
#include "support/error.h"
#include "support/numeric.h"
#include "tests/common/test_files.h"
#include "tests/mox/fixtures.h"

namespace {

const std::string OUTSIDE = "mox: Epicenter outside map area!\n";
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The result of one placement run in a child process.
struct placement {
    run_result run;
    int moved;
    double lon, lat;
};

placement place(const padded& g, int col, int row, double lon, double lat, int substitute, int verbose,
                double radius, double min_depth)
{
    placement p{};
    std::string dir = make_temp_dir();
    p.run = run_captured([&] {
        double x = lon, y = lat;
        const mox_substitution how{substitute != 0, radius, min_depth, verbose == 2};
        const bool moved = mox_place_epicenter(g.z.data(), &g.h, col, row, g.node(col, row), &x, &y, how,
                                               printed_as_mox());
        char text[128];
        std::snprintf(text, sizeof text, "%d %.17g %.17g", moved ? 1 : 0, x, y);
        write_text(dir + "/result", text);
    });
    if (p.run.code == 0) std::sscanf(read_text(dir + "/result").c_str(), "%d %lf %lf", &p.moved, &p.lon, &p.lat);
    return p;
}

}  // namespace

TEST(CheckEpicenter, LongitudeShiftAndBounds)
{
    struct shift_case {
        double x_min, x_max, lon, lat, expected;
    };
    for (shift_case c : {
             shift_case{0, 360, -30, 0, 330},
             {0, 360, 390, 0, 30},
             {0, 360, 360, 0, 0},
             {-180, 180, 190, 10, -170},
             {-180, 180, 100, 10, 100},
             {-180, 180, -180, 10, -180},
             {-180, 180, -900, 10, -180},
             {0, 90, 45, 80, 45},
             {0, 90, 45, -80, 45},
         }) {
        grid_header h = make_header(c.x_min, c.x_max, -80, 80, 1, 1, 0);
        double lon = c.lon, lat = c.lat;
        mox_check_epicenter(&lon, &lat, &h);
        EXPECT_EQ(lon, c.expected) << c.lon;
        EXPECT_EQ(lat, c.lat);
    }
}

TEST(CheckEpicenter, OutsideEndsWith19)
{
    struct outside_case {
        double x_min, x_max, lon, lat;
    };
    for (outside_case c : {
             // The longitude moves down by one turn at most.
             outside_case{0, 360, 750, 0},
             {0, 90, 100, 0},
             {0, 90, -1, 0},
             {0, 360, 10, 80.0000001},
             {0, 360, 10, -81},
             {0, 360, std::nan(""), 0},
             {0, 360, 10, std::nan("")},
             {0, 360, std::numeric_limits<double>::infinity(), 0},
             // Pins an endless walk: adding 360 to -1e300 never reaches the grid.
             {0, 360, -1e300, 0},
             {0, 360, -std::numeric_limits<double>::infinity(), 0},
             // Pins an endless walk: near 1e19 adding 360 changes nothing, however near the epicentre is.
             {1e19, 1e19 + 1e6, 1e19 - 1e6, 0},
         }) {
        grid_header h = make_header(c.x_min, c.x_max, -80, 80, 1, 1, 0);
        run_result r = run_catching([&] {
            double lon = c.lon, lat = c.lat;
            mox_check_epicenter(&lon, &lat, &h);
        });
        EXPECT_EQ(r.code, 19) << c.lon << " " << c.lat;
        EXPECT_EQ(r.err, OUTSIDE);
    }
}

TEST(LocateEpicenter, NodesOfTheLoadedRegion)
{
    struct locate_case {
        const char* what;
        grid_header h;
        bool periodic;
        double lon, lat;
        double expected_lon;
        int col, row;
    };
    grid_header pixel = make_header(0, 10, 0, 5, 1, 1, 1);        // 10 x 5 cells
    grid_header gridline = make_header(0, 10, 0, 5, 1, 1, 0);     // 11 x 6 nodes
    grid_header global = make_header(-180, 180, -10, 10, 1, 1, 0);  // 361 x 21
    grid_header global_pixel = make_header(0, 360, -10, 10, 1, 1, 1);
    grid_header seam = make_header(350, 370, -10, 10, 1, 1, 0);   // -R-10/10 of a 0..360 grid, as loaded
    grid_header shifted = make_header(180, 540, -10, 10, 1, 1, 0);  // -R-180/180 of a 0..360 grid
    for (const locate_case& c : std::vector<locate_case>{
             {"pixel centre", pixel, false, 0.5, 4.5, 0.5, 0, 0},
             {"pixel east and north edges", pixel, false, 10, 5, 10, 9, 0},
             {"pixel west and south edges", pixel, false, 0, 0, 0, 0, 4},
             {"gridline east and south edges", gridline, false, 10, 0, 10, 10, 5},
             {"gridline rounds half up", gridline, false, 2.5, 2.5, 2.5, 3, 2},
             {"global east edge", global, true, 180, 0, -180, 0, 10},
             {"global west of east edge", global, true, 179.6, 0, 179.6, 360, 10},
             {"global pixel", global_pixel, true, 359.9, 0, 359.9, 359, 9},
             {"seam region", seam, false, 5, 3, 365, 15, 7},
             {"seam region west part", seam, false, 355, 3, 355, 5, 7},
             {"shifted global region", shifted, true, 5, 0, 365, 185, 10},
         }) {
        grid_header h = c.h;
        h.periodic = c.periodic;
        double lon = c.lon;
        int col = -1, row = -1;
        int64_t node = -1;
        mox_locate_epicenter(&lon, c.lat, &h, &col, &row, &node);
        EXPECT_EQ(lon, c.expected_lon) << c.what;
        EXPECT_EQ(col, c.col) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
        EXPECT_EQ(node, MOX_padded_index(h.nx, c.col, c.row)) << c.what;
    }
}

TEST(LocateEpicenter, OutsideTheLoadedRegionEndsWith19)
{
    // The header test saw the whole grid; the loaded region may be smaller.
    struct outside_case {
        grid_header h;
        double lon, lat;
    };
    grid_header sub = make_header(20, 40, -10, 10, 1, 1, 0);
    grid_header empty = make_header(20, 20, -10, 10, 1, 1, 1);  // a pixel region of no width
    for (const outside_case& c : std::vector<outside_case>{
             {sub, 10, 0},
             {sub, 50, 0},
             {sub, 30, 11},
             {sub, 30, -10.5},
             {empty, 20, 0},
         }) {
        run_result r = run_catching([&] {
            double lon = c.lon;
            int col, row;
            int64_t node;
            mox_locate_epicenter(&lon, c.lat, &c.h, &col, &row, &node);
        });
        EXPECT_EQ(r.code, 19) << c.lon << " " << c.lat;
        EXPECT_EQ(r.err, OUTSIDE);
    }
}

TEST(SourceNode, DuplicateColumnOfGlobalGridlineGridStartsAtColumnZero)
{
    grid_header h = make_header(0, 360, -10, 10, 1, 1, 0);
    h.periodic = 1;
    EXPECT_EQ(mox_source_node(&h, 360, 4), MOX_padded_index(h.nx, 0, 4));
    EXPECT_EQ(mox_source_node(&h, 359, 4), MOX_padded_index(h.nx, 359, 4));
    grid_header pixel = make_header(0, 360, -10, 10, 1, 1, 1);
    pixel.periodic = 1;
    EXPECT_EQ(mox_source_node(&pixel, 359, 4), MOX_padded_index(pixel.nx, 359, 4));
    grid_header regional = make_header(0, 10, -10, 10, 1, 1, 0);
    EXPECT_EQ(mox_source_node(&regional, 10, 4), MOX_padded_index(regional.nx, 10, 4));
}

TEST(PlaceEpicenter, WaterNodesStay)
{
    padded g(make_header(0, 10, 0, 10, 1, 1, 0), -500.0f);
    g.set(5, 5, -100.0f);
    struct stay_case {
        int substitute, verbose;
        double min_depth;
    };
    for (stay_case c : {stay_case{0, 0, 0.0}, {1, 2, 0.0}, {1, 2, -100.0}}) {
        placement p = place(g, 5, 5, 5, 5, c.substitute, c.verbose, 5, c.min_depth);
        EXPECT_EQ(p.run.code, 0);
        EXPECT_EQ(p.moved, 0);
        EXPECT_EQ(p.lon, 5.0);
        EXPECT_EQ(p.lat, 5.0);
        EXPECT_EQ(p.run.err, "");
        EXPECT_EQ(p.run.out, "");
    }
}

TEST(PlaceEpicenter, LandWithoutSubstitutionEndsWith20)
{
    padded g(make_header(0, 10, 0, 10, 1, 1, 0), -500.0f);
    for (float land : {NaN, 0.0f, 10.0f}) {
        g.set(5, 5, land);
        placement p = place(g, 5, 5, 5, 5, 0, 2, 5, 0);
        EXPECT_EQ(p.run.code, 20) << land;
        EXPECT_EQ(p.run.err, "\nmox: Error: Epicenter on land - exiting");
        EXPECT_EQ(p.run.out, "");
    }
}

TEST(PlaceEpicenter, SubstitutionMessages)
{
    // Water at -500 m but for a land patch round (5, 5); the nearest water is
    // at (5, 4), 1 degree north, and the nearest below -100 m at (4, 6).
    padded g(make_header(0, 10, 0, 10, 1, 1, 0), -500.0f);
    for (int j = 4; j <= 6; ++j)
        for (int i = 4; i <= 6; ++i) g.set(i, j, 20.0f);
    g.set(5, 4, -30.0f);
    g.set(4, 6, -300.0f);
    const std::string land_warning = "\nmox: Warning: Epicenter on land - searching for nearest substitute...";
    const std::string shallow_0 =
        "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0...";
    const std::string shallow_100 =
        "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than -100...";
    struct message_case {
        float at_epicentre;
        double min_depth;
        int verbose;
        double lon, lat;
        std::string err, out;
    };
    for (const message_case& c : std::vector<message_case>{
             {NaN, 0, 0, 5, 6, land_warning + "using 5/6 (water depth = -30)\n", ""},
             {0.0f, 0, 2, 5, 6, land_warning + "using 5/6 (water depth = -30)\n", "5\t6\t-30\n"},
             {10.0f, 0, 1, 5, 6, shallow_0 + "using 5/6 (water depth = -30)\n", ""},
             // With a minimum depth the depth is not printed, and the shallower node does not qualify.
             {-50.0f, -100, 2, 4, 4, shallow_100 + "using 4/4\n", "4\t4\n"},
             {NaN, -100, 0, 4, 4, land_warning + "using 4/4\n", ""},
             {0.0f, -100, 0, 4, 4, shallow_100 + "using 4/4\n", ""},
         }) {
        g.set(5, 5, c.at_epicentre);
        placement p = place(g, 5, 5, 5, 5, 1, c.verbose, 5, c.min_depth);
        EXPECT_EQ(p.run.code, 0) << c.err;
        EXPECT_EQ(p.moved, 1) << c.err;
        EXPECT_EQ(p.lon, c.lon) << c.err;
        EXPECT_EQ(p.lat, c.lat) << c.err;
        EXPECT_EQ(p.run.err, c.err);
        EXPECT_EQ(p.run.out, c.out);
    }
    // A node exactly at the minimum depth stays; a substitute must be strictly
    // deeper, so the two -100 m nodes give way to the -500 m node (3, 5).
    g.set(5, 5, -100.0f);
    EXPECT_EQ(place(g, 5, 5, 5, 5, 1, 0, 5, -100).moved, 0);
    g.set(5, 5, 20.0f);
    g.set(5, 4, -100.0f);
    g.set(4, 6, -100.0f);
    placement p = place(g, 5, 5, 5, 5, 1, 0, 5, -100);
    EXPECT_EQ(p.moved, 1);
    EXPECT_EQ(p.lon, 3.0);
    EXPECT_EQ(p.lat, 5.0);
}

TEST(PlaceEpicenter, TiesGoToTheNorthernRowThenTheWesternColumn)
{
    padded g(make_header(0, 10, -5, 5, 1, 1, 0), 10.0f);  // all land; node (i, j) at lon i, lat 5 - j
    // From (5, 0), one degree north and one degree south are the same distance, bit for bit.
    ASSERT_EQ(MOX_great_circle(5, 0, 5, 1), MOX_great_circle(5, 0, 5, -1));
    ASSERT_EQ(MOX_great_circle(5, 0, 4, 0), MOX_great_circle(5, 0, 6, 0));
    g.set(5, 6, -10.0f);
    g.set(5, 4, -10.0f);
    placement p = place(g, 5, 5, 5, 0, 1, 0, 5, 0);
    EXPECT_EQ(p.lon, 5.0);
    EXPECT_EQ(p.lat, 1.0);
    g.set(5, 6, 10.0f);
    g.set(5, 4, 10.0f);
    g.set(6, 5, -10.0f);
    g.set(4, 5, -10.0f);
    p = place(g, 5, 5, 5, 0, 1, 0, 5, 0);
    EXPECT_EQ(p.lon, 4.0);
    EXPECT_EQ(p.lat, 0.0);
}

TEST(PlaceEpicenter, SearchWindowAndFailures)
{
    // 0.5-degree grid; the epicentre's node is column 20, row 20 at latitude 0.
    grid_header h = make_header(0, 20, -10, 10, 0.5, 0.5, 0);
    padded g(h, 10.0f);
    // Ten nodes away (5 degrees, the default radius) is inside the window; eleven is not.
    g.set(30, 20, -10.0f);
    placement p = place(g, 20, 20, 10, 0, 1, 0, 5, 0);
    EXPECT_EQ(p.moved, 1);
    EXPECT_EQ(p.lon, 15.0);
    g.set(30, 20, 10.0f);
    g.set(31, 20, -10.0f);
    g.set(20, 31, -10.0f);
    p = place(g, 20, 20, 10, 0, 1, 0, 5, 0);
    EXPECT_EQ(p.run.code, 21);
    EXPECT_EQ(p.run.err, "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0..."
                         "none found within 5 degrees - exiting\n");
    p = place(g, 20, 20, 10, 0, 1, 0, 5, -200);
    EXPECT_EQ(p.run.code, 21);
    EXPECT_EQ(p.run.err,
              "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than -200..."
              "none found within 5 degrees and deeper than -200 - exiting\n");
    // A window corner lies beyond the radius but its node is taken when it is the nearest.
    g.set(31, 20, 10.0f);
    g.set(20, 31, 10.0f);
    g.set(30, 30, -10.0f);
    p = place(g, 20, 20, 10, 0, 1, 0, 5, 0);
    EXPECT_EQ(p.moved, 1);
    EXPECT_EQ(p.lon, 15.0);
    EXPECT_EQ(p.lat, -5.0);
    // The window is clamped at the grid's edges and a radius of 0 searches the node alone.
    p = place(g, 20, 20, 10, 0, 1, 0, 0, 0);
    EXPECT_EQ(p.run.code, 21);
    EXPECT_EQ(p.run.err, "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0..."
                         "none found within 0 degrees - exiting\n");
    p = place(g, 20, 20, 10, 0, 1, 0, 1000, 0);
    EXPECT_EQ(p.moved, 1);
    EXPECT_EQ(p.lon, 15.0);
}

// A caller that shows only the error (the server, Python) shows all that mox
// prints: the search's warning is the error's context; the library prints
// nothing itself, and a search with its outcome is one kept line.
TEST(PlaceEpicenter, ErrorsAndWarningsAreWholeForCallersThatKeepThem)
{
    padded g(make_header(0, 20, -10, 10, 0.5, 0.5, 0), 10.0f);
    const mox_substitution how{true, 1, 0, false};
    double lon = 10, lat = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    mox_kept_warnings kept;
    try {
        mox_place_epicenter(g.z.data(), &g.h, 20, 20, g.node(20, 20), &lon, &lat, how, kept.sink());
        ADD_FAILURE() << "no error";
    } catch (const mox_error& e) {
        EXPECT_EQ(e.code(), 21);
        EXPECT_STREQ(e.what(), "none found within 1 degrees - exiting\n");
        EXPECT_EQ(e.whole(), "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than "
                             "0...none found within 1 degrees - exiting\n");
    }
    EXPECT_EQ(kept.taken(), std::vector<std::string>{
                                "mox: Warning: Epicenter in too shallow water - searching for nearest node deeper "
                                "than 0..."});
    g.set(21, 20, -40.0f);
    mox_kept_warnings found;
    EXPECT_TRUE(mox_place_epicenter(g.z.data(), &g.h, 20, 20, g.node(20, 20), &lon, &lat, how, found.sink()));
    EXPECT_EQ(found.taken(), std::vector<std::string>{
                                 "mox: Warning: Epicenter in too shallow water - searching for nearest node deeper "
                                 "than 0...using 10.5/0 (water depth = -40)"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlaceEpicenter, WindowAtThePoleStaysInsideTheGrid)
{
    // At 90 degrees the column half-width has no bound; it must not overflow.
    padded g(make_header(0, 360, 80, 90, 1, 1, 0), 10.0f);
    g.h.periodic = 1;
    g.set(200, 3, -10.0f);
    for (double radius : {5.0, 1e300, std::numeric_limits<double>::infinity()}) {
        placement p = place(g, 10, 0, 10, 90, 1, 0, radius, 0);
        EXPECT_EQ(p.run.code, 0) << radius;
        EXPECT_EQ(p.moved, 1) << radius;
        EXPECT_EQ(p.lon, 200.0);
        EXPECT_EQ(p.lat, 87.0);
    }
}

// Pins an out-of-range float-to-int conversion: just past 90 degrees the column half-width is hugely negative.
TEST(PlaceEpicenter, LatitudeJustPastThePoleSearchesAnEmptyWindow)
{
    padded g(make_header(0, 10, 80, 91, 1, 1, 0), 10.0f);
    g.set(5, 5, -10.0f);
    for (double lat : {90.0 + 1e-9, 91.0}) {
        placement p = place(g, 5, 0, 5, lat, 1, 0, 5, 0);
        EXPECT_EQ(p.run.code, 21) << lat;
        EXPECT_EQ(p.run.err, "\nmox: Warning: Epicenter in too shallow water - searching for nearest node deeper than 0..."
                             "none found within 5 degrees - exiting\n");
    }
}
