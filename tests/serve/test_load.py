"""Load and faults against 127.0.0.1: 200 requests from 8 concurrent clients
with random epicentres give no crash, no error but the defined ones, bounded
memory, and for every epicentre the answer of mox and mox_pick; clients that
disconnect mid-computation leak nothing; clients that send their request a
byte at a time neither stall the others nor stay connected."""

import select
import socket
import threading
import time

import pytest

from conftest import Server, cli
from load import percentile, run_load, scenarios


@pytest.fixture(scope="module")
def globe_server(grids):
    s = Server(grids["globe"], "-s", __import__("conftest").STATIONS, "-q", "64", "--max-results", "8")
    yield s
    assert s.alive(), "the server ended during the load"
    assert s.stop() == 0


def test_200_requests_from_8_clients_equal_the_command_line(globe_server, grids, tmp_path):
    bodies = scenarios(200)
    answers, latencies, wall = run_load(globe_server, bodies, clients=8, deadline_s=240)
    assert globe_server.alive()
    assert None not in answers, "requests left unsent at the deadline"
    peak = globe_server.memory_kb("VmHWM")
    print(f"\n200 requests in {wall:.1f} s: {200 / wall:.1f}/s; latency p50 {percentile(latencies, 50):.3f} s, "
          f"p99 {percentile(latencies, 99):.3f} s; peak memory {peak / 1024:.0f} MB")
    # A few results kept, each under a megabyte on this grid: far below this.
    assert peak < 300 * 1024
    for k, (body, (status, answer)) in enumerate(zip(bodies, answers)):
        lon, lat = body["epicentres"][0]
        code, stderr, _, lines = cli(grids["globe"], tmp_path, [[lon, lat]], ["-S5/-100"], tag=f"r{k}")
        if code:
            # Only the defined failures, with the CLI's code and message.
            assert status == 422 and answer["code"] == code == 21, (body, answer)
            assert stderr.endswith(answer["error"])
        else:
            assert status == 200, (body, answer)
            assert [a["line"] for a in answer["arrivals"]] == lines


def test_clients_that_disconnect_mid_computation_leak_nothing(grids):
    s = Server(grids["ocean"], "--max-results", "4")
    try:
        def abandon(n):
            for k in range(n):
                body = ('{"epicentres": [[%g, 0]]}' % (160 + k % 40)).encode()
                c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
                c.sendall(b"POST /api/travel-times HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n%s" % (s.port, len(body), body))
                c.close()
            time.sleep(1.5)  # let the abandoned computations finish
        # The store of 4 results fills and the allocator's arenas grow to
        # their working size in the first rounds; then memory stays level.
        memory = []
        for _ in range(5):
            abandon(20)
            memory.append(s.memory_kb())
        print(f"\nmemory after each round of 20 abandoned requests, MB: {[m // 1024 for m in memory]}")
        assert s.alive() and s.post({"epicentres": [[180, 0]]})[0] == 200
        # Each computation holds several megabytes on this grid: 40 leaked would show.
        assert memory[-1] - memory[2] < 16 * 1024, memory
    finally:
        assert s.stop() == 0


def ended(c):
    """Whether the server has ended the connection c (answered and closed, or reset)."""
    try:
        if not select.select([c], [], [], 0)[0]:
            return False
        while c.recv(4096):
            pass
        return True
    except (ConnectionError, socket.timeout, BlockingIOError):
        return True


# Slow clients cannot stall the server: every request is read whole within a deadline.
def test_slow_clients_neither_stall_the_others_nor_stay(grids):
    s = Server(grids["ocean"])
    request = b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"x" * 200 + b"\r\n\r\n"
    slow = [socket.create_connection(("127.0.0.1", s.port), timeout=5) for _ in range(40)]
    opened = time.monotonic()
    cut = {}
    stop = threading.Event()

    def trickle():
        # One byte of the head every 2 s on each: never a whole request in time.
        for k in range(len(request)):
            for n, c in enumerate(slow):
                if n in cut:
                    continue
                try:
                    c.sendall(request[k:k + 1])
                except OSError:
                    cut[n] = time.monotonic() - opened
                    continue
                if ended(c):
                    cut[n] = time.monotonic() - opened
            if stop.wait(2) or len(cut) == len(slow):
                return

    sender = threading.Thread(target=trickle)
    sender.start()
    try:
        time.sleep(3)
        for _ in range(3):
            t = time.monotonic()
            status, info, _ = s.request("/api/info", timeout=15)
            took = time.monotonic() - t
            assert status == 200 and "grid" in info
            assert took < 3, f"/api/info took {took:.1f} s beside {len(slow)} slow clients"
        status, answer, _ = s.post({"epicentres": [[180, 0]]}, timeout=30)
        assert status == 200, answer
        sender.join(timeout=40)
        print(f"\nslow clients cut after {min(cut.values(), default=0):.1f} to {max(cut.values(), default=0):.1f} s")
        assert len(cut) == len(slow), f"{len(slow) - len(cut)} trickling clients never cut"
        # Cut by the whole-request deadline, not before: the bytes arrive within any per-read timeout.
        assert 6 < min(cut.values()) and max(cut.values()) < 25, cut
    finally:
        stop.set()
        sender.join()
        for c in slow:
            c.close()
        assert s.alive() and s.stop() == 0
