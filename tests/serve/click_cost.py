"""What one click on the page costs: the request, then the two layers the
page fetches (isochrones and times as numbers), with the Accept-Encoding a
browser sends; and what the page loads once (the page, Leaflet, the shaded
grid, the coastline). Prints seconds and the bytes on the wire (compressed
where the server compressed them) for each, as docs/serve.md gives them:

    /usr/bin/python3 tests/serve/click_cost.py BATHY --build build [--serve PROGRAM] [--at LON/LAT] [--clicks 3]
"""

import argparse
import gzip
import http.client
import json
import subprocess
import time
from pathlib import Path

BROWSER_ENCODINGS = "gzip, deflate, br"


def fetch(port, method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    headers = {"Host": f"127.0.0.1:{port}", "Accept-Encoding": BROWSER_ENCODINGS}
    if body is not None:
        headers["Content-Type"] = "application/json"
    start = time.monotonic()
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    took = time.monotonic() - start
    c.close()
    return r.status, data, r.getheader("Content-Encoding") or "", took


def decoded(data, encoding):
    if encoding == "gzip":
        return gzip.decompress(data)
    if encoding == "br":
        import brotli  # Debian: python3-brotli; only when the server answers with it
        return brotli.decompress(data)
    return data


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("bathy")
    a.add_argument("--build", default="build")
    a.add_argument("--serve", help="the mox_serve to measure [BUILD/serve/mox_serve]")
    a.add_argument("--at", default="200/0", help="the epicentre clicked, LON/LAT")
    a.add_argument("--clicks", type=int, default=3)
    a.add_argument("--stations", help="a station file for the server (-s)")
    o = a.parse_args()
    program = o.serve or str(Path(o.build) / "serve" / "mox_serve")
    p = subprocess.Popen([program, o.bathy, "-p", "0", *(["-s", o.stations] if o.stations else [])], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(p.stdout.readline().split()[-1].rstrip("/").rsplit(":", 1)[1])
        for path in ["/", "/leaflet/leaflet.js", "/api/bathymetry.png", "/api/coastline.geojson"]:
            status, data, encoding, took = fetch(port, "GET", path)
            print(f"{path}: {status}, {len(data)} bytes {encoding or 'plain'}, {took:.3f} s")
        lon, lat = (float(v) for v in o.at.split("/"))
        for _ in range(o.clicks):
            body = json.dumps({"epicentres": [[lon, lat]], "substitute": {"radius": 5, "depth": -100}})
            start = time.monotonic()
            status, data, encoding, took = fetch(port, "POST", "/api/travel-times", body)
            parts = [f"answer {len(data)} B {encoding or 'plain'} {took:.2f} s"]
            total = len(data)
            if status == 200:
                answer = json.loads(decoded(data, encoding))
                for layer in ["isochrones", "times_values"]:
                    _, d, e, t = fetch(port, "GET", answer["layers"][layer])
                    parts.append(f"{layer} {len(d)} B {e or 'plain'} {t:.2f} s")
                    total += len(d)
            print(f"click at {lon}/{lat}: {status}, {time.monotonic() - start:.2f} s, {total} bytes: " +
                  "; ".join(parts))
    finally:
        p.terminate()
        p.wait()


if __name__ == "__main__":
    main()
