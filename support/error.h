// Every way a run of mox or mox_pick can fail: one table of exit codes and
// exact messages, and the one error type that carries them. Library code
// throws; only the programs' main functions print the message and end the
// process with the code, so that an embedding program, a test or a fuzz
// target can call any function without being ended by it.
#pragma once

#include <cinttypes>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

enum class mox_program { mox, mox_pick, both };

enum class mox_failure {
    // mox's command line
    usage,               // the usage text, composed by the command line
    source_record,       // an -e record without two coordinates
    bad_epicenter,       // -E
    no_epicenter,
    bad_origin_time,     // -O
    origin_time_range,
    bad_search_radius,   // -S
    bad_search_depth,
    two_inputs,
    no_input,
    region_order,        // -R bounds reversed
    bad_region,          // -R fields
    not_found,           // the input file
    source_open,         // the -e file
    output_name,         // -T too long
    // grid files
    grid_region,         // a region outside the grid's domain
    grid_open,           // the header reader's open
    grid_create,         // the readers' open: their historical text
    grid_header,         // a header shorter than 892 bytes
    grid_decode,         // a header that describes no grid
    grid_read,           // values missing
    grid_seek,           // mox_pick's travel-time reader
    grid_size_float,     // a file of other size than its floats
    grid_size_short,     // ... or its 2-byte values
    pick_size_float,
    pick_size_short,
    // netCDF bathymetry
    nc_error,            // the netCDF library's own failure
    nc_no_variable,      // a ?name the file lacks
    nc_no_grid,
    nc_which_grid,       // several 2-D variables, none of the usual names
    nc_not_2d,
    nc_type,             // values that are no numbers
    nc_no_coordinate,
    nc_too_few,          // fewer than two coordinates
    nc_uneven,
    nc_descending,       // longitudes that decrease
    nc_too_large,
    nc_region_too_large,
    // epicentres
    outside_map,
    on_land,
    no_substitute,       // after the warning the search printed
    no_deep_substitute,
    // the travel-time writer
    write_create,
    write_header,
    write_data,
    write_no_netcdf,     // .nc output from a build without netCDF-C
    // mox_pick's command line
    pick_no_grid,
    pick_usage,          // the usage text
    pick_cannot_open,    // a station file
    // both
    stopped,            // a run stopped by its caller's progress
    no_memory,
    no_memory_realloc,
    no_memory_unsized,  // a library container that could not grow
};

// Whose fault a failure is, for callers that answer a request (an HTTP
// status): the request's options, the scenario on this grid (an epicentre
// outside the map or on land), memory, or the system's (files).
enum class mox_fault { request, scenario, memory, system };

struct mox_failure_entry {
    mox_failure failure;
    int code;
    mox_program program;
    const char* format;  // printf format of the message, given the failure's values
};

// clang-format off
inline constexpr mox_failure_entry MOX_FAILURES[] = {
    {mox_failure::usage,              1,  mox_program::mox,      "%s"},
    {mox_failure::source_record,      1,  mox_program::mox,      "mox: Error reading source location record # %d\n"},
    {mox_failure::bad_epicenter,      2,  mox_program::mox,      "mox: Error in -E: Error decoding quake location!\n"},
    {mox_failure::no_epicenter,       2,  mox_program::mox,      "mox: Must specify an epicenter (-E or -e)!\n"},
    {mox_failure::bad_origin_time,    3,  mox_program::mox,      "mox: Error in -O: Error decoding time of quake!\n"},
    {mox_failure::origin_time_range,  4,  mox_program::mox,      "mox: Error in -O: time of quake out of range!\n"},
    {mox_failure::bad_search_radius,  6,  mox_program::mox,      "mox: Error in -S:  Search radius must be > 0!\n"},
    {mox_failure::bad_search_depth,   6,  mox_program::mox,      "mox: Error in -S:  water depth must be < 0!\n"},
    {mox_failure::two_inputs,         7,  mox_program::mox,      "mox: Only one input file may be specified!\n"},
    {mox_failure::no_input,           8,  mox_program::mox,      "mox: Must specify an input file!\n"},
    {mox_failure::region_order,       9,  mox_program::mox,      "mox: Sub-region not compatible with grid domain!\n"},
    {mox_failure::bad_region,         9,  mox_program::mox,      "mox: Error in -R: Error decoding region!\n"},
    {mox_failure::not_found,          11, mox_program::mox,      "mox: Could not find file named %s!\n"},
    {mox_failure::source_open,        17, mox_program::mox,      "mox: Error opening file %s\n"},
    {mox_failure::output_name,        22, mox_program::mox,      "mox: Error writing file %s\n"},
    {mox_failure::grid_region,        9,  mox_program::mox,      "mox: Sub-region not compatible with grid domain of %s\n"},
    {mox_failure::grid_open,          17, mox_program::both,     "mox: Error opening file %s\n"},
    {mox_failure::grid_create,        17, mox_program::both,     "mox: Error creating file %s\n"},
    {mox_failure::grid_header,        18, mox_program::both,     "mox: Error reading header from file %s\n"},
    {mox_failure::grid_decode,        18, mox_program::both,     "mox: Error decoding file %s\n"},
    {mox_failure::grid_read,          18, mox_program::both,     "mox: Error reading file %s\n"},
    {mox_failure::grid_seek,          18, mox_program::mox_pick, "mox: Error seeking past header from file %s\n"},
    {mox_failure::grid_size_float,    18, mox_program::mox,      "mox: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d 4-byte floats; a grid of 2-byte integers must be named with the ending .i2\n"},
    {mox_failure::grid_size_short,    18, mox_program::mox,      "mox: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d 2-byte integers; a grid of 4-byte floats must be named with the ending .b\n"},
    {mox_failure::pick_size_float,    18, mox_program::mox_pick, "mox_pick: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d 4-byte floats; use -I for a grid of 2-byte integers\n"},
    {mox_failure::pick_size_short,    18, mox_program::mox_pick, "mox_pick: Grid file %s has %lld bytes, not the %lld that its header gives for %d x %d 2-byte integers; leave out -I for a grid of 4-byte floats\n"},
    {mox_failure::nc_error,           18, mox_program::both,     "mox: Error reading netCDF file %s: %s\n"},
    {mox_failure::nc_no_variable,     18, mox_program::both,     "mox: netCDF file %s has no variable named %s\n"},
    {mox_failure::nc_no_grid,         18, mox_program::both,     "mox: netCDF file %s has no 2-D variable to read as a grid\n"},
    {mox_failure::nc_which_grid,      18, mox_program::both,     "mox: netCDF file %s has several 2-D variables and none is named z, elevation or Band1; choose one as %s?<variable>\n"},
    {mox_failure::nc_not_2d,          18, mox_program::both,     "mox: Variable %s of netCDF file %s has %d dimensions; a grid needs 2\n"},
    {mox_failure::nc_type,            18, mox_program::both,     "mox: Variable %s of netCDF file %s is of a type that holds no numbers\n"},
    {mox_failure::nc_no_coordinate,   18, mox_program::both,     "mox: netCDF file %s has no 1-D coordinate variable %s for variable %s\n"},
    {mox_failure::nc_too_few,         18, mox_program::both,     "mox: Coordinate %s of netCDF file %s needs at least 2 values, not %lld\n"},
    {mox_failure::nc_uneven,          18, mox_program::both,     "mox: Coordinate %s of netCDF file %s is not evenly spaced\n"},
    {mox_failure::nc_descending,      18, mox_program::both,     "mox: Coordinate %s of netCDF file %s decreases; longitudes must increase\n"},
    {mox_failure::nc_too_large,       18, mox_program::both,     "mox: netCDF file %s holds %lld x %lld nodes, more than can be indexed\n"},
    {mox_failure::nc_region_too_large, 18, mox_program::mox,     "mox: The region of %lld x %lld nodes read from netCDF file %s is more than can be indexed; choose a smaller one with -R\n"},
    {mox_failure::outside_map,        19, mox_program::mox,      "mox: Epicenter outside map area!\n"},
    {mox_failure::on_land,            20, mox_program::mox,      "\nmox: Error: Epicenter on land - exiting"},
    {mox_failure::no_substitute,      21, mox_program::mox,      "none found within %g degrees - exiting\n"},
    {mox_failure::no_deep_substitute, 21, mox_program::mox,      "none found within %g degrees and deeper than %g - exiting\n"},
    {mox_failure::write_create,       22, mox_program::mox,      "mox: Error writing file %s\n"},
    {mox_failure::write_header,       23, mox_program::mox,      "mox: Error writing header for file %s\n"},
    {mox_failure::write_data,         23, mox_program::mox,      "mox: Error writing file %s\n"},
    {mox_failure::write_no_netcdf,    22, mox_program::mox,      "mox: Error writing file %s: mox was built without netCDF-C, which .nc output needs\n"},
    {mox_failure::pick_no_grid,       1,  mox_program::mox_pick, "mox_pick: Must specify a travel time grid file\n"},
    {mox_failure::pick_usage,         1,  mox_program::mox_pick, "%s"},
    {mox_failure::pick_cannot_open,   1,  mox_program::mox_pick, "mox_pick: Cannot open file %s\n"},
    {mox_failure::stopped,            130, mox_program::both,    "mox: Stopped before the front was complete\n"},
    {mox_failure::no_memory,          99, mox_program::both,     "Fatal Error: %s could not allocate memory, n = %" PRId64 "\n"},
    {mox_failure::no_memory_realloc,  99, mox_program::both,     "Fatal Error: %s could not reallocate more memory, n = %" PRId64 "\n"},
    {mox_failure::no_memory_unsized,  99, mox_program::both,     "Fatal Error: %s could not allocate memory\n"},
};
// clang-format on

// The entry of a failure.
const mox_failure_entry& MOX_failure_entry(mox_failure failure);

// Whose fault the failure is: by its exit code, as the programs' codes sort
// their failures (1 to 9 the options, 19 to 21 the epicentres, 99 memory,
// the others files).
mox_fault MOX_failure_fault(mox_failure failure);

// The one error type: the failure, its exit code and the exact text for
// standard error. Some failures complete a warning already given (an
// epicentre search that found nothing): context holds that warning, so that
// a caller that shows only the error can show the whole of it.
class mox_error : public std::runtime_error {
public:
    mox_error(mox_failure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure), code_(MOX_failure_entry(failure).code)
    {
    }
    mox_failure failure() const noexcept { return failure_; }
    int code() const noexcept { return code_; }
    // The warning this error completes, or empty.
    const std::string& context() const noexcept { return context_; }
    void set_context(std::string text) { context_ = std::move(text); }
    // The warning and the error, as the programs print them one after the other.
    std::string whole() const { return context_ + what(); }

private:
    mox_failure failure_;
    int code_;
    std::string context_;
};

namespace mox_error_detail {

// The kinds of value that the table's printf conversions take; unsupported
// stands for any conversion this check does not know (which fails it), none
// for the end of the format.
enum class arg { text, int32, int64, real, unsupported, none };

// The kind of the conversion that starts after the '%' at p, and its end.
constexpr arg conversion_at(const char*& p)
{
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '.' || (*p >= '0' && *p <= '9')) ++p;
    int longs = 0;
    for (; *p == 'l'; ++p) ++longs;
    const char c = *p;
    if (c) ++p;
    if (c == 's' && longs == 0) return arg::text;
    if ((c == 'd' || c == 'i') && longs == 0) return arg::int32;
    if ((c == 'd' || c == 'i') && longs <= 2) return arg::int64;
    if ((c == 'g' || c == 'f' || c == 'e') && longs <= 1) return arg::real;
    return arg::unsupported;
}

// The kind of the k-th conversion of format, or none when it has fewer.
constexpr arg conversion(const char* format, int k)
{
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        const arg kind = conversion_at(p);
        if (k-- == 0) return kind;
    }
    return arg::none;
}

constexpr int conversion_count(const char* format)
{
    int n = 0;
    while (conversion(format, n) != arg::none) ++n;
    return n;
}

template <class T>
constexpr arg kind_of()
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return arg::text;
    if constexpr (std::is_same_v<U, int>) return arg::int32;
    // %ld and %lld: 64-bit counts, as int64_t (long here) and long long are.
    if constexpr ((std::is_same_v<U, long> && sizeof(long) == 8) || std::is_same_v<U, long long>) return arg::int64;
    if constexpr (std::is_same_v<U, double>) return arg::real;
    return arg::unsupported;
}

template <class... Args>
constexpr bool accepts(const char* format)
{
    constexpr arg kinds[] = {kind_of<Args>()..., arg::none};
    if (conversion_count(format) != static_cast<int>(sizeof...(Args))) return false;
    for (int k = 0; k < static_cast<int>(sizeof...(Args)); ++k)
        if (kinds[k] == arg::unsupported || kinds[k] != conversion(format, k)) return false;
    return true;
}

// Formats the checker must read right: a failure's table entry that it
// misread would refuse every call, or pass a wrong one.
static_assert(conversion_count("%3d %%\r") == 1 && conversion("%3d %%\r", 0) == arg::int32);
static_assert(accepts<const char*, long long, long long, int, int>("%s has %lld bytes, not %lld for %d x %d"));
static_assert(!accepts<int>("%s") && !accepts<double>("%d") && !accepts<int>("%u") && !accepts<int, int>("%*d"));
static_assert(accepts<double, double>("within %g degrees and deeper than %g"));

// The message of failure, formatted from its values (checked by the caller).
std::string format_message(mox_failure failure, ...);

}  // namespace mox_error_detail

// The error of failure F, its message formatted from the values that its
// format asks for, in order: their number and types are checked against the
// format when the program is compiled.
template <mox_failure F, class... Args>
mox_error MOX_error(Args... values)
{
    static_assert(mox_error_detail::accepts<Args...>(MOX_FAILURES[static_cast<int>(F)].format),
                  "the values do not match the failure's format");
    return mox_error(F, mox_error_detail::format_message(F, values...));
}

// Throws that error.
template <mox_failure F, class... Args>
[[noreturn]] void MOX_throw(Args... values)
{
    throw MOX_error<F>(values...);
}

// For the programs' main functions only: runs a program's whole run and turns
// its failure into the message on standard error and the exit code returned.
int MOX_main(const char* program, const std::function<void()>& run);
