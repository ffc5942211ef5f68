// mox: the run, and the one place where a failure becomes its message on
// standard error and the process's exit code.
#include <cstdio>
#include <new>

#include "mox/run.h"
#include "support/error.h"

int main(int argc, char** argv)
{
    try {
        mox_run(argc, argv);
        return 0;
    } catch (const mox_error& e) {
        std::fputs(e.what(), stderr);
        return e.code();
    } catch (const std::bad_alloc&) {
        // Terminating would look like a crash: out of memory has its own ending.
        const mox_failure_entry& e = MOX_failure_entry(mox_failure::no_memory_unsized);
        std::fprintf(stderr, e.format, "mox");
        return e.code;
    }
}
