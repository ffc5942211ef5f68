// The netCDF grid reader on arbitrary file bytes, lent from memory to
// netCDF-C (nc_open_mem; no file is written): mox's bathymetry, the whole
// grid or an arbitrary region, or mox_pick's whole travel-time grid.
//
// Input: one mode byte (bits 0-1: the variable asked for, none, "z",
// "elevation", or a raw name that follows as a length byte (0 to 31) and
// that many bytes; bit 2: a region follows as four doubles w, e, s, n;
// bit 3: mox_pick's reader, which reads whole grids and ignores the region),
// then the file's bytes.
//
// netCDF-C and HDF5 are not instrumented: the sanitizer sees their heap
// (malloc, under the targets' memory cap) and their memcpy, but not their
// own reads and writes, and libFuzzer sees none of their branches.
#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sampler/pick.h"
#include "support/grid_file.h"
#include "support/netcdf_grid.h"
#include "support/numeric.h"
#include "support/padded_grid.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

namespace {

constexpr uint8_t NAME_BITS = 3, RAW_NAME = 3, REGION = 4, PICK = 8;
constexpr uint8_t LONGEST_RAW_NAME = 31;

std::string variable_name(uint8_t mode, fuzz_bytes* in)
{
    switch (mode & NAME_BITS) {
    case 1: return "z";
    case 2: return "elevation";
    case RAW_NAME: {
        std::string name(in->byte() & LONGEST_RAW_NAME, '\0');
        for (char& c : name) c = static_cast<char>(in->byte());
        return name;
    }
    default: return "";
    }
}

// As mox reads a netCDF grid: the header with the region checked, then the
// region's values into the padded grid.
int read_bathy(const netcdf_source& source, const std::string& variable, const grid_region& region)
{
    netcdf_grid_info info;
    const grid_header h = MOX_read_netcdf_header(source, variable, region, &info);
    const padded_grid g = MOX_read_netcdf_bathy(source, variable, region);
    const grid_header& loaded = g.header;
    // Every cell of the padded grid the header now describes must be inside
    // the allocation: the sanitizer sees any that is not.
    const int64_t cells = MOX_padded_cells(loaded.nx, loaded.ny, BATHY_BORDER);
    volatile float sink = 0.0f;
    for (int64_t k = 0; k < cells; ++k) sink = sink + g.z[k];
    if (loaded.periodic && loaded.nx < 2) return 200;
    if ((loaded.north_pole || loaded.south_pole) && !loaded.periodic) return 201;
    // The whole grid is loaded as the header describes it.
    if (region.whole() && (loaded.nx != h.nx || loaded.ny != h.ny)) return 203;
    return 0;
}

// As mox_pick reads a netCDF travel-time grid (mox_read_times), with the
// border it extrapolates.
int read_times(netcdf_source source, const std::string& variable)
{
    source.program = PICK_NAME;
    netcdf_grid_info info;
    grid_header h = MOX_read_netcdf_header(source, variable, {}, &info);
    h.xy_off = 0.5 * h.node_offset;
    const int64_t cells = mox_pick_cells(&h);
    const MOX_block<float> times = MOX_alloc_block<float>(cells, PICK_NAME);
    float* z = times.get();
    MOX_read_netcdf_values(source, variable, z + mox_pick_index(h.nx, 0, 0), h.nx + 2 * PICK_BORDER);
    mox_pick_border(&h, z);
    volatile float sink = 0.0f;
    for (int64_t k = 0; k < cells; ++k) sink = sink + z[k];
    return 0;
}

uint64_t little_endian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

// Whether the objects of each global heap collection ("GCOL", where
// netCDF-4 keeps the references of its dimension lists) follow each other
// within it, as HDF5 1.10 walks them without checking: a free-space object of
// size 0 keeps the walk in place forever, and an object said to be larger
// than the collection is copied out whole, past its end
// (tests/fuzz/findings/fuzz_netcdf-hdf5_global_heap_*). Collections are
// found by their signature, with lengths of 8 bytes, as netCDF-C writes them.
bool global_heaps_walk(const uint8_t* data, size_t size)
{
    constexpr uint64_t HEADER = 16;  // of the collection, and of each object
    for (size_t at = 0; at + HEADER <= size; ++at) {
        const uint8_t* c = data + at;
        if (c[0] != 'G' || c[1] != 'C' || c[2] != 'O' || c[3] != 'L') continue;
        const uint64_t end = std::min<uint64_t>(little_endian64(c + 8), size - at);
        for (uint64_t p = HEADER; p + HEADER <= end;) {
            const unsigned index = c[p] | c[p + 1] << 8;
            const uint64_t object = little_endian64(c + p + 8);
            // As HDF5 steps: a free-space object (index 0) counts its header.
            const uint64_t next = p + (index > 0 ? HEADER + (object + 7) / 8 * 8 : object);
            if (next <= p || next > end) return false;
            p = next;
        }
    }
    return true;
}

// Whether HDF5 may have read the bytes: its signature at 0 or at 512 times
// a power of 2, where HDF5 looks for it.
bool hdf5_signature(const uint8_t* data, size_t size)
{
    static const uint8_t signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    for (size_t at = 0; at + sizeof signature <= size; at = at ? 2 * at : 512)
        if (std::equal(signature, signature + sizeof signature, data + at)) return true;
    return false;
}

// After some failed opens of netCDF-4 files, netCDF-C 4.9.0 leaves HDF5
// holding the whole file through an object that nothing reaches (the leaks
// that run.sh suppresses), and a campaign ran out of memory within minutes.
// Shutting HDF5 down frees all it holds, and each input starts from a fresh
// HDF5; it starts again by itself, without netCDF-C's silencing of its error
// stack, which is made again.
void release_hdf5()
{
    H5close();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// The id that netCDF-C gives a file opened now. A file that a run left open
// stays reachable through netCDF-C's list of open files, so LeakSanitizer
// does not see it; but the list gives a new file its first free place, and
// so a file opened after the run its usual id only if nothing was left open.
int next_netcdf_id()
{
    // The least classic file: no dimensions, attributes or variables.
    static unsigned char empty_file[32] = {'C', 'D', 'F', 1};
    int id = -1;
    if (nc_open_mem("probe.nc", NC_NOWRITE, sizeof empty_file, empty_file, &id) != NC_NOERR) std::abort();
    nc_close(id);
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_work_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const uint8_t mode = in.byte();
    const std::string variable = variable_name(mode, &in);
    double w = 0.0, e = 0.0, s = 0.0, n = 0.0;
    if (mode & REGION) {
        w = in.f64();
        e = in.f64();
        s = in.f64();
        n = in.f64();
    }
    // The bytes are lent as they are, without a copy: a copy past their end
    // (memcpy, which the sanitizer intercepts in the libraries too) is seen by
    // the sanitizer, and a write to them by libFuzzer. A null pointer would
    // name a file instead.
    static const uint8_t nothing = 0;
    const netcdf_source source("grid.nc", in.size ? in.data : &nothing, in.size);
    // Known faults of HDF5, which mox would still meet: left out so that they
    // do not hide whatever else there is to find. Damaged classic headers
    // (netCDF-C's faults) are refused by the reader itself and fuzzed.
    if (!global_heaps_walk(in.data, in.size)) return 0;
    static const int first_id = next_netcdf_id();
    fuzz_result r;
    if (mode & PICK) {
        r = fuzz_run(mox_program::mox_pick, [&] { return read_times(source, variable); });
        fuzz_check_pick_ending(r);
    } else {
        // mox's command line refuses reversed bounds before any file is read.
        if (w > e || s > n) return 0;
        r = fuzz_run(mox_program::mox, [&] { return read_bathy(source, variable, {w, e, s, n}); });
        fuzz_check_mox_ending(r);
    }
    if (next_netcdf_id() != first_id) fuzz_fail("a netCDF file left open", r);
    if (hdf5_signature(in.data, in.size)) release_hdf5();
    return 0;
}
