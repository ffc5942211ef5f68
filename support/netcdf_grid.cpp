#include "support/netcdf_grid.h"

#include "support/error.h"

// The one file that knows whether this build has netCDF-C: without it the
// readers are stubs that no name reaches (MOX_netcdf_grid_name takes none).
#if !MOX_HAVE_NETCDF

bool MOX_netcdf_built()
{
    return false;
}

grid_header MOX_read_netcdf_header(const netcdf_source& source, const std::string&, const grid_region&,
                                   netcdf_grid_info*)
{
    MOX_throw<mox_failure::nc_error>(source.path, "this build has no netCDF-C");
}

padded_grid MOX_read_netcdf_bathy(const netcdf_source& source, const std::string&, const grid_region&)
{
    MOX_throw<mox_failure::nc_error>(source.path, "this build has no netCDF-C");
}

void MOX_read_netcdf_values(const netcdf_source& source, const std::string&, float*, int64_t)
{
    MOX_throw<mox_failure::nc_error>(source.path, "this build has no netCDF-C");
}

void MOX_write_netcdf_times(const mox_prepared_times& p)
{
    MOX_throw<mox_failure::write_no_netcdf>(p.out_file);
}

void MOX_write_netcdf_elevation(const char* out, const grid_header&, const float*, bool, const size_t[2])
{
    MOX_throw<mox_failure::nc_error>(out, "this build has no netCDF-C");
}

#else

#include <netcdf.h>
#include <netcdf_mem.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/bathy_rows.h"
#include "support/coordinates.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"

namespace {

// Beyond this many nodes along an axis a file's counts, taken as int with
// room for a border, would overflow; only the region read must be indexable
// (MOX_indexable), so that a region of a file larger than memory can be read.
constexpr size_t MAX_AXIS_NODES = INT32_MAX / 4;
// The most memory given to the cache of a chunked variable's chunks.
constexpr size_t MAX_CHUNK_CACHE = size_t{1} << 30;
// The usual names of the data variable, for files that hold several 2-D ones.
constexpr const char* USUAL_NAMES[] = {"z", "elevation", "Band1"};

// The bytes of a classic-format header, read from the front of the file or
// of the memory, as big-endian numbers.
class header_bytes {
public:
    explicit header_bytes(const netcdf_source& source) : memory_(static_cast<const uint8_t*>(source.memory))
    {
        if (memory_) {
            left_ = source.size;
            return;
        }
        file_ = MOX_open(source.path, "rb");
        const int64_t size = file_ ? MOX_regular_file_size(file_.get()) : -1;
        // A pipe or device has no size to check against: counts are then
        // limited only by what can be read.
        left_ = size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
    }

    uint64_t left() const { return left_; }

    bool skip(uint64_t n)
    {
        if (n > left_) return false;
        left_ -= n;
        if (memory_) {
            memory_ += n;
            return true;
        }
        return file_ && n <= static_cast<uint64_t>(LONG_MAX) &&
               (n == 0 || std::fseek(file_.get(), static_cast<long>(n), SEEK_CUR) == 0);
    }

    bool number(size_t width, uint64_t* v)
    {
        uint8_t b[8];
        if (width > left_ || width > sizeof b) return false;
        if (memory_)
            std::memcpy(b, memory_, width);
        else if (!file_ || std::fread(b, 1, width, file_.get()) != width)
            return false;
        *v = 0;
        for (size_t k = 0; k < width; ++k) *v = *v << 8 | b[k];
        if (memory_) memory_ += width;
        left_ -= width;
        return true;
    }

private:
    const uint8_t* memory_;
    MOX_file file_;
    uint64_t left_ = 0;
};

// Whether every count of a classic header (CDF-1, CDF-2, CDF-5) is matched
// by the bytes that it counts, every name is at most NC_MAX_NAME long and
// every type is one of the format's. netCDF-C trusts the counts, allocates
// by them and reads as many values as they say past the end of the bytes,
// returns names of any length into its callers' buffers of NC_MAX_NAME + 1,
// and takes an unknown type for a type of 0 bytes and divides by it: a
// damaged header must not reach it. Files of other formats pass.
bool classic_header_holds(const netcdf_source& source)
{
    header_bytes r(source);
    uint64_t magic = 0;
    if (!r.number(4, &magic) || (magic >> 8) != 0x434446) return true;  // "CDF"
    const int version = static_cast<int>(magic & 0xff);
    if (version != 1 && version != 2 && version != 5) return true;
    const size_t count = version == 5 ? 8 : 4;  // width of a count or a length
    uint64_t v = 0;
    // A list's tag and count: absent is 0, 0.
    auto list = [&](uint64_t tag, uint64_t* n) {
        uint64_t t = 0;
        return r.number(4, &t) && r.number(count, n) && (t == tag || (t == 0 && *n == 0));
    };
    auto name = [&] { return r.number(count, &v) && v <= NC_MAX_NAME && r.skip((v + 3) / 4 * 4); };
    auto known_type = [&](uint64_t type) { return type >= 1 && type <= (version == 5 ? 11u : 6u); };
    auto attributes = [&] {
        static constexpr uint64_t TYPE_SIZE[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
        uint64_t n = 0, type = 0, values = 0;
        if (!list(0x0C, &n)) return false;
        for (uint64_t k = 0; k < n; ++k) {
            if (!name() || !r.number(4, &type) || !r.number(count, &values)) return false;
            if (!known_type(type) || values > r.left() / TYPE_SIZE[type]) return false;
            if (!r.skip((values * TYPE_SIZE[type] + 3) / 4 * 4)) return false;
        }
        return true;
    };
    uint64_t n_dims = 0, n_vars = 0, n = 0;
    if (!r.number(count, &v) || !list(0x0A, &n_dims)) return false;
    for (uint64_t k = 0; k < n_dims; ++k)
        if (!name() || !r.number(count, &v)) return false;
    if (!attributes() || !list(0x0B, &n_vars)) return false;
    for (uint64_t k = 0; k < n_vars; ++k) {
        if (!name() || !r.number(count, &n) || n > r.left() / count) return false;
        for (uint64_t d = 0; d < n; ++d)
            if (!r.number(count, &v)) return false;
        uint64_t type = 0;
        if (!attributes() || !r.number(4, &type) || !known_type(type) || !r.skip(version == 5 ? 8 : 4) ||
            !r.skip(version == 1 ? 4 : 8))
            return false;
    }
    return true;
}

// The id of an open netCDF file, closed however the scope is left.
class nc_id {
public:
    nc_id() = default;
    ~nc_id()
    {
        if (id_ >= 0) nc_close(id_);
    }
    nc_id(const nc_id&) = delete;
    nc_id& operator=(const nc_id&) = delete;

    int get() const { return id_; }
    void reset(int id) { id_ = id; }
    // Gives the id up, for a close whose failure counts.
    int release()
    {
        const int id = id_;
        id_ = -1;
        return id;
    }

private:
    int id_ = -1;
};

// A netCDF file open for reading.
class nc_file {
public:
    explicit nc_file(const netcdf_source& source) : source_(source)
    {
        int id = -1;
        if (!classic_header_holds(source))
            MOX_throw<mox_failure::nc_error>(source.path,
                      "its header is damaged (a count, name or type that the file cannot hold)");
        // Read only: the library does not write to the bytes it is lent.
        if (source.memory)
            check(nc_open_mem(source.path, NC_NOWRITE, source.size, const_cast<void*>(source.memory), &id));
        else
            check(nc_open(source.path, NC_NOWRITE, &id));
        id_.reset(id);
    }

    int id() const { return id_.get(); }
    const char* path() const { return source_.path; }
    const char* program() const { return source_.program; }
    // The file's size in bytes, or -1 when it cannot be known.
    int64_t size() const
    {
        if (source_.memory) return static_cast<int64_t>(source_.size);
        MOX_file file = MOX_open(source_.path, "rb");
        return file ? MOX_regular_file_size(file.get()) : -1;
    }
    void check(int status) const
    {
        if (status != NC_NOERR) MOX_throw<mox_failure::nc_error>(source_.path, nc_strerror(status));
    }

private:
    netcdf_source source_;
    nc_id id_;
};

bool is_number_type(nc_type t)
{
    switch (t) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_INT64:
    case NC_UINT64:
    case NC_FLOAT:
    case NC_DOUBLE: return true;
    default: return false;
    }
}

// The value netCDF gives unwritten cells of a variable without _FillValue.
double default_fill(nc_type t)
{
    switch (t) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    case NC_FLOAT: return NC_FILL_FLOAT;
    default: return NC_FILL_DOUBLE;
    }
}

std::string var_name(const nc_file& f, int varid)
{
    char name[NC_MAX_NAME + 1] = {};
    f.check(nc_inq_varname(f.id(), varid, name));
    return name;
}

// The first value of a numeric attribute of varid, when it has one.
bool number_attribute(const nc_file& f, int varid, const char* name, double* value)
{
    nc_type t;
    size_t len;
    if (nc_inq_att(f.id(), varid, name, &t, &len) != NC_NOERR || len < 1 || !is_number_type(t)) return false;
    if (len == 1) {
        f.check(nc_get_att_double(f.id(), varid, name, value));
        return true;
    }
    MOX_block<double> values = MOX_alloc_block<double>(static_cast<int64_t>(len), f.program());
    f.check(nc_get_att_double(f.id(), varid, name, values.get()));
    *value = values[0];
    return true;
}

// The variable named, or the one 2-D variable, or of several the first of
// the usual names.
int choose_variable(const nc_file& f, const std::string& wanted, netcdf_grid_info* info)
{
    int varid = -1;
    if (!wanted.empty()) {
        const int status = nc_inq_varid(f.id(), wanted.c_str(), &varid);
        if (status == NC_ENOTVAR) MOX_throw<mox_failure::nc_no_variable>(f.path(), wanted.c_str());
        f.check(status);
        info->variable = wanted;
        return varid;
    }
    int n_vars = 0;
    f.check(nc_inq_nvars(f.id(), &n_vars));
    std::string all;
    int n_grids = 0;
    for (int v = 0; v < n_vars; ++v) {
        int n_dims = 0;
        f.check(nc_inq_varndims(f.id(), v, &n_dims));
        if (n_dims != 2) continue;
        const std::string name = var_name(f, v);
        all += (n_grids++ ? ", " : "") + name;
        if (varid < 0) varid = v;
    }
    if (n_grids == 0) MOX_throw<mox_failure::nc_no_grid>(f.path());
    if (n_grids > 1) {
        varid = -1;
        for (const char* usual : USUAL_NAMES) {
            int v;
            int n_dims = 0;
            if (nc_inq_varid(f.id(), usual, &v) == NC_NOERR && nc_inq_varndims(f.id(), v, &n_dims) == NC_NOERR &&
                n_dims == 2) {
                varid = v;
                break;
            }
        }
        if (varid < 0) MOX_throw<mox_failure::nc_which_grid>(f.path(), f.path());
        info->others = all;
    }
    info->variable = var_name(f, varid);
    return varid;
}

// Reads and checks the coordinate variable of dimension dimid of the data
// variable var; its name is the dimension's.
coordinate_axis read_axis(const nc_file& f, int dimid, const std::string& var, std::string* name)
{
    char dim_name[NC_MAX_NAME + 1] = {};
    size_t n = 0;
    f.check(nc_inq_dim(f.id(), dimid, dim_name, &n));
    *name = dim_name;
    int cvar = -1, c_dims = 0, c_dimid = -1;
    nc_type t;
    if (nc_inq_varid(f.id(), dim_name, &cvar) != NC_NOERR || nc_inq_varndims(f.id(), cvar, &c_dims) != NC_NOERR ||
        c_dims != 1 || nc_inq_vardimid(f.id(), cvar, &c_dimid) != NC_NOERR || c_dimid != dimid)
        MOX_throw<mox_failure::nc_no_coordinate>(f.path(), dim_name, var.c_str());
    f.check(nc_inq_vartype(f.id(), cvar, &t));
    if (!is_number_type(t)) MOX_throw<mox_failure::nc_type>(dim_name, f.path());
    if (n < 2) MOX_throw<mox_failure::nc_too_few>(dim_name, f.path(), static_cast<long long>(n));

    MOX_block<double> c = MOX_alloc_block<double>(static_cast<int64_t>(n), f.program());
    f.check(nc_get_var_double(f.id(), cvar, c.get()));
    coordinate_axis a{};
    if (MOX_coordinate_axis(c.get(), n, t == NC_FLOAT, &a) != coordinate_fault::none)
        MOX_throw<mox_failure::nc_uneven>(dim_name, f.path());
    return a;
}

size_t padded4(size_t n)
{
    return (n + 3) / 4 * 4;
}

// A classic-format file cut short reads as if its missing values were
// unwritten, without an error: it must hold at least the least header that
// names its dimensions and variables, and every variable's values.
void check_classic_size(const nc_file& f)
{
    int format = 0;
    f.check(nc_inq_format(f.id(), &format));
    if (format != NC_FORMAT_CLASSIC && format != NC_FORMAT_64BIT_OFFSET && format != NC_FORMAT_CDF5) return;
    const size_t count = format == NC_FORMAT_CDF5 ? 8 : 4;  // width of a count or a length
    int n_dims = 0, n_vars = 0, unlimited = -1;
    f.check(nc_inq(f.id(), &n_dims, &n_vars, nullptr, &unlimited));
    size_t records = 0;
    if (unlimited >= 0) f.check(nc_inq_dimlen(f.id(), unlimited, &records));
    char name[NC_MAX_NAME + 1];
    // magic, record count, and the tag and count of each of the three lists
    uint64_t least = 4 + count + 3 * (4 + count);
    for (int d = 0; d < n_dims; ++d) {
        f.check(nc_inq_dimname(f.id(), d, name));
        least += count + padded4(std::strlen(name)) + count;
    }
    for (int v = 0; v < n_vars; ++v) {
        int dims[NC_MAX_VAR_DIMS];
        int nd = 0;
        nc_type t;
        f.check(nc_inq_var(f.id(), v, name, &t, &nd, dims, nullptr));
        size_t type_size = 0;
        f.check(nc_inq_type(f.id(), t, nullptr, &type_size));
        least += count + padded4(std::strlen(name)) + count + count * static_cast<uint64_t>(nd) + 4 + count + 4 +
                 count + (format == NC_FORMAT_CLASSIC ? 4 : 8);
        uint64_t values = 1;
        for (int k = 0; k < nd; ++k) {
            size_t len = 0;
            f.check(nc_inq_dimlen(f.id(), dims[k], &len));
            values *= len;
        }
        // A file's only record variable is stored without padding.
        const bool record = nd > 0 && dims[0] == unlimited;
        least += record ? values * type_size : padded4(static_cast<size_t>(values * type_size));
    }
    const int64_t size = f.size();
    if (size >= 0 && static_cast<uint64_t>(size) < least)
        MOX_throw<mox_failure::nc_error>(f.path(), "the file is shorter than its header and values need");
}

// Everything the loader needs to know of the file's grid.
struct nc_grid {
    grid_header header;
    int varid;
    nc_type type;
    bool north_first;  // latitudes decrease along the file's rows
    bool has_fill, has_missing, scaled;
    double fill, missing, scale, offset;
};

nc_grid describe(const nc_file& f, const std::string& wanted, netcdf_grid_info* info)
{
    nc_grid g{};
    check_classic_size(f);
    g.varid = choose_variable(f, wanted, info);
    const char* var = info->variable.c_str();
    int n_dims = 0;
    f.check(nc_inq_varndims(f.id(), g.varid, &n_dims));
    if (n_dims != 2) MOX_throw<mox_failure::nc_not_2d>(var, f.path(), n_dims);
    f.check(nc_inq_vartype(f.id(), g.varid, &g.type));
    if (!is_number_type(g.type)) MOX_throw<mox_failure::nc_type>(var, f.path());
    int dims[2];
    f.check(nc_inq_vardimid(f.id(), g.varid, dims));
    size_t ny = 0, nx = 0;
    f.check(nc_inq_dimlen(f.id(), dims[0], &ny));
    f.check(nc_inq_dimlen(f.id(), dims[1], &nx));
    if (nx > MAX_AXIS_NODES || ny > MAX_AXIS_NODES)
        MOX_throw<mox_failure::nc_too_large>(f.path(), static_cast<long long>(nx), static_cast<long long>(ny));
    std::string x_name, y_name;
    const coordinate_axis y = read_axis(f, dims[0], info->variable, &y_name);
    const coordinate_axis x = read_axis(f, dims[1], info->variable, &x_name);
    if (!x.ascending) MOX_throw<mox_failure::nc_descending>(x_name.c_str(), f.path());

    int node_offset = -1;
    int given = 0;
    if (nc_get_att_int(f.id(), NC_GLOBAL, "node_offset", &given) == NC_NOERR) node_offset = given == 1 ? 1 : 0;
    char bad_axis = 0;
    g.header = MOX_header_from_axes(x, y, node_offset, &bad_axis);
    if (bad_axis) MOX_throw<mox_failure::nc_uneven>((bad_axis == 'x' ? x_name : y_name).c_str(), f.path());
    g.north_first = !y.ascending;

    g.has_fill = number_attribute(f, g.varid, "_FillValue", &g.fill);
    if (!g.has_fill) {
        g.fill = default_fill(g.type);
        g.has_fill = true;
    }
    g.has_missing = number_attribute(f, g.varid, "missing_value", &g.missing);
    g.scale = 1.0;
    g.offset = 0.0;
    const bool has_scale = number_attribute(f, g.varid, "scale_factor", &g.scale);
    const bool has_offset = number_attribute(f, g.varid, "add_offset", &g.offset);
    g.scaled = has_scale || has_offset;
    return g;
}

// The rows of a netCDF grid: of each, only the runs of columns asked for.
class netcdf_rows {
public:
    netcdf_rows(const nc_file& f, const nc_grid& g) : f_(f), g_(g) {}

    void start(int r0)
    {
        row_ = MOX_alloc_block<double>(g_.header.nx, f_.program());
        next_ = first_ = r0;
    }

    void read_row(const bathy_column_span* spans, int n_spans)
    {
        if (next_ == first_) hold_row_of_chunks(spans, n_spans);
        const int r = next_++;
        const size_t file_row = g_.north_first ? static_cast<size_t>(r) : static_cast<size_t>(g_.header.ny - 1 - r);
        for (int k = 0; k < n_spans; ++k) {
            const size_t start[2] = {file_row, static_cast<size_t>(spans[k].first)};
            const size_t count[2] = {1, static_cast<size_t>(spans[k].count)};
            f_.check(nc_get_vara_double(f_.id(), g_.varid, start, count, row_.get() + spans[k].first));
        }
    }

    float value(int col) const
    {
        double v = row_[col];
        if ((g_.has_fill && v == g_.fill) || (g_.has_missing && v == g_.missing)) return MOX_nan();
        if (g_.scaled) v = v * g_.scale + g_.offset;
        const float depth = static_cast<float>(v);
        return std::isfinite(depth) ? depth : MOX_nan();
    }

    // Only the region read must be indexable (MOX_indexable), not the file's
    // whole grid.
    [[noreturn]] void too_large(int mx, int my) const
    {
        MOX_throw<mox_failure::nc_region_too_large>(static_cast<long long>(mx), static_cast<long long>(my), f_.path());
    }

private:
    // Rows are read one at a time, so a chunked (netCDF-4) variable whose
    // chunks span many rows would have every chunk of a row decompressed
    // again for each of its rows unless the cache holds a whole row of them
    // (a band of a chunked 2-minute globe: 15 s without, 1 s with). A hint
    // only: a file that cannot take it is read all the same.
    void hold_row_of_chunks(const bathy_column_span* spans, int n_spans) const
    {
        int storage = 0;
        size_t chunk[2] = {0, 0};
        if (nc_inq_var_chunking(f_.id(), g_.varid, &storage, chunk) != NC_NOERR || storage != NC_CHUNKED ||
            chunk[0] == 0 || chunk[1] == 0)
            return;
        size_t type_size = 0, chunks = 0;
        if (nc_inq_type(f_.id(), g_.type, nullptr, &type_size) != NC_NOERR) return;
        for (int k = 0; k < n_spans; ++k) chunks += static_cast<size_t>(spans[k].count) / chunk[1] + 2;
        const size_t bytes = chunks * chunk[0] * chunk[1] * type_size;
        if (bytes > MAX_CHUNK_CACHE) return;
        size_t size = 0, slots = 0;
        float preemption = 0.0f;
        if (nc_get_var_chunk_cache(f_.id(), g_.varid, &size, &slots, &preemption) != NC_NOERR || size >= bytes) return;
        nc_set_var_chunk_cache(f_.id(), g_.varid, bytes, chunks * 4 + 1, preemption);
    }

    const nc_file& f_;
    const nc_grid& g_;
    MOX_block<double> row_;
    int next_ = 0, first_ = 0;
};

}  // namespace

grid_header MOX_read_netcdf_header(const netcdf_source& source, const std::string& variable, const grid_region& region, netcdf_grid_info* info)
{
    nc_file f(source);
    const nc_grid g = describe(f, variable, info);
    MOX_check_region(source.path, &g.header, region);
    return g.header;
}

padded_grid MOX_read_netcdf_bathy(const netcdf_source& source, const std::string& variable, const grid_region& region)
{
    nc_file f(source);
    netcdf_grid_info info;
    const nc_grid g = describe(f, variable, &info);
    netcdf_rows rows(f, g);
    return MOX_load_rows(g.header, rows, region);
}

void MOX_read_netcdf_values(const netcdf_source& source, const std::string& variable, float* first, int64_t row_stride)
{
    nc_file f(source);
    netcdf_grid_info info;
    const nc_grid g = describe(f, variable, &info);
    netcdf_rows rows(f, g);
    const bathy_column_span all{0, g.header.nx};
    rows.start(0);
    for (int j = 0; j < g.header.ny; ++j) {
        rows.read_row(&all, 1);
        float* row = first + j * row_stride;
        for (int i = 0; i < g.header.nx; ++i) row[i] = rows.value(i);
    }
}

namespace {

constexpr const char* WRITER_NAME = "mox";
// Level 1 to 4 gains nearly all that deflate gains on smooth travel times at
// a fraction of the time of higher levels.
constexpr int DEFLATE_LEVEL = 2;
// Bathymetry is written once and read often: worth a harder squeeze.
constexpr int ELEVATION_DEFLATE_LEVEL = 4;
// Chunks of whole rows of about this many values: written row by row, read
// by rows or by tiles at the same cost.
constexpr size_t CHUNK_VALUES = size_t{1} << 16;

// A file being written: every failure after its creation is a failure to
// write it.
class nc_output {
public:
    explicit nc_output(const char* path) : path_(path)
    {
        int id = -1;
        if (nc_create(path, NC_NETCDF4 | NC_CLOBBER, &id) != NC_NOERR) MOX_throw<mox_failure::write_create>(path);
        id_.reset(id);
    }

    int id() const { return id_.get(); }
    void check(int status) const
    {
        if (status != NC_NOERR) MOX_throw<mox_failure::write_data>(path_);
    }
    void text(int varid, const char* name, const char* value) const
    {
        check(nc_put_att_text(id_.get(), varid, name, std::strlen(value), value));
    }
    void close() { check(nc_close(id_.release())); }

private:
    const char* path_;
    nc_id id_;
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

void MOX_write_netcdf_times(const mox_prepared_times& p)
{
    const grid_header* h = p.header;
    const size_t nx = static_cast<size_t>(h->nx), ny = static_cast<size_t>(h->ny);
    MOX_block<double> lon = MOX_alloc_block<double>(h->nx, WRITER_NAME);
    MOX_block<double> lat = MOX_alloc_block<double>(h->ny, WRITER_NAME);
    for (int i = 0; i < h->nx; ++i) lon[i] = MOX_node_lon(h, i);
    // COARDS readers expect latitudes from the south; mox's rows run from the north.
    for (int k = 0; k < h->ny; ++k) lat[k] = MOX_node_lat(h, h->ny - 1 - k);
    MOX_block<int16_t> units_row;
    if (p.int_output) units_row = MOX_alloc_block<int16_t>(h->nx, WRITER_NAME);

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

void MOX_write_netcdf_elevation(const char* out, const grid_header& h, const float* values, bool shorts,
                                const size_t chunk_asked[2])
{
    // A chunk cannot be larger than its grid.
    const size_t ny = static_cast<size_t>(h.ny), nx = static_cast<size_t>(h.nx);
    const size_t chunk[2] = {std::min(chunk_asked[0], ny), std::min(chunk_asked[1], nx)};
    MOX_block<double> c = MOX_alloc_block<double>(std::max(h.nx, h.ny), WRITER_NAME);
    nc_output f(out);
    int dims[2], lat = -1, lon = -1, z = -1;
    f.check(nc_def_dim(f.id(), "lat", ny, &dims[0]));
    f.check(nc_def_dim(f.id(), "lon", nx, &dims[1]));
    f.check(nc_def_var(f.id(), "lat", NC_DOUBLE, 1, &dims[0], &lat));
    f.check(nc_def_var(f.id(), "lon", NC_DOUBLE, 1, &dims[1], &lon));
    f.check(nc_def_var(f.id(), "elevation", shorts ? NC_SHORT : NC_FLOAT, 2, dims, &z));
    f.check(nc_def_var_chunking(f.id(), z, NC_CHUNKED, chunk));
    f.check(nc_def_var_deflate(f.id(), z, 0, 1, ELEVATION_DEFLATE_LEVEL));
    f.text(NC_GLOBAL, "Conventions", "CF-1.6");
    f.text(NC_GLOBAL, "title", h.title);
    f.text(lat, "standard_name", "latitude");
    f.text(lat, "units", "degrees_north");
    f.text(lon, "standard_name", "longitude");
    f.text(lon, "units", "degrees_east");
    f.text(z, "standard_name", "height_above_mean_sea_level");
    f.text(z, "units", "m");
    f.check(nc_enddef(f.id()));
    for (int k = 0; k < h.ny; ++k) c[k] = MOX_node_lat(&h, h.ny - 1 - k);
    f.check(nc_put_var_double(f.id(), lat, c.get()));
    for (int i = 0; i < h.nx; ++i) c[i] = MOX_node_lon(&h, i);
    f.check(nc_put_var_double(f.id(), lon, c.get()));
    // Written a band of chunk rows at a time, so that no chunk is compressed twice.
    std::vector<int16_t> band_shorts(shorts ? chunk[0] * nx : 0);
    std::vector<float> band_floats(shorts ? 0 : chunk[0] * nx);
    for (size_t k0 = 0; k0 < ny; k0 += chunk[0]) {
        const size_t rows = std::min(chunk[0], ny - k0);
        for (size_t k = 0; k < rows; ++k) {
            const float* row = &values[(ny - 1 - (k0 + k)) * nx];
            for (size_t i = 0; i < nx; ++i) {
                if (shorts)
                    band_shorts[k * nx + i] = MOX_short_depth(row[i]);
                else
                    band_floats[k * nx + i] = row[i];
            }
        }
        const size_t start[2] = {k0, 0}, count[2] = {rows, nx};
        f.check(shorts ? nc_put_vara_short(f.id(), z, start, count, band_shorts.data())
                       : nc_put_vara_float(f.id(), z, start, count, band_floats.data()));
    }
    f.close();
}

bool MOX_netcdf_built()
{
    return true;
}

#endif
