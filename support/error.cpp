#include "support/error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// The table lists every failure once, in the order of the enumeration, so
// that a failure is its own index.
constexpr bool table_in_order()
{
    int k = 0;
    for (const mox_failure_entry& e : MOX_FAILURES)
        if (static_cast<int>(e.failure) != k++) return false;
    return k == static_cast<int>(mox_failure::no_memory_realloc) + 1;
}
static_assert(table_in_order(), "MOX_FAILURES must list every failure once, in enumeration order");

}  // namespace

const mox_failure_entry& MOX_failure_entry(mox_failure failure)
{
    return MOX_FAILURES[static_cast<int>(failure)];
}

void MOX_throw(mox_failure failure, ...)
{
    const mox_failure_entry& entry = MOX_failure_entry(failure);
    std::va_list args, again;
    va_start(args, failure);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, entry.format, args);
    va_end(args);
    std::string message;
    if (n > 0) {
        std::vector<char> text(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), entry.format, again);
        message.assign(text.data(), static_cast<size_t>(n));
    }
    va_end(again);
    throw mox_error(entry.code, message);
}
