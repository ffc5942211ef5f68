#include "mox/write_netcdf.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

#if MOX_HAVE_NETCDF
#include <netcdf.h>

namespace {

constexpr const char* ALLOC_NAME = "mox";
// Level 1 to 4 gains nearly all that deflate gains on smooth travel times at
// a fraction of the time of higher levels.
constexpr int DEFLATE_LEVEL = 2;
// Chunks of whole rows of about this many values: written row by row, read
// by rows or by tiles at the same cost.
constexpr size_t CHUNK_VALUES = size_t{1} << 16;

// The file being written, closed however the scope is left; every failure
// after its creation is a failure to write it.
class nc_output {
public:
    explicit nc_output(const char* path) : path_(path)
    {
        int id = -1;
        if (nc_create(path, NC_NETCDF4 | NC_CLOBBER, &id) != NC_NOERR) MOX_throw<mox_failure::write_create>(path);
        id_ = id;
    }
    ~nc_output()
    {
        if (id_ >= 0) nc_close(id_);
    }
    nc_output(const nc_output&) = delete;
    nc_output& operator=(const nc_output&) = delete;

    int id() const { return id_; }
    void check(int status) const
    {
        if (status != NC_NOERR) MOX_throw<mox_failure::write_data>(path_);
    }
    void text(int varid, const char* name, const char* value) const
    {
        check(nc_put_att_text(id_, varid, name, std::strlen(value), value));
    }
    void close()
    {
        const int id = id_;
        id_ = -1;
        check(nc_close(id));
    }

private:
    const char* path_;
    int id_ = -1;
};

// A coordinate variable of n values, ascending.
int define_axis(const nc_output& f, const char* name, int dim, const char* units, const char* long_name,
                const double* values, size_t n)
{
    int v = -1;
    f.check(nc_def_var(f.id(), name, NC_DOUBLE, 1, &dim, &v));
    f.text(v, "long_name", long_name);
    f.text(v, "units", units);
    const double range[2] = {values[0], values[n - 1]};
    f.check(nc_put_att_double(f.id(), v, "actual_range", NC_DOUBLE, 2, range));
    return v;
}

}  // namespace

void mox_write_times_netcdf(const mox_prepared_times& p)
{
    const grid_header* h = p.header;
    const size_t nx = static_cast<size_t>(h->nx), ny = static_cast<size_t>(h->ny);
    MOX_block<double> lon = MOX_alloc_block<double>(h->nx, ALLOC_NAME);
    MOX_block<double> lat = MOX_alloc_block<double>(h->ny, ALLOC_NAME);
    for (int i = 0; i < h->nx; ++i) lon[i] = MOX_node_lon(h, i);
    // COARDS readers expect latitudes from the south; mox's rows run from the north.
    for (int k = 0; k < h->ny; ++k) lat[k] = MOX_node_lat(h, h->ny - 1 - k);
    MOX_block<int16_t> units_row;
    if (p.int_output) units_row = MOX_alloc_block<int16_t>(h->nx, ALLOC_NAME);

    nc_output f(p.out_file);
    int dims[2];
    f.check(nc_def_dim(f.id(), "lat", ny, &dims[0]));
    f.check(nc_def_dim(f.id(), "lon", nx, &dims[1]));
    const int lon_v = define_axis(f, "lon", dims[1], "degrees_east", "longitude", lon.get(), nx);
    const int lat_v = define_axis(f, "lat", dims[0], "degrees_north", "latitude", lat.get(), ny);

    int z = -1;
    f.check(nc_def_var(f.id(), "z", p.int_output ? NC_SHORT : NC_FLOAT, 2, dims, &z));
    size_t chunk[2] = {CHUNK_VALUES / nx, nx};
    if (chunk[0] < 1) chunk[0] = 1;
    if (chunk[0] > ny) chunk[0] = ny;
    f.check(nc_def_var_chunking(f.id(), z, NC_CHUNKED, chunk));
    f.check(nc_def_var_deflate(f.id(), z, 1, 1, DEFLATE_LEVEL));
    f.text(z, "long_name", "tsunami travel time");
    f.text(z, "units", "hours");
    // The range in hours, as readers see the values, when any node has a time.
    const bool has_range = h->z_min <= h->z_max;
    const double to_hours = p.int_output ? 1.0 / MOX_UNITS_PER_HOUR : 1.0;
    const double range[2] = {h->z_min * to_hours, h->z_max * to_hours};
    if (p.int_output) {
        const int16_t fill = MOX_SHORT_NAN;
        const double scale = 1.0 / MOX_UNITS_PER_HOUR, offset = 0.0;
        f.check(nc_def_var_fill(f.id(), z, 0, &fill));
        f.check(nc_put_att_double(f.id(), z, "scale_factor", NC_DOUBLE, 1, &scale));
        f.check(nc_put_att_double(f.id(), z, "add_offset", NC_DOUBLE, 1, &offset));
    } else {
        const float fill = MOX_nan();
        f.check(nc_def_var_fill(f.id(), z, 0, &fill));
    }
    if (has_range) f.check(nc_put_att_double(f.id(), z, "actual_range", NC_DOUBLE, 2, range));

    f.text(NC_GLOBAL, "Conventions", "CF-1.7");
    f.text(NC_GLOBAL, "title", h->title);
    f.text(NC_GLOBAL, "history", p.history);
    f.text(NC_GLOBAL, "remark", h->remark);
    f.text(NC_GLOBAL, "comment", h->remark);
    // GMT shows its remark from this attribute.
    f.text(NC_GLOBAL, "description", h->remark);
    const int node_offset = h->node_offset;
    f.check(nc_put_att_int(f.id(), NC_GLOBAL, "node_offset", NC_INT, 1, &node_offset));
    f.check(nc_enddef(f.id()));

    f.check(nc_put_var_double(f.id(), lon_v, lon.get()));
    f.check(nc_put_var_double(f.id(), lat_v, lat.get()));
    for (size_t k = 0; k < ny; ++k) {
        const int j = h->ny - 1 - static_cast<int>(k);
        const float* row = &p.grid[MOX_padded_index(h->nx, 0, j)];
        const size_t start[2] = {k, 0}, count[2] = {1, nx};
        if (p.int_output) {
            MOX_time_units_row(row, h->nx, units_row.get(), p.out_of_range);
            f.check(nc_put_vara_short(f.id(), z, start, count, units_row.get()));
        } else {
            f.check(nc_put_vara_float(f.id(), z, start, count, row));
        }
    }
    f.close();
}

#else

void mox_write_times_netcdf(const mox_prepared_times& p)
{
    MOX_throw<mox_failure::write_no_netcdf>(p.out_file);
}

#endif
