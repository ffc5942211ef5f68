// Writes deterministic synthetic bathymetry in the GMT native binary format:
// continents and islands from smooth bumps on the sphere, shelves, slopes and
// basins of varied depth, and a lake enclosed by land. The same arguments
// always give the same bytes.
//
//   make_bathy -R<w/e/s/n> -I<increment in degrees> [-P] [-S] [-T] [-C<rows>/<cols>] <output file>
//
// -P pixel registration (default gridline), -S 2-byte integers (default floats).
// -T adds reefs of land one node wide, drawn diagonally from corner to
// corner in open water, as coarse grids draw narrow islands and straits: the
// land that mox -C keeps the front from slipping through.
// A name ending in .nc is written as netCDF-4 in the layout of GEBCO's grids:
// lat and lon double coordinates at the nodes (cell centres with -P),
// latitudes ascending, the values in a variable elevation (NC_SHORT with -S,
// else NC_FLOAT), here deflated (level 4) in chunks of rows x cols (-C,
// default 512/512). Its values are those of the native file of the same
// arguments.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/grid_file.h"
#include "support/grid_header.h"
#include "support/netcdf_grid.h"
#include "support/numeric.h"


namespace {

struct bump {
    double lon, lat, radius_deg, height;
};

// Continents, islands and the lake. Fixed here rather than drawn at random so
// that every platform makes the same coasts.
std::vector<bump> make_bumps()
{
    std::vector<bump> b = {
        {135, 45, 22, 1.0},  {105, 30, 30, 1.0},   {140, -25, 18, 1.0}, {-100, 45, 28, 1.0}, {-65, -15, 22, 1.0},
        {20, 10, 30, 1.0},   {15, 55, 18, 0.9},    {75, 20, 12, 0.9},   {-40, 72, 12, 1.0},  {0, -85, 14, 1.2},
        {170, -42, 5, 0.8},  {-155, 60, 9, 0.8},   {45, -20, 6, 0.8},   {-75, 40, 7, 0.7},
    };
    // A chain of islands along a deterministic curve.
    for (int k = 0; k < 40; ++k) {
        double t = k / 40.0;
        b.push_back({150 + 80 * t, -30 + 55 * std::sin(6.0 * t), 0.6 + 0.5 * std::fabs(std::sin(11.0 * t)), 0.55});
        b.push_back({-30 + 25 * std::cos(5.0 * t), -50 + 90 * t, 0.5 + 0.4 * std::fabs(std::cos(7.0 * t)), 0.5});
    }
    b.push_back({105, 35, 1.2, -1.9});  // a lake inside the largest continent
    return b;
}

// Land-sea field on the sphere: positive on land.
double field(const std::vector<bump>& bumps, double lon, double lat)
{
    double cl = std::cos(lat * MOX_DEG_TO_RAD);
    double p[3] = {cl * std::cos(lon * MOX_DEG_TO_RAD), cl * std::sin(lon * MOX_DEG_TO_RAD),
                   std::sin(lat * MOX_DEG_TO_RAD)};
    double f = -0.42 + 0.06 * std::sin(3 * lon * MOX_DEG_TO_RAD) * std::cos(2 * lat * MOX_DEG_TO_RAD);
    for (const bump& b : bumps) {
        double cb = std::cos(b.lat * MOX_DEG_TO_RAD);
        double q[3] = {cb * std::cos(b.lon * MOX_DEG_TO_RAD), cb * std::sin(b.lon * MOX_DEG_TO_RAD),
                       std::sin(b.lat * MOX_DEG_TO_RAD)};
        double chord2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
        double r = b.radius_deg * MOX_DEG_TO_RAD;
        if (chord2 < 9 * r * r) f += b.height * std::exp(-chord2 / (r * r));
    }
    return f;
}

// Depth (negative) or elevation from the field: a shelf near the coast, a
// slope, then basins between 4000 and 6000 m.
double depth_of(double f, double lon, double lat)
{
    if (f > 0) return 10 + 2500 * f;
    double g = -f;
    double basin = 4800 + 900 * std::sin(lon * 0.05) * std::cos(lat * 0.07);
    double shelf = 150 * std::tanh(g / 0.02);
    double slope = (basin - 150) * (1 - std::exp(-g * g / 0.01));
    return -(20 + shelf + slope);
}

// A reef: from (lon, lat), one node along and one node across at every step
// (south-east with slope 1, north-east with -1) for length degrees of longitude.
struct reef {
    double lon, lat, length;
    int slope;
};

// Scattered over the oceans of the benchmark regions; where one runs onto
// land it only adds land.
constexpr reef REEFS[] = {
    {150, -2, 10, 1},  {172, 22, 8, -1}, {185, -30, 12, 1}, {205, 8, 10, -1}, {222, 32, 6, 1},   {128, 12, 6, -1},
    {195, -12, 6, -1}, {160, 35, 5, 1},  {330, 20, 10, -1}, {262, -12, 8, 1}, {75, -25, 10, -1}, {35, -45, 8, 1},
};

// Whether node (i, j) of the grid lies on a reef.
bool on_reef(const grid_header& h, int i, int j)
{
    for (const reef& r : REEFS) {
        double lon = r.lon;
        while (lon < h.x_min) lon += 360;
        const long i0 = std::lround((lon - h.x_min) / h.x_inc - h.xy_off);
        const long j0 = std::lround((h.y_max - r.lat) / h.y_inc - h.xy_off);
        const long k = i - i0;
        if (k >= 0 && k <= std::lround(r.length / h.x_inc) && j - j0 == r.slope * k) return true;
    }
    return false;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: make_bathy -R<w/e/s/n> -I<increment> [-P] [-S] [-T] [-C<rows>/<cols>] <output file>\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    double w = 0, e = 0, s = 0, n = 0, inc = 0;
    int node_offset = 0;
    bool shorts = false, reefs = false;
    size_t chunk[2] = {512, 512};
    const char* out = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "-R", 2) == 0) {
            if (std::sscanf(argv[a] + 2, "%lf/%lf/%lf/%lf", &w, &e, &s, &n) != 4) usage();
        } else if (std::strncmp(argv[a], "-I", 2) == 0) {
            inc = std::atof(argv[a] + 2);
        } else if (std::strcmp(argv[a], "-P") == 0) {
            node_offset = 1;
        } else if (std::strcmp(argv[a], "-S") == 0) {
            shorts = true;
        } else if (std::strcmp(argv[a], "-T") == 0) {
            reefs = true;
        } else if (std::strncmp(argv[a], "-C", 2) == 0) {
            if (std::sscanf(argv[a] + 2, "%zu/%zu", &chunk[0], &chunk[1]) != 2 || chunk[0] == 0 || chunk[1] == 0)
                usage();
        } else if (argv[a][0] != '-') {
            out = argv[a];
        } else {
            usage();
        }
    }
    if (!out || !(inc > 0) || !(e > w) || !(n > s)) usage();

    grid_header h = MOX_grid_header(w, e, s, n, inc, inc, node_offset);
    std::snprintf(h.x_units, sizeof h.x_units, "degree");
    std::snprintf(h.y_units, sizeof h.y_units, "degree");
    std::snprintf(h.z_units, sizeof h.z_units, "m");
    std::snprintf(h.title, sizeof h.title, "synthetic bathymetry");

    // The smooth field is sampled on a coarse lattice and interpolated, which
    // keeps grids of 10^8 nodes quick to make; a fine ripple is added per node.
    const std::vector<bump> bumps = make_bumps();
    const double coarse = inc > 0.1 ? inc : 0.1;
    const int cx = static_cast<int>(std::ceil((e - w) / coarse)) + 2, cy = static_cast<int>(std::ceil((n - s) / coarse)) + 2;
    std::vector<double> lattice(static_cast<size_t>(cx) * cy);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) lattice[static_cast<size_t>(j) * cx + i] = field(bumps, w + i * coarse, s + j * coarse);

    std::vector<float> values(static_cast<size_t>(h.nx) * h.ny);
    std::vector<double> ripple_x(h.nx);
    for (int i = 0; i < h.nx; ++i) ripple_x[i] = std::sin(MOX_node_lon(&h, i) * 2.3);
    for (int j = 0; j < h.ny; ++j) {
        double lat = MOX_node_lat(&h, j), ripple_y = std::sin(lat * 2.9);
        double fy = (lat - s) / coarse;
        int j0 = static_cast<int>(fy);
        if (j0 > cy - 2) j0 = cy - 2;
        double ty = fy - j0;
        for (int i = 0; i < h.nx; ++i) {
            double lon = MOX_node_lon(&h, i), fx = (lon - w) / coarse;
            int i0 = static_cast<int>(fx);
            if (i0 > cx - 2) i0 = cx - 2;
            double tx = fx - i0;
            const double* r0 = &lattice[static_cast<size_t>(j0) * cx + i0];
            const double* r1 = r0 + cx;
            double f = (r0[0] * (1 - tx) + r0[1] * tx) * (1 - ty) + (r1[0] * (1 - tx) + r1[1] * tx) * ty;
            f += 0.01 * ripple_x[i] * ripple_y;
            values[static_cast<size_t>(j) * h.nx + i] = static_cast<float>(depth_of(f, lon, lat));
        }
    }
    if (reefs)
        for (int j = 0; j < h.ny; ++j)
            for (int i = 0; i < h.nx; ++i)
                if (on_reef(h, i, j)) values[static_cast<size_t>(j) * h.nx + i] = 5.0f;
    h.z_min = 1e300;
    h.z_max = -1e300;
    for (float v : values) {
        if (v < h.z_min) h.z_min = v;
        if (v > h.z_max) h.z_max = v;
    }

    try {
        if (MOX_ends_with(out, ".nc")) {
            MOX_write_netcdf_elevation(out, h, values.data(), shorts, chunk);
        } else {
            std::vector<int16_t> row(shorts ? h.nx : 0);
            MOX_write_native(out, h, shorts ? mox_value_type::int16 : mox_value_type::float32,
                             [&](int j) -> const void* {
                                 const float* depths = &values[static_cast<size_t>(j) * h.nx];
                                 if (!shorts) return depths;
                                 for (int i = 0; i < h.nx; ++i) row[i] = MOX_short_depth(depths[i]);
                                 return row.data();
                             });
        }
    } catch (const mox_error& e) {
        std::fprintf(stderr, "make_bathy: %s", e.what());
        return 2;
    }
    return 0;
}
