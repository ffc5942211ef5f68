"""The HTTP API of mox_serve: every answer is what mox and mox_pick give for
the same scenario, every error path answers with the CLI's message and code
(or the server's own) and an HTTP status, and the server goes on."""

import array
import datetime
import gzip
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import time
import urllib.request
import zlib
from pathlib import Path

import pytest

from conftest import STATIONS, Server, cli, without_command, write_native


def land_nodes(bathy):
    """A node of the grid inland (land all round within 3 nodes) and one on
    the coast (sea beside it)."""
    data = bathy.read_bytes()
    nx, ny = struct.unpack_from("<2i", data, 0)
    x_min, _, _, y_max, _, _, x_inc, y_inc = struct.unpack_from("<8d", data, 12)
    z = array.array("f", data[892:892 + 4 * nx * ny])
    inland = coast = None
    for j in range(3, ny - 3):
        for i in range(3, nx - 3):
            near = [z[(j + b) * nx + i + a] for a in range(-3, 4) for b in range(-3, 4)]
            if z[j * nx + i] <= 0:
                continue
            if inland is None and min(near) > 0:
                inland = (x_min + i * x_inc, y_max - j * y_inc)
            if coast is None and min(z[j * nx + i + 1], z[j * nx + i - 1]) < -100:
                coast = (x_min + i * x_inc, y_max - j * y_inc)
    assert inland and coast, "the grid has no land"
    return inland, coast


# Scenarios as the page sends them and as mox's options give them.
SCENARIOS = [
    ({"epicentres": [[160, 20]], "origin_time": "03/11/2026/05/46/24", "substitute": {"radius": 5, "depth": -100}},
     [[160, 20]], ["-O03/11/2026/05/46/24", "-S5/-100"]),
    ({"epicentres": [[200.5, -12.25]], "normalize": False}, [[200.5, -12.25]], ["-B"]),
    ({"epicentres": [[200.5, -12.25]], "coast_tight": True}, [[200.5, -12.25]], ["-C"]),
    ({"epicentres": [["165:30", "10:15S"]]}, [["165:30", "10:15S"]], []),
    ({"epicentres": [[-170, 5]], "region": [170, 230, -30, 30]}, [[-170, 5]], ["-R170/230/-30/30"]),
    ({"epicentres": [[150, -10], [152, -9], [154, -8]], "substitute": True},
     [[150, -10], [152, -9], [154, -8]], ["-S"]),
]


@pytest.mark.parametrize("body, epicentres, options", SCENARIOS)
def test_answers_equal_the_command_line(server, grids, tmp_path, body, epicentres, options):
    status, answer, _ = server.post(body)
    assert status == 200, answer
    code, _, grid, lines = cli(grids["ocean"], tmp_path, epicentres, options)
    assert code == 0
    assert [a["line"] for a in answer["arrivals"]] == lines
    # The values are those printed, to the digits printed.
    for a, line in zip(answer["arrivals"], lines):
        fields = line.split("\t")
        assert [f"{a['lon']:g}", f"{a['lat']:g}", a["station"], f"{a['hours']:g}", f"{a['distance_km']:g}"] == \
            fields
    # The grid download is mox's file but for the command the header records.
    status, native, _ = server.request(answer["layers"]["grid"])
    assert status == 200 and without_command(native) == without_command(grid)
    # The remark of the file records the epicentre(s) as placed and the rate.
    remark = native[892 - 160:892].split(b"\0")[0].decode().split()
    assert float(remark[8]) == pytest.approx(answer["rate_s_per_km"], rel=1e-5)
    status, csv, _ = server.request(answer["layers"]["arrivals_csv"])
    rows = csv.decode().splitlines()
    assert rows[0] == "station,lon,lat,hours,clock_time_utc,distance_km"
    assert [r.split(",")[3] for r in rows[1:]] == [line.split("\t")[3] for line in lines]


def test_clock_times_follow_the_origin(server):
    status, answer, _ = server.post({"epicentres": [[160, 20]], "origin_time": "12/31/2025/23/30/00"})
    assert status == 200
    assert answer["origin_time"] == "2025-12-31 23:30:00"
    origin = datetime.datetime(2025, 12, 31, 23, 30)
    for a in answer["arrivals"]:
        expected = origin + datetime.timedelta(seconds=round(a["hours"] * 3600))
        assert a["clock_time"] == expected.strftime("%Y-%m-%d %H:%M:%S")


def test_i2_and_netcdf_downloads_equal_the_command_line(server, grids, tmp_path):
    status, answer, _ = server.post({"epicentres": [[180, 0]]})
    assert status == 200
    out = tmp_path / "cli.i2"
    import subprocess
    from conftest import program
    subprocess.run([str(program("mox")), str(grids["ocean"]), "-E180/0", "-I", f"-T{out}"], check=True)
    status, i2, _ = server.request(answer["layers"]["grid_i2"])
    assert status == 200 and without_command(i2) == without_command(out.read_bytes())
    status, nc, headers = server.request(answer["layers"]["grid_netcdf"])
    assert status in (200, 501)
    if status == 200:
        assert nc[:4] == b"\x89HDF" and "attachment" in headers["Content-Disposition"]


def test_layers(server, grids):
    status, answer, _ = server.post({"epicentres": [[190, 0]]})
    assert status == 200
    status, png, headers = server.request(answer["layers"]["times"])
    assert status == 200 and headers["Content-Type"] == "image/png"
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">2i", png[16:24]) == (answer["grid"]["nx"], answer["grid"]["ny"])
    status, iso, _ = server.request(answer["layers"]["isochrones"])
    assert status == 200
    features = iso["features"]
    assert [f["properties"]["hours"] for f in features] == list(range(1, int(answer["scale"]["top_hours"]) + 1))
    status, coast, _ = server.request("/api/coastline.geojson")
    assert status == 200 and coast["features"][0]["geometry"]["coordinates"]


def png_rgba(png):
    """The RGBA pixels of a PNG as mox_serve writes it (8-bit RGBA, each row with its own filter): (width,
    height, bytes)."""
    width, height = struct.unpack(">2i", png[16:24])
    data, k = b"", 8
    while k < len(png):
        n, kind = struct.unpack(">I4s", png[k:k + 8])
        if kind == b"IDAT":
            data += png[k + 8:k + 8 + n]
        k += 12 + n
    raw = zlib.decompress(data)
    stride = 4 * width
    out, up = bytearray(), bytearray(stride)
    for j in range(height):
        kind, row = raw[j * (stride + 1)], bytearray(raw[j * (stride + 1) + 1:(j + 1) * (stride + 1)])
        assert kind <= 4
        for i in range(stride):
            a, b, c = (row[i - 4] if i >= 4 else 0), up[i], (up[i - 4] if i >= 4 else 0)
            if kind == 1:
                row[i] = (row[i] + a) & 0xff
            elif kind == 2:
                row[i] = (row[i] + b) & 0xff
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        out += row
        up = row
    return width, height, bytes(out)


# The page colours what this layer holds: it must be the grid mox writes, node for node.
def test_times_as_numbers_are_the_grid(server, grids):
    status, answer, _ = server.post({"epicentres": [[190, 0]]})
    assert status == 200
    status, png, _ = server.request(answer["layers"]["times_values"])
    assert status == 200
    width, height, rgba = png_rgba(png)
    grid = server.request(answer["layers"]["grid"])[1]
    depths = grids["ocean"].read_bytes()
    nx, ny = struct.unpack_from("<2i", grid, 0)
    assert (width, height) == (nx, ny)
    times = array.array("f", grid[892:892 + 4 * nx * ny])
    z = array.array("f", depths[892:892 + 4 * nx * ny])
    seen = set()
    for k, t in enumerate(times):
        value = rgba[4 * k] << 8 | rgba[4 * k + 1]
        assert rgba[4 * k + 2:4 * k + 4] == b"\0\xff"
        if math.isnan(t):
            expected = 65534 if z[k] < 0 else 65535
        else:
            expected = min(65533, math.floor(t * 360 + 0.5))
        assert value == expected, (k, t, z[k], value)
        seen.add(min(expected, 65534))
    assert len(seen) > 100 and 65535 in {rgba[4 * k] << 8 | rgba[4 * k + 1] for k in range(len(times))}


@pytest.mark.parametrize("region, epicentre", [((0, 60, -30, 30), (30, 0)), ((0, 360, -80, 80), (0.5, 10))])
def test_isochrones_close_into_rings(tmp_path, region, epicentre):
    # On water of one depth each hour's front is one ring round the epicentre;
    # on the globe it crosses the seam and still closes, its longitudes continuous.
    s = Server(write_native(tmp_path / "flat.b", *region, 0.5))
    try:
        status, answer, _ = s.post({"epicentres": [list(epicentre)]})
        assert status == 200
        iso = s.request(answer["layers"]["isochrones"])[1]
        for feature in iso["features"][:2]:
            rings = feature["geometry"]["coordinates"]
            assert len(rings) == 1 and rings[0][0] == rings[0][-1]
            assert all(abs(p[0] - q[0]) < 1 for p, q in zip(rings[0], rings[0][1:]))
            lons = [p[0] for p in rings[0]]
            assert min(lons) < epicentre[0] < max(lons)
    finally:
        assert s.stop() == 0


ERRORS = [
    # body, HTTP status, code, the message (exact where it is mox's)
    (b"{not json", 400, 1, "mox_serve: the request is not valid JSON"),
    (b"[1, 2]", 400, 1, "mox_serve: the request must be a JSON object"),
    ({"epicentres": [[160, 20]], "radius": 3}, 400, 1, 'mox_serve: unknown field "radius"'),
    ({}, 400, 1, "mox_serve: epicentres must be a list of [lon, lat] pairs"),
    ({"epicentres": [[160, 20]] * 65}, 400, 1, "mox_serve: at most 64 epicentres"),
    ({"epicentres": [[160]]}, 400, 1, "mox_serve: each epicentre must be a [lon, lat] pair"),
    ({"epicentres": [[True, 20]]}, 400, 1, "mox_serve: a longitude must be a number or a coordinate text"),
    (b'{"epicentres": [[1e400, 20]]}', 400, 1, None),
    ({"epicentres": [["160/20", 20]]}, 400, 1, None),
    ({"epicentres": [["x" * 40, 20]]}, 400, 1, None),
    ({"epicentres": [["east", 20]]}, 400, 2, "mox: Error in -E: Error decoding quake location!\n"),
    ({"epicentres": [[160, 20], ["east", 20]]}, 400, 2, "mox: Error in -E: Error decoding quake location!\n"),
    ({"epicentres": [[160, 60]]}, 422, 19, "mox: Epicenter outside map area!\n"),
    ({"epicentres": [[100, 0]]}, 422, 19, "mox: Epicenter outside map area!\n"),
    ({"epicentres": [[160, 20]], "substitute": {"radius": -1}}, 400, 6,
     "mox: Error in -S:  Search radius must be > 0!\n"),
    ({"epicentres": [[160, 20]], "substitute": {"radius": 1, "depth": 10}}, 400, 6,
     "mox: Error in -S:  water depth must be < 0!\n"),
    ({"epicentres": [[160, 20]], "substitute": "yes"}, 400, 1, None),
    ({"epicentres": [[160, 20]], "origin_time": "13/01/2026/00/00"}, 400, 4,
     "mox: Error in -O: time of quake out of range!\n"),
    ({"epicentres": [[160, 20]], "origin_time": "1/2"}, 400, 3, "mox: Error in -O: Error decoding time of quake!\n"),
    ({"epicentres": [[160, 20]], "origin_time": "now; rm -rf /"}, 400, 1, None),
    ({"epicentres": [[160, 20]], "region": [230, 170, -30, 30]}, 400, 9,
     "mox: Sub-region not compatible with grid domain!\n"),
    ({"epicentres": [[160, 20]], "normalize": "no"}, 400, 1, "mox_serve: normalize must be true or false"),
    ({"epicentres": [[160, 20]], "coast_tight": 1}, 400, 1, "mox_serve: coast_tight must be true or false"),
]


@pytest.mark.parametrize("body, status, code, message", ERRORS)
def test_errors(server, body, status, code, message):
    got, answer, _ = server.post(None, raw=body) if isinstance(body, bytes) else server.post(body)
    assert (got, answer["code"]) == (status, code), answer
    if message is not None:
        assert answer["error"] == message
    assert server.post({"epicentres": [[160, 20]]})[0] == 200


def test_huge_region_is_refused_as_mox_refuses_it(server, grids, tmp_path):
    status, answer, _ = server.post({"epicentres": [[160, 20]], "region": [-1000, 1000, -90, 90]})
    code, stderr, _, _ = cli(grids["ocean"], tmp_path, [[160, 20]], ["-R-1000/1000/-90/90"])
    assert (status, answer["code"]) == (400, code) and code == 9
    assert answer["error"] == stderr


def test_land_without_and_with_a_search(server, grids, tmp_path):
    (lon, lat), coast = land_nodes(grids["ocean"])
    status, answer, _ = server.post({"epicentres": [[lon, lat]]})
    assert (status, answer["code"], answer["error"]) == (422, 20, "\nmox: Error: Epicenter on land - exiting")
    status, answer, _ = server.post({"epicentres": [[lon, lat]], "substitute": {"radius": 0.01}})
    assert (status, answer["code"]) == (422, 21)
    # The whole of what mox prints, not the end that completes its warning (once all that was returned).
    code, stderr, _, _ = cli(grids["ocean"], tmp_path, [[lon, lat]], ["-S0.01"])
    assert code == 21 and answer["error"] == stderr
    assert stderr.startswith("\nmox: Warning: Epicenter ") and "searching" in stderr
    # With a search wide enough the epicentre moves to the substitute node that mox finds, and the
    # answer says so as mox does.
    status, answer, _ = server.post({"epicentres": [coast], "substitute": {"radius": 2}})
    code, stderr, _, _ = cli(grids["ocean"], tmp_path, [coast], ["-S2", "-Vl"])
    assert status == 200 and code == 0
    e = answer["epicentres"][0]
    assert f"using {e['lon']:g}/{e['lat']:g}" in stderr
    _, plain, _, _ = cli(grids["ocean"], tmp_path, [coast], ["-S2"], tag="plain")
    assert answer["warnings"] == [line for line in plain.splitlines() if line]
    assert answer["unreached_nodes"] == 0 or f"{answer['unreached_nodes']} Landlocked" in stderr


def test_body_too_large(server):
    status, answer, _ = server.post(None, raw=b'{"epicentres": [[160, 20]], "pad": "' + b" " * 9000 + b'"}')
    assert status == 413 and answer["code"] == 1
    assert server.post({"epicentres": [[160, 20]]})[0] == 200


def test_results_and_pages_that_do_not_exist(server):
    for path in ["/api/results/" + "0" * 32, "/api/results/" + "0" * 32 + "/times.png", "/etc/passwd",
                 "/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/leaflet/../../../etc/passwd"]:
        status, answer, _ = server.request(path)
        assert status == 404 and answer["code"] == 1, path
    _, answer, _ = server.post({"epicentres": [[160, 20]]})
    status, body, _ = server.request(f"/api/results/{answer['id']}/grid?format=../../etc/passwd")
    assert status == 400


def test_the_page_and_leaflet_are_served(server):
    status, page, headers = server.request("/")
    assert status == 200 and headers["Content-Type"].startswith("text/html") and b"<html" in page
    status, info, _ = server.request("/api/info")
    assert info["bathymetry"] == "ocean.b" and len(info["stations"]) == len(
        [l for l in STATIONS.read_text().splitlines() if l and l[0] not in "#>"])
    if info["leaflet"]:
        assert server.request("/leaflet/leaflet.js")[0] == 200


def slow_socket(port, payload: bytes):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(payload)
    return s


def test_slow_clients_are_cut_off_and_others_served(server):
    # Headers never finished, and a body shorter than its length: each holds
    # a connection only until the request's deadline (10 s).
    slow = [slow_socket(server.port, b"POST /api/travel-times HTTP/1.1\r\nHost: x\r\n"),
            slow_socket(server.port, b"POST /api/travel-times HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")]
    start = time.monotonic()
    assert server.post({"epicentres": [[160, 20]]})[0] == 200
    for s in slow:
        s.settimeout(15)
        reply = b""
        try:
            while chunk := s.recv(4096):
                reply += chunk
        except ConnectionResetError:
            pass
        s.close()
    assert time.monotonic() - start < 12
    assert server.post({"epicentres": [[160, 20]]})[0] == 200


def test_busy_server_answers_503(grids):
    s = Server(grids["ocean"], "-j", "1", "-q", "0")
    try:
        import concurrent.futures
        seen = set()
        for _ in range(5):
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                answers = list(pool.map(lambda k: s.post({"epicentres": [[160 + k, 0]]}), range(4)))
            for status, answer, headers in answers:
                assert status in (200, 503)
                if status == 503:
                    assert answer == {"error": "mox_serve: busy, try again later", "code": 1}
                    assert int(headers["Retry-After"]) > 0
                seen.add(status)
            if seen == {200, 503}:
                break
        assert seen == {200, 503}
    finally:
        assert s.stop() == 0


# Results are dropped, oldest first, beyond a count, beyond a memory budget
# (each result on this grid is a few MB) and after their time to live, which
# the answer gives.
@pytest.mark.parametrize("options, wait, held", [(["--max-results", "2"], 0, [404, 200, 200]),
                                                 (["--max-memory", "1"], 0, [404, 404, 200]),
                                                 (["--ttl", "2"], 2.5, [404, 404, 404])])
def test_results_expire(grids, options, wait, held):
    s = Server(grids["ocean"], *options)
    try:
        answers = [s.post({"epicentres": [[160 + k, 0]]})[1] for k in range(3)]
        expires = datetime.datetime.fromisoformat(answers[-1]["expires"].replace("Z", "+00:00"))
        ttl = float(options[1]) if options[0] == "--ttl" else 1800
        now = datetime.datetime.now(datetime.timezone.utc)
        assert abs((expires - now).total_seconds() - ttl) < 5
        time.sleep(wait)
        assert [s.request(f"/api/results/{a['id']}")[0] for a in answers] == held
    finally:
        assert s.stop() == 0


def test_listens_on_loopback_by_default(server):
    assert server.url.startswith("http://127.0.0.1:")


# Another site's page may send requests here (through the analyst's browser) or
# have its own name resolve to this machine: only the server's own names, its
# own page's JSON POSTs and each path's own methods are answered.
HOST = object()  # the server's own host:port
SCREENING = [
    # method, path, headers (None: no such header), status, Allow
    ("GET", "/api/info", {}, 200, None),
    ("GET", "/api/info", {"Host": "localhost:{port}"}, 200, None),
    ("GET", "/api/info", {"Host": "evil.example:{port}"}, 403, None),
    ("GET", "/api/info", {"Host": "127.0.0.1"}, 403, None),
    ("GET", "/", {"Host": "127.0.0.1.evil.example:{port}"}, 403, None),
    ("POST", "/api/travel-times", {}, 200, None),
    ("POST", "/api/travel-times", {"Origin": "http://127.0.0.1:{port}"}, 200, None),
    ("POST", "/api/travel-times", {"Origin": "http://evil.example"}, 403, None),
    ("POST", "/api/travel-times", {"Origin": "null"}, 403, None),
    ("POST", "/api/travel-times", {"Origin": "http://localhost:{port}"}, 403, None),
    ("POST", "/api/travel-times", {"Host": "evil.example:{port}", "Origin": "http://evil.example:{port}"}, 403, None),
    ("POST", "/api/travel-times", {"Content-Type": "text/plain"}, 415, None),
    ("POST", "/api/travel-times", {"Content-Type": "application/x-www-form-urlencoded"}, 415, None),
    ("POST", "/api/travel-times", {"Content-Type": None}, 415, None),
    ("POST", "/api/travel-times", {"Content-Type": "application/json; charset=utf-8"}, 200, None),
    ("GET", "/api/travel-times", {}, 405, "POST"),
    ("PUT", "/api/travel-times", {}, 405, "POST"),
    ("OPTIONS", "/api/travel-times", {}, 405, "POST"),
    ("DELETE", "/api/info", {}, 405, "GET, HEAD"),
    ("PATCH", "/", {}, 405, "GET, HEAD"),
    ("POST", "/api/info", {}, 405, "GET, HEAD"),
    ("DELETE", "/api/results/" + "0" * 32, {}, 405, "GET, HEAD"),
    ("PUT", "/no/such/page", {}, 404, None),
]


@pytest.mark.parametrize("method, path, headers, status, allow", SCREENING)
def test_only_the_own_page_and_names_are_answered(server, method, path, headers, status, allow):
    headers = {k: (v.format(port=server.port) if v else v) for k, v in headers.items()}
    body = {"epicentres": [[160, 20]]} if method == "POST" else None
    got, answer, h = server.request(path, body=body, method=method, headers=headers)
    assert got == status, answer
    assert h.get("Allow") == allow
    if status >= 400:
        assert answer["code"] == 1
    # Every answer, refused or not, is read as the type it says.
    assert h["X-Content-Type-Options"] == "nosniff"


def test_the_page_runs_under_a_content_security_policy(server):
    _, _, headers = server.request("/")
    policy = dict(p.strip().split(" ", 1) for p in headers["Content-Security-Policy"].split(";"))
    assert policy["default-src"] == "'none'" and policy["script-src"] == "'self'"
    assert policy["connect-src"] == "'self'" and policy["frame-ancestors"] == "'none'"


# A refused request's body is never read as a request: a page of another site
# could write one there that passes every check.
def test_a_refused_request_ends_its_connection(server):
    inner = json.dumps({"epicentres": [[161, 20]]}).encode()
    smuggled = (b"POST /api/travel-times HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                b"Content-Length: %d\r\n\r\n%s" % (server.port, len(inner), inner))
    c = socket.create_connection(("127.0.0.1", server.port), timeout=20)
    c.sendall(b"POST /api/travel-times HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/plain\r\n"
              b"Content-Length: %d\r\n\r\n%s" % (server.port, len(smuggled), smuggled))
    reply = b""
    while chunk := c.recv(65536):
        reply += chunk
    c.close()
    assert reply.startswith(b"HTTP/1.1 415") and reply.count(b"HTTP/1.1 ") == 1


# Result ids must not be guessable from others: each one is 128 bits of the system's random source.
def test_result_ids_come_from_the_system_random_source(grids, tmp_path):
    strace = shutil.which("strace")
    if not strace or subprocess.run([strace, "-o", "/dev/null", "true"], capture_output=True).returncode:
        pytest.skip("strace is missing or cannot trace here")
    trace = tmp_path / "trace.txt"
    s = Server(grids["ocean"], wrapper=[strace, "-f", "-e", "trace=getrandom", "-e", "signal=none", "-o", trace])
    try:
        before = trace.read_text().count(", 16, 0) = 16")
        ids = [s.post({"epicentres": [[160 + k, 0]]})[1]["id"] for k in range(3)]
        assert all(len(i) == 32 and int(i, 16) >= 0 for i in ids) and len(set(ids)) == 3
        assert trace.read_text().count(", 16, 0) = 16") - before == 3
    finally:
        # Holds: no server outlives its test; strace, told to end, detaches and leaves its server running.
        pid = s.process.pid
        for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split():
            os.kill(int(child), signal.SIGTERM)
        s.stop()


@pytest.mark.parametrize("encoding", ["gzip, deflate, br", None])
def test_answers_are_compressed_for_clients_that_take_gzip(server, encoding):
    _, answer, _ = server.post({"epicentres": [[160, 20]]})
    plain = server.request(answer["layers"]["isochrones"])[1]
    for path in [answer["layers"]["isochrones"], "/api/coastline.geojson", "/", "/app.js"]:
        req = urllib.request.Request(server.url + path, headers={"Accept-Encoding": encoding} if encoding else {})
        with urllib.request.urlopen(req, timeout=30) as r:
            body, got = r.read(), r.headers.get("Content-Encoding")
        assert got == ("gzip" if encoding else None), path
        if encoding:
            body = gzip.decompress(body)
        if path == answer["layers"]["isochrones"]:
            assert json.loads(body) == plain
