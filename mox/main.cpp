// mox: the run, and the one place where a failure becomes its message on
// standard error and the process's exit code.
#include "mox/run.h"
#include "support/error.h"

int main(int argc, char** argv)
{
    return MOX_main("mox", [&] { mox_run(argc, argv); });
}
