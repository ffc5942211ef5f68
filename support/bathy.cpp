/*
 * Loads a region of bathymetry into mox's padded grid, from either a native grid file or a float
 * array already in memory. Each source is wrapped in a small row reader with start, read_row,
 * value and too_large, and handed to MOX_load_rows, which does all of the region arithmetic and
 * calls those members in order. native_rows reads whole rows one after another, after seeking past
 * the header and the rows north of the region. memory_rows indexes the array directly, flipping
 * the row order when the rows are stored from the south.
 */
#include "support/bathy.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/bathy_rows.h"
#include "support/error.h"
#include "support/grid_file.h"
#include "support/numeric.h"
#include "support/padded_grid.h"

namespace {

// File value in column col of the row buffer, as a float depth.
float file_value(const unsigned char* row, int col, bool is_float, bool swapped)
{
    // Values sit at col times their size (4 bytes for floats, 2 for shorts). memcpy reads them
    // without relying on the buffer's alignment, and they are byte-swapped when the file's order
    // differs from the host's.
    if (is_float) {
        float v;
        std::memcpy(&v, row + static_cast<size_t>(col) * 4, 4);
        if (swapped) MOX_swap4(&v);
        return v;
    }
    int16_t v;
    std::memcpy(&v, row + static_cast<size_t>(col) * 2, 2);
    if (swapped) MOX_swap2(&v);
    // A short the file marks as having no value becomes NaN; any other short is widened to a float
    // depth.
    return MOX_short_is_nan(v) ? MOX_nan() : static_cast<float>(v);
}

// The rows of a native grid file, read whole one after the other.
class native_rows {
public:
    native_rows(std::FILE* f, const char* path, int nx, bool is_float, bool swapped)
        : f_(f), path_(path), nx_(nx), is_float_(is_float), swapped_(swapped)
    {
    }

    void start(int r0)
    {
        const size_t value_size = is_float_ ? 4 : 2;
        // The row buffer holds exactly nx values of the file's size, reused for every row read.
        row_.reset(static_cast<unsigned char*>(MOX_alloc(nullptr, nx_, value_size, "mox")));
        // The offset is computed in 64 bits: for example r0 = 3, nx = 100 and shorts seek to
        // GRID_HEADER_BYTES + 600. A failed seek throws grid_read.
        if (r0 > 0 && std::fseek(f_,
                                 static_cast<long>(GRID_HEADER_BYTES +
                                                   static_cast<int64_t>(r0) * nx_ * static_cast<int64_t>(value_size)),
                                 SEEK_SET) != 0)
            MOX_throw<mox_failure::grid_read>(path_);
    }

    // The spans are ignored: the whole row of nx values is read, so the file advances one row per
    // call. A short read throws grid_read.
    void read_row(const bathy_column_span*, int)
    {
        const size_t value_size = is_float_ ? 4 : 2;
        if (std::fread(row_.get(), value_size, static_cast<size_t>(nx_), f_) != static_cast<size_t>(nx_))
            MOX_throw<mox_failure::grid_read>(path_);
    }

    float value(int col) const { return file_value(row_.get(), col, is_float_, swapped_); }

    // The header reader refuses a file too large to index, so no region of
    // it can be; kept as the out-of-memory ending of any allocation too large.
    [[noreturn]] void too_large(int mx, int my) const
    {
        MOX_out_of_memory("mox", MOX_padded_cells(mx, my, BATHY_BORDER));
    }

private:
    std::FILE* f_;
    const char* path_;
    int nx_;
    bool is_float_, swapped_;
    MOX_block<unsigned char> row_;
};

// The rows of a grid in memory.
class memory_rows {
public:
    memory_rows(const float* values, int nx, int ny, bool north_first)
        : values_(values), nx_(nx), ny_(ny), north_first_(north_first)
    {
    }

    void start(int r0) { next_ = r0; }

    void read_row(const bathy_column_span*, int)
    {
        // Rows are counted from the north. When they are stored south first, row r maps to ny - 1
        // - r; for example, with ny = 10, row 0 is stored row 9.
        const int r = next_++;
        row_ = values_ + static_cast<int64_t>(north_first_ ? r : ny_ - 1 - r) * nx_;
    }

    float value(int col) const { return row_[col]; }

    [[noreturn]] void too_large(int mx, int my) const
    {
        MOX_out_of_memory("mox", MOX_padded_cells(mx, my, BATHY_BORDER));
    }

private:
    const float* values_;
    int nx_, ny_;
    bool north_first_;
    int next_ = 0;
    const float* row_ = nullptr;
};

}  // namespace

padded_grid MOX_load_depths(const grid_header& header, const float* values, bool north_first, const grid_region& region)
{
    memory_rows rows(values, header.nx, header.ny, north_first);
    return MOX_load_rows(header, rows, region);
}

padded_grid mox_read_bathy(const char* path, mox_value_type type, bool swapped, const grid_region& region)
{
    // Any type other than float32 is read as 2-byte integers.
    const bool is_float = type == mox_value_type::float32;
    MOX_file file = MOX_open(path, "rb");
    std::FILE* f = file.get();
    if (!f) MOX_throw<mox_failure::grid_create>(path);
    grid_header header{};
    if (!MOX_read_header_bytes(f, &header)) MOX_throw<mox_failure::grid_header>(path);
    // The header is swapped before MOX_derive_header so that the derived fields come from
    // host-order values.
    if (swapped) MOX_swap_header(&header);
    MOX_derive_header(&header);
    int64_t size, expected;
    // The file's size is checked against what nx, ny and the value size require; a mismatch throws
    // the float or short variant with both sizes.
    if (MOX_grid_size_mismatch(f, &header, is_float ? 4 : 2, &size, &expected)) {
        const long long got = size, wanted = expected;
        if (is_float) MOX_throw<mox_failure::grid_size_float>(path, got, wanted, header.nx, header.ny);
        MOX_throw<mox_failure::grid_size_short>(path, got, wanted, header.nx, header.ny);
    }

    // f stays owned by file, which lives until MOX_load_rows has read every row.
    native_rows rows(f, path, header.nx, is_float, swapped);
    return MOX_load_rows(header, rows, region);
}
