// cmake --install puts both programs, their man pages and the user scripts in
// place; the man pages render cleanly and document every option that the
// programs' usage texts name, every exit code, MOX_DIR and its default.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <set>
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
    // The scripts that write a file find the functions they share beside them.
    for (const char* script : {"mox_map.sh", "mox_coast_bathy.sh", "mox_grid_from_netcdf.sh"}) {
        run_result r = run_program(prefix + "/bin/" + script, {});
        EXPECT_EQ(r.code, 2) << script;
        EXPECT_NE(r.err.find(std::string("usage: ") + script), std::string::npos) << script << ": " << r.err;
    }
}

bool is_option_letter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == ':';
}

// The option letters that a usage text names ("-B", "-E", ..., "-:"): a '-'
// at the start of a word or after '[', then the letter. Plain string scans,
// as std::regex floods GCC's sanitized builds with -Wmaybe-uninitialized.
std::set<std::string> usage_options(const std::string& usage)
{
    std::set<std::string> options;
    for (const std::string& line : lines_of(usage)) {
        if (line.find("usage:") == std::string::npos && line.rfind("\t-", 0) != 0) continue;
        for (size_t k = 0; k + 1 < line.size(); ++k) {
            const bool word_start =
                k == 0 || std::isspace(static_cast<unsigned char>(line[k - 1])) || line[k - 1] == '[';
            if (line[k] == '-' && word_start && is_option_letter(line[k + 1])) options.insert(line.substr(k + 1, 1));
        }
    }
    return options;
}

// The tag of a paragraph line such as ".B \-E", ".BI \-e file" or ".BR \-S [":
// the letters, digits and ':' after the macro and an optional "\-", or "".
std::string paragraph_tag(const std::string& line)
{
    if (line.rfind(".B", 0) != 0) return "";
    size_t k = 2;
    while (k < line.size() && (line[k] == 'I' || line[k] == 'R')) ++k;
    if (k == line.size() || line[k] != ' ') return "";
    ++k;
    if (line.compare(k, 1, "\\") == 0) ++k;
    if (line.compare(k, 1, "-") == 0) ++k;
    size_t end = k;
    while (end < line.size() && (is_option_letter(line[end]) || std::isdigit(static_cast<unsigned char>(line[end]))))
        ++end;
    return line.substr(k, end - k);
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
            const std::string tag = paragraph_tag(lines[k + 1]);
            if (!tag.empty()) tags.insert(tag);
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

// The fields of a man page's .TH line, quoted ones without their quotes.
std::vector<std::string> title_fields(const std::string& page)
{
    std::vector<std::string> fields;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".TH ", 0) != 0) continue;
        for (size_t k = 4; k < line.size();) {
            if (line[k] == ' ') {
                ++k;
                continue;
            }
            const bool quoted = line[k] == '"';
            const size_t begin = quoted ? k + 1 : k;
            size_t end = line.find(quoted ? '"' : ' ', begin);
            if (end == std::string::npos) end = line.size();
            fields.push_back(line.substr(begin, end - begin));
            k = quoted ? end + 1 : end;
        }
        break;
    }
    return fields;
}

// The pages are written by hand; the version is the project's (project() in
// CMakeLists.txt), which the programs print, so a new version must reach them too.
TEST_P(ManPage, CarriesTheProjectsVersion)
{
    const std::string page = read_text(installed_prefix() + "/share/man/man1/" + GetParam().page);
    const std::vector<std::string> fields = title_fields(page);
    ASSERT_EQ(fields.size(), 5u) << page.substr(0, page.find('\n'));
    EXPECT_EQ(fields[3], "mox " MOX_PROJECT_VERSION);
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
