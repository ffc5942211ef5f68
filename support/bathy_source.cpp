/*
 * Resolves the names programs give grids into a bathy_source of path, value type, format and
 * optional variable, then dispatches on format for reading headers, loading depths, reading a
 * whole grid and writing travel times. MOX_file_depths and MOX_memory_depths package a header step
 * and a depths step as a pair of closures. In the file version the two share the header result, so
 * the header step must run for a region before the depths step; the depths step then reads with
 * the byte order the header step found. An output's format is chosen by its name's ending alone.
 */
#include "support/bathy_source.h"

#include <unistd.h>

#include <cstdlib>

#include "support/bathy.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/netcdf_grid.h"

namespace {

constexpr const char* DEFAULT_DATA_DIR = "/usr/share/brinmar/mox";
constexpr const char* DATA_DIR_VARIABLE = "MOX_DIR";

// Whether name is a netCDF grid's, which then fills b.
bool netcdf_named(const char* name, bathy_source* b)
{
    // MOX_netcdf_grid_name fills path and variable. A netCDF grid's values are then always treated
    // as float32.
    if (!MOX_netcdf_grid_name(name, &b->path, &b->variable)) return false;
    b->format = mox_grid_format::netcdf;
    b->type = mox_value_type::float32;
    return true;
}

}  // namespace

const char* MOX_data_dir()
{
    // A MOX_DIR that is set but empty is returned as it is, not replaced by the default.
    const char* dir = std::getenv(DATA_DIR_VARIABLE);
    return dir ? dir : DEFAULT_DATA_DIR;
}

bathy_source MOX_bathy_source(const char* name, const char* data_dir)
{
    bathy_source b;
    // A netCDF grid is named as GMT names it; any other name resolves as it
    // did before netCDF was read.
    if (netcdf_named(name, &b)) return b;
    // ".b" means floats and ".i2" means shorts. Any other name gets the data directory and ".i2"
    // added: "etopo" with data_dir "/d" becomes "/d/etopo.i2", and "foo.dat" becomes
    // "/d/foo.dat.i2".
    const bool is_float = MOX_ends_with(name, ".b");
    const bool named = is_float || MOX_ends_with(name, ".i2");
    b.type = is_float ? mox_value_type::float32 : mox_value_type::int16;
    b.path = named ? std::string(name) : std::string(data_dir) + "/" + name + ".i2";
    // Readability is checked now, so a missing grid is reported as not_found before any header is
    // read.
    if (b.path.size() > static_cast<size_t>(MOX_PATH_MAX) || access(b.path.c_str(), R_OK) != 0)
        MOX_throw<mox_failure::not_found>(b.path.c_str());
    return b;
}

bathy_source MOX_grid_file_source(const char* name)
{
    bathy_source b;
    // Nothing is checked here. A missing file fails when it is read, and any name not ending in
    // .i2 is taken as float32.
    if (netcdf_named(name, &b)) return b;
    b.path = name;
    b.type = MOX_ends_with(name, ".i2") ? mox_value_type::int16 : mox_value_type::float32;
    return b;
}

bathy_header MOX_read_bathy_header(const bathy_source& source, const grid_region& region,
                                   const mox_messages& messages, bool verbose)
{
    // swapped stays false unless a native header reports the other byte order; netCDF never sets
    // it.
    bathy_header h{grid_header{}, false};
    const char* path = source.path.c_str();
    if (source.format == mox_grid_format::native) {
        h.swapped = MOX_read_header(path, &h.header, region) != 0;
        return h;
    }
    netcdf_grid_info info;
    h.header = MOX_read_netcdf_header(path, source.variable, region, &info);
    if (verbose && !info.others.empty())
        MOX_say(messages, mox_message::progress, "\nmox: Reading variable %s of %s, whose 2-D variables are %s\n",
                info.variable.c_str(), path, info.others.c_str());
    return h;
}

padded_grid MOX_read_bathy_depths(const bathy_source& source, const bathy_header& header, const grid_region& region)
{
    // netCDF depths ignore header.swapped.
    if (source.format == mox_grid_format::netcdf) return MOX_read_netcdf_bathy(source.path.c_str(), source.variable, region);
    return mox_read_bathy(source.path.c_str(), source.type, header.swapped, region);
}

depth_source MOX_file_depths(const bathy_source& source, const mox_messages& messages, bool verbose)
{
    // The loader reads the file in the byte order that the header's reading found.
    auto found = std::make_shared<bathy_header>();
    return {[source, messages, verbose, found](const grid_region& r) {
                *found = MOX_read_bathy_header(source, r, messages, verbose);
                return found->header;
            },
            [source, found](const grid_region& r) {
                return MOX_read_bathy_depths(source, *found, r);
            }};
}

depth_source MOX_memory_depths(std::string name, const grid_header& header, const float* values, bool north_first)
{
    // The region is checked against the fixed header, which is returned unchanged. values is
    // captured as a pointer, so the array must outlive both closures.
    return {[name, header](const grid_region& r) {
                MOX_check_region(name.c_str(), &header, r);
                return header;
            },
            [header, values, north_first](const grid_region& r) {
                return MOX_load_depths(header, values, north_first, r);
            }};
}

MOX_block<float> MOX_read_whole_grid(const bathy_source& grid, const char* program, int border, int64_t max_cells,
                                     grid_header* header)
{
    const char* path = grid.path.c_str();
    netcdf_source source(path);
    source.program = program;
    netcdf_grid_info info;
    *header = MOX_read_netcdf_header(source, grid.variable, {}, &info);
    MOX_derive_header(header);
    // The refusal happens before allocation: the padded size must be below max_cells and
    // indexable.
    if (MOX_padded_cells(header->nx, header->ny, border) >= max_cells || !MOX_indexable(header->nx, header->ny, border))
        MOX_throw<mox_failure::nc_too_large>(path, static_cast<long long>(header->nx),
                                             static_cast<long long>(header->ny));
    MOX_block<float> values = MOX_alloc_block<float>(MOX_padded_cells(header->nx, header->ny, border), program);
    // Values start at the first inner node with a row stride of nx + 2 border (for example, nx = 4
    // and border = 2 give 8), leaving the border cells around them unwritten.
    MOX_read_netcdf_values(source, grid.variable, values.get() + MOX_bordered_index(header->nx, border, 0, 0),
                           header->nx + 2 * border);
    return values;
}

bool MOX_netcdf_output_name(const char* name)
{
    return MOX_ends_with(name, ".nc");
}

void MOX_check_times_output(const char* name)
{
    // Called before any computation, so an unwritable .nc output fails early.
    if (!MOX_netcdf_built() && MOX_netcdf_output_name(name)) MOX_throw<mox_failure::write_no_netcdf>(name);
}

void MOX_write_times_file(const mox_prepared_times& p)
{
    if (MOX_netcdf_output_name(p.out_file))
        MOX_write_netcdf_times(p);
    else
        MOX_write_native_times(p);
}
