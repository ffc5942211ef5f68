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
    if (!MOX_netcdf_grid_name(name, &b->path, &b->variable)) return false;
    b->netcdf = true;
    b->type = mox_value_type::float32;
    return true;
}

}  // namespace

const char* MOX_data_dir()
{
    const char* dir = std::getenv(DATA_DIR_VARIABLE);
    return dir ? dir : DEFAULT_DATA_DIR;
}

bathy_source MOX_bathy_source(const char* name, const char* data_dir)
{
    bathy_source b;
    // A netCDF grid is named as GMT names it; any other name resolves as it
    // did before netCDF was read.
    if (netcdf_named(name, &b)) return b;
    const bool is_float = MOX_ends_with(name, ".b");
    const bool named = is_float || MOX_ends_with(name, ".i2");
    b.type = is_float ? mox_value_type::float32 : mox_value_type::int16;
    b.path = named ? std::string(name) : std::string(data_dir) + "/" + name + ".i2";
    if (b.path.size() > static_cast<size_t>(MOX_PATH_MAX) || access(b.path.c_str(), R_OK) != 0)
        MOX_throw<mox_failure::not_found>(b.path.c_str());
    return b;
}

bathy_source MOX_grid_file_source(const char* name)
{
    bathy_source b;
    if (netcdf_named(name, &b)) return b;
    b.path = name;
    b.type = MOX_ends_with(name, ".i2") ? mox_value_type::int16 : mox_value_type::float32;
    return b;
}

bathy_header MOX_read_bathy_header(const bathy_source& source, const grid_region& region,
                                   const mox_messages& messages, bool verbose)
{
    bathy_header h{grid_header{}, false};
    const char* path = source.path.c_str();
    if (!source.netcdf) {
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
    if (source.netcdf) return MOX_read_netcdf_bathy(source.path.c_str(), source.variable, region);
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
    return {[name, header](const grid_region& r) {
                MOX_check_region(name.c_str(), &header, r);
                return header;
            },
            [header, values, north_first](const grid_region& r) {
                return MOX_load_depths(header, values, north_first, r);
            }};
}
