/*
 * Implements the shared test helpers: it finds executables by scanning PATH, runs gmt and bash
 * scripts through run_program, splits program output into lines and blank-separated fields, and
 * builds the fixture depths and node coordinates that the GMT tests compare against. When no file
 * matches, find_on_path returns an empty string, and missing_programs turns that into the reason a
 * test is skipped.
 */
#include "tests/gmt/gmt_tools.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty entries, as from "::" or a trailing colon, are skipped, so the current directory
        // is never searched through them.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string missing_programs(const std::vector<std::string>& names)
{
    std::string missing;
    for (const std::string& n : names)
        if (find_on_path(n).empty()) missing += (missing.empty() ? "" : ", ") + n;
    if (missing.empty()) return "";
    return "not installed here (not on PATH): " + missing +
           "; on Debian: apt-get install gmt gmt-gshhg-low ghostscript parallel (tests/run_all.sh does this)";
}

run_result run_gmt(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(find_on_path("gmt"), args, cwd);
}

std::string script_path(const std::string& name)
{
    return std::string(MOX_SCRIPTS_DIR) + "/" + name;
}

run_result run_script(const std::string& script, const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env)
{
    std::vector<std::string> all = {script_path(script)};
    all.insert(all.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    // The built program directories come first, so a script finds the project's programs before
    // any installed ones with the same name.
    std::vector<std::string> full_env = {std::string("PATH=") + MOX_BIN_DIRS + ":" + (path ? path : "")};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return run_program(find_on_path("bash"), all, cwd, "", full_env);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}

double number_of(const std::string& field)
{
    return std::strtod(field.c_str(), nullptr);
}

std::vector<float> test_depths(const grid_header& h)
{
    std::vector<float> depth;
    for (int j = 0; j < h.ny; ++j)
        for (int i = 0; i < h.nx; ++i) {
            // Depths range from -2000 to -4999 m; for example i=1, j=1 gives (37+53)%3000 = 90, so
            // the depth is -2090.
            float z = -static_cast<float>(2000 + (i * 37 + j * 53) % 3000);
            // This places single-node islands wherever 7i+13j is a multiple of 41, including the
            // north-west corner at i=0, j=0.
            if ((i * 7 + j * 13) % 41 == 0) z = NAN;
            if (i >= h.nx / 3 && i < h.nx / 3 + 4 && j >= h.ny / 2 && j < h.ny / 2 + 3) z = NAN;
            if (i == h.nx / 3 + 4 && j == h.ny / 2) z = 150.0f;
            depth.push_back(z);
        }
    return depth;
}

std::vector<int16_t> as_shorts(const std::vector<float>& values)
{
    std::vector<int16_t> s;
    // Fractional depths truncate toward zero, so -2090.75 becomes -2090.
    for (float v : values) s.push_back(std::isnan(v) ? MOX_SHORT_NAN : static_cast<int16_t>(v));
    return s;
}

double node_lon(const grid_header& h, int i)
{
    const double off = 0.5 * h.node_offset;
    // The last column is taken from x_max rather than stepped from x_min, so it lands on the bound
    // exactly; with pixel registration and x_inc 0.5, it sits at x_max-0.25.
    return i == h.nx - 1 ? h.x_max - off * h.x_inc : h.x_min + (i + off) * h.x_inc;
}

double node_lat(const grid_header& h, int j)
{
    const double off = 0.5 * h.node_offset;
    // Rows count from the north, so the last row is measured up from y_min.
    return j == h.ny - 1 ? h.y_min + off * h.y_inc : h.y_max - (j + off) * h.y_inc;
}
