// Numeric and geodesy helpers shared by mox and mox_pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

constexpr double MOX_DEG_TO_RAD = 0.017453292519943295;
constexpr double MOX_RAD_TO_DEG = 57.29577951308232;
constexpr double MOX_PI = 3.141592653589793;

// sqrt(x*x + y*y) without overflow, by the 1 + r*r form on which the stencil's
// link lengths depend (it differs from a correctly rounded hypot in the last bit).
double MOX_hypot(double x, double y);

// Decimal degrees or d:m[:s], with a trailing hemisphere letter ('W' or 'S')
// that negates. Rewrites ':' in text as blanks.
double MOX_parse_coord(char* text, char hemisphere);

// Whether a coordinate field holds a digit at all. A field without one (a
// header line's "lon", a word) would read as 0 and put a position at 0/0, a
// plausible answer to the wrong question: callers refuse it instead.
bool MOX_has_digit(const char* text);

// Whether c ends a token of text: a blank or the text's end.
bool MOX_ends_token(char c);

// Zero-filled allocation (ptr null) or resize (contents kept, the added part not
// cleared) of n elements of size bytes. n 0 gives null. Throws the error of
// code 99 when the memory cannot be had, also when n*size overflows; a block
// given for resizing then stays the caller's.
void* MOX_alloc(void* ptr, int64_t n, size_t size, const char* name);

// Throws the allocator's error (code 99) for n elements: for blocks too large
// to be had or to be indexed.
[[noreturn]] void MOX_out_of_memory(const char* name, int64_t n);

// Owns a block of MOX_alloc: released however the scope is left.
struct MOX_free_block {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MOX_block = std::unique_ptr<T[], MOX_free_block>;

// A fresh zero-filled block of n elements of T, owned.
template <typename T>
MOX_block<T> MOX_alloc_block(int64_t n, const char* name)
{
    return MOX_block<T>(static_cast<T*>(MOX_alloc(nullptr, n, sizeof(T), name)));
}

// Central angle between two points, degrees.
double MOX_great_circle(double lon1, double lat1, double lon2, double lat2);

// The NaN that marks land and missing values in grids the system writes
// itself, always with the same bits (0x7FFFFFFF) so that output is reproducible.
float MOX_nan();
