/*
 * Turns grids into the layers the server sends: PNG images and GeoJSON contour lines.
 * mox_serve_png filters each row, deflates the rows with zlib and wraps them in PNG chunks; the
 * three image functions fill an RGBA buffer and pass it to mox_serve_png. colour_at blends
 * linearly between the stops of the constant scales. mox_serve_contours first collects contour
 * segments cell by cell for every level, then joins each level's segments into paths and rings by
 * their shared edge keys and writes them as JSON text.
 */
#include "serve/render.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <unordered_map>

#include "support/error.h"

namespace {

// Writes v most significant byte first, as PNG stores lengths and CRCs; 0x0102 becomes 00 00 01
// 02.
void put32(std::string* s, uint32_t v)
{
    for (int k = 3; k >= 0; --k) s->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// Only the first four characters of type are used; the CRC covers type and data but not the length
// in front of them.
void chunk(std::string* png, const char* type, const std::string& data)
{
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// The colour of the scale at fraction f, clamped to 0 .. 1.
void colour_at(std::span<const serve_colour_stop> scale, double f, uint8_t* out)
{
    f = std::clamp(f, 0.0, 1.0);
    // k ends at the first stop from index 1 whose fraction is not below f, or at the last stop, so
    // the scale needs at least two stops. For SEA and f = 0.3, k goes to 2, a is the 0.1 stop, b
    // the 0.5 stop, t = 0.5 and red = 120 + 0.5 * (40 - 120) = 80.
    size_t k = 1;
    while (k + 1 < scale.size() && f > scale[k].fraction) ++k;
    const serve_colour_stop &a = scale[k - 1], &b = scale[k];
    // Two stops at the same fraction give t = 0, the colour of the first of them.
    const double t = b.fraction > a.fraction ? (f - a.fraction) / (b.fraction - a.fraction) : 0.0;
    out[0] = static_cast<uint8_t>(std::lround(a.r + t * (b.r - a.r)));
    out[1] = static_cast<uint8_t>(std::lround(a.g + t * (b.g - a.g)));
    out[2] = static_cast<uint8_t>(std::lround(a.b + t * (b.b - a.b)));
}

// SEA is read at a depth over 8000 and LAND at a height over 4000 in the bathymetry image.
constexpr serve_colour_stop SEA[] = {
    {0.0, 190, 225, 245}, {0.1, 120, 180, 225}, {0.5, 40, 100, 170}, {1.0, 10, 30, 80}};
constexpr serve_colour_stop LAND[] = {
    {0.0, 170, 190, 130}, {0.3, 200, 180, 120}, {0.7, 160, 120, 80}, {1.0, 240, 240, 240}};
constexpr serve_colour_stop TIME_COLOURS[] = {{0.0, 180, 0, 20},    {0.15, 240, 60, 30}, {0.3, 250, 170, 40},
                                              {0.45, 230, 230, 60}, {0.6, 120, 200, 90}, {0.75, 40, 170, 190},
                                              {0.9, 60, 90, 200},   {1.0, 100, 40, 160}};

// A crossing of a contour with a cell edge: the edge's key and its point.
struct crossing {
    // Two crossings with the same key lie on the same cell edge; the key comes from the node
    // lambda in mox_serve_contours.
    int64_t key;
    double x, y;  // column and row, fractional
};

}  // namespace

// rgba must hold width * height * 4 bytes, rows from the top.
std::string mox_serve_png(const std::vector<uint8_t>& rgba, int width, int height, int level)
{
    // Each row is led by its filter byte: the filter of the five that leaves
    // the smallest differences (the usual measure, their sum as signed
    // bytes), so that deflate sees the runs that smooth times and depths make.
    constexpr int BPP = 4;
    const size_t stride = static_cast<size_t>(width) * BPP;
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (stride + 1));
    const std::vector<uint8_t> zero_row(stride, 0);
    std::vector<uint8_t> candidate[5];
    for (auto& c : candidate) c.resize(stride);
    for (int j = 0; j < height; ++j) {
        const uint8_t* row = &rgba[static_cast<size_t>(j) * stride];
        // The first row is compared with a row of zeros, which is what the PNG filters assume
        // above the image.
        const uint8_t* up = j ? row - stride : zero_row.data();
        uint64_t cost[5] = {0, 0, 0, 0, 0};
        for (size_t k = 0; k < stride; ++k) {
            const int x = row[k], b = up[k];
            // a, b and c are the same channel to the left, above and above-left; bytes left of the
            // first pixel count as 0.
            const int a = k >= BPP ? row[k - BPP] : 0, c = k >= BPP ? up[k - BPP] : 0;
            // Paeth predictor: of a, b and c, the one nearest to a + b - c, ties going to a, then
            // b. For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0, so c.
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            // Filters 0 to 4 (none, sub, up, average, Paeth) in the order of their type byte; the
            // cast to uint8_t keeps each difference modulo 256.
            const uint8_t f[5] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x - a), static_cast<uint8_t>(x - b),
                                  static_cast<uint8_t>(x - (a + b) / 2), static_cast<uint8_t>(x - predictor)};
            for (int n = 0; n < 5; ++n) {
                candidate[n][k] = f[n];
                // The byte is read as signed, so a difference of 255 (that is, -1) costs 1, not
                // 255.
                cost[n] += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(f[n]))));
            }
        }
        // On equal costs min_element returns the first, so the lower filter number wins.
        const int best = static_cast<int>(std::min_element(cost, cost + 5) - cost);
        raw.push_back(static_cast<char>(best));
        raw.append(reinterpret_cast<const char*>(candidate[best].data()), stride);
    }
    // compressBound gives room for the worst case; compress2 then sets size to the real length,
    // and the string is cut to it below.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  raw.size(), level) != Z_OK)
        MOX_throw<mox_failure::no_memory_unsized>("mox_serve");
    packed.resize(size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(&ihdr, static_cast<uint32_t>(width));
    put32(&ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    chunk(&png, "IHDR", ihdr);
    chunk(&png, "IDAT", packed);
    // IEND has no data: its length is 0 and its CRC covers only the four type bytes.
    chunk(&png, "IEND", "");
    return png;
}

std::span<const serve_colour_stop> mox_serve_time_colours()
{
    return TIME_COLOURS;
}

double mox_serve_time_scale_top(const padded_grid& times)
{
    // Starting at 0 ignores negative times; with only NaN or values at or below 1 the result is 1.
    // A latest time of 3.2 gives 4.
    double top = 0.0;
    for (int j = 0; j < times.header.ny; ++j)
        for (int i = 0; i < times.header.nx; ++i) {
            const double v = times.at(i, j);
            if (v > top) top = v;  // NaN is never larger
        }
    return std::max(1.0, std::ceil(top));
}

std::string mox_serve_time_image(const padded_grid& times, double top)
{
    const int nx = times.header.nx, ny = times.header.ny;
    std::vector<uint8_t> rgba(static_cast<size_t>(nx) * ny * 4, 0);
    const auto scale = mox_serve_time_colours();
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float v = times.at(i, j);
            // NaN pixels keep the buffer's zeros: black with alpha 0.
            if (std::isnan(v)) continue;
            uint8_t* p = &rgba[(static_cast<size_t>(j) * nx + i) * 4];
            // Times are in hours: 2 with top 4 gives f = 0.5, between the 0.45 and 0.6 stops.
            colour_at(scale, v / top, p);
            // Alpha 190 of 255 leaves the pixel partly see-through.
            p[3] = 190;
        }
    return mox_serve_png(rgba, nx, ny);
}

std::string mox_serve_time_values_image(const padded_grid& times, const padded_grid& depths)
{
    const grid_header &t = times.header, &d = depths.header;
    const int nx = t.nx, ny = t.ny;
    // The region's first node in the whole grid; columns wrap on a global grid.
    const int i0 = static_cast<int>(std::lround((MOX_node_lon(&t, 0) - MOX_node_lon(&d, 0)) / d.x_inc));
    const int j0 = static_cast<int>(std::lround((MOX_node_lat(&d, 0) - MOX_node_lat(&t, 0)) / d.y_inc));
    auto water = [&](int i, int j) {
        int di = i0 + i;
        const int dj = j0 + j;
        if (d.periodic) {
            const int period = MOX_meridian_count(d.nx, d.node_offset);
            // The double modulo wraps negative columns too: -3 with a period of 720 becomes 717.
            di = ((di % period) + period) % period;
        }
        // Nodes outside depths count as land, giving SERVE_TIME_NO_WATER.
        if (di < 0 || di >= d.nx || dj < 0 || dj >= d.ny) return false;
        return depths.at(di, dj) < 0.0f;  // NaN is no water
    };
    std::vector<uint8_t> rgba(static_cast<size_t>(nx) * ny * 4, 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float v = times.at(i, j);
            int value;
            if (!std::isnan(v))
                value = static_cast<int>(std::clamp(std::lround(v * 360.0), 0L, long{SERVE_TIME_VALUE_MAX}));
            else
                value = water(i, j) ? SERVE_TIME_UNREACHED : SERVE_TIME_NO_WATER;
            uint8_t* p = &rgba[(static_cast<size_t>(j) * nx + i) * 4];
            // 540 is stored as red 2 and green 28 (2 * 256 + 28).
            p[0] = static_cast<uint8_t>(value >> 8);
            p[1] = static_cast<uint8_t>(value & 0xff);
            // Blue stays 0 from the buffer's initial zeros.
            p[3] = 255;
        }
    return mox_serve_png(rgba, nx, ny);
}

std::string mox_serve_bathymetry_image(const padded_grid& depths)
{
    const int nx = depths.header.nx, ny = depths.header.ny;
    std::vector<uint8_t> rgba(static_cast<size_t>(nx) * ny * 4, 0);
    // Neighbours beyond the border take the edge node's value and NaN counts as 0, but only for
    // the slope.
    auto value = [&](int i, int j) {
        const float v = depths.at(std::clamp(i, 0, nx - 1), std::clamp(j, 0, ny - 1));
        return std::isnan(v) ? 0.0 : static_cast<double>(v);
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float z = depths.at(i, j);
            uint8_t* p = &rgba[(static_cast<size_t>(j) * nx + i) * 4];
            p[3] = 255;
            if (std::isnan(z)) {
                // Nodes without depth are opaque grey.
                p[0] = p[1] = p[2] = 200;
                continue;
            }
            // A depth of 4000 (z = -4000) gives 0.5 on SEA, exactly its 0.5 stop; heights use LAND
            // over 4000.
            if (z < 0.0f)
                colour_at(SEA, -z / 8000.0, p);
            else
                colour_at(LAND, z / 4000.0, p);
            // Light from the north-west on the slope between neighbours.
            const double slope = (value(i - 1, j) - value(i + 1, j)) + (value(i, j - 1) - value(i, j + 1));
            // A slope of 400 brightens by 10%; beyond a difference of 1200 either way the shade
            // stays at 0.7 or 1.3.
            const double shade = std::clamp(1.0 + slope / 4000.0, 0.7, 1.3);
            // The clamp keeps brightened channels at or below 255 before narrowing to a byte.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] * shade, 0.0, 255.0));
        }
    // Made once for the whole time the server runs: the smallest file.
    return mox_serve_png(rgba, nx, ny, 9);
}

std::string mox_serve_contours(const padded_grid& grid, const grid_header& header, const std::vector<double>& levels,
                               const char* property)
{
    // nx and ny index the grid; header only places nodes in longitude and latitude.
    const int nx = grid.header.nx, ny = grid.header.ny;
    // On a gridline grid round the globe the last column is the first.
    const bool seam = header.periodic != 0 && header.node_offset == 0;
    const double lon0 = MOX_node_lon(&header, 0), lat0 = MOX_node_lat(&header, 0);
    const double dx = header.x_inc, dy = header.y_inc;
    // Edge keys: 2 * node for the edge east of a node, 2 * node + 1 for the one south of it.
    auto node = [&](int i, int j) { return static_cast<int64_t>(j) * nx + ((seam && i == nx - 1) ? 0 : i); };
    // One pass over the cells for all levels: a cell is crossed by the levels
    // above its lowest corner and not above its highest, found among the
    // levels in ascending order. Each level's segments come in the order of
    // the cells, as a pass for that level alone would give them.
    std::vector<size_t> ascending(levels.size());
    for (size_t k = 0; k < levels.size(); ++k) ascending[k] = k;
    // Stable, so equal levels keep their order of input; ascending[s] maps a sorted position back
    // to the caller's level index.
    std::stable_sort(ascending.begin(), ascending.end(), [&](size_t a, size_t b) { return levels[a] < levels[b]; });
    std::vector<double> sorted(levels.size());
    for (size_t k = 0; k < levels.size(); ++k) sorted[k] = levels[ascending[k]];
    // Indexed by the caller's level order, so features come out in that order.
    std::vector<std::vector<crossing>> all_ends(levels.size());  // two per segment
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const double v[4] = {grid.at(i, j), grid.at(i + 1, j), grid.at(i + 1, j + 1), grid.at(i, j + 1)};
            if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]) || std::isnan(v[3])) continue;
            const double low = std::min({v[0], v[1], v[2], v[3]}), high = std::max({v[0], v[1], v[2], v[3]});
            // upper_bound skips levels at or below the lowest corner; corners 1, 2, 3, 4 with
            // levels 0, 2, 4, 5 give levels 2 and 4. Since the lowest corner is below each level
            // taken and the highest is not, c below is never 0 or 15.
            for (size_t s = std::upper_bound(sorted.begin(), sorted.end(), low) - sorted.begin();
                 s < sorted.size() && sorted[s] <= high; ++s) {
                const double level = sorted[s];
                std::vector<crossing>& ends = all_ends[ascending[s]];
                // Bit 0 is the north-west corner (i, j), then north-east, south-east and
                // south-west; a bit is set when the corner is at or above the level.
                const int c = (v[0] >= level) | (v[1] >= level) << 1 | (v[2] >= level) << 2 | (v[3] >= level) << 3;
                // The four edges: north, east, south, west.
                auto cut = [&](int edge) {
                    static constexpr int from[4] = {0, 1, 3, 0}, to[4] = {1, 2, 2, 3};
                    const double a = v[from[edge]], b = v[to[edge]];
                    // Each edge cut by the cases below has its ends on opposite sides of the
                    // level, so b differs from a.
                    const double t = (level - a) / (b - a);
                    switch (edge) {
                    // The same physical edge gets the same key from both cells beside it: the
                    // north edge of one cell is the east-pointing edge of node(i, j), also the
                    // south edge of the cell above.
                    case 0: return crossing{2 * node(i, j), i + t, static_cast<double>(j)};
                    case 1: return crossing{2 * node(i + 1, j) + 1, static_cast<double>(i + 1), j + t};
                    case 2: return crossing{2 * node(i, j + 1), i + t, static_cast<double>(j + 1)};
                    default: return crossing{2 * node(i, j) + 1, static_cast<double>(i), j + t};
                    }
                };
                auto segment = [&](int a, int b) {
                    ends.push_back(cut(a));
                    ends.push_back(cut(b));
                };
                // Saddles are resolved by the mean of the corners: if it is at or above the level,
                // the high corners join through the middle.
                const bool centre = (v[0] + v[1] + v[2] + v[3]) / 4.0 >= level;
                switch (c) {
                case 1:
                case 14: segment(3, 0); break;
                case 2:
                case 13: segment(0, 1); break;
                case 3:
                case 12: segment(3, 1); break;
                case 4:
                case 11: segment(1, 2); break;
                case 6:
                case 9: segment(0, 2); break;
                case 7:
                case 8: segment(3, 2); break;
                // With a high centre the lines cut off the low SW and NE corners; otherwise they
                // cut off the high NW and SE corners.
                case 5:  // NW and SE above
                    if (centre)
                        segment(3, 2), segment(0, 1);
                    else
                        segment(3, 0), segment(1, 2);
                    break;
                case 10:  // NE and SW above
                    if (centre)
                        segment(3, 0), segment(1, 2);
                    else
                        segment(0, 1), segment(3, 2);
                    break;
                }
            }
        }
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool first_feature = true;
    for (size_t level_index = 0; level_index < levels.size(); ++level_index) {
        const double level = levels[level_index];
        const std::vector<crossing>& ends = all_ends[level_index];
        // Each crossing is shared by at most the two cells beside its edge:
        // the segments form paths and rings.
        std::unordered_map<int64_t, std::vector<size_t>> at;
        for (size_t e = 0; e < ends.size(); ++e) at[ends[e].key].push_back(e);
        std::vector<bool> used(ends.size() / 2, false);
        std::string lines;
        auto walk = [&](size_t start_end) {
            // From the segment of start_end, leaving by its other end.
            std::vector<const crossing*> path{&ends[start_end]};
            size_t e = start_end;
            while (true) {
                used[e / 2] = true;
                const size_t other = e ^ 1;
                path.push_back(&ends[other]);
                size_t next = SIZE_MAX;
                // Continues along an unused segment that meets the other end at the same edge; if
                // several qualify, the last one listed is taken.
                for (size_t n : at[ends[other].key])
                    if (n != other && !used[n / 2]) next = n;
                // No unused segment here: either an open end or back at the start, whose segment
                // is already marked.
                if (next == SIZE_MAX) break;
                e = next;
            }
            // A path ending on the key it started from is a ring; its last point becomes exactly
            // its first.
            if (path.size() > 2 && path.back()->key == path.front()->key) path.back() = path.front();
            std::string text = "[";
            double last_lon = NAN;
            for (size_t k = 0; k < path.size(); ++k) {
                double lon = lon0 + path[k]->x * dx;
                // Across the seam each longitude moves by whole turns to lie within 180 of the
                // previous one; previous 179.5 and computed -180 give 180.
                if (seam && !std::isnan(last_lon)) lon += 360.0 * std::round((last_lon - lon) / 360.0);
                last_lon = lon;
                char p[64];
                // Rows run south, so latitude falls with y.
                std::snprintf(p, sizeof p, "%s[%.4f,%.4f]", k ? "," : "", lon, lat0 - path[k]->y * dy);
                text += p;
            }
            lines += (lines.empty() ? "" : ",") + text + "]";
        };
        // Open paths from their ends first, then the rings.
        for (size_t e = 0; e < ends.size(); ++e)
            if (!used[e / 2] && at[ends[e].key].size() == 1) walk(e);
        for (size_t e = 0; e < ends.size(); ++e)
            if (!used[e / 2]) walk(e);
        char props[128];
        // %.17g writes the level with enough digits to read the same double back.
        std::snprintf(props, sizeof props, "{\"%s\":%.17g}", property, level);
        out += std::string(first_feature ? "" : ",") + "{\"type\":\"Feature\",\"properties\":" + props +
               ",\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":[" + lines + "]}}";
        first_feature = false;
    }
    return out + "]}";
}
