"""Load on mox_serve from concurrent clients with random epicentres, against
127.0.0.1 only, bounded in count and time. Used by test_load.py and, for
the figures of docs/serve.md, on its own:

    /usr/bin/python3 tests/serve/load.py BATHY [--requests 200] [--clients 8] [--build build]

prints requests per second, latency percentiles, the statuses and the
server's peak memory."""

import argparse
import concurrent.futures
import os
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))


def scenarios(n, seed=18, lat_limit=70.0, west=0.0, east=360.0):
    rng = random.Random(seed)
    return [{"epicentres": [[round(rng.uniform(west, east), 3), round(rng.uniform(-lat_limit, lat_limit), 3)]],
             "substitute": {"radius": 5, "depth": -100}} for _ in range(n)]


def run_load(server, bodies, clients, deadline_s=300):
    """Sends every body from clients threads; returns (answers in body order,
    latencies in seconds, wall seconds). Requests not started by the deadline are left out."""
    start = time.monotonic()

    def one(body):
        if time.monotonic() - start > deadline_s:
            return None, 0.0
        t = time.monotonic()
        status, answer, _ = server.post(body, timeout=120)
        return (status, answer), time.monotonic() - t

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        results = list(pool.map(one, bodies))
    wall = time.monotonic() - start
    return [r for r, _ in results], [t for r, t in results if r is not None], wall


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def main():
    a = argparse.ArgumentParser()
    a.add_argument("bathy")
    a.add_argument("--requests", type=int, default=200)
    a.add_argument("--clients", type=int, default=8)
    a.add_argument("--jobs", type=int, default=2)
    a.add_argument("--build", default=os.environ.get("MOX_BUILD_DIR", "build"))
    a.add_argument("--region", default="0/360/-70/70", help="where the epicentres are drawn: w/e/s/n")
    o = a.parse_args()
    os.environ["MOX_BUILD_DIR"] = str(Path(o.build).resolve())
    import conftest
    conftest.PROGRAMS["mox_serve"] = Path(o.build).resolve() / "serve" / "mox_serve"
    w, e, s, n = map(float, o.region.split("/"))
    server = conftest.Server(o.bathy, "-j", o.jobs, "-q", 64)
    try:
        server.post({"epicentres": [[(w + e) / 2, (s + n) / 2]], "substitute": {"radius": 5}})  # warm up
        bodies = scenarios(o.requests, lat_limit=min(abs(s), abs(n)), west=w, east=e)
        answers, latencies, wall = run_load(server, bodies, o.clients)
        statuses = {}
        for r in answers:
            key = "not sent" if r is None else r[0] if r[0] == 200 else f"{r[0]} code {r[1]['code']}"
            statuses[key] = statuses.get(key, 0) + 1
        print(f"{o.bathy}: {len(latencies)} requests from {o.clients} clients, {o.jobs} computations at once, "
              f"{wall:.1f} s: {len(latencies) / wall:.1f} requests/s")
        print("latency s: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f" % tuple(
            percentile(latencies, p) for p in (50, 90, 99, 100)))
        print(f"statuses: {statuses}")
        print(f"server memory: peak {server.memory_kb('VmHWM') / 1024:.0f} MB, now {server.memory_kb() / 1024:.0f} MB")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
