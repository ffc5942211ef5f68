/*
 * Numeric helpers with no shared state: an overflow-free hypotenuse, parsing of decimal or d:m:s
 * coordinates with a hemisphere letter, token and digit tests, an allocator that turns every
 * failure into the code-99 error, the central angle between two points, and a NaN of fixed bits.
 * Only MOX_alloc uses the file-local huge-page hint, and only for fresh blocks.
 */
#include "support/numeric.h"

#include "support/error.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {

constexpr double SQRT2 = 1.4142135623730951;
constexpr double EPSILON = 2.220446049250313e-16;  // 2^-52
constexpr char COORD_SEPARATOR = ':';

// The grids and node states of large runs are read a few nodes around a front
// that runs all over them: with 4 KB pages nearly every access misses the TLB.
constexpr size_t HUGE_PAGE_BYTES = 2u << 20;
// Blocks under 32 MB, sixteen huge pages, get no hint.
constexpr size_t HUGE_PAGE_THRESHOLD = 16 * HUGE_PAGE_BYTES;

// Asks for huge pages under a large fresh block, before its pages are touched.
void prefer_huge_pages(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < HUGE_PAGE_THRESHOLD) return;
    // Only whole 2 MB pages inside the block are advised: the start is rounded up to a boundary
    // and the end rounded down, so an unaligned block loses its partial pages at both ends.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace

double MOX_hypot(double x, double y)
{
    // A zero leg returns the other's magnitude at once, which also keeps the ratio below from
    // dividing by zero.
    if (x == 0.0) return std::fabs(y);
    if (y == 0.0) return std::fabs(x);
    double a = std::fabs(x), b = std::fabs(y), larger, r;
    if (b > a) {
        larger = b;
        r = a / b;
    } else if (a == b) {
        return a * SQRT2;
    } else {
        larger = a;
        r = b / a;
    }
    // Below 2^-52, 1 + r*r rounds to 1, so the larger leg is returned as it is.
    if (r < EPSILON) return larger;
    // E.g. (3, 4): larger 4, r 0.75, 4 * sqrt(1.5625) = 5.
    if (r * r > EPSILON) return larger * std::sqrt(1.0 + r * r);
    // r*r would lose r's last bits: expand sqrt(1 + r^2) without forming r^2.
    double q = r / (1.0 + r);
    q = q * -2.0;
    q = q / (1.0 + r);
    // 1 + q equals (1 + r^2) / (1 + r)^2, so its root times (1 + r) is sqrt(1 + r^2); a root
    // rounded to 1 or less leaves the larger leg unscaled.
    double root = std::sqrt(q + 1.0) * (1.0 + r);
    return root > 1.0 ? root * larger : larger;
}

double MOX_parse_coord(char* text, char hemisphere)
{
    int colons = 0;
    for (char* p = text; *p; ++p)
        if (*p == COORD_SEPARATOR) {
            *p = ' ';
            ++colons;
        }
    double value;
    if (colons == 1 || colons == 2) {
        // A missing minutes or seconds field counts as 0.
        double d = 0.0, m = 0.0, s = 0.0;
        if (colons == 1)
            std::sscanf(text, "%lf %lf", &d, &m);
        else
            std::sscanf(text, "%lf %lf %lf", &d, &m, &s);
        // The sign comes from the text, not from d, so "-0:30" gives -0.5 and "-12:30" gives -12.5
        // rather than -12 + 0.5 = -11.5.
        if (text[0] == '-')
            value = -(std::fabs(d) + m / 60.0 + s / 3600.0);
        else
            value = d + m / 60.0 + s / 3600.0;
    } else {
        value = std::strtod(text, nullptr);
    }
    size_t len = std::strlen(text);
    // Compared upper-cased: "12:30w" with hemisphere 'W' gives -12.5, since sscanf and strtod
    // stopped before the letter.
    if (len > 0 && std::toupper(static_cast<unsigned char>(text[len - 1])) == hemisphere) value = -value;
    return value;
}

bool MOX_has_digit(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p))) return true;
    return false;
}

bool MOX_ends_token(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

void* MOX_alloc(void* ptr, int64_t n, size_t size, const char* name)
{
    if (n == 0) return nullptr;
    // Rejects a negative count, a zero size and any n whose byte count would pass SIZE_MAX, before
    // calloc or realloc sees it.
    bool fits = n > 0 && size > 0 && static_cast<uint64_t>(n) <= SIZE_MAX / size;
    if (ptr == nullptr) {
        void* p = fits ? std::calloc(static_cast<size_t>(n), size) : nullptr;
        if (p == nullptr) MOX_out_of_memory(name, n);
        prefer_huge_pages(p, static_cast<size_t>(n) * size);
        return p;
    }
    void* p = fits ? std::realloc(ptr, static_cast<size_t>(n) * size) : nullptr;
    if (p == nullptr) MOX_throw<mox_failure::no_memory_realloc>(name, n);
    return p;
}

void MOX_out_of_memory(const char* name, int64_t n)
{
    MOX_throw<mox_failure::no_memory>(name, n);
}

double MOX_great_circle(double lon1, double lat1, double lon2, double lat2)
{
    if (lat1 == lat2 && lon1 == lon2) return 0.0;
    double a = (90.0 - lat2) * MOX_DEG_TO_RAD;
    double b = (90.0 - lat1) * MOX_DEG_TO_RAD;
    // Law of cosines on the colatitudes a and b; rounding can put t just past +-1, where acos
    // gives NaN, so it is clamped to 180 or 0 degrees.
    double t = std::cos((lon2 - lon1) * MOX_DEG_TO_RAD) * (std::sin(a) * std::sin(b)) + std::cos(a) * std::cos(b);
    if (t < -1.0) return MOX_PI * MOX_RAD_TO_DEG;
    if (t > 1.0) return 0.0;
    return std::acos(t) * MOX_RAD_TO_DEG;
}

float MOX_nan()
{
    const uint32_t bits = 0x7FFFFFFF;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
