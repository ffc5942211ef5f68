/*
 * Test support for the native grid format and for running code as mox runs: it builds the bytes of
 * a grid file (header, then values, each optionally byte-reversed), reads float or 2-byte files
 * back, wraps file I/O and temporary directories, and runs a body or a program in a forked child
 * whose standard streams are files. run_program builds on run_captured, whose child turns a
 * mox_error into its exit code; run_catching runs a body in-process instead.
 */
#include "tests/common/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/error.h"
#include "support/grid_file.h"

grid_header make_header(double x_min, double x_max, double y_min, double y_max, double x_inc, double y_inc,
                        int node_offset)
{
    return MOX_grid_header(x_min, x_max, y_min, y_max, x_inc, y_inc, node_offset);
}

namespace {

std::vector<unsigned char> header_bytes(const grid_header& h_in, bool swapped)
{
    // Works on a copy, so the caller's header is never changed by MOX_swap_header.
    grid_header h = h_in;
    if (swapped) MOX_swap_header(&h);
    std::vector<unsigned char> bytes(GRID_HEADER_BYTES);
    std::memcpy(bytes.data(), &h.nx, 4);
    std::memcpy(bytes.data() + 4, &h.ny, 4);
    std::memcpy(bytes.data() + 8, &h.node_offset, 4);
    // The three counts fill bytes 0 to 11; the rest is one block of GRID_HEADER_REST_BYTES copied
    // from x_min on, so it holds whatever fields follow x_min in grid_header, in their order.
    std::memcpy(bytes.data() + GRID_HEADER_COUNT_BYTES, &h.x_min, GRID_HEADER_REST_BYTES);
    return bytes;
}

template <class T>
std::vector<unsigned char> file_bytes(const grid_header& h, const std::vector<T>& values, bool swapped)
{
    std::vector<unsigned char> bytes = header_bytes(h, swapped);
    for (T v : values) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        // Reversing each value's own bytes turns its byte order round: the int16 bytes 01 02
        // become 02 01.
        if (swapped) std::reverse(b, b + sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
    }
    return bytes;
}

template <class T>
grid_file read_grid(const std::string& path)
{
    std::vector<unsigned char> bytes = read_bytes(path);
    if (bytes.size() < static_cast<size_t>(GRID_HEADER_BYTES)) throw std::runtime_error("short grid file " + path);
    grid_file g{};
    std::memcpy(&g.header.nx, bytes.data(), 4);
    std::memcpy(&g.header.ny, bytes.data() + 4, 4);
    std::memcpy(&g.header.node_offset, bytes.data() + 8, 4);
    std::memcpy(&g.header.x_min, bytes.data() + GRID_HEADER_COUNT_BYTES, GRID_HEADER_REST_BYTES);
    // xy_off is derived, not read: 0 for gridline, 0.5 for pixel registration.
    g.header.xy_off = 0.5 * g.header.node_offset;
    // Values are read in native byte order; a trailing piece shorter than one value is dropped.
    for (size_t at = GRID_HEADER_BYTES; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof(T));
        g.values.push_back(static_cast<float>(v));
    }
    return g;
}

}  // namespace

std::vector<unsigned char> grid_file_bytes(const grid_header& h, const std::vector<float>& values, bool swapped)
{
    return file_bytes(h, values, swapped);
}

std::vector<unsigned char> grid_file_bytes(const grid_header& h, const std::vector<int16_t>& values, bool swapped)
{
    return file_bytes(h, values, swapped);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_sparse_grid(const std::string& path, const grid_header& h, int value_bytes)
{
    write_bytes(path, grid_file_bytes(h, std::vector<float>{}));
    // Only the header is written; truncate then extends the file to the size MOX_grid_file_bytes
    // gives, the added bytes reading as zeros without being written.
    if (truncate(path.c_str(), static_cast<off_t>(MOX_grid_file_bytes(&h, value_bytes))) != 0)
        throw std::runtime_error("cannot extend " + path);
}

std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path)
{
    std::vector<unsigned char> b = read_bytes(path);
    return {b.begin(), b.end()};
}

void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, {text.begin(), text.end()});
}

grid_file read_float_grid(const std::string& path)
{
    return read_grid<float>(path);
}

grid_file read_short_grid(const std::string& path)
{
    return read_grid<int16_t>(path);
}

std::string make_temp_dir()
{
    char pattern[] = "/tmp/mox_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory, so pattern now holds its
    // name.
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

run_result run_captured(const std::function<void()>& body, const std::string& stdin_text)
{
    std::string dir = make_temp_dir();
    std::string in_path = dir + "/stdin", out_path = dir + "/stdout", err_path = dir + "/stderr";
    write_text(in_path, stdin_text);
    std::fflush(nullptr);  // nothing buffered in the parent may reach the child's files

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit 126 marks a child that could not set up its streams, before body runs.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        int code = 0;
        // A mox_error becomes the child's exit status and its message its standard error; no other
        // exception is caught here.
        try {
            body();
        } catch (const mox_error& e) {
            std::fputs(e.what(), stderr);
            code = e.code();
        }
        // _exit skips stdio's flush at exit, so output is flushed first.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r;
    // A child killed by a signal reports 128 plus the signal, e.g. 139 for SIGSEGV (11), as shells
    // do.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir.c_str());
    return r;
}

mox_messages printed_as_mox()
{
    return [](mox_message kind, const std::string& text) {
        std::fputs(text.c_str(), kind == mox_message::located ? stdout : stderr);
    };
}

run_result run_catching(const std::function<void()>& body)
{
    try {
        body();
    } catch (const mox_error& e) {
        // In-process, so out stays empty and err holds only the message.
        return {e.code(), "", e.what()};
    }
    return {0, "", ""};
}

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdin_text, const std::vector<std::string>& env)
{
    return run_captured(
        [&] {
            // Runs in the child, so chdir and the environment changes never reach the test
            // process; a failed chdir exits 126.
            if (chdir(cwd.c_str()) != 0) _exit(126);
            for (const std::string& e : env) {
                size_t eq = e.find('=');
                // An entry NAME=value sets NAME; an entry without '=' unsets the variable of that
                // name.
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv does not search PATH, so program must be a path, also passed as argv[0]; exit
            // 127 is reached only when exec fails.
            execv(program.c_str(), argv.data());
            _exit(127);
        },
        stdin_text);
}

// Standard error without the lines that a sanitizer adds on its own ("==pid==...").
std::string without_sanitizer_lines(const std::string& err)
{
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        // A line starting with == is dropped with its newline, and a last line without one runs to
        // the end: "==7==ERROR\nmox: x\n" keeps "mox: x\n".
        if (err.compare(at, 2, "==") != 0) kept += err.substr(at, end - at);
        at = end;
    }
    return kept;
}
