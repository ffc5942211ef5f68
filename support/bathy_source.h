// A grid as the programs name it, resolved once: the file and its format,
// the header of a region and the region's depths, a whole grid's values, and
// travel times written, whatever the format. The one place where mox,
// mox_pick, the Python module and the server choose between a native grid
// and another format (netCDF): a new format is a file of its own
// (support/netcdf_grid is the example) and a branch of each function here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/grid_file.h"
#include "support/grid_header.h"
#include "support/messages.h"
#include "support/padded_grid.h"

// A path longer than this names no file that could be read.
constexpr int MOX_PATH_MAX = 8191;

// The formats a grid file may have: the programs' own, and netCDF.
enum class mox_grid_format { native, netcdf };

struct bathy_source {
    std::string path;                                // the file
    mox_value_type type = mox_value_type::int16;     // a native grid's values
    mox_grid_format format = mox_grid_format::native;
    std::string variable;                         // a netCDF grid's ?variable; empty: the reader chooses
};

// Where mox looks for a grid named without an ending: $MOX_DIR, or the
// installed default.
const char* MOX_data_dir();

// The grid that a name means to mox: name.nc or name.grd naming a netCDF
// file, optionally with ?variable after it; name.b (4-byte floats) or name.i2
// (2-byte integers); any other name data_dir/name.i2. Throws code 11 when
// that file cannot be read.
bathy_source MOX_bathy_source(const char* name, const char* data_dir);

// The grid file that a name means where nothing is looked up (the Python
// module): as for MOX_bathy_source, but any other name is a native file of
// 4-byte floats, or of 2-byte integers when it ends in .i2. Its reading
// tells whether it exists.
bathy_source MOX_grid_file_source(const char* name);

// The header of the region (whole: the whole grid), which must
// lie within the grid (code 9); swapped: a native file in the other byte
// order. With verbose, a netCDF file's choice among several 2-D variables is
// said as progress. Throws as the readers do (codes 9, 17, 18, 99).
struct bathy_header {
    grid_header header;
    bool swapped;
};
bathy_header MOX_read_bathy_header(const bathy_source& source, const grid_region& region,
                                   const mox_messages& messages, bool verbose);

// The depths of that region in mox's padded grid, as the loaders leave them.
padded_grid MOX_read_bathy_depths(const bathy_source& source, const bathy_header& header, const grid_region& region);

// Where a scenario's depths come from, whatever holds them: the grid's
// header, once a region is checked against it (code 9), then that region's
// depths in mox's padded grid.
struct depth_source {
    std::function<grid_header(const grid_region&)> header;
    std::function<padded_grid(const grid_region&)> depths;
};

// The depths of a grid file; verbose and messages as for MOX_read_bathy_header.
depth_source MOX_file_depths(const bathy_source& source, const mox_messages& messages, bool verbose);

// The depths of a grid held in memory: values of the grid that header
// describes, nx to a row, rows from the north when north_first; name names
// it in messages. The values must outlive the source.
depth_source MOX_memory_depths(std::string name, const grid_header& header, const float* values, bool north_first);

// The values of a whole grid of a format other than the native one (whose
// readers say the programs' own messages), as the samplers take them: a block
// of (nx + 2 border) x (ny + 2 border) floats, the border left 0, and its
// header; a grid of max_cells or more is refused before any allocation.
// program names the caller in messages. Throws on failure (codes 18, 99).
MOX_block<float> MOX_read_whole_grid(const bathy_source& grid, const char* program, int border, int64_t max_cells,
                                     grid_header* header);

// Whether an output name asks for a netCDF grid (ends in .nc); any other
// name is written as a native grid.
bool MOX_netcdf_output_name(const char* name);

// Refuses an output name whose format this build cannot write (code 22),
// before anything is computed for it.
void MOX_check_times_output(const char* name);

// Writes travel times in the format their file's name asks for. Throws on
// failure (codes 22, 23, 99).
void MOX_write_times_file(const mox_prepared_times& p);
