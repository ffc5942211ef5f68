// What the benchmark needs beside the mox program itself:
//
//   mox_bench run fast|tree <mox program path> <mox arguments...>
//       runs mox in this process with the chosen propagation (the bucket
//       front, or the reference node queue), its command line shown as that
//       of the mox program so that the output files can be compared byte for
//       byte, then prints "relaxations N" on standard error;
//   mox_bench nodes <float travel-time grid>
//       prints "nx ny padded_nodes ocean_nodes", ocean nodes being those
//       that hold a travel time;
//   mox_bench read <bathymetry> <w/e/s/n>
//       loads the region of the bathymetry (.nc: netCDF, .i2: 2-byte native,
//       else 4-byte native) as mox does, and prints "seconds hash": the wall
//       time of the load alone, and a hash of the loaded nodes' bits.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/run.h"
#include "solver/propagate.h"
#include "support/bathy.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/grid_header.h"
#include "support/padded_grid.h"

#if MOX_HAVE_NETCDF
#include "support/netcdf_grid.h"
#endif

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: mox_bench run fast|tree <mox program> <mox arguments...>\n"
                 "       mox_bench nodes <float travel-time grid>\n"
                 "       mox_bench read <bathymetry> <w/e/s/n>\n");
    return 1;
}

int count_nodes(const char* path)
{
    grid_header h{};
    const int swapped = MOX_read_header(path, &h, 0, 0, 0, 0);
    std::FILE* f = std::fopen(path, "rb");
    if (!f || std::fseek(f, GRID_HEADER_BYTES, SEEK_SET) != 0) return 2;
    std::vector<float> row(h.nx);
    long long ocean = 0;
    for (int j = 0; j < h.ny; j++) {
        if (std::fread(row.data(), sizeof(float), row.size(), f) != row.size()) return 2;
        for (float v : row) {
            if (swapped) MOX_swap4(&v);
            if (!std::isnan(v)) ocean++;
        }
    }
    std::fclose(f);
    std::printf("%d %d %lld %lld\n", h.nx, h.ny, (h.nx + 10LL) * (h.ny + 10LL), ocean);
    return 0;
}

bool ends_with(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name), k = std::strlen(suffix);
    return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

int read_region(const char* path, const char* region)
{
    double w, e, s, n;
    if (std::sscanf(region, "%lf/%lf/%lf/%lf", &w, &e, &s, &n) != 4) return usage();
    const auto start = std::chrono::steady_clock::now();
    padded_grid g{};
    if (ends_with(path, ".nc")) {
#if MOX_HAVE_NETCDF
        g = MOX_read_netcdf_bathy(path, "", w, e, s, n);
#else
        std::fprintf(stderr, "mox_bench: built without netCDF-C\n");
        return 2;
#endif
    } else {
        grid_header h{};
        const int swapped = MOX_read_header(path, &h, w, e, s, n);
        const mox_value_type type = ends_with(path, ".i2") ? mox_value_type::int16 : mox_value_type::float32;
        g = mox_read_bathy(path, type, swapped != 0, w, e, s, n);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // FNV-1a over the data nodes' bits, row by row: equal loads, equal hashes.
    uint64_t hash = 14695981039346656037ULL;
    for (int j = 0; j < g.header.ny; ++j)
        for (int i = 0; i < g.header.nx; ++i) {
            uint32_t bits;
            const float v = g.at(i, j);
            std::memcpy(&bits, &v, 4);
            hash = (hash ^ bits) * 1099511628211ULL;
        }
    std::printf("%.3f %016llx\n", seconds.count(), static_cast<unsigned long long>(hash));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
try {
    if (argc == 3 && std::strcmp(argv[1], "nodes") == 0) return count_nodes(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return read_region(argv[2], argv[3]);
    if (argc < 4 || std::strcmp(argv[1], "run") != 0) return usage();
    propagate_function propagate;
    if (std::strcmp(argv[2], "fast") == 0)
        propagate = mox_propagate;
    else if (std::strcmp(argv[2], "tree") == 0)
        propagate = mox_propagate_tree;
    else
        return usage();
    const propagate_result solved = mox_run(argc - 3, argv + 3, propagate);
    std::fprintf(stderr, "relaxations %lld\n", static_cast<long long>(solved.relaxations));
    return 0;
} catch (const mox_error& e) {
    std::fputs(e.what(), stderr);
    return e.code();
}
