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

#include "support/grid_header.h"
#include "support/numeric.h"

#if MOX_HAVE_NETCDF
#include <netcdf.h>
#endif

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

// The value a 2-byte file holds for a depth.
int16_t short_value(float depth)
{
    double v = std::floor(depth + 0.5);
    return static_cast<int16_t>(v > 32766 ? 32766 : v < -32767 ? -32767 : v);
}

bool ends_with_nc(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 3 && std::strcmp(name + n - 3, ".nc") == 0;
}

bool write_native(const char* out, const grid_header& h, const std::vector<float>& values, bool shorts)
{
    std::FILE* f = std::fopen(out, "wb");
    if (!f) return false;
    bool ok = std::fwrite(&h.nx, 1, GRID_HEADER_COUNT_BYTES, f) == GRID_HEADER_COUNT_BYTES &&
              std::fwrite(&h.x_min, 1, GRID_HEADER_REST_BYTES, f) == GRID_HEADER_REST_BYTES;
    if (shorts) {
        std::vector<int16_t> row(h.nx);
        for (int j = 0; j < h.ny && ok; ++j) {
            for (int i = 0; i < h.nx; ++i) row[i] = short_value(values[static_cast<size_t>(j) * h.nx + i]);
            ok = std::fwrite(row.data(), 2, row.size(), f) == row.size();
        }
    } else {
        ok = ok && std::fwrite(values.data(), 4, values.size(), f) == values.size();
    }
    return std::fclose(f) == 0 && ok;
}

#if MOX_HAVE_NETCDF
// netCDF-4 as GEBCO lays it out; the rows go south first.
bool write_netcdf(const char* out, const grid_header& h, const std::vector<float>& values, bool shorts,
                  const size_t asked[2])
{
    // A chunk cannot be larger than its grid.
    const size_t ny = static_cast<size_t>(h.ny), nx = static_cast<size_t>(h.nx);
    const size_t chunk[2] = {std::min(asked[0], ny), std::min(asked[1], nx)};
    int id = -1, dims[2], lat = -1, lon = -1, z = -1;
    if (nc_create(out, NC_NETCDF4 | NC_CLOBBER, &id) != NC_NOERR) return false;
    auto text = [id](int var, const char* name, const char* value) {
        return nc_put_att_text(id, var, name, std::strlen(value), value) == NC_NOERR;
    };
    bool ok = nc_def_dim(id, "lat", ny, &dims[0]) == NC_NOERR && nc_def_dim(id, "lon", nx, &dims[1]) == NC_NOERR &&
              nc_def_var(id, "lat", NC_DOUBLE, 1, &dims[0], &lat) == NC_NOERR &&
              nc_def_var(id, "lon", NC_DOUBLE, 1, &dims[1], &lon) == NC_NOERR &&
              nc_def_var(id, "elevation", shorts ? NC_SHORT : NC_FLOAT, 2, dims, &z) == NC_NOERR &&
              nc_def_var_chunking(id, z, NC_CHUNKED, chunk) == NC_NOERR &&
              nc_def_var_deflate(id, z, 0, 1, 4) == NC_NOERR && text(NC_GLOBAL, "Conventions", "CF-1.6") &&
              text(NC_GLOBAL, "title", h.title) && text(lat, "standard_name", "latitude") &&
              text(lat, "units", "degrees_north") && text(lon, "standard_name", "longitude") &&
              text(lon, "units", "degrees_east") && text(z, "standard_name", "height_above_mean_sea_level") &&
              text(z, "units", "m") && nc_enddef(id) == NC_NOERR;
    std::vector<double> c(std::max(nx, ny));
    for (size_t k = 0; ok && k < ny; ++k) c[k] = MOX_node_lat(&h, h.ny - 1 - static_cast<int>(k));
    ok = ok && nc_put_var_double(id, lat, c.data()) == NC_NOERR;
    for (size_t i = 0; ok && i < nx; ++i) c[i] = MOX_node_lon(&h, static_cast<int>(i));
    ok = ok && nc_put_var_double(id, lon, c.data()) == NC_NOERR;
    // Written a band of chunk rows at a time, so that no chunk is compressed twice.
    std::vector<int16_t> band_shorts(shorts ? chunk[0] * nx : 0);
    std::vector<float> band_floats(shorts ? 0 : chunk[0] * nx);
    for (size_t k0 = 0; ok && k0 < ny; k0 += chunk[0]) {
        const size_t rows = std::min(chunk[0], ny - k0);
        for (size_t k = 0; k < rows; ++k) {
            const float* row = &values[(ny - 1 - (k0 + k)) * nx];
            for (size_t i = 0; i < nx; ++i) {
                if (shorts)
                    band_shorts[k * nx + i] = short_value(row[i]);
                else
                    band_floats[k * nx + i] = row[i];
            }
        }
        const size_t start[2] = {k0, 0}, count[2] = {rows, nx};
        ok = (shorts ? nc_put_vara_short(id, z, start, count, band_shorts.data())
                     : nc_put_vara_float(id, z, start, count, band_floats.data())) == NC_NOERR;
    }
    return nc_close(id) == NC_NOERR && ok;
}
#endif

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

    bool ok = false;
    if (ends_with_nc(out)) {
#if MOX_HAVE_NETCDF
        ok = write_netcdf(out, h, values, shorts, chunk);
#else
        std::fprintf(stderr, "make_bathy: built without netCDF-C, cannot write %s\n", out);
        return 2;
#endif
    } else {
        ok = write_native(out, h, values, shorts);
    }
    if (!ok) {
        std::fprintf(stderr, "make_bathy: error writing %s\n", out);
        return 2;
    }
    return 0;
}
