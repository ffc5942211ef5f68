"""Shared fixtures of mox_serve's tests: the programs of the build, small
grids made by make_bathy, a server started on 127.0.0.1 on a free port and
ended by the test, and the same scenario run by the command-line programs
mox and mox_pick, whose output the server's answers must equal."""

import json
import os
import signal
import struct
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MOX_BUILD_DIR", ROOT / "build"))
STATIONS = ROOT / "demo" / "stations.txt"
PROGRAMS = {"mox": BUILD / "mox" / "mox", "mox_pick": BUILD / "sampler" / "mox_pick",
            "make_bathy": BUILD / "bench" / "make_bathy", "mox_serve": BUILD / "serve" / "mox_serve"}
# The native header's command field, which records each program's own command line.
COMMAND_FIELD = slice(12 + 10 * 8 + 4 * 80, 12 + 10 * 8 + 4 * 80 + 320)


def program(name: str) -> Path:
    path = PROGRAMS[name]
    if not path.exists():
        reason = "cpp-httplib, nlohmann-json or zlib missing" if name == "mox_serve" else "not built"
        pytest.skip(f"{path} is not built ({reason})")
    return path


class Server:
    """mox_serve on 127.0.0.1, port chosen by itself."""

    def __init__(self, bathy, *options, wrapper=()):
        self.process = subprocess.Popen([*map(str, wrapper), str(program("mox_serve")), str(bathy), "-p", "0",
                                         *map(str, options)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "http://" not in line:
            self.process.kill()
            raise RuntimeError(f"mox_serve did not start: {line!r}")
        self.url = line.split()[-1].rstrip("/")
        self.port = int(self.url.rsplit(":", 1)[1])

    def request(self, path, body=None, raw: bytes | None = None, timeout=60, method=None, headers=None):
        """(status, parsed JSON or bytes, headers) of one request; a POST as the page sends it (JSON)
        unless headers say otherwise."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        method = method or ("POST" if data is not None else "GET")
        headers = {**({"Content-Type": "application/json"} if method == "POST" else {}), **(headers or {})}
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={k: v for k, v in headers.items() if v is not None})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                status, payload, headers = r.status, r.read(), r.headers
        except urllib.error.HTTPError as e:
            status, payload, headers = e.code, e.read(), e.headers
        if "json" in headers.get("Content-Type", ""):
            payload = json.loads(payload)
        return status, payload, headers

    def post(self, body, **kw):
        return self.request("/api/travel-times", body=body, **kw)

    def memory_kb(self, field="VmRSS"):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        return 0

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


@pytest.fixture(scope="session")
def grids(tmp_path_factory):
    """Two gridline grids: an ocean of 10' (the demo's region) and the globe at 1 degree."""
    d = tmp_path_factory.mktemp("grids")
    made = {"ocean": (d / "ocean.b", "-R140/240/-40/40", "-I0.16666666666666666"),
            "globe": (d / "globe.b", "-R0/360/-90/90", "-I1")}
    for path, region, inc in made.values():
        subprocess.run([str(program("make_bathy")), region, inc, str(path)], check=True)
    return {k: v[0] for k, v in made.items()}


@pytest.fixture(scope="module")
def server(grids):
    s = Server(grids["ocean"], "-s", STATIONS)
    yield s
    assert s.alive(), "the server ended during the tests"
    assert s.stop() == 0


def cli(bathy, tmp_path, epicentres, options=(), tag="cli"):
    """mox and mox_pick -D on the same scenario: (exit code, stderr, grid
    bytes, mox_pick's lines). Several epicentres go through an -e file."""
    out = tmp_path / f"{tag}.b"
    if len(epicentres) == 1:
        source = [f"-E{epicentres[0][0]}/{epicentres[0][1]}"]
    else:
        e = tmp_path / f"{tag}_sources.txt"
        e.write_text("".join(f"{lon} {lat}\n" for lon, lat in epicentres))
        source = [f"-e{e}"]
    run = subprocess.run([str(program("mox")), str(bathy), *source, *options, f"-T{out}"],
                         capture_output=True, text=True)
    if run.returncode:
        return run.returncode, run.stderr, None, None
    pick = subprocess.run([str(program("mox_pick")), str(STATIONS), f"-G{out}", "-D"],
                          capture_output=True, text=True, check=True)
    return 0, run.stderr, out.read_bytes(), pick.stdout.splitlines()


def without_command(grid: bytes) -> bytes:
    return grid[:COMMAND_FIELD.start] + grid[COMMAND_FIELD.stop:]


def write_native(path, west, east, south, north, inc, depth=-4000.0):
    """A gridline grid of floats of one depth everywhere."""
    nx, ny = round((east - west) / inc) + 1, round((north - south) / inc) + 1
    header = struct.pack("<3i", nx, ny, 0) + struct.pack("<10d", west, east, south, north, depth, depth, inc, inc,
                                                         1.0, 0.0)
    header += b"\0" * (892 - len(header))
    path.write_bytes(header + struct.pack("<f", depth) * (nx * ny))
    return path
