#include "support/error.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

// The table lists every failure once, in the order of the enumeration, so
// that a failure is its own index.
constexpr bool table_in_order()
{
    int k = 0;
    for (const mox_failure_entry& e : MOX_FAILURES)
        if (static_cast<int>(e.failure) != k++) return false;
    return k == static_cast<int>(mox_failure::no_memory_unsized) + 1;
}
static_assert(table_in_order(), "MOX_FAILURES must list every failure once, in enumeration order");

}  // namespace

const mox_failure_entry& MOX_failure_entry(mox_failure failure)
{
    return MOX_FAILURES[static_cast<int>(failure)];
}

mox_fault MOX_failure_fault(mox_failure failure)
{
    const int code = MOX_failure_entry(failure).code;
    if (code >= 1 && code <= 9) return mox_fault::request;
    if (code >= 19 && code <= 21) return mox_fault::scenario;
    if (code == 99) return mox_fault::memory;
    return mox_fault::system;
}

std::string mox_error_detail::format_message(mox_failure failure, ...)
{
    const mox_failure_entry& entry = MOX_failure_entry(failure);
    std::va_list args;
    va_start(args, failure);
    std::va_list probe;
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, entry.format, probe);
    va_end(probe);
    std::string message;
    try {
        message.resize(n > 0 ? static_cast<size_t>(n) : 0);
    } catch (...) {
        va_end(args);
        throw;
    }
    // A string's terminator may be overwritten with another NUL.
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, entry.format, args);
    va_end(args);
    return message;
}

int MOX_main(const char* program, const std::function<void()>& run)
{
    try {
        run();
        return 0;
    } catch (const mox_error& e) {
        std::fputs(e.what(), stderr);
        return e.code();
    } catch (const std::bad_alloc&) {
        // Terminating would look like a crash: out of memory has its own ending.
        const mox_failure_entry& e = MOX_failure_entry(mox_failure::no_memory_unsized);
        std::fprintf(stderr, e.format, program);
        return e.code;
    }
}
