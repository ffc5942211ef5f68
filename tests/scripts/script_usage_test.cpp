// Every user script, run without arguments, prints its usage on standard
// error and ends with exit code 2, whatever the environment holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gmt/gmt_tools.h"

namespace {

TEST(ScriptUsage, WithoutArgumentsEveryScriptPrintsItsUsage)
{
    const std::string dir = make_temp_dir();
    struct usage_case {
        const char* script;
        std::vector<std::string> env;
    };
    const usage_case cases[] = {
        {"mox_map.sh", {}},
        {"mox_coast_bathy.sh", {}},
        {"mox_grid_from_netcdf.sh", {}},
        {"mox_batch.sh", {}},
        // Without arguments the Slurm script explains itself, not the missing task number of a job.
        {"mox_slurm.sh", {"SLURM_ARRAY_TASK_ID"}},
        {"mox_slurm.sh", {"SLURM_ARRAY_TASK_ID=1"}},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.script);
        run_result r = run_script(c.script, {}, dir, c.env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << r.err;
        EXPECT_NE(lines_of(r.err).front().find(c.script), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SLURM_ARRAY_TASK_ID"), std::string::npos) << r.err;
    }
}

}  // namespace
