/*
 * Tests the numeric helpers one at a time: MOX_hypot's exact results, coordinate parsing and digit
 * detection, zero-filled allocation and its code-99 failures, great-circle angles in degrees, and
 * the exact bits of MOX_nan.
 */
#include "support/numeric.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/test_files.h"

TEST(Hypot, FollowsItsOwnSteps)
{
    struct {
        double x, y, expected;
    } cases[] = {
        {3, 4, 5},
        {0, -7, 7},
        {-7, 0, 7},
        {-2, 2, 2 * 1.4142135623730951},
        {1, 1e-20, 1},  // ratio below 2^-52: the larger alone
        {1, 1e-10, 1},  // ratio whose square vanishes: the expansion rounds to 1
        {926.6254331387694, 463.3127165693847, 1035.9987290892375},
    };
    for (const auto& c : cases) EXPECT_EQ(MOX_hypot(c.x, c.y), c.expected) << c.x << " " << c.y;
    // Squaring 1e300 would overflow, so finite results show the inputs are scaled before squaring.
    EXPECT_TRUE(std::isfinite(MOX_hypot(1e300, 1e300)));
    EXPECT_TRUE(std::isfinite(MOX_hypot(1e300, 3e299)));
}

TEST(ParseCoord, DecimalAndSexagesimalWithHemisphere)
{
    struct {
        const char* text;
        char hemisphere;
        double expected;
    } cases[] = {
        {"12.5", 'W', 12.5},      {"12:30", 'W', 12.5},    {"12:30:36", 'W', 12.51},  {"-12:30", 'W', -12.5},
        {"-0:30", 'S', -0.5},     {"-10:30", 'S', -10.5},  {"12:30W", 'W', -12.5},    {"-12W", 'W', 12},
        {"45N", 'S', 45},         {"30:15S", 'S', -30.25}, {"120w", 'W', -120},       {"120E", 'W', 120},
        {"1:2:3:4", 'W', 1},      {"", 'W', 0},            {"abc", 'S', 0},           {"10:", 'W', 10},
        {"10:30:", 'W', 10.5},    {"5s", 'S', -5},
    };
    for (const auto& c : cases) {
        // The parser writes into its text, so each literal is copied into a writable string first.
        std::string text = c.text;
        EXPECT_DOUBLE_EQ(MOX_parse_coord(text.data(), c.hemisphere), c.expected) << c.text;
    }
}

TEST(HasDigit, OnlyFieldsWithADigitAreCoordinates)
{
    for (const char* text : {"12.5", "-0:30", "12:30W", "45n", "150x", ".5", "1e3"})
        EXPECT_TRUE(MOX_has_digit(text)) << text;
    // Signs, dots, letters and words like nan or inf have no digit and are refused.
    for (const char* text : {"", "lon", "abc", "nan", "inf", "-", ".", "W", "::"})
        EXPECT_FALSE(MOX_has_digit(text)) << text;
}

TEST(ParseCoord, RewritesColonsInPlace)
{
    char text[] = "10:20:30";
    MOX_parse_coord(text, 'W');
    // Colons are turned into spaces in the caller's buffer, so the text changes after parsing.
    EXPECT_STREQ(text, "10 20 30");
}

TEST(Alloc, ZeroFilledAndResizable)
{
    // A request for zero elements returns null rather than a block.
    EXPECT_EQ(MOX_alloc(nullptr, 0, sizeof(float), "mox"), nullptr);
    float* p = static_cast<float*>(MOX_alloc(nullptr, 10, sizeof(float), "mox"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0.0f);
    p[9] = 7.0f;
    // Growing keeps the old contents, and the result is released with std::free.
    p = static_cast<float*>(MOX_alloc(p, 1000, sizeof(float), "mox"));
    EXPECT_EQ(p[9], 7.0f);
    std::free(p);
}

TEST(Alloc, ThrowsCode99WhenMemoryCannotBeHad)
{
    EXPECT_MOX_ERROR(MOX_alloc(nullptr, INT64_MAX / 2, 8, "mox_pick"), 99,
                     testing::Eq("Fatal Error: mox_pick could not allocate memory, n = 4611686018427387903\n"));
    // A block that cannot be resized stays the caller's.
    MOX_block<double> block = MOX_alloc_block<double>(4, "mox");
    // A failed reallocation reports with code 99 but leaves the old block allocated and owned by
    // the caller.
    EXPECT_MOX_ERROR(MOX_alloc(block.get(), INT64_MAX / 2, 8, "mox"), 99,
                     testing::Eq("Fatal Error: mox could not reallocate more memory, n = 4611686018427387903\n"));
    // The block is still writable after the failure.
    block[3] = 1.0;
}

TEST(GreatCircle, CentralAngleInDegrees)
{
    struct {
        double lon1, lat1, lon2, lat2, expected;
    } cases[] = {
        {0, 0, 90, 0, 90},
        {0, 90, 123, 90, 0},
        {0, 0, 180, 0, 180},
        {12.5, -33.25, 12.5, -33.25, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(MOX_great_circle(c.lon1, c.lat1, c.lon2, c.lat2), c.expected, 1e-12) << c.lon2 << " " << c.lat2;
    // The same point gives exactly zero, not merely a value within tolerance.
    EXPECT_EQ(MOX_great_circle(12.5, -33.25, 12.5, -33.25), 0.0);
}

TEST(Nan, HasFixedBits)
{
    float f = MOX_nan();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // The check is on the exact bit pattern, not only on isnan.
    EXPECT_EQ(bits, 0x7FFFFFFFu);
}
