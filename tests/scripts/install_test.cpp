// cmake --install puts both programs, their man pages and the user scripts in
// place; the man pages render cleanly and document every option that the
// programs' usage texts name, every exit code, MOX_DIR and its default.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gmt/gmt_tools.h"

namespace {

std::string installed_prefix()
{
    static std::string prefix;
    if (prefix.empty()) {
        std::string dir = make_temp_dir();
        run_result r = run_program(MOX_CMAKE_COMMAND, {"--install", MOX_BUILD_DIR, "--prefix", dir});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        prefix = dir;
    }
    return prefix;
}

bool is_executable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

TEST(Install, PutsProgramsManPagesAndScriptsInPlace)
{
    const std::string prefix = installed_prefix();
    for (const char* program : {"mox", "mox_pick", "mox_map.sh", "mox_coast_bathy.sh", "mox_grid_from_netcdf.sh",
                                "mox_batch.sh", "mox_slurm.sh"})
        EXPECT_TRUE(is_executable(prefix + "/bin/" + program)) << program;
    for (const char* page : {"mox.1", "mox_pick.1"})
        EXPECT_EQ(access((prefix + "/share/man/man1/" + page).c_str(), R_OK), 0) << page;
    // The installed programs run: without arguments they print their usage.
    run_result m = run_program(prefix + "/bin/mox", {});
    EXPECT_EQ(m.code, 1);
    EXPECT_NE(m.err.find("usage: mox <inputfile>"), std::string::npos);
    run_result p = run_program(prefix + "/bin/mox_pick", {"-Gx", "-?"});
    EXPECT_EQ(p.code, 1);
    EXPECT_NE(p.err.find("usage: mox_pick <xyfile>"), std::string::npos);
}

// The option letters that a usage text names ("-B", "-E", ..., "-:").
std::set<std::string> usage_options(const std::string& usage)
{
    std::set<std::string> options;
    std::regex option(R"((^|[\s\[])-([A-Za-z:]))");
    for (const std::string& line : lines_of(usage)) {
        if (line.find("usage:") == std::string::npos && line.rfind("\t-", 0) != 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
            options.insert((*it)[2]);
    }
    return options;
}

// Tags of the man page's paragraphs in a section, as written (".B \-E").
std::set<std::string> tagged_in_section(const std::string& page, const std::string& section)
{
    std::set<std::string> tags;
    std::vector<std::string> lines = lines_of(page);
    bool in = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].rfind(".SH ", 0) == 0) in = lines[k].find(section) != std::string::npos;
        if (in && lines[k].rfind(".TP", 0) == 0 && k + 1 < lines.size()) {
            std::smatch m;
            if (std::regex_search(lines[k + 1], m, std::regex(R"(^\.B[IR]* \\?-?([A-Za-z:0-9]+))")))
                tags.insert(m[1]);
        }
    }
    return tags;
}

struct page_case {
    const char* page;
    std::vector<std::string> usage_args;
    std::set<std::string> exit_codes;
};

// Test names show the case, not its bytes.
void PrintTo(const page_case& c, std::ostream* os)
{
    *os << c.page;
}

const page_case page_cases[] = {
    {"mox.1",
     {},
     {"0", "1", "2", "3", "4", "6", "7", "8", "9", "11", "17", "18", "19", "20", "21", "22", "23", "99"}},
    {"mox_pick.1", {"-Gx", "-?"}, {"0", "1", "17", "18", "99"}},
};

class ManPage : public ::testing::TestWithParam<page_case> {};

TEST_P(ManPage, DocumentsEveryOptionAndExitCode)
{
    const page_case& c = GetParam();
    const std::string page = read_text(installed_prefix() + "/share/man/man1/" + c.page);
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH \"FILES AND FORMATS\"", ".SH ENVIRONMENT", ".SH \"EXIT STATUS\"", ".SH EXAMPLES"})
        EXPECT_NE(page.find(section), std::string::npos) << section;

    const std::string program = std::string(c.page) == "mox.1" ? mox_exe : mox_pick_exe;
    run_result u = run_program(program, c.usage_args);
    std::set<std::string> in_usage = usage_options(u.err);
    ASSERT_GE(in_usage.size(), 6u) << u.err;
    std::set<std::string> documented = tagged_in_section(page, "OPTIONS");
    for (const std::string& o : in_usage) EXPECT_EQ(documented.count(o), 1u) << "option -" << o << " in " << c.page;
    EXPECT_EQ(tagged_in_section(page, "EXIT STATUS"), c.exit_codes);
    EXPECT_NE(page.find("MOX_DIR"), std::string::npos);
    EXPECT_NE(page.find("/usr/share/brinmar/mox"), std::string::npos);
}

TEST_P(ManPage, RendersWithoutWarnings)
{
    SKIP_UNLESS_INSTALLED("groff");
    const std::string path = installed_prefix() + "/share/man/man1/" + GetParam().page;
    run_result r = run_program(find_on_path("groff"), {"-man", "-Tutf8", "-ww", "-z", path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::ValuesIn(page_cases), [](const auto& info) {
    std::string name = info.param.page;
    return name.substr(0, name.find('.'));
});

// The default directory that the man page names is the one mox looks in.
TEST(ManPageDefaultDirectory, IsTheOneMoxUses)
{
    run_result r = run_program(mox_exe, {"no_such_grid", "-E0/0"}, ".", "", {"MOX_DIR"});
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.err, "mox: Could not find file named /usr/share/brinmar/mox/no_such_grid.i2!\n");
}

}  // namespace
