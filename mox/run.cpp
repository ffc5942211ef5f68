#include "mox/run.h"

#include <cstdio>
#include <cstdlib>

#include "mox/command_line.h"
#include "mox/epicenter.h"
#include "mox/write_times.h"
#include "solver/propagate.h"
#include "solver/slowness.h"
#include "solver/source_rate.h"
#include "solver/stencil.h"
#include "support/bathy.h"
#include "support/grid_file.h"
#include "support/numeric.h"

namespace {

constexpr int LINK_COUNT = 64;
constexpr double SLOWNESS_NUMERATOR = -1.0;  // slowness is stored negative: not yet final
constexpr const char* ALLOC_NAME = "mox";

void progress(int verbose, const char* text)
{
    if (verbose) std::fputs(text, stderr);
}

// Puts every epicentre on its node, moving those on land or in too shallow
// water with -S, and fills the per-epicentre column, row and source node.
void place_epicenters(const mox_settings& s, const float* grid, const grid_header* header, int* src_col,
                      int* src_row, int* src_node)
{
    for (int k = 0; k < s.n_src; ++k) {
        double* lon = &s.src_lon[k];
        double* lat = &s.src_lat[k];
        int c, r, node;
        mox_locate_epicenter(lon, *lat, header, &c, &r, &node);
        int moved = mox_place_epicenter(grid, header, c, r, node, lon, lat, s.substitute, s.verbose, s.search_radius,
                                        s.min_depth);
        if (moved == 1) {
            mox_locate_epicenter(lon, *lat, header, &c, &r, &node);
        } else if (s.verbose == 2) {
            std::printf("%g\t%g\n", MOX_node_lon(header, c), MOX_node_lat(header, r));
        }
        src_col[k] = c;
        src_row[k] = r;
        src_node[k] = mox_source_node(header, c, r);
    }
}

}  // namespace

int mox_main(int argc, char** argv)
{
    return mox_run(argc, argv, mox_propagate);
}

int mox_run(int argc, char** argv, propagate_function propagate)
{
    static mox_settings s;  // two path buffers of 8 KB each: too large for a comfortable stack frame
    mox_parse_command_line(argc, argv, &s);

    progress(s.verbose, "mox: Preparing data\r");
    progress(s.verbose, "mox: Get bathymetry...");
    grid_header header{};
    int swapped = MOX_read_header(s.in_path, &header, s.west, s.east, s.south, s.north);
    for (int k = 0; k < s.n_src; ++k) mox_check_epicenter(&s.src_lon[k], &s.src_lat[k], &header);

    float* grid = nullptr;
    mox_read_bathy(s.in_path, &header, &grid, s.bathy_type, swapped, s.west, s.east, s.south, s.north);

    int* src_col = static_cast<int*>(MOX_alloc(nullptr, s.n_src, sizeof(int), ALLOC_NAME));
    int* src_row = static_cast<int*>(MOX_alloc(nullptr, s.n_src, sizeof(int), ALLOC_NAME));
    int* src_node = static_cast<int*>(MOX_alloc(nullptr, s.n_src, sizeof(int), ALLOC_NAME));
    place_epicenters(s, grid, &header, src_col, src_row, src_node);

    progress(s.verbose, "Calculate slowness...");
    mox_slowness(&header, grid, SLOWNESS_NUMERATOR);

    progress(s.verbose, "Initialize offsets/distances...");
    int stencil_col[STENCIL_NODES], stencil_row[STENCIL_NODES], stencil_offset[STENCIL_NODES];
    int node_count = mox_stencil(stencil_col, stencil_row, stencil_offset, &header, LINK_COUNT);
    mox_link_lengths(&header, LINK_COUNT);

    progress(s.verbose, "Calculate mox...\n");
    propagate(&header, src_node, s.n_src, grid, LINK_COUNT, stencil_col, stencil_row, stencil_offset, node_count,
              s.verbose);
    mox_free_link_lengths(LINK_COUNT);

    double rate = mox_source_rate(&header, grid, src_col[0], src_row[0]);

    progress(s.verbose, "Write mox...");
    mox_write_times(s.out_file, grid, &header, s.source_file, s.src_lon, s.src_lat, s.n_src, s.month, s.day, s.year,
                    s.hour, s.minute, s.normalize, LINK_COUNT, s.int_output, argc, argv, s.verbose, s.second, rate);

    std::free(grid);
    std::free(s.src_lon);
    std::free(s.src_lat);
    std::free(src_col);
    std::free(src_row);
    std::free(src_node);
    progress(s.verbose, "Done\n");
    return 0;
}
