// mox_serve: the travel-time engine behind a small local web application.
// Loads the bathymetry once, serves the page and answers travel-time
// requests; see docs/serve.md.
//
//   mox_serve BATHY [-s STATIONS] [-p PORT] [--host ADDR] [-j N] [-q N]
//             [--max-results N] [--max-memory MB] [--web DIR] [--leaflet DIR]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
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
    "usage: mox_serve BATHY [-s STATIONS] [-p PORT] [--host ADDR] [-j N] [-q N]\n"
    "                 [--max-results N] [--max-memory MB] [--web DIR] [--leaflet DIR]\n"
    "\tBATHY      the bathymetry grid, any that mox reads\n"
    "\t-s         a station file as mox_pick reads it: the arrivals are sampled there\n"
    "\t-p         the port [8642]; 0 chooses a free one\n"
    "\t--host     the address to listen on [127.0.0.1]; 0.0.0.0 opens it to the network\n"
    "\t-j         computations at once [2]; -q requests waiting for one [8], more get 503\n"
    "\t--max-results, --max-memory  results kept [16] and their memory in MB [1024]\n"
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

struct options {
    std::string bathy, stations, host = "127.0.0.1", web, leaflet = "/usr/share/javascript/leaflet";
    int port = 8642, jobs = 2, queue = 8, max_results = 16;
    int64_t max_memory = int64_t{1024} << 20;
};

// A file served as it is: the page, Leaflet. Held in memory: no request
// path ever reaches the file system.
struct static_file {
    std::string body, type;
};

// One computed scenario and its layers.
struct stored_result {
    serve_result result;
    std::string answer;  // the JSON of the POST
    std::string image, values, isochrones;
    int64_t bytes;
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

// The results by id, the oldest dropped beyond a count and a memory bound.
class result_store {
public:
    result_store(int count, int64_t bytes) : max_count_(count), max_bytes_(bytes) {}
    void put(const std::string& id, std::shared_ptr<const stored_result> r)
    {
        std::lock_guard<std::mutex> lock(m_);
        bytes_ += r->bytes;
        order_.push_back(id);
        map_[id] = std::move(r);
        while (order_.size() > 1 && (static_cast<int>(order_.size()) > max_count_ || bytes_ > max_bytes_)) {
            bytes_ -= map_[order_.front()]->bytes;
            map_.erase(order_.front());
            order_.pop_front();
        }
    }
    std::shared_ptr<const stored_result> get(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_);
        const auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second;
    }
    std::string new_id()
    {
        std::lock_guard<std::mutex> lock(m_);
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random_()),
                      static_cast<unsigned long long>(random_()));
        return text;
    }

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<const stored_result>> map_;
    std::list<std::string> order_;
    int64_t bytes_ = 0;
    const int max_count_;
    const int64_t max_bytes_;
    std::mt19937_64 random_{std::random_device{}()};
};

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
        files["/" + entry.path().filename().string()] = {read_file(entry.path()), type};
    }
    if (files.count("/index.html")) files["/"] = files["/index.html"];
    for (const char* name : {"leaflet.js", "leaflet.css", "images/layers.png", "images/layers-2x.png",
                             "images/marker-icon.png", "images/marker-icon-2x.png", "images/marker-shadow.png"}) {
        const fs::path p = fs::path(o.leaflet) / name;
        if (fs::is_regular_file(p, ec)) files["/leaflet/" + std::string(name)] = {read_file(p), content_type(p)};
    }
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
                ok = process_request(stream, count == 1, closed, nullptr);
                if (!ok || closed || stream.broken()) break;
            }
            leave(peer);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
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
    application(const options& o, serve_bathymetry bathy, std::vector<serve_station> stations, std::string tmp)
        : o_(o),
          bathy_(std::move(bathy)),
          stations_(std::move(stations)),
          tmp_(std::move(tmp)),
          gate_(o.jobs, o.queue),
          store_(o.max_results, o.max_memory)
    {
        files_ = load_static_files(o);
        bathymetry_image_ = mox_serve_bathymetry_image(bathy_.depths);
        coastline_ = mox_serve_contours(bathy_.depths, bathy_.header, {0.0}, "elevation");
        json stations_json = json::array();
        for (const serve_station& s : stations_)
            stations_json.push_back({{"name", s.rest}, {"lon", s.lon}, {"lat", s.lat}});
        info_ = json{{"bathymetry", fs::path(bathy_.name).filename().string()},
                     {"grid", bounds(bathy_.header)},
                     {"registration", bathy_.header.node_offset ? "pixel" : "gridline"},
                     {"stations", stations_json},
                     {"leaflet", files_.count("/leaflet/leaflet.js") > 0},
                     {"max_epicentres", SERVE_MAX_EPICENTRES},
                     {"max_body_bytes", SERVE_MAX_BODY},
                     {"layers", {{"bathymetry", "/api/bathymetry.png"}, {"coastline", "/api/coastline.geojson"}}}}
                    .dump();
    }

    void routes(httplib::Server& http)
    {
        http.Get("/api/info",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(info_, "application/json"); });
        http.Get("/api/bathymetry.png", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(bathymetry_image_, "image/png");
        });
        http.Get("/api/coastline.geojson", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(coastline_, "application/geo+json");
        });
        http.Post("/api/travel-times",
                  [&](const httplib::Request& req, httplib::Response& res) { travel_times(req, res); });
        const std::string result = "/api/results/([0-9a-f]{32})";
        http.Get(result, [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) res.set_content(r->answer, "application/json");
        });
        http.Get(result + "/times\\.png", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) res.set_content(r->image, "image/png");
        });
        http.Get(result + "/times-values\\.png", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) res.set_content(r->values, "image/png");
        });
        http.Get(result + "/isochrones\\.geojson", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) res.set_content(r->isochrones, "application/geo+json");
        });
        http.Get(result + "/arrivals\\.csv", [&](const httplib::Request& req, httplib::Response& res) {
            if (auto r = find(req, res)) {
                res.set_header("Content-Disposition", "attachment; filename=\"arrivals.csv\"");
                res.set_content(mox_serve_arrivals_csv(r->result), "text/csv; charset=utf-8");
            }
        });
        http.Get(result + "/grid", [&](const httplib::Request& req, httplib::Response& res) { grid(req, res); });
        http.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
            const auto it = files_.find(req.path);
            if (it == files_.end()) return fail(res, 404, "mox_serve: no such page " + req.path.substr(0, 80), 1);
            res.set_content(it->second.body, it->second.type.c_str());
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
            stored->image = mox_serve_time_image(times, top);
            stored->values = mox_serve_time_values_image(times, bathy_.depths);
            std::vector<double> hours;
            for (int h = 1; h <= top && h <= 200; ++h) hours.push_back(h);
            stored->isochrones = mox_serve_contours(times, r.written, hours, "hours");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string id = store_.new_id();
            stored->answer = answer(id, r, top, seconds).dump();
            stored->bytes = mox_serve_result_bytes(r) + static_cast<int64_t>(stored->image.size() + stored->values.size()) +
                            static_cast<int64_t>(stored->isochrones.size() + stored->answer.size());
            res.set_content(stored->answer, "application/json");
            store_.put(id, std::move(stored));
        } catch (const mox_error& e) {
            fail(res, http_status(e), e.whole(), e.code());
        } catch (const std::bad_alloc&) {
            fail(res, 507, "mox_serve: out of memory", 99);
        }
    }

    json answer(const std::string& id, const serve_result& r, double top, double seconds) const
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
                {"layers",
                 {{"times", base + "/times.png"},
                  {"times_values", base + "/times-values.png"},
                  {"isochrones", base + "/isochrones.geojson"},
                  {"arrivals_csv", base + "/arrivals.csv"},
                  {"grid", base + "/grid?format=native"},
                  {"grid_i2", base + "/grid?format=i2"},
                  {"grid_netcdf", base + "/grid?format=netcdf"}}}};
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
    const std::string tmp_;
    compute_gate gate_;
    result_store store_;
    std::map<std::string, static_file> files_;
    std::string bathymetry_image_, coastline_, info_;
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
    std::string tmp = (fs::temp_directory_path() / "mox_serve.XXXXXX").string();
    if (!mkdtemp(tmp.data())) MOX_throw<mox_failure::write_create>(tmp.c_str());

    int status = 0;
    {
        application app(o, std::move(bathy), std::move(stations), tmp);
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
            std::thread stopper([&] {
                int sig = 0;
                sigwait(&stop_signals, &sig);
                http.stop();
            });
            std::printf("mox_serve: serving %s on http://%s:%d/\n", o.bathy.c_str(), o.host.c_str(), port);
            std::fflush(stdout);
            if (!http.listen_after_bind()) status = 1;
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
