// What the benchmark needs beside the mox program itself:
//
//   mox_bench run fast|tree <mox program path> <mox arguments...>
//       runs mox in this process with the chosen propagation (the bucket
//       front, or the reference node queue), its command line shown as that
//       of the mox program so that the output files can be compared byte for
//       byte, then prints "relaxations N" on standard error;
//   mox_bench nodes <float travel-time grid>
//       prints "nx ny padded_nodes ocean_nodes", ocean nodes being those
//       that hold a travel time.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/run.h"
#include "solver/propagate.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/grid_header.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: mox_bench run fast|tree <mox program> <mox arguments...>\n"
                 "       mox_bench nodes <float travel-time grid>\n");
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

}  // namespace

int main(int argc, char** argv)
try {
    if (argc == 3 && std::strcmp(argv[1], "nodes") == 0) return count_nodes(argv[2]);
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
