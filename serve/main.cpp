// mox_serve: the travel-time engine behind a small local web application.
// Loads the bathymetry once, serves the page and answers travel-time
// requests; see docs/serve.md.
//
//   mox_serve BATHY [-s STATIONS] [--forecast STORE] [-p PORT] [--host ADDR] [-j N] [-q N]
//             [--max-results N] [--max-memory MB] [--ttl S] [--web DIR] [--leaflet DIR]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "serve/engine.h"
#include "serve/render.h"
#include "serve/request.h"
#include "support/error.h"
#include "support/netcdf_grid.h"
#include "support/numeric.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* USAGE =
    "usage: mox_serve BATHY [-s STATIONS] [--forecast STORE] [-p PORT] [--host ADDR] [-j N] [-q N]\n"
    "                 [--max-results N] [--max-memory MB] [--ttl S] [--web DIR] [--leaflet DIR]\n"
    "\tBATHY      the bathymetry grid, any that mox reads\n"
    "\t-s         a station file as mox_pick reads it: the arrivals are sampled there\n"
    "\t--forecast a store of mox_eta build for BATHY (and STATIONS): estimates at once, GET /api/eta\n"
    "\t-p         the port [8642]; 0 chooses a free one\n"
    "\t--host     the address to listen on [127.0.0.1]; 0.0.0.0 opens it to the network\n"
    "\t-j         computations at once [2]; -q requests waiting for one [8], more get 503\n"
    "\t--max-results, --max-memory  results kept [1000] and their memory in MB [1024], the oldest dropped\n"
    "\t--ttl      seconds a result is kept [1800]\n"
    "\t--web, --leaflet  the page's files and Leaflet's [installed ones]\n";

// How long a request waits for a free computation before it gets 503.
constexpr auto QUEUE_WAIT = std::chrono::seconds(60);

// A request's head and body must arrive within this time of its first byte
// however they trickle in: a client that sends a byte now and then would
// otherwise hold a connection's thread for ever.
constexpr auto REQUEST_READ_TIME = std::chrono::seconds(10);
// An answer must be taken within this time, and each part of it within WRITE_WAIT.
constexpr auto RESPONSE_WRITE_TIME = std::chrono::seconds(120);
constexpr auto WRITE_WAIT = std::chrono::seconds(10);
// How long an open connection may wait idle for its next request, and how
// many requests it may carry.
constexpr auto KEEP_ALIVE_WAIT = std::chrono::seconds(5);
constexpr int KEEP_ALIVE_REQUESTS = 100;
// Connections served at once, a thread each; beyond them connections wait
// in the queue. Slow clients are cut by the deadlines above, so that these
// many can at worst stall the others for REQUEST_READ_TIME.
constexpr int MAX_CONNECTIONS = 256;
// Connections at once from one address other than the loopback, so that one
// remote host cannot take them all (on the loopback every client, the
// analyst's browser too, shares one address: that bound would stall them all).
constexpr int MAX_CONNECTIONS_PER_PEER = 32;
// Connections that the kernel holds before they are taken (httplib's own is 5).
constexpr int LISTEN_BACKLOG = 128;
// What a 503 asks the client to wait before it tries again: about one
// computation on a large grid.
constexpr int RETRY_AFTER_SECONDS = 3;
// httplib compresses some answers itself, as each is sent, with brotli at its
// slowest setting (a second for Leaflet's script): answers are compressed
// here instead, once where they are kept. The client's Accept-Encoding is
// taken away before httplib sees it and its verdict left under this name.
constexpr const char* GZIP_ACCEPTED = "X-Mox-Gzip-Accepted";
// Answers smaller than this are sent as they are.
constexpr size_t COMPRESS_FROM = 1024;
// Headers of every answer: no type guessed from the content, the page's own
// files and the images it makes (blob:) only, in no other site's frame.
const httplib::Headers ANSWER_HEADERS = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"}};

struct options {
    std::string bathy, stations, forecast, host = "127.0.0.1", web, leaflet = "/usr/share/javascript/leaflet";
    int port = 8642, jobs = 2, queue = 8, max_results = 1000;
    int64_t max_memory = int64_t{1024} << 20;
    int ttl_seconds = 1800;
};

// A file served as it is: the page, Leaflet. Held in memory: no request
// path ever reaches the file system.
struct static_file {
    std::string body, type, gzipped;
};

// One computed scenario and its layers.
struct stored_result {
    serve_result result;
    std::string answer;  // the JSON of the POST
    std::string values, isochrones_gzipped;
    double top;  // of the colours of image
    // The colour image, which the page does not use, made when first asked for.
    mutable std::once_flag image_made;
    mutable std::string image;
    int64_t bytes;
    std::chrono::steady_clock::time_point expires;
};

// At most running computations at once, waiting more: a request beyond
// that is refused at once.
class compute_gate {
public:
    compute_gate(int running, int waiting) : max_running_(running), max_waiting_(waiting) {}
    bool enter()
    {
        std::unique_lock<std::mutex> lock(m_);
        if (running_ < max_running_) return ++running_, true;
        if (waiting_ >= max_waiting_) return false;
        ++waiting_;
        const bool free = cv_.wait_for(lock, QUEUE_WAIT, [&] { return running_ < max_running_; });
        --waiting_;
        if (!free) return false;
        ++running_;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_);
        --running_;
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int running_ = 0, waiting_ = 0;
    const int max_running_, max_waiting_;
};

// A place entered in the gate, left however the scope is left.
struct gate_pass {
    compute_gate& gate;
    ~gate_pass() { gate.leave(); }
};

// The results by id, each for a time to live, the oldest dropped first
// beyond a memory budget (and a count, which bounds the store's own lists).
class result_store {
public:
    result_store(int count, int64_t bytes) : max_count_(count), max_bytes_(bytes) {}
    void put(const std::string& id, std::shared_ptr<const stored_result> r)
    {
        std::lock_guard<std::mutex> lock(m_);
        bytes_ += r->bytes;
        order_.push_back(id);
        map_[id] = std::move(r);
        drop_expired();
        while (order_.size() > 1 && (static_cast<int>(order_.size()) > max_count_ || bytes_ > max_bytes_))
            drop_oldest();
    }
    std::shared_ptr<const stored_result> get(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_);
        drop_expired();
        const auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second;
    }

private:
    // Every result lives as long as the others: the expired are the oldest.
    void drop_expired()
    {
        const auto now = std::chrono::steady_clock::now();
        while (!order_.empty() && map_[order_.front()]->expires <= now) drop_oldest();
    }
    void drop_oldest()
    {
        bytes_ -= map_[order_.front()]->bytes;
        map_.erase(order_.front());
        order_.pop_front();
    }

    std::mutex m_;
    std::map<std::string, std::shared_ptr<const stored_result>> map_;
    std::list<std::string> order_;
    int64_t bytes_ = 0;
    const int max_count_;
    const int64_t max_bytes_;
};

// A result's name: 128 bits from the system's random source, so that no
// number of names seen tells another (a generator seeded once would be
// rebuilt from a few hundred).
std::string new_result_id()
{
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno != EINTR) MOX_throw<mox_failure::no_memory_unsized>("mox_serve: no random source");
        if (n > 0) got += static_cast<size_t>(n);
    }
    std::string id;
    for (const unsigned char b : bits) {
        static constexpr char HEX[] = "0123456789abcdef";
        id += HEX[b >> 4];
        id += HEX[b & 15];
    }
    return id;
}

// data as a gzip stream.
std::string gzip(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        MOX_throw<mox_failure::no_memory_unsized>("mox_serve");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END) MOX_throw<mox_failure::no_memory_unsized>("mox_serve");
    return out;
}

// A gzip stream's content.
std::string gunzip(const std::string& data)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) MOX_throw<mox_failure::no_memory_unsized>("mox_serve");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) MOX_throw<mox_failure::no_memory_unsized>("mox_serve");
    return out;
}

// Whether an Accept-Encoding takes gzip: named (or *) without q=0.
bool accepts_gzip(const std::string& accept)
{
    std::stringstream list(accept);
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t semicolon = item.find(';');
        std::string name = item.substr(0, semicolon),
                    rest = semicolon == std::string::npos ? "" : item.substr(semicolon);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
        const bool refused = rest.rfind(";q=0", 0) == 0 && rest.find_first_not_of("0.", 4) == std::string::npos;
        if ((name == "gzip" || name == "*") && !refused) return true;
    }
    return false;
}

// An answer's body, compressed when the client takes gzip and it is worth it;
// gzipped, if given, is body compressed already (body may then be empty: it
// is made from it for a client that takes no gzip).
void send(const httplib::Request& req, httplib::Response& res, const std::string& body, const char* type,
          const std::string& gzipped = "")
{
    const bool compressible = !gzipped.empty() || body.size() >= COMPRESS_FROM;
    if (compressible) res.set_header("Vary", "Accept-Encoding");
    if (compressible && req.has_header(GZIP_ACCEPTED)) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzipped.empty() ? gzip(body) : gzipped, type);
    } else {
        res.set_content(body.empty() && !gzipped.empty() ? gunzip(gzipped) : body, type);
    }
}

// The time t from now as UTC text, e.g. 2026-03-11T06:16:24Z.
std::string utc_in(std::chrono::seconds t)
{
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + t);
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A JSON number, or null for NaN and infinities, which JSON lacks.
json number(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// The image bounds of a grid's nodes: half a cell beyond the outer nodes.
json bounds(const grid_header& h)
{
    return {{"west", MOX_node_lon(&h, 0) - 0.5 * h.x_inc},
            {"east", MOX_node_lon(&h, h.nx - 1) + 0.5 * h.x_inc},
            {"south", MOX_node_lat(&h, h.ny - 1) - 0.5 * h.y_inc},
            {"north", MOX_node_lat(&h, 0) + 0.5 * h.y_inc},
            {"nx", h.nx},
            {"ny", h.ny}};
}

std::string error_body(const std::string& message, int code)
{
    return json{{"error", message}, {"code", code}}.dump();
}

// The HTTP status of mox's failures: the request's fault (bad options, an
// epicentre outside the map or on land), the server's (memory, files).
int http_status(const mox_error& e)
{
    switch (MOX_failure_fault(e.failure())) {
    case mox_fault::request: return 400;
    case mox_fault::scenario: return 422;
    case mox_fault::memory: return 507;
    case mox_fault::system: break;
    }
    return 500;
}

std::string command_text(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string content_type(const fs::path& p)
{
    const std::string e = p.extension().string();
    if (e == ".html") return "text/html; charset=utf-8";
    if (e == ".js") return "text/javascript; charset=utf-8";
    if (e == ".css") return "text/css; charset=utf-8";
    if (e == ".png") return "image/png";
    if (e == ".svg") return "image/svg+xml";
    return "";
}

// The page's files (every file of dir whose kind is known) and Leaflet's.
std::map<std::string, static_file> load_static_files(const options& o)
{
    std::map<std::string, static_file> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(o.web, ec)) {
        const std::string type = content_type(entry.path());
        if (!entry.is_regular_file() || type.empty()) continue;
        files["/" + entry.path().filename().string()] = {read_file(entry.path()), type, ""};
    }
    if (files.count("/index.html")) files["/"] = files["/index.html"];
    for (const char* name : {"leaflet.js", "leaflet.css", "images/layers.png", "images/layers-2x.png",
                             "images/marker-icon.png", "images/marker-icon-2x.png", "images/marker-shadow.png"}) {
        const fs::path p = fs::path(o.leaflet) / name;
        if (fs::is_regular_file(p, ec)) files["/leaflet/" + std::string(name)] = {read_file(p), content_type(p), ""};
    }
    for (auto& [path, file] : files)
        if (file.type != "image/png") file.gzipped = gzip(file.body);
    return files;
}

std::string default_web_dir()
{
    if (fs::is_directory(MOX_SERVE_INSTALLED_WEB_DIR)) return MOX_SERVE_INSTALLED_WEB_DIR;
    return MOX_SERVE_SOURCE_WEB_DIR;
}

bool parse_int(const char* text, long long low, long long high, long long* out)
{
    char* end;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end || errno || v < low || v > high) return false;
    *out = v;
    return true;
}

bool parse_options(int argc, char** argv, options* o)
{
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        long long v = 0;
        if (arg == "-s" && has_value)
            o->stations = argv[++a];
        else if (arg == "--forecast" && has_value)
            o->forecast = argv[++a];
        else if (arg == "--host" && has_value)
            o->host = argv[++a];
        else if (arg == "--web" && has_value)
            o->web = argv[++a];
        else if (arg == "--leaflet" && has_value)
            o->leaflet = argv[++a];
        else if (arg == "-p" && has_value && parse_int(argv[++a], 0, 65535, &v))
            o->port = static_cast<int>(v);
        else if (arg == "-j" && has_value && parse_int(argv[++a], 1, 64, &v))
            o->jobs = static_cast<int>(v);
        else if (arg == "-q" && has_value && parse_int(argv[++a], 0, 1000, &v))
            o->queue = static_cast<int>(v);
        else if (arg == "--max-results" && has_value && parse_int(argv[++a], 1, 100000, &v))
            o->max_results = static_cast<int>(v);
        else if (arg == "--max-memory" && has_value && parse_int(argv[++a], 1, 1 << 24, &v))
            o->max_memory = v << 20;
        else if (arg == "--ttl" && has_value && parse_int(argv[++a], 1, 366 * 86400, &v))
            o->ttl_seconds = static_cast<int>(v);
        else if (arg[0] != '-' && o->bathy.empty())
            o->bathy = arg;
        else
            return false;
    }
    return !o->bathy.empty();
}

// Waits until sock can be read (events POLLIN) or written (POLLOUT), at
// most until the deadline. Polls in short steps while the server runs so
// that stopping it is not held up by a waiting connection.
bool wait_socket(int sock, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{sock, events, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// A connection as httplib reads and writes it, but with one deadline for the
// whole of each request (head and body) and one for the whole of each answer,
// where httplib's own socket stream has a timeout for each read and write
// only: a byte every few seconds would keep it waiting for ever.
class deadline_stream final : public httplib::Stream {
public:
    explicit deadline_stream(int sock) : sock_(sock) {}

    // A request begins: its head and body must arrive by the deadline.
    void start_request()
    {
        read_deadline_ = std::chrono::steady_clock::now() + REQUEST_READ_TIME;
        writing_ = false;
    }

    bool is_readable() const override { return wait_socket(sock_, POLLIN, read_deadline_); }
    bool is_writable() const override { return wait_socket(sock_, POLLOUT, write_deadline()); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!is_readable()) return broken_ = true, -1;
        ssize_t n;
        do n = recv(sock_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) broken_ = true;
        return n;
    }

    // The request could not be read whole (too late, or the client went):
    // whatever httplib answered, the connection is done.
    bool broken() const { return broken_; }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!writing_) {
            writing_ = true;
            answer_deadline_ = std::chrono::steady_clock::now() + RESPONSE_WRITE_TIME;
        }
        if (!is_writable()) return -1;
        ssize_t n;
        do n = send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, &ip, &port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, &ip, &port); }
    socket_t socket() const override { return sock_; }

private:
    std::chrono::steady_clock::time_point write_deadline() const
    {
        return std::min(answer_deadline_, std::chrono::steady_clock::now() + WRITE_WAIT);
    }

    template <class F>
    void address(F name_of, std::string* ip, int* port) const
    {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        *port = 0;
        ip->clear();
        if (name_of(sock_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            *port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            *port = ntohs(v6->sin6_port);
        }
        *ip = text;
    }

    const int sock_;
    std::chrono::steady_clock::time_point read_deadline_{}, answer_deadline_{};
    bool writing_ = false, broken_ = false;
};

// Threads for connections, made as connections need them, up to a bound.
// httplib's own pool has a fixed count, each held by a connection as long as
// its client likes: a few slow clients take them all.
class connection_pool final : public httplib::TaskQueue {
public:
    explicit connection_pool(int most) : most_(most) {}

    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < most_)
            threads_.emplace_back([this] { work(); });
        else
            cv_.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    const size_t most_;
    bool stopping_ = false;
};

// Set by a handler that refused a request before its body was read: the
// connection cannot be read on (what follows is that body, which a hostile
// page could have written as a request of its own), so it is closed after the
// answer. Handlers run on their connection's thread.
thread_local bool close_after_answer = false;

// httplib's server with connections read through deadline_stream, a bound on
// the connections of one remote address and a longer listen queue.
class guarded_server final : public httplib::Server {
public:
    guarded_server() { new_task_queue = [] { return new connection_pool(MAX_CONNECTIONS); }; }

    // httplib listens with a queue of 5; listening again on Linux changes it.
    void widen_backlog() { ::listen(svr_sock_, LISTEN_BACKLOG); }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        deadline_stream stream(sock);
        std::string peer;
        int port = 0;
        stream.get_remote_ip_and_port(peer, port);
        bool ok = false;
        if (admit(peer)) {
            for (int count = KEEP_ALIVE_REQUESTS; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
                if (!wait_socket(sock, POLLIN, std::chrono::steady_clock::now() + KEEP_ALIVE_WAIT)) break;
                stream.start_request();
                bool closed = false;
                close_after_answer = false;
                ok = process_request(stream, count == 1, closed, take_accept_encoding);
                if (!ok || closed || stream.broken() || close_after_answer) break;
            }
            leave(peer);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    static void take_accept_encoding(httplib::Request& req)
    {
        const bool gzip = accepts_gzip(req.get_header_value("Accept-Encoding"));
        req.headers.erase("Accept-Encoding");
        req.headers.erase(GZIP_ACCEPTED);
        if (gzip) req.headers.emplace(GZIP_ACCEPTED, "1");
    }

    static bool loopback(const std::string& ip) { return ip == "::1" || ip.rfind("127.", 0) == 0 || ip.rfind("::ffff:127.", 0) == 0; }

    bool admit(const std::string& peer)
    {
        if (loopback(peer)) return true;
        std::lock_guard<std::mutex> lock(peers_m_);
        if (peers_[peer] >= MAX_CONNECTIONS_PER_PEER) return false;
        ++peers_[peer];
        return true;
    }

    void leave(const std::string& peer)
    {
        if (loopback(peer)) return;
        std::lock_guard<std::mutex> lock(peers_m_);
        if (--peers_[peer] == 0) peers_.erase(peer);
    }

    std::mutex peers_m_;
    std::map<std::string, int> peers_;
};

class application {
public:
    application(const options& o, serve_bathymetry bathy, std::vector<serve_station> stations, serve_forecast forecast,
                std::string tmp)
        : o_(o),
          bathy_(std::move(bathy)),
          stations_(std::move(stations)),
          forecast_(std::move(forecast)),
          tmp_(std::move(tmp)),
          gate_(o.jobs, o.queue),
          store_(o.max_results, o.max_memory)
    {
        files_ = load_static_files(o);
        bathymetry_image_ = mox_serve_bathymetry_image(bathy_.depths);
        coastline_gzipped_ = gzip(mox_serve_contours(bathy_.depths, bathy_.header, {0.0}, "elevation"));
        json stations_json = json::array();
        for (const serve_station& s : stations_)
            stations_json.push_back({{"name", s.rest}, {"lon", s.lon}, {"lat", s.lat}});
        info_ = json{{"bathymetry", fs::path(bathy_.name).filename().string()},
                     {"grid", bounds(bathy_.header)},
                     {"registration", bathy_.header.node_offset ? "pixel" : "gridline"},
                     {"stations", stations_json},
                     {"leaflet", files_.count("/leaflet/leaflet.js") > 0},
                     {"max_epicentres", SERVE_MAX_EPICENTRES},
                     {"forecast_points", forecast_.grids.size()},
                     {"max_body_bytes", SERVE_MAX_BODY},
                     {"layers", {{"bathymetry", "/api/bathymetry.png"}, {"coastline", "/api/coastline.geojson"}}}}
                    .dump();
    }

    // The port listened on, which the Host of every request must name.
    void listening_on(int port) { port_ = port; }

    void routes(httplib::Server& http)
    {
        http.set_default_headers(ANSWER_HEADERS);
        http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
            return screen(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
        });
        http.Get("/api/info", [&](const httplib::Request& req, httplib::Response& res) {
            send(req, res, info_, "application/json");
        });
        http.Get("/api/bathymetry.png", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(bathymetry_image_, "image/png");
        });
        http.Get("/api/coastline.geojson", [&](const httplib::Request& req, httplib::Response& res) {
            send(req, res, "", "application/geo+json", coastline_gzipped_);
        });
        http.Get("/api/eta", [&](const httplib::Request& req, httplib::Response& res) { eta(req, res); });
        http.Post("/api/travel-times",
                  [&](const httplib::Request& req, httplib::Response& res) { travel_times(req, res); });
        const std::string result = "/api/results/([0-9a-f]{32})";
        http.Get(result, [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) send(req, res, r->answer, "application/json");
        });
        http.Get(result + "/times\\.png", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) {
                std::call_once(r->image_made, [&] { r->image = mox_serve_time_image(r->result.times.times, r->top); });
                res.set_content(r->image, "image/png");
            }
        });
        http.Get(result + "/times-values\\.png", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) res.set_content(r->values, "image/png");
        });
        http.Get(result + "/isochrones\\.geojson", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) send(req, res, "", "application/geo+json", r->isochrones_gzipped);
        });
        http.Get(result + "/arrivals\\.csv", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) {
                res.set_header("Content-Disposition", "attachment; filename=\"arrivals.csv\"");
                send(req, res, mox_serve_arrivals_csv(r->result), "text/csv; charset=utf-8");
            }
        });
        http.Get(result + "/grid", [&](const httplib::Request& req, httplib::Response& res) { grid(req, res); });
        http.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
            const auto it = files_.find(req.path);
            if (it == files_.end()) return fail(res, 404, "mox_serve: no such page " + req.path.substr(0, 80), 1);
            send(req, res, it->second.gzipped.empty() ? it->second.body : "", it->second.type.c_str(),
                 it->second.gzipped);
        });
        // Statuses that httplib sets itself (413 for a body too large, 400
        // for a request it cannot read) get a JSON body too.
        http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return;
            const std::string why =
                res.status == 413 ? "mox_serve: the request is larger than " + std::to_string(SERVE_MAX_BODY) + " bytes"
                                  : "mox_serve: HTTP status " + std::to_string(res.status);
            res.set_content(error_body(why, 1), "application/json");
        });
        http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content(error_body("mox_serve: internal error", 1), "application/json");
        });
    }

private:
    static void fail(httplib::Response& res, int status, const std::string& message, int code)
    {
        res.status = status;
        res.set_content(error_body(message, code), "application/json");
        if (status == 503) res.set_header("Retry-After", std::to_string(RETRY_AFTER_SECONDS));
    }

    // A request refused before its body is read: the connection ends with the answer.
    static void refuse(httplib::Response& res, int status, const std::string& message)
    {
        fail(res, status, message, 1);
        close_after_answer = true;
    }

    // Whether host (a Host header, lower case) names this server: the loopback
    // by address or name, the address listened on as given, or the address the
    // request came in on, on the port listened on. Any other name may be one
    // that a hostile page's domain was made to resolve to this machine.
    bool own_host(const std::string& host, const std::string& local_addr) const
    {
        auto literal = [](std::string a) { return a.find(':') == std::string::npos ? a : "[" + a + "]"; };
        std::string lower_host = o_.host;
        std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(), ::tolower);
        for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"),
                                        literal(lower_host), literal(local_addr)}) {
            if (host == name + ":" + std::to_string(port_)) return true;
            if (port_ == 80 && host == name) return true;
        }
        return false;
    }

    // The methods a path is served to, empty for a path that is not served.
    std::string allowed_methods(const std::string& path) const
    {
        static const std::regex result_path(
            "/api/results/[0-9a-f]{32}(/(times\\.png|times-values\\.png|isochrones\\.geojson|arrivals\\.csv|grid))?");
        if (path == "/api/travel-times") return "POST";
        if (path == "/api/info" || path == "/api/eta" || path == "/api/bathymetry.png" ||
            path == "/api/coastline.geojson" || files_.count(path) || std::regex_match(path, result_path))
            return "GET, HEAD";
        return "";
    }

    // Every request before it is routed and its body read: refused (true)
    // when it names another host, uses a method its path does not take, or
    // is a POST from another site's page or of another type than JSON (which
    // a page of any site may send without asking).
    bool screen(const httplib::Request& req, httplib::Response& res)
    {
        std::string host = req.get_header_value("Host");
        std::transform(host.begin(), host.end(), host.begin(), ::tolower);
        if (!own_host(host, req.local_addr))
            return refuse(res, 403, "mox_serve: this server is not \"" + host.substr(0, 80) + "\""), true;
        const std::string allow = allowed_methods(req.path);
        const bool known_method = req.method == "GET" || req.method == "HEAD" || req.method == "POST";
        if (allow.empty() && known_method) return false;  // answered 404 by the routes
        if (allow.empty()) return refuse(res, 404, "mox_serve: no such page " + req.path.substr(0, 80)), true;
        if (allow.find(req.method) == std::string::npos) {
            res.set_header("Allow", allow);
            return refuse(res, 405, "mox_serve: " + req.path.substr(0, 80) + " takes " + allow), true;
        }
        if (req.method != "POST") return false;
        std::string origin = req.get_header_value("Origin");
        std::transform(origin.begin(), origin.end(), origin.begin(), ::tolower);
        if (req.has_header("Origin") && origin != "http://" + host)
            return refuse(res, 403, "mox_serve: requests from another site's page are refused"), true;
        std::string type = req.get_header_value("Content-Type");
        type = type.substr(0, type.find(';'));
        type.erase(type.find_last_not_of(" \t") + 1);
        std::transform(type.begin(), type.end(), type.begin(), ::tolower);
        if (type != "application/json")
            return refuse(res, 415, "mox_serve: the request must be JSON (Content-Type: application/json)"), true;
        return false;
    }

    std::shared_ptr<const stored_result> find(const httplib::Request& req, httplib::Response& res)
    {
        auto r = store_.get(req.matches[1]);
        if (!r) fail(res, 404, "mox_serve: no result " + std::string(req.matches[1]) + " (expired or never made)", 1);
        return r;
    }

    void travel_times(const httplib::Request& req, httplib::Response& res)
    {
        if (req.body.size() > SERVE_MAX_BODY) return fail(res, 413, "mox_serve: the request is too large", 1);
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return fail(res, 400, "mox_serve: the request is not valid JSON", 1);
        serve_request q;
        const std::string why = mox_serve_parse_request(body, &q);
        if (!why.empty()) return fail(res, 400, "mox_serve: " + why, 1);
        if (!gate_.enter()) return fail(res, 503, "mox_serve: busy, try again later", 1);
        const gate_pass pass{gate_};
        try {
            const auto start = std::chrono::steady_clock::now();
            auto stored = std::make_shared<stored_result>();
            stored->result = mox_serve_compute(bathy_, q, stations_);
            const serve_result& r = stored->result;
            const padded_grid& times = r.times.times;
            const double top = mox_serve_time_scale_top(times);
            stored->top = top;
            stored->values = mox_serve_time_values_image(times, bathy_.depths);
            std::vector<double> hours;
            for (int h = 1; h <= top && h <= 200; ++h) hours.push_back(h);
            stored->isochrones_gzipped = gzip(mox_serve_contours(times, r.written, hours, "hours"));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string id = new_result_id();
            const std::chrono::seconds ttl(o_.ttl_seconds);
            stored->expires = std::chrono::steady_clock::now() + ttl;
            stored->answer = answer(id, r, top, seconds, utc_in(ttl)).dump();
            // The colour image, when it is made, is about as large as the values'.
            stored->bytes = mox_serve_result_bytes(r) + 2 * static_cast<int64_t>(stored->values.size()) +
                            static_cast<int64_t>(stored->isochrones_gzipped.size() + stored->answer.size());
            send(req, res, stored->answer, "application/json");
            store_.put(id, std::move(stored));
        } catch (const mox_error& e) {
            fail(res, http_status(e), e.whole(), e.code());
        } catch (const std::bad_alloc&) {
            fail(res, 507, "mox_serve: out of memory", 99);
        }
    }

    json answer(const std::string& id, const serve_result& r, double top, double seconds,
                const std::string& expires) const
    {
        json epicentres = json::array();
        for (size_t k = 0; k < r.times.src_lon.size(); ++k)
            epicentres.push_back({{"lon", r.times.src_lon[k]}, {"lat", r.times.src_lat[k]}});
        json arrivals = json::array();
        for (const serve_arrival& a : r.arrivals) {
            const double v = a.sample.value;
            arrivals.push_back(
                {{"station", a.station->rest},
                 {"lon", a.sample.lon},
                 {"lat", a.sample.lat},
                 {"hours", number(v)},
                 {"clock_time",
                  r.has_origin && std::isfinite(v) ? json(mox_serve_clock_time(r.origin, v)) : json(nullptr)},
                 {"distance_km", number(a.sample.distance)},
                 {"how", static_cast<int>(a.sample.how)},
                 {"line", a.line}});
        }
        json stops = json::array();
        for (const serve_colour_stop& s : mox_serve_time_colours()) stops.push_back({s.fraction, s.r, s.g, s.b});
        const std::string base = "/api/results/" + id;
        return {{"id", id},
                {"command", command_text(r.command)},
                {"epicentres", epicentres},
                {"rate_s_per_km", number(r.times.rate)},
                {"origin_time", r.has_origin ? json(mox_serve_clock_time(r.origin, 0.0)) : json(nullptr)},
                {"grid", bounds(r.written)},
                {"scale", {{"top_hours", top}, {"stops", stops}}},
                {"arrivals", arrivals},
                {"warnings", r.warnings},
                {"unreached_nodes", r.times.solved.unreached},
                {"seconds", seconds},
                {"expires", expires},
                {"layers",
                 {{"times", base + "/times.png"},
                  {"times_values", base + "/times-values.png"},
                  {"isochrones", base + "/isochrones.geojson"},
                  {"arrivals_csv", base + "/arrivals.csv"},
                  {"grid", base + "/grid?format=native"},
                  {"grid_i2", base + "/grid?format=i2"},
                  {"grid_netcdf", base + "/grid?format=netcdf"}}}};
    }

    // A query's value that must be a plain finite number, as JSON writes one:
    // nothing else of it is ever used.
    static bool query_number(const httplib::Request& req, const char* name, double* out)
    {
        if (!req.has_param(name)) return false;
        const std::string text = req.get_param_value(name);
        if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
            return false;
        char* end;
        errno = 0;
        *out = std::strtod(text.c_str(), &end);
        return *end == '\0' && errno != ERANGE && std::isfinite(*out);
    }

    // The arrivals at the forecast points for an epicentre, sampled from
    // their reciprocal grids: microseconds, where the full answer takes the
    // computation of the whole grid.
    void eta(const httplib::Request& req, httplib::Response& res)
    {
        if (forecast_.grids.empty())
            return fail(res, 404, "mox_serve: no forecast points (start the server with --forecast STORE)", 1);
        double lon = 0, lat = 0;
        if (!query_number(req, "lon", &lon) || !query_number(req, "lat", &lat))
            return fail(res, 400, "mox_serve: lon and lat must be given as numbers of degrees", 1);
        mox_origin_time origin{};
        const bool has_origin = req.has_param("origin");
        if (has_origin) {
            const std::string text = req.get_param_value("origin");
            if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789/.") != std::string::npos)
                return fail(res, 400, "mox_serve: origin must be mm/dd/yyyy/hh/mi[/ss]", 1);
            try {
                mox_read_origin_time(text.c_str(), &origin);
            } catch (const mox_error& e) {
                return fail(res, 400, e.whole(), e.code());
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const std::vector<pick_sample> samples = mox_serve_forecast_arrivals(forecast_, lon, lat);
        if (samples.empty())
            return fail(res, 422,
                        "mox_serve: the epicentre " + mox_serve_number_text(lon) + "/" + mox_serve_number_text(lat) +
                            " lies outside the grid",
                        1);
        json arrivals = json::array();
        for (size_t k = 0; k < samples.size(); ++k) {
            const serve_station& st = forecast_.stations[k];
            const double v = samples[k].value;
            arrivals.push_back(
                {{"station", st.rest},
                 {"lon", st.lon},
                 {"lat", st.lat},
                 {"hours", number(v)},
                 {"clock_time", has_origin && std::isfinite(v) ? json(mox_serve_clock_time(origin, v)) : json(nullptr)},
                 {"distance_km", number(samples[k].distance)},
                 {"how", static_cast<int>(samples[k].how)}});
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        send(req, res,
             json{{"estimate", true},
                  {"epicentre", {{"lon", lon}, {"lat", lat}}},
                  {"origin_time", has_origin ? json(mox_serve_clock_time(origin, 0.0)) : json(nullptr)},
                  {"arrivals", arrivals},
                  {"seconds", seconds}}
                 .dump(),
             "application/json");
    }

    void grid(const httplib::Request& req, httplib::Response& res)
    {
        auto r = find(req, res);
        if (!r) return;
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "native";
        if (format != "native" && format != "i2" && format != "netcdf")
            return fail(res, 400, "mox_serve: format must be native, i2 or netcdf", 1);
        if (format == "netcdf" && !MOX_netcdf_built())
            return fail(res, 501, "mox_serve: built without netCDF-C, which netCDF output needs", 22);
        if (!gate_.enter()) return fail(res, 503, "mox_serve: busy, try again later", 1);
        const gate_pass pass{gate_};
        try {
            const char* name = format == "netcdf" ? "mox.nc" : format == "i2" ? "mox.i2" : "mox.b";
            res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
            std::vector<std::string> warnings;
            res.set_content(mox_serve_grid_file(r->result, tmp_, format == "i2", format == "netcdf", &warnings),
                            format == "netcdf" ? "application/x-netcdf" : "application/octet-stream");
            // What mox warns of as it writes (times beyond the 2-byte range), beside the file.
            for (const std::string& w : warnings) res.set_header("X-Mox-Warning", w);
        } catch (const mox_error& e) {
            fail(res, 500, e.whole(), e.code());
        }
    }

    const options o_;
    const serve_bathymetry bathy_;
    const std::vector<serve_station> stations_;
    const serve_forecast forecast_;
    const std::string tmp_;
    compute_gate gate_;
    result_store store_;
    std::map<std::string, static_file> files_;
    std::string bathymetry_image_, coastline_gzipped_, info_;
    int port_ = 0;
};

int serve(const options& o)
{
    // SIGINT and SIGTERM end the server through one thread that waits for
    // them, so that the temporary directory is removed.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    serve_bathymetry bathy = mox_serve_load_bathymetry(o.bathy);
    std::vector<serve_station> stations;
    if (!o.stations.empty()) stations = mox_serve_read_stations(o.stations.c_str());
    serve_forecast forecast;
    if (!o.forecast.empty()) forecast = mox_serve_load_forecast(o.forecast, bathy, stations);
    std::string tmp = (fs::temp_directory_path() / "mox_serve.XXXXXX").string();
    if (!mkdtemp(tmp.data())) MOX_throw<mox_failure::write_create>(tmp.c_str());

    int status = 0;
    {
        application app(o, std::move(bathy), std::move(stations), std::move(forecast), tmp);
        guarded_server http;
        http.set_payload_max_length(SERVE_MAX_BODY);
        app.routes(http);
        // SO_REUSEADDR only: the library's default, SO_REUSEPORT, lets a second
        // server bind a port in use, and the kernel then splits the requests
        // (and the result ids) between the two.
        http.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        errno = 0;
        const int port =
            o.port == 0 ? http.bind_to_any_port(o.host) : (http.bind_to_port(o.host, o.port) ? o.port : -1);
        if (port < 0) {
            const bool in_use = errno == EADDRINUSE;  // as the failed bind left it
            std::fprintf(stderr, "mox_serve: cannot listen on %s port %d%s\n", o.host.c_str(), o.port,
                         in_use ? ": the port is in use" : "");
            status = 1;
        } else {
            http.widen_backlog();
            app.listening_on(port);
            std::atomic<bool> ended{false};
            std::thread stopper([&] {
                int sig = 0;
                sigwait(&stop_signals, &sig);
                // A stop before the server runs is forgotten when it starts,
                // and the signal with it: a client that ends the server as
                // soon as it says it serves would leave it running for ever.
                while (!ended.load() && !http.is_running())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                http.stop();
            });
            std::printf("mox_serve: serving %s on http://%s:%d/\n", o.bathy.c_str(), o.host.c_str(), port);
            std::fflush(stdout);
            if (!http.listen_after_bind()) status = 1;
            ended.store(true);
            // Wakes the waiting thread when the server ended otherwise.
            pthread_kill(stopper.native_handle(), SIGTERM);
            stopper.join();
        }
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    o.web = default_web_dir();
    if (!parse_options(argc, argv, &o)) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    int status = 0;
    const int code = MOX_main("mox_serve", [&] { status = serve(o); });
    return code ? code : status;
}
