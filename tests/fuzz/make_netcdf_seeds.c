/* Writes the netCDF grids that tests/fuzz/make_seeds.py turns into the seeds
 * of fuzz_netcdf, one file each, into the directory given: small grids of
 * every format (classic, 64-bit offset, CDF-5, netCDF-4) and of the layouts
 * that bathymetry comes in (COARDS x/y, GEBCO and ETOPO lat/lon at cell
 * centres, packed values, descending latitudes, several 2-D variables), and
 * a few that the reader must refuse. Built by make_seeds.py:
 *
 *   cc make_netcdf_seeds.c $(pkg-config --cflags --libs netcdf) && ./a.out DIR
 */
#include <netcdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void check(int status, const char* what)
{
    if (status != NC_NOERR) {
        fprintf(stderr, "make_netcdf_seeds: %s: %s\n", what, nc_strerror(status));
        exit(1);
    }
}

static const char* dir;

static int create(const char* name, int mode)
{
    char path[4096];
    int id;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    check(nc_create(path, mode | NC_CLOBBER, &id), name);
    /* Classic files: values right after the header, so that the files stay small. */
    if (!(mode & NC_NETCDF4)) check(nc_set_fill(id, NC_NOFILL, NULL), name);
    return id;
}

/* A 1-D coordinate variable of n values first + k * inc, of type t. */
static int coordinate(int id, const char* name, int dim, nc_type t, const char* units)
{
    int var;
    check(nc_def_var(id, name, t, 1, &dim, &var), name);
    if (units) check(nc_put_att_text(id, var, "units", strlen(units), units), name);
    return var;
}

static void put_axis(int id, int var, size_t n, double first, double inc)
{
    double v[64];
    for (size_t k = 0; k < n; ++k) v[k] = first + (double)k * inc;
    /* A record variable has as many values as are written. */
    const size_t start = 0;
    check(nc_put_vara_double(id, var, &start, &n, v), "coordinates");
}

/* The depths of a grid of nx by ny nodes: sea, some land, a few odd values. */
static void put_depths(int id, int var, size_t nx, size_t ny, double missing)
{
    double v[4096];
    for (size_t j = 0; j < ny; ++j)
        for (size_t i = 0; i < nx; ++i) {
            const size_t k = j * nx + i;
            v[k] = (i + 2 * j) % 7 == 3 ? 120.0 : -4000.0 + 37.0 * (double)k;
        }
    if (missing != 0.0) v[nx + 1] = missing;
    check(nc_put_var_double(id, var, v), "depths");
}

struct grid {
    const char* file;
    int mode;             /* nc_create's */
    const char* x_name;   /* lon or x */
    const char* y_name;   /* lat or y */
    nc_type coord_type;
    size_t nx, ny;
    double x0, dx, y0, dy;  /* dy < 0: latitudes decrease */
    const char* z_name;
    nc_type z_type;
    int node_offset;        /* -1: no such global attribute */
    double missing;         /* 0: none */
    int fill;               /* a _FillValue attribute equal to missing */
    double scale, offset;   /* 0, 0: not packed */
    int record;             /* the latitude dimension is unlimited */
    int chunked;            /* netCDF-4: chunks of 2 x 3 nodes, shuffled and deflated */
};

static void write_grid(const struct grid* g)
{
    const int id = create(g->file, g->mode);
    int dims[2], x, y, z;
    check(nc_def_dim(id, g->y_name, g->record ? NC_UNLIMITED : g->ny, &dims[0]), g->file);
    check(nc_def_dim(id, g->x_name, g->nx, &dims[1]), g->file);
    const int geographic = g->x_name[0] == 'l';
    y = coordinate(id, g->y_name, dims[0], g->coord_type, geographic ? "degrees_north" : NULL);
    x = coordinate(id, g->x_name, dims[1], g->coord_type, geographic ? "degrees_east" : NULL);
    check(nc_def_var(id, g->z_name, g->z_type, 2, dims, &z), g->file);
    if (g->chunked) {
        const size_t chunk[2] = {2, 3};
        check(nc_def_var_chunking(id, z, NC_CHUNKED, chunk), g->file);
        check(nc_def_var_deflate(id, z, 1, 1, 9), g->file);
    }
    if (g->missing != 0.0) {
        check(nc_put_att_double(id, z, "missing_value", g->z_type, 1, &g->missing), g->file);
        if (g->fill) check(nc_put_att_double(id, z, "_FillValue", g->z_type, 1, &g->missing), g->file);
    }
    if (g->scale != 0.0 || g->offset != 0.0) {
        check(nc_put_att_double(id, z, "scale_factor", NC_DOUBLE, 1, &g->scale), g->file);
        check(nc_put_att_double(id, z, "add_offset", NC_DOUBLE, 1, &g->offset), g->file);
    }
    if (g->node_offset >= 0) check(nc_put_att_int(id, NC_GLOBAL, "node_offset", NC_INT, 1, &g->node_offset), g->file);
    check(nc_enddef(id), g->file);
    put_axis(id, x, g->nx, g->x0, g->dx);
    put_axis(id, y, g->ny, g->y0, g->dy);
    if (g->record) {
        /* Records are written one by one, as a growing file is. */
        double row[64];
        for (size_t j = 0; j < g->ny; ++j) {
            for (size_t i = 0; i < g->nx; ++i) row[i] = -100.0 * (double)(j + 1) - (double)i;
            const size_t start[2] = {j, 0}, count[2] = {1, g->nx};
            check(nc_put_vara_double(id, z, start, count, row), g->file);
        }
    } else {
        /* Packed values are stored as (depth - offset) / scale. */
        const double missing = g->missing;
        if (g->scale != 0.0) {
            double v[4096];
            for (size_t k = 0; k < g->nx * g->ny; ++k) v[k] = (double)((int)(k * 97 % 200) - 150);
            v[3] = missing;
            check(nc_put_var_double(id, z, v), g->file);
        } else {
            put_depths(id, z, g->nx, g->ny, missing);
        }
    }
    check(nc_close(id), g->file);
}

/* Several 2-D variables over one pair of axes; with_z: the second is z. */
static void write_several(const char* file, int with_z)
{
    const int id = create(file, 0);
    int dims[2], x, y, v[3];
    check(nc_def_dim(id, "y", 3, &dims[0]), file);
    check(nc_def_dim(id, "x", 4, &dims[1]), file);
    y = coordinate(id, "y", dims[0], NC_DOUBLE, NULL);
    x = coordinate(id, "x", dims[1], NC_DOUBLE, NULL);
    const char* names[3] = {"a", with_z ? "z" : "b", "c"};
    const nc_type types[3] = {NC_FLOAT, NC_FLOAT, NC_SHORT};
    for (int k = 0; k < 3; ++k) check(nc_def_var(id, names[k], types[k], 2, dims, &v[k]), file);
    check(nc_enddef(id), file);
    put_axis(id, x, 4, 10.0, 0.5);
    put_axis(id, y, 3, -1.0, 0.5);
    for (int k = 0; k < 3; ++k) put_depths(id, v[k], 4, 3, 0.0);
    check(nc_close(id), file);
}

/* A 2-D variable whose dimensions have no coordinate variables, beside a
 * 3-D one with them. */
static void write_uncoordinated(const char* file)
{
    const int id = create(file, 0);
    int dims[3], t, z, w;
    check(nc_def_dim(id, "time", 2, &dims[0]), file);
    check(nc_def_dim(id, "y", 3, &dims[1]), file);
    check(nc_def_dim(id, "x", 3, &dims[2]), file);
    check(nc_def_var(id, "z", NC_FLOAT, 2, dims + 1, &z), file);
    check(nc_def_var(id, "w", NC_FLOAT, 3, dims, &w), file);
    t = coordinate(id, "time", dims[0], NC_INT, NULL);
    check(nc_enddef(id), file);
    float v[18];
    for (int k = 0; k < 18; ++k) v[k] = (float)(-k);
    check(nc_put_var_float(id, z, v), file);
    check(nc_put_var_float(id, w, v), file);
    int times[2] = {0, 3600};
    check(nc_put_var_int(id, t, times), file);
    check(nc_close(id), file);
}

/* A grid of nx by ny nodes of which only the coordinates are written
 * (int16, deflated, so that the file stays small), the longitudes only when
 * lon_written is set: its values are all unwritten chunks. */
static void write_large(const char* file, size_t nx, size_t ny, int lon_written)
{
    const int id = create(file, NC_NETCDF4);
    int dims[2], x, y, z;
    check(nc_def_dim(id, "lat", ny, &dims[0]), file);
    check(nc_def_dim(id, "lon", nx, &dims[1]), file);
    y = coordinate(id, "lat", dims[0], NC_SHORT, NULL);
    x = coordinate(id, "lon", dims[1], NC_SHORT, NULL);
    check(nc_def_var(id, "z", NC_FLOAT, 2, dims, &z), file);
    const size_t chunk[2] = {ny < 256 ? ny : 256, nx < 256 ? nx : 256};
    check(nc_def_var_chunking(id, z, NC_CHUNKED, chunk), file);
    check(nc_def_var_chunking(id, y, NC_CHUNKED, &ny), file);
    check(nc_def_var_chunking(id, x, NC_CHUNKED, &nx), file);
    check(nc_def_var_deflate(id, y, 1, 1, 9), file);
    check(nc_def_var_deflate(id, x, 1, 1, 9), file);
    check(nc_enddef(id), file);
    short* c = malloc((nx > ny ? nx : ny) * sizeof *c);
    if (!c) exit(1);
    for (size_t k = 0; k < ny; ++k) c[k] = (short)((int)k - (int)(ny / 2));
    check(nc_put_var_short(id, y, c), file);
    for (size_t k = 0; k < nx; ++k) c[k] = (short)((int)k - (int)(nx / 2));
    if (lon_written) check(nc_put_var_short(id, x, c), file);
    free(c);
    check(nc_close(id), file);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_netcdf_seeds DIR\n");
        return 2;
    }
    dir = argv[1];
    const struct grid grids[] = {
        /* COARDS as GMT writes it: x, y, float z, node_offset. */
        {"cdf1_coards.nc", 0, "x", "y", NC_DOUBLE, 5, 4, 0, 1, 0, 1, "z", NC_FLOAT, 0, 0, 0, 0, 0, 0, 0},
        {"cdf1_coards_pixel.nc", 0, "x", "y", NC_FLOAT, 4, 3, 0.5, 1, 0.5, 1, "z", NC_FLOAT, 1, 0, 0, 0, 0, 0, 0},
        /* GEBCO: lat, lon at cell centres of 15", int16 elevation, no node_offset. */
        {"cdf2_gebco.nc", NC_64BIT_OFFSET, "lon", "lat", NC_DOUBLE, 6, 4, 170.0 + 1.0 / 480, 1.0 / 240, -1.0 + 1.0 / 480,
         1.0 / 240, "elevation", NC_SHORT, -1, 0, 0, 0, 0, 0, 0},
        /* ETOPO: lat, lon at cell centres, float z with missing_value; a global grid. */
        {"cdf5_etopo.nc", NC_64BIT_DATA, "lon", "lat", NC_DOUBLE, 12, 6, -165, 30, -75, 30, "z", NC_FLOAT, -1, -99999.0,
         0, 0, 0, 0, 0},
        /* Descending latitudes, as north-up rasters are written. */
        {"cdf1_descending.nc", 0, "lon", "lat", NC_FLOAT, 5, 4, -2, 1, 3, -1, "Band1", NC_FLOAT, -1,
         -32768.0, 1, 0, 0, 0, 0},
        /* Latitude as the record dimension. */
        {"cdf1_record.nc", 0, "lon", "lat", NC_DOUBLE, 4, 3, 10, 2, 20, 2, "z", NC_DOUBLE, 0, 0, 0, 0, 0, 1,
         0},
        /* netCDF-4: packed int16, chunked and deflated, a global gridline grid with its seam. */
        {"nc4_packed.nc", NC_NETCDF4, "lon", "lat", NC_DOUBLE, 9, 5, 0, 45, -90, 45, "z", NC_SHORT, 0, -32767.0, 1, 0.5,
         -1000.0, 0, 1},
        /* netCDF-4 in the classic model: contiguous floats with a fill value, descending latitudes. */
        {"nc4_classic.nc", NC_NETCDF4 | 0, "x", "y", NC_FLOAT, 4, 4, 100, 0.25, 1, -0.25, "z", NC_FLOAT, -1,
         -9999.0, 1, 0, 0, 0, 0},
        /* Refused: longitudes that decrease. */
        {"cdf1_lon_descending.nc", 0, "lon", "lat", NC_DOUBLE, 3, 3, 10, -1, 0, 1, "z", NC_FLOAT, -1, 0,
         0, 0, 0, 0, 0},
    };
    for (size_t k = 0; k < sizeof grids / sizeof grids[0]; ++k) write_grid(&grids[k]);
    write_several("cdf1_several.nc", 1);
    write_several("cdf1_several_unnamed.nc", 0);
    write_uncoordinated("cdf1_uncoordinated.nc");
    /* Above the fuzz targets' memory cap of 32 MB once loaded as floats. */
    write_large("nc4_large.nc", 3000, 3000, 1);
    /* A longitude axis of 5 million unwritten coordinates, 40 MB as doubles. */
    write_large("nc4_long_axis.nc", 5000000, 2, 0);
    return 0;
}
