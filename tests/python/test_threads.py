"""Two scenarios in two threads give what they give one after the other:
the core shares no state and the module releases the GIL while it works.
(Their speed together is measured in bench/run_python_bench.sh.)"""

import threading

from conftest import import_mox, node_coordinates, read_native, same_bits

mox = import_mox()


def test_two_threads_give_the_sequential_results(grids):
    h = read_native(grids("global.b", "-R0/360/-90/90", "-I1"))
    lon, lat = node_coordinates(h)
    scenarios = [dict(epicentres=(160, 20)), dict(epicentres=[(170.5, -10), (200, 5)], region=(100, 300, -60, 60))]
    one_after_other = [mox.travel_times(h["values"], lon=lon, lat=lat, **s) for s in scenarios]
    together = [None, None]

    def run(k):
        together[k] = mox.travel_times(h["values"], lon=lon, lat=lat, **scenarios[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(one_after_other, together):
        assert same_bits(a.times, b.times) and a.epicentres == b.epicentres and a.rate == b.rate
