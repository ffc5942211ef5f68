/*
 * Checks the stencil tables and segment lengths. For each link count it checks how many nodes
 * mox_stencil uses and the offsets it builds on padded rows. It checks that the node table holds
 * distinct points whose link directions are primitive, and that each link's bit mask is the mirror
 * of its group leader's. It checks, mostly exactly, the per-row segment lengths that
 * mox_link_lengths derives from latitude and spacing, so a change in the order of floating-point
 * steps shows up as a failure.
 */
#include "solver/stencil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "support/numeric.h"
#include "tests/common/test_files.h"

namespace {

TEST(Stencil, NodeCountFollowsTheLinkCount)
{
    // The header only sets the row stride here; node_count depends on the link count alone, as
    // these five pairs show.
    const grid_header h = make_header(0, 99, 0, 10, 1, 1, 0);
    struct {
        int links, nodes;
    } cases[] = {{8, 8}, {16, 16}, {32, 72}, {48, 84}, {64, 92}};
    for (const auto& c : cases) {
        // Each supported count must also print nothing to stderr.
        testing::internal::CaptureStderr();
        EXPECT_EQ(mox_stencil(h, c.links).node_count, c.nodes) << c.links << " links";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The library prints nothing: the count of nodes, 0, says it.
TEST(Stencil, OtherLinkCountGivesNoNodes)
{
    const grid_header h = make_header(0, 99, 0, 10, 1, 1, 0);
    testing::internal::CaptureStderr();
    const grid_stencil s = mox_stencil(h, 17);
    EXPECT_EQ(s.node_count, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Node 91 lies past the 64 links' 92-node range limit only by index, yet its offset (-2 + -4 *
    // 110) is set even for an unsupported count.
    EXPECT_EQ(s.offset[91], -442);  // filled all the same
}

TEST(Stencil, OffsetsUseThePaddedRowStride)
{
    // offset = col + row * 110, e.g. node 63 at (-2, -5) gives -2 - 550 = -552 and node 4 at (1,
    // -1) gives 1 - 110 = -109.
    const grid_header h = make_header(0, 99, 0, 10, 1, 1, 0);  // nx 100, stride 110
    ASSERT_EQ(h.nx, 100);
    const grid_stencil s = mox_stencil(h, 64);
    struct {
        int node, col, row, offset;
    } cases[] = {{0, 1, 0, 1},     {2, 0, 1, 110},    {3, 0, -1, -110}, {4, 1, -1, -109},
                 {48, 5, -1, -105}, {63, -2, -5, -552}, {91, -2, -4, -442}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.col[c.node], c.col) << "node " << c.node;
        EXPECT_EQ(s.row[c.node], c.row) << "node " << c.node;
        EXPECT_EQ(s.offset[c.node], c.offset) << "node " << c.node;
    }
}

TEST(Stencil, NodesAreDistinctAndLinksArePrimitive)
{
    std::set<std::pair<int, int>> seen;
    // stencil_node_index must invert the table: looking up node k's own column and row returns k.
    for (int k = 0; k < STENCIL_NODES; k++) {
        EXPECT_TRUE(seen.insert({stencil_node_col[k], stencil_node_row[k]}).second) << "node " << k;
        EXPECT_EQ(stencil_node_index(stencil_node_col[k], stencil_node_row[k]), k);
    }
    // Only the first MAX_LINKS nodes are link directions; Euclid's loop leaves gcd(|col|, |row|)
    // in a, and 1 means no nearer node lies on the same line.
    for (int k = 0; k < MAX_LINKS; k++) {
        int a = std::abs(stencil_node_col[k]), b = std::abs(stencil_node_row[k]);
        while (b != 0) {
            const int r = a % b;
            a = b;
            b = r;
        }
        EXPECT_EQ(a, 1) << "link " << k;
    }
    // The centre and points outside the table have no index.
    EXPECT_EQ(stencil_node_index(0, 0), -1);
    EXPECT_EQ(stencil_node_index(5, 5), -1);
}

TEST(LinkMasks, FirstLinkOfEachGroup)
{
    struct {
        int link;
        uint32_t lo, mid, hi;
    } cases[] = {
        {0, 0x00000001, 0, 0},
        {8, 0x00000111, 0x00000000, 0x00000000},
        {12, 0x00001018, 0x00000000, 0x00000000},
        {16, 0x00010111, 0x00000000, 0x00000001},
        {20, 0x00101018, 0x00000000, 0x00000008},
        {24, 0x01000111, 0x00000000, 0x00000010},
        {28, 0x10001018, 0x00000000, 0x00000010},
        {32, 0x00010111, 0x00000001, 0x00000101},
        {36, 0x00101018, 0x00000010, 0x00000808},
        {40, 0x01000111, 0x00000100, 0x00010010},
        {44, 0x10001018, 0x00001000, 0x00010010},
        {48, 0x00010111, 0x00010001, 0x00001101},
        {52, 0x00101018, 0x00100010, 0x00008808},
        {56, 0x01010111, 0x01000001, 0x00100001},
        {60, 0x10101018, 0x10000010, 0x01000008},
    };
    // Being usable in a static_assert proves LINK_MASKS is built at compile time.
    static_assert(LINK_MASKS.link[8].lo == 0x00000111, "the masks are constants of the compiled program");
    for (const auto& c : cases) {
        EXPECT_EQ(LINK_MASKS.link[c.link].lo, c.lo) << "link " << c.link;
        EXPECT_EQ(LINK_MASKS.link[c.link].mid, c.mid) << "link " << c.link;
        EXPECT_EQ(LINK_MASKS.link[c.link].hi, c.hi) << "link " << c.link;
    }
}

// Collects the (col, row) of every node whose bit is set in link k's mask: node i sits in lo for i
// < 32, mid for 32..63 and hi beyond, at bit i % 32, so node 70 is bit 6 of hi.
std::set<std::pair<int, int>> mask_offsets(int k)
{
    std::set<std::pair<int, int>> nodes;
    for (int i = 0; i < STENCIL_NODES; i++) {
        const link_mask& m = LINK_MASKS.link[k];
        const uint32_t word = i < 32 ? m.lo : i < 64 ? m.mid : m.hi;
        if (word & (1u << (i % 32))) nodes.insert({stencil_node_col[i], stencil_node_row[i]});
    }
    return nodes;
}

TEST(LinkMasks, MirroredLinksHaveMirroredMasks)
{
    // Each of the eight nearest links has a mask holding only its own node.
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(mask_offsets(k), (std::set<std::pair<int, int>>{{stencil_node_col[k], stencil_node_row[k]}}));
    for (int k = 8; k < MAX_LINKS; k++) {
        // Links come in groups of four mirror images; k & ~3 picks the group's first, e.g. link 13
        // maps to 12.
        const int base = k & ~3;
        // Dividing each coordinate by the leader's gives the sign flip (±1) that maps the leader
        // onto link k, which the leader's mask offsets are then scaled by.
        const int sx = stencil_node_col[k] / stencil_node_col[base];
        const int sy = stencil_node_row[k] / stencil_node_row[base];
        std::set<std::pair<int, int>> mirrored;
        for (const auto& [c, r] : mask_offsets(base)) mirrored.insert({sx * c, sy * r});
        EXPECT_EQ(mask_offsets(k), mirrored) << "link " << k;
        // Links below 32 use no node past bit 31, and links below 16 none past bit 63, so the
        // upper words must stay zero.
        if (k < 32) {
            EXPECT_EQ(LINK_MASKS.link[k].mid, 0u) << "link " << k;
        }
        if (k < 16) {
            EXPECT_EQ(LINK_MASKS.link[k].hi, 0u) << "link " << k;
        }
    }
}

// Rows at latitudes 60 (row 0) and 0 (the last row), 1/60 degree apart.
struct lengths_case {
    const char* name;
    segment_kind kind;
    // A zero length means that row is not checked for the case.
    double at_lat60, at_lat0;
};

TEST(LinkLengths, SixtiethDegreeGridAtLatitudes60And0)
{
    const double inc = 1.0 / 60;
    const grid_header h = make_header(0, 1, 0, 60, inc, inc, 0);
    // 60 degrees at 1/60 per row with gridline registration gives 3600 + 1 rows.
    ASSERT_EQ(h.ny, 3601);
    const link_lengths l = mox_link_lengths(h, 64);
    // The north-south segment does not depend on latitude, so both rows match.
    EXPECT_EQ(l.row(0)[SEG_0_1], 926.6254331387694);
    EXPECT_EQ(l.row(h.ny - 1)[SEG_0_1], 926.6254331387694);
    // MOX_hypot's own steps put seg_2_1 and seg_1_2 at latitude 0 one bit
    // above the correctly rounded 1035.9987290892373.
    const lengths_case cases[] = {
        {"seg_1_0", SEG_1_0, 463.3127165693848, 926.6254331387694},
        {"seg_1_1", SEG_1_1, 1035.9987290892375, 1310.4462547846913},
        {"seg_2_1", SEG_2_1, 0, 1035.9987290892375},
        {"seg_1_2", SEG_1_2, 955.1436340537153, 1035.9987290892375},
        {"seg_5_2", SEG_5_2, 593.3297769952567, 0},
    };
    // SEG_1_0 halves from latitude 0 to 60 (926.63 to 463.31), following cos 60 = 0.5.
    for (const auto& c : cases) {
        if (c.at_lat60 != 0) {
            EXPECT_EQ(l.row(0)[c.kind], c.at_lat60) << c.name << " at 60";
        }
        if (c.at_lat0 != 0) {
            EXPECT_EQ(l.row(h.ny - 1)[c.kind], c.at_lat0) << c.name << " at 0";
        }
    }
}

TEST(LinkLengths, EveryKindIsTheHypotOfItsScaledSpacings)
{
    const grid_header h = make_header(10, 12, -30, 40, 0.5, 0.25, 1);
    const link_lengths l = mox_link_lengths(h, 64);
    const int j = 17;
    // The north-south component is half the row increment in metres: 0.5 * 0.25 degree.
    const double y = l.row(j)[SEG_0_1];
    EXPECT_EQ(y, (0.5 * 0.25) * METRES_PER_DEGREE);
    const double x = l.row(j)[SEG_1_0];
    // With node_offset 1, row 17's centre is at 40 - 17.5 * 0.25 = 35.625 degrees, and the
    // east-west component is half x_inc in metres scaled by its cosine.
    EXPECT_EQ(x, std::cos((40 - (j + 0.5) * 0.25) * 0.017453292519943295) * ((0.5 * 0.5) * METRES_PER_DEGREE));
    struct {
        segment_kind kind;
        double fx, fy;
    } cases[] = {
        {SEG_1_1, 1, 1},       {SEG_2_1, 1, 0.5},     {SEG_1_2, 0.5, 1},     {SEG_3_1, 1, 0.3333333333333333},
        {SEG_1_3, 0.3333333333333333, 1},              {SEG_3_2, 1, 0.6666666666666666},
        {SEG_2_3, 0.6666666666666666, 1},              {SEG_4_1, 1, 0.25},    {SEG_1_4, 0.25, 1},
        {SEG_4_3, 1, 0.75},    {SEG_3_4, 0.75, 1},    {SEG_5_1, 1, 0.2},     {SEG_1_5, 0.2, 1},
        {SEG_5_2, 1, 0.4},     {SEG_2_5, 0.4, 1},
    };
    // Each kind combines the two components scaled by its step ratio, e.g. SEG_3_2 uses (1, 2/3),
    // through MOX_hypot so the results match bit for bit.
    for (const auto& c : cases)
        EXPECT_EQ(l.row(j)[c.kind], MOX_hypot(c.fx * x, c.fy * y)) << c.fx << " " << c.fy;
}

TEST(LinkLengths, LastRowUsesTheSouthEdgeExactly)
{
    // 0.1 does not add up exactly in binary: the last row is not accumulated from the north.
    for (int node_offset : {0, 1}) {
        const grid_header h = make_header(0, 1, 50.3, 70.9, 0.1, 0.1, node_offset);
        const link_lengths l = mox_link_lengths(h, 8);
        const double half_dx = (0.5 * 0.1) * METRES_PER_DEGREE;
        const double last = 50.3 + h.xy_off * 0.1;
        // The last row's latitude is taken from y_min plus the registration offset.
        EXPECT_EQ(l.row(h.ny - 1)[SEG_1_0], std::cos(last * 0.017453292519943295) * half_dx) << node_offset;
        // Without this difference the previous check could not tell the two ways of reaching the
        // last row apart.
        EXPECT_NE(l.row(h.ny - 1)[SEG_1_0],
                  std::cos((70.9 - (h.ny - 1 + h.xy_off) * 0.1) * 0.017453292519943295) * half_dx)
            << "choose bounds where the accumulated latitude differs";
    }
}

TEST(LinkLengths, PoleRowReducesToTheNorthSouthComponent)
{
    // Row 0 sits on latitude 90, where the cosine, and with it the east-west component, is near
    // zero.
    const grid_header h = make_header(0, 10, 80, 90, 1, 1, 0);
    const link_lengths l = mox_link_lengths(h, 64);
    EXPECT_LT(l.row(0)[SEG_1_0], 1e-9);
    const double y = l.row(0)[SEG_0_1];
    // With x near zero, each length reduces to its north-south factor times y: 0.4, 1 and 1/3.
    EXPECT_NEAR(l.row(0)[SEG_5_2], 0.4 * y, 1e-9);
    EXPECT_NEAR(l.row(0)[SEG_2_5], y, 1e-9);
    EXPECT_NEAR(l.row(0)[SEG_3_1], y / 3, 1e-9);
}

TEST(LinkLengths, SmallerLinkCountsComputeOnlyTheirKinds)
{
    const grid_header h = make_header(0, 10, 0, 10, 1, 1, 0);
    // For 16 links only the kinds those links use are filled; longer kinds stay zero.
    const link_lengths l = mox_link_lengths(h, 16);
    EXPECT_NE(l.row(5)[SEG_2_1], 0.0);
    EXPECT_NE(l.row(5)[SEG_1_2], 0.0);
    EXPECT_EQ(l.row(5)[SEG_3_1], 0.0);
    EXPECT_EQ(l.row(5)[SEG_2_5], 0.0);
}

}  // namespace
