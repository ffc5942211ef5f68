// mox_pick: the run, and the one place where a failure becomes its message on
// standard error and the process's exit code.
#include "sampler/pick_program.h"
#include "support/error.h"

int main(int argc, char** argv)
{
    return MOX_main("mox_pick", [&] { mox_pick_run(argc, argv); });
}
