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
//       time of the load alone, and a hash of the loaded nodes' bits;
//   mox_bench changes <times without -C> <times with -C> <bathymetry>
//       compares two float travel-time grids of the same run without and
//       with -C, on the native bathymetry they were computed from (the whole
//       grid): how many nodes changed, by how much, and where, as groups of
//       changed nodes joined by links; and how many changed nodes are not
//       joined by links through changed nodes to one beside thin land (a
//       corner of a cell whose other two corners are land, where -C loses a
//       diagonal link), which should be none.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/run.h"
#include "solver/propagate.h"
#include "solver/slowness.h"
#include "solver/stencil.h"
#include "support/bathy.h"
#include "support/bathy_source.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/grid_header.h"
#include "support/padded_grid.h"


namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: mox_bench run fast|tree <mox program> <mox arguments...>\n"
                 "       mox_bench nodes <float travel-time grid>\n"
                 "       mox_bench read <bathymetry> <w/e/s/n>\n"
                 "       mox_bench changes <times without -C> <times with -C> <bathymetry>\n");
    return 1;
}

int count_nodes(const char* path)
{
    grid_header h{};
    const int swapped = MOX_read_header(path, &h, {});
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

// A grid's region as mox loads it, whatever its format.
padded_grid load_region(const char* path, const grid_region& region)
{
    const bathy_source source = MOX_grid_file_source(path);
    return MOX_read_bathy_depths(source, MOX_read_bathy_header(source, region, {}, false), region);
}

int read_region(const char* path, const char* region)
{
    double w, e, s, n;
    if (std::sscanf(region, "%lf/%lf/%lf/%lf", &w, &e, &s, &n) != 4) return usage();
    const auto start = std::chrono::steady_clock::now();
    const padded_grid g = load_region(path, {w, e, s, n});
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

// A whole native grid, padded as mox loads it.
padded_grid load_whole(const char* path)
{
    return load_region(path, {});
}

// Changed nodes joined by links, as found from one of them.
struct change_group {
    int nodes = 0, unreached = 0;
    int i_min = INT32_MAX, i_max = INT32_MIN, j_min = INT32_MAX, j_max = INT32_MIN;
    float delay = 0;  // the largest, hours, of nodes reached both ways
    int delay_i = 0, delay_j = 0;
    bool beside = false;  // holds a node beside thin land
};

int compare_changes(const char* plain_path, const char* tight_path, const char* bathy_path)
{
    const padded_grid plain = load_whole(plain_path), tight = load_whole(tight_path);
    padded_grid land = load_whole(bathy_path);
    const grid_header& h = land.header;
    if (plain.header.nx != h.nx || plain.header.ny != h.ny || tight.header.nx != h.nx || tight.header.ny != h.ny) {
        std::fprintf(stderr, "mox_bench: the grids differ in size\n");
        return 2;
    }
    mox_slowness(&h, land.z.get(), -1.0);  // NaN on land, as the solver sees it
    const int nx = h.nx, ny = h.ny, width = nx + 2 * BATHY_BORDER;
    auto at = [&](const padded_grid& g, int i, int j) {
        return g.z[static_cast<int64_t>(j + BATHY_BORDER) * width + i + BATHY_BORDER];
    };
    auto is_land = [&](int i, int j) { return std::isnan(at(land, i, j)); };

    std::vector<char> changed(static_cast<size_t>(nx) * ny, 0), beside(changed.size(), 0);
    long long ocean = 0, n_changed = 0;
    std::vector<float> delays;
    // The last column of a global gridline grid is the first one again.
    const int columns = h.periodic && h.node_offset == 0 ? nx - 1 : nx;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < columns; i++) {
            const float p = at(plain, i, j), t = at(tight, i, j);
            if (!std::isnan(p)) ocean++;
            if (std::isnan(p) && std::isnan(t)) continue;
            if (p == t) continue;
            changed[static_cast<size_t>(j) * nx + i] = 1;
            n_changed++;
            if (!std::isnan(t)) delays.push_back(t - p);
        }
    // The corners of a cell whose other two corners are land, border included.
    for (int j = -1; j < ny; j++)
        for (int i = -1; i < nx; i++) {
            const bool a = is_land(i, j), b = is_land(i + 1, j), c = is_land(i, j + 1), d = is_land(i + 1, j + 1);
            auto mark = [&](int p, int q) {
                if (p >= 0 && p < nx && q >= 0 && q < ny) beside[static_cast<size_t>(q) * nx + p] = 1;
            };
            if (a && d && !b && !c) {
                mark(i + 1, j);
                mark(i, j + 1);
            }
            if (b && c && !a && !d) {
                mark(i, j);
                mark(i + 1, j + 1);
            }
        }

    // Groups: changed nodes joined by links (across the seam of a global grid).
    const int period = h.periodic ? nx - 1 + h.node_offset : 0;
    std::vector<int> group(changed.size(), -1);
    std::vector<change_group> groups;
    std::vector<int> stack;
    for (size_t start = 0; start < changed.size(); start++) {
        if (!changed[start] || group[start] >= 0) continue;
        change_group g;
        const int id = static_cast<int>(groups.size());
        group[start] = id;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int n = stack.back(), i = n % nx, j = n / nx;
            stack.pop_back();
            const float p = at(plain, i, j), t = at(tight, i, j);
            g.nodes++;
            g.i_min = std::min(g.i_min, i);
            g.i_max = std::max(g.i_max, i);
            g.j_min = std::min(g.j_min, j);
            g.j_max = std::max(g.j_max, j);
            if (std::isnan(t)) {
                g.unreached++;
            } else if (t - p > g.delay) {
                g.delay = t - p;
                g.delay_i = i;
                g.delay_j = j;
            }
            g.beside = g.beside || beside[n];
            for (int k = 0; k < MAX_LINKS; k++) {
                const int ti = MOX_wrap_column(i + stencil_node_col[k], period), tj = j + stencil_node_row[k];
                if (ti < 0 || ti >= nx || tj < 0 || tj >= ny) continue;
                const int m = tj * nx + ti;
                if (changed[m] && group[m] < 0) {
                    group[m] = id;
                    stack.push_back(m);
                }
            }
        }
        groups.push_back(g);
    }

    long long unreached = 0, apart = 0;
    for (const change_group& g : groups) {
        unreached += g.unreached;
        if (!g.beside) apart += g.nodes;
    }
    std::sort(delays.begin(), delays.end());
    auto quantile = [&](double q) {
        return delays.empty() ? 0.0 : delays[static_cast<size_t>(q * (delays.size() - 1))];
    };
    std::printf("ocean nodes %lld\nchanged %lld (%.3f %%), of which unreached with -C %lld\n", ocean, n_changed,
                100.0 * n_changed / (ocean > 0 ? ocean : 1), unreached);
    std::printf("later by (h): median %.3f, 90 %% %.3f, 99 %% %.3f, max %.3f\n", quantile(0.5), quantile(0.9),
                quantile(0.99), quantile(1.0));
    std::printf("groups %zu; changed nodes not joined to thin land %lld\n", groups.size(), apart);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const change_group& a, const change_group& b) { return a.nodes > b.nodes; });
    std::printf("%8s %10s %9s %9s %9s %9s %10s %9s %9s\n", "nodes", "unreached", "west", "east", "south", "north",
                "max h", "at lon", "at lat");
    for (size_t k = 0; k < groups.size() && k < 12; k++) {
        const change_group& g = groups[k];
        std::printf("%8d %10d %9.3f %9.3f %9.3f %9.3f", g.nodes, g.unreached, MOX_node_lon(&h, g.i_min),
                    MOX_node_lon(&h, g.i_max), MOX_node_lat(&h, g.j_max), MOX_node_lat(&h, g.j_min));
        if (g.unreached < g.nodes)
            std::printf(" %10.3f %9.3f %9.3f\n", g.delay, MOX_node_lon(&h, g.delay_i), MOX_node_lat(&h, g.delay_j));
        else
            std::printf(" %10s %9s %9s\n", "-", "-", "-");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
try {
    if (argc == 3 && std::strcmp(argv[1], "nodes") == 0) return count_nodes(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return read_region(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "changes") == 0) return compare_changes(argv[2], argv[3], argv[4]);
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
