"""Progress and stopping of one long run: the callback sees the share of
the ocean taken grow to 1; False stops the run with Error 130, an exception
of the callback stops it and is raised, Ctrl-C raises KeyboardInterrupt
within a fraction of a second; the times of a run with progress are those
of one without."""

import os
import signal
import threading
import time

import pytest

from conftest import import_mox, node_coordinates, read_native, same_bits

mox = import_mox()


@pytest.fixture(scope="module")
def fine(grids):
    h = read_native(grids("fine.b", "-R140/240/-40/40", "-I0.1"))
    lon, lat = node_coordinates(h)
    return h["values"], lon, lat


@pytest.mark.parametrize("prepared", [False, True], ids=["travel_times", "Bathymetry"])
def test_the_share_grows_to_one_and_the_times_are_unchanged(fine, prepared):
    depth, lon, lat = fine
    shares = []
    compute = (mox.Bathymetry(depth, lon=lon, lat=lat).travel_times if prepared else
               lambda e, **k: mox.travel_times(depth, lon=lon, lat=lat, epicentres=e, **k))
    with_progress = compute((160, 20), progress=shares.append)
    assert shares == sorted(shares) and shares[-1] == 1.0 and len(shares) > 100
    assert same_bits(with_progress.times, compute((160, 20)).times)


class Mine(Exception):
    pass


def raise_mine(share):
    if share > 0.3:
        raise Mine


@pytest.mark.parametrize("progress, raised, code", [
    (lambda share: share < 0.5, mox.Error, 130),
    (raise_mine, Mine, None),
])
def test_the_callback_stops_the_run(fine, progress, raised, code):
    depth, lon, lat = fine
    with pytest.raises(raised) as caught:
        mox.travel_times(depth, lon=lon, lat=lat, epicentres=(160, 20), threads=2, progress=progress)
    if code is not None:
        assert caught.value.code == code


def test_ctrl_c_raises_keyboard_interrupt_at_once(fine):
    depth, lon, lat = fine
    started = time.monotonic()
    timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            # Long enough that the signal comes while the front runs.
            for _ in range(50):
                mox.travel_times(depth, lon=lon, lat=lat, epicentres=(160, 20))
    finally:
        timer.cancel()
    assert time.monotonic() - started < 5


def test_mox_says_the_time_left_on_a_terminal_only(grids, tmp_path):
    """-V's per-cent lines carry the time on a terminal; a pipe gets them as always."""
    import pty
    import subprocess

    from conftest import program, run

    bathy = grids("fine.b", "-R140/240/-40/40", "-I0.1")
    master, slave = pty.openpty()
    p = subprocess.Popen([str(program("mox")), str(bathy), "-E160/20", "-V", f"-T{tmp_path / 'a.b'}"],
                         stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other end has closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    assert p.wait() == 0
    text = seen.decode()
    assert "s left)" in text and "mox: Completed 100 % (" in text
    piped = run("mox", bathy, "-E160/20", "-V", f"-T{tmp_path / 'b.b'}")
    assert "left" not in piped.stderr and "mox: Completed 100 %\n" in piped.stderr
