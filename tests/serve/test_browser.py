"""The page in a real browser: Debian's Chromium, headless, driven by
Selenium through chromium-driver. Loads the page, clicks the ocean, waits
for the travel-time layer and compares the arrival table with mox_pick on
the same grid and epicentre. The screenshot is kept as an artefact
(MOX_SERVE_ARTEFACTS, else the test's temporary directory)."""

import json
import os
import shutil
import struct
import sys
import time
from pathlib import Path

import pytest

from conftest import BUILD, Server, cli
from test_api import land_nodes

webdriver = pytest.importorskip("selenium.webdriver", reason="Selenium is not installed (Debian: python3-selenium)")
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
BROWSER = shutil.which("chromium") or "/usr/bin/chromium"


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    if not (os.path.exists(DRIVER) and os.path.exists(BROWSER)):
        pytest.skip("Chromium or its driver is not installed (Debian: chromium chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1366,768",
              "--proxy-server=direct://", "--proxy-bypass-list=*"]:
        options.add_argument(a)
    # What the page saves lands here; what the browser logs (refusals of the content policy) is kept.
    downloads = tmp_path_factory.mktemp("downloads")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.downloads = downloads
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def click_at(driver, lon, lat):
    """Clicks the map where (lon, lat) is drawn."""
    x, y = driver.execute_script("const p = moxMap.latLngToContainerPoint([arguments[1], arguments[0]]);"
                                 "return [p.x, p.y];", lon, lat)
    element = driver.find_element(By.ID, "map")
    size = element.size
    ActionChains(driver).move_to_element_with_offset(element, x - size["width"] / 2, y - size["height"] / 2) \
        .click().perform()


def test_click_the_ocean_and_read_the_arrivals(browser, grids, tmp_path):
    s = Server(grids["ocean"], "-s", Path(__file__).resolve().parents[2] / "demo" / "stations.txt")
    try:
        browser.get(s.url + "/")
        WebDriverWait(browser, 20).until(lambda d: d.execute_script("return !!window.moxMap"))
        info = s.request("/api/info")[1]
        if not info["leaflet"]:
            pytest.skip("Leaflet is not installed (Debian: libjs-leaflet)")
        # The date field's typing order follows the browser's locale: set its value.
        browser.execute_script("document.getElementById('origin').value = '2026-03-11T05:46:24'")
        click_at(browser, 160, 20)
        WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.result"))
        result = browser.execute_script("return document.body.dataset.result")
        # The epicentre as clicked, to the digits the page sends.
        lon = float(browser.find_element(By.ID, "lon").get_attribute("value"))
        lat = float(browser.find_element(By.ID, "lat").get_attribute("value"))
        assert abs(lon - 160) < 0.5 and abs(lat - 20) < 0.5
        rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")]
        code, _, _, lines = cli(grids["ocean"], tmp_path, [[lon, lat]], ["-S5/-100", "-O03/11/2026/05/46/24"])
        assert code == 0
        expected = sorted(([f[2], f[3], f[4]] for f in (l.split("\t") for l in lines)), key=lambda r: float(r[1]))
        # Each cell's title holds the exact hours and clock time; the cell h:mm and hh:mm, cut to the minute.
        titles = [[td.get_attribute("title") for td in tr.find_elements(By.TAG_NAME, "td")]
                  for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")]
        assert [[r[0], t[1].removesuffix(" h"), r[3]] for r, t in zip(rows, titles)] == expected
        for r, (_, hours, _) in zip(rows, expected):
            minutes = int(float(hours) * 60 + 1e-9)
            assert r[1] == f"{minutes // 60}:{minutes % 60:02d}"
        assert all(t[2].startswith("2026-03-11") and r[2] == t[2][11:16] for r, t in zip(rows, titles))
        # The travel-time layer is on the map, and the isochrones.
        WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.scaleTop"))
        images = browser.execute_script("return [...document.querySelectorAll('.times-layer')].map(i => i.src)")
        assert images and all(i.startswith("blob:") for i in images)
        assert browser.find_elements(By.CSS_SELECTOR, "path.leaflet-interactive")
        # Downloads of this result, named after its scenario.
        csv = browser.find_element(By.ID, "dl-csv")
        assert result in csv.get_attribute("href")
        assert csv.get_attribute("download") == f"arrivals_{lon:.2f}E_{lat:.2f}N_20260311T054624Z.csv"

        # Sorting by station name.
        browser.find_element(By.CSS_SELECTOR, "th[data-key=station]").click()
        names = [tr.find_element(By.TAG_NAME, "td").text
                 for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")]
        assert names == sorted(names)
        out = Path(os.environ.get("MOX_SERVE_ARTEFACTS", tmp_path))
        out.mkdir(parents=True, exist_ok=True)
        browser.save_screenshot(str(out / "mox_serve_page.png"))
        print(f"screenshot: {out / 'mox_serve_page.png'}")
    finally:
        assert s.stop() == 0


# Stations as analysts' files give them, -180..180, on a grid of 0..360.
GLOBE_STATIONS = [(-170, 0, "minus_170"), (-120.5, 10, "minus_120"), (-60, -20, "minus_60"), (-30, 30, "minus_30"),
                  (-0.5, 5, "minus_half"), (10, 0, "plus_10"), (150, 10, "plus_150"), (179.5, -15, "plus_179"),
                  (-179.5, -15, "minus_179"), (200, 20, "plus_200")]


@pytest.fixture(scope="module")
def globe_page(browser, grids, tmp_path_factory):
    stations = tmp_path_factory.mktemp("stations") / "globe_stations.txt"
    stations.write_text("".join(f"{lon} {lat} {name}\n" for lon, lat, name in GLOBE_STATIONS))
    s = Server(grids["globe"], "-s", stations)
    if not s.request("/api/info")[1]["leaflet"]:
        s.stop()
        pytest.skip("Leaflet is not installed (Debian: libjs-leaflet)")
    yield s
    assert s.stop() == 0


def load(browser, server):
    browser.get(server.url + "/")
    WebDriverWait(browser, 20).until(lambda d: d.execute_script("return !!(window.moxMap && moxPage.info)"))


def compute_at(browser, *epicentres, wait=True):
    """Types each epicentre and submits it, one right after the other; waits for the answer."""
    browser.execute_script("""
        for (const [lon, lat] of arguments[0]) {
          document.getElementById('lon').value = lon;
          document.getElementById('lat').value = lat;
          document.getElementById('compute').click();
        }""", [list(e) for e in epicentres])
    if wait:
        WebDriverWait(browser, 30).until(lambda d: d.execute_script(
            "return (document.body.dataset.result && document.body.dataset.scaleTop) || document.body.dataset.error"))


def shown(browser):
    """What the page shows: the epicentre markers drawn, the table's stations, the form."""
    return browser.execute_script("""
        const map = moxMap;
        const epicentres = [];
        map.eachLayer((l) => { if (l.options && l.options.className === 'epicentre') epicentres.push(l.getLatLng()); });
        return {epicentres: epicentres.map((p) => [p.lng, p.lat]),
                rows: [...document.querySelectorAll('#arrivals tbody tr')].filter(() => !document.getElementById('arrivals').hidden).length,
                times: document.querySelectorAll('.times-layer').length,
                legend: !document.getElementById('legend').hidden,
                form: [Number(document.getElementById('lon').value), Number(document.getElementById('lat').value)],
                status: document.getElementById('status').textContent,
                result: document.body.dataset.result || null};""")


# Every station is drawn where it is, whatever the sign of its longitude.
def test_every_station_is_drawn_on_the_map_at_its_place(browser, globe_page):
    load(browser, globe_page)
    drawn = browser.execute_script("""
        const map = moxMap, size = map.getSize(), g = moxPage.info.grid;
        const nw = map.latLngToContainerPoint([g.north, g.west]), se = map.latLngToContainerPoint([g.south, g.east]);
        return moxPage.stationMarkers.map(({station, markers}) => ({
          name: station.name,
          seen: markers.map((m) => { const p = map.latLngToContainerPoint(m.getLatLng()), q = m.getLatLng();
            return {x: p.x, y: p.y, lon: q.lng, lat: q.lat}; })
            .filter((p) => p.x >= Math.max(0, nw.x) && p.x <= Math.min(size.x, se.x) &&
                           p.y >= Math.max(0, nw.y) && p.y <= Math.min(size.y, se.y))}));""")
    assert [d["name"] for d in drawn] == [name for _, _, name in GLOBE_STATIONS]
    for (lon, lat, name), d in zip(GLOBE_STATIONS, drawn):
        assert d["seen"], f"{name} ({lon}, {lat}) has no marker on the grid in view"
        for p in d["seen"]:
            assert abs((p["lon"] - lon + 180) % 360 - 180) < 1e-9 and p["lat"] == lat, (name, p)


# The colours are chosen for the event's region, not the globe's latest time.
def test_a_regional_event_spans_the_legend(browser, globe_page):
    load(browser, globe_page)
    compute_at(browser, (185, 5))
    state = browser.execute_script("""
        const a = moxPage.answer, fills = new Set();
        for (const {markers} of moxPage.stationMarkers) fills.add(markers[0].options.fillColor);
        const ticks = [...document.querySelectorAll('#legend-ticks span')].map((s) => s.textContent);
        return {top: Number(document.getElementById('legend').dataset.top), global: a.scale.top_hours,
                latest: Math.max(...a.arrivals.filter((x) => x.hours !== null).map((x) => x.hours)),
                fills: fills.size, ticks, lines: document.getElementById('legend-lines').textContent,
                unreached: document.querySelector('#legend .swatch.unreached') !== null};""")
    # Every station is in view: the top is the latest of their arrivals, to the hour.
    assert state["top"] == max(1, -(-state["latest"] // 1)) and state["top"] < state["global"], state
    assert state["fills"] >= 6, state
    assert all(t.endswith(" h") and float(t[:-2]).is_integer() for t in state["ticks"]), state["ticks"]
    assert "thicker every" in state["lines"] and state["unreached"]
    # A typed top is the scale's.
    browser.find_element(By.ID, "scale-top").send_keys("40")
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.scaleTop") == "40")
    browser.find_element(By.ID, "scale-top").clear()


# The page shows the epicentre of the last request, whichever answer arrives last.
@pytest.mark.parametrize("first, second", [((180, 0), (330, 20)), ((330, 20), (180, 0))])
def test_a_second_request_supersedes_the_first(browser, globe_page, first, second):
    load(browser, globe_page)
    compute_at(browser, first, second)
    time.sleep(1)  # any answer of the first would have arrived by now
    s = shown(browser)
    assert s["form"] == list(second)
    assert s["epicentres"] and all(abs((lon - second[0] + 180) % 360 - 180) < 2 and abs(lat - second[1]) < 2
                                   for lon, lat in s["epicentres"]), s
    answer = globe_page.request(f"/api/results/{s['result']}")[1]
    assert abs(answer["epicentres"][0]["lon"] - second[0]) < 2


# An error leaves nothing of the previous result on the map or in the table.
def test_an_error_clears_the_previous_result(browser, globe_page, grids):
    load(browser, globe_page)
    compute_at(browser, (180, 0))
    assert shown(browser)["times"] > 0
    (inland_lon, inland_lat), _ = land_nodes(grids["globe"])
    browser.execute_script("document.getElementById('substitute').checked = false")
    compute_at(browser, (inland_lon, inland_lat))
    s = shown(browser)
    assert browser.execute_script("return document.body.dataset.error") == "20", s["status"]
    assert (s["times"], s["epicentres"], s["rows"], s["legend"], s["result"]) == (0, [], 0, False, None), s


# A double click zooms and a click on a station shows it: neither computes.
def test_double_clicks_and_station_clicks_compute_nothing(browser, globe_page):
    load(browser, globe_page)
    zoom = browser.execute_script("return moxMap.getZoom()")
    x, y = browser.execute_script("const p = moxMap.latLngToContainerPoint([0, 200]); return [p.x, p.y];")
    element = browser.find_element(By.ID, "map")
    size = element.size
    ActionChains(browser).move_to_element_with_offset(element, x - size["width"] / 2, y - size["height"] / 2) \
        .double_click().perform()
    time.sleep(1)
    assert browser.execute_script("return moxMap.getZoom()") > zoom
    x, y = browser.execute_script("""const m = moxPage.stationMarkers.find((s) => s.station.name === 'plus_150').markers[1];
        const p = moxMap.latLngToContainerPoint(m.getLatLng()); return [p.x, p.y];""")
    ActionChains(browser).move_to_element_with_offset(element, x - size["width"] / 2, y - size["height"] / 2) \
        .click().perform()
    time.sleep(1)
    assert browser.find_element(By.ID, "lon").get_attribute("value") == ""
    assert browser.execute_script("return moxPage.seq") == 0


# Round the globe the event is drawn whole: across the seam, in the middle of the view.
def test_an_event_near_the_seam_is_drawn_whole(browser, globe_page):
    load(browser, globe_page)
    compute_at(browser, (355, 10))
    view = browser.execute_script("""const b = moxMap.getBounds(), e = moxPage.answer.epicentres[0];
        return {west: b.getWest(), east: b.getEast(), lon: e.lon,
                overlays: moxPage.overlays.map((o) => [o.getBounds().getWest(), o.getBounds().getEast()])};""")
    assert sorted(view["overlays"]) == [[-360.5, 0.5], [-0.5, 360.5], [359.5, 720.5]]
    middle = (view["west"] + view["east"]) / 2
    quarter = (view["east"] - view["west"]) / 4
    assert any(abs(view["lon"] + k * 360 - middle) <= quarter + 1 for k in (-1, 0, 1)), view
    # Its time layer is drawn on both sides of the seam within the view.
    assert any(w < view["lon"] + k * 360 + 10 and e > view["lon"] + k * 360 - 10 for w, e in view["overlays"]
               for k in (-1, 0, 1) if view["west"] <= view["lon"] + k * 360 <= view["east"])


# The address holds the scenario: a reload shows the same table.
def test_the_permalink_reproduces_the_scenario(browser, globe_page):
    load(browser, globe_page)
    browser.execute_script("document.getElementById('origin').value = '2026-03-11T05:46:24'")
    compute_at(browser, (185, 5))
    table = [tr.text for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")]
    link = browser.current_url
    assert "#185,5," in link and table
    browser.get("about:blank")
    browser.get(link)
    WebDriverWait(browser, 30).until(lambda d: d.execute_script(
        "return document.body.dataset.result && document.body.dataset.scaleTop"))
    assert [tr.text for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")] == table


def wait_for_result(browser, sources=None):
    WebDriverWait(browser, 30).until(lambda d: d.execute_script(
        "return document.body.dataset.result && document.body.dataset.scaleTop && moxPage.answer && "
        "(arguments[0] === null || moxPage.answer.epicentres.length === arguments[0])", sources))


def click_on_map(browser, lon, lat, key=None):
    x, y = browser.execute_script("const p = moxMap.latLngToContainerPoint([arguments[1], arguments[0]]);"
                                  "return [p.x, p.y];", lon, lat)
    element = browser.find_element(By.ID, "map")
    size = element.size
    chain = ActionChains(browser).move_to_element_with_offset(element, x - size["width"] / 2, y - size["height"] / 2)
    if key:
        chain = chain.key_down(key)
    chain = chain.click()
    if key:
        chain = chain.key_up(key)
    chain.perform()


# Several sources: each click with Shift adds one, a rupture becomes sources
# along it; all are drawn, listed, sent and kept in the address.
def test_several_sources_are_drawn_and_sent(browser, globe_page):
    load(browser, globe_page)
    click_on_map(browser, 185, 5)
    wait_for_result(browser, 1)
    click_on_map(browser, 200, -10, Keys.SHIFT)
    wait_for_result(browser, 2)
    s = shown(browser)
    answer = globe_page.request(f"/api/results/{s['result']}")[1]
    sent = [(e["lon"], e["lat"]) for e in answer["epicentres"]]
    assert len(sent) == 2 and abs(sent[0][0] - 185) < 2 and abs(sent[1][1] + 10) < 2
    # Each source drawn on every copy of the globe, and listed.
    assert len(s["epicentres"]) == 2 * 3
    assert len(browser.find_elements(By.CSS_SELECTOR, "#sources li")) == 2
    link = browser.current_url
    assert "E%3D" in link
    # The address gives both again.
    browser.get("about:blank")
    browser.get(link)
    wait_for_result(browser, 2)
    assert [(e["lon"], e["lat"]) for e in browser.execute_script("return moxPage.answer.epicentres")] == sent
    # Removing one computes the other alone.
    browser.find_element(By.CSS_SELECTOR, "#sources li:first-child button").click()
    wait_for_result(browser, 1)
    assert abs(browser.execute_script("return moxPage.answer.epicentres[0].lat") + 10) < 2
    # A rupture of about 445 km: sources 10 km apart from one end to the other.
    browser.find_element(By.ID, "rupture").click()
    click_on_map(browser, 180, -5)
    time.sleep(0.5)
    click_on_map(browser, 184, -5)
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return moxPage.sources.length > 2"))
    placed = browser.execute_script("return moxPage.sources")
    wait_for_result(browser, len(placed))
    assert 40 <= len(placed) <= 50 and len(browser.find_elements(By.CSS_SELECTOR, "#sources li")) == len(placed)
    assert abs(placed[0][0] - 180) < 0.5 and abs(placed[-1][0] - 184) < 0.5
    assert len(browser.execute_script("return moxPage.answer.epicentres")) == len(placed)


def coloured_pixels(browser):
    """The pixels of the drawn time layer that show a time (opaque, not the grey of water not reached)."""
    return browser.execute_async_script("""
        const done = arguments[arguments.length - 1], img = new Image();
        img.onload = () => {
          const c = document.createElement('canvas');
          c.width = img.naturalWidth; c.height = img.naturalHeight;
          const ctx = c.getContext('2d');
          ctx.drawImage(img, 0, 0);
          const px = ctx.getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let k = 0; k < px.length; k += 4)
            if (px[k + 3] === 255 && !(px[k] === px[k + 1] && px[k + 1] === px[k + 2])) n++;
          done(n);
        };
        img.src = document.querySelector('.times-layer').src;""")


# The slider shows the front at each hour: later times are not coloured, that hour's isochrone is bold.
def test_the_slider_shows_the_front_hour_by_hour(browser, globe_page):
    load(browser, globe_page)
    compute_at(browser, (185, 5))
    every = coloured_pixels(browser)
    counts = []
    for hour in (2, 5):
        browser.execute_script("const s = document.getElementById('front-hour'); s.value = arguments[0];"
                               "s.dispatchEvent(new Event('input'));", hour)
        WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.front") == str(hour))
        assert browser.find_element(By.ID, "front-time").text == f"{hour} h"
        counts.append(coloured_pixels(browser))
        bold = browser.execute_script("""return [...document.querySelectorAll('path.leaflet-interactive')]
            .filter((p) => p.getAttribute('stroke-width') === '4').length""")
        assert bold == 3  # that hour's line on each copy of the globe
    assert 0 < counts[0] < counts[1] < every
    browser.execute_script("const s = document.getElementById('front-hour'); s.value = s.max;"
                           "s.dispatchEvent(new Event('input'));")
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.front") == "all")
    assert coloured_pixels(browser) == every


def downloaded(browser, name, timeout=20):
    path = browser.downloads / name
    WebDriverWait(browser, timeout).until(lambda d: path.exists() and path.stat().st_size > 0)
    return path


# The downloads made by the page hold the isochrones the map shows; the page runs within its content policy.
def test_downloads_hold_the_isochrones(browser, globe_page):
    load(browser, globe_page)
    browser.execute_script("document.getElementById('origin').value = '2026-03-11T05:46:24'")
    compute_at(browser, (185, 5))
    answer = browser.execute_script("return moxPage.answer")
    expected = globe_page.request(answer["layers"]["isochrones"])[1]
    hours = [f["properties"]["hours"] for f in expected["features"] if f["geometry"]["coordinates"]]
    names = {}
    for link in ["dl-geojson", "dl-kml", "dl-png"]:
        element = browser.find_element(By.ID, link)
        names[link] = element.get_attribute("download")
        element.click()
    assert names["dl-geojson"] == "isochrones_185.00E_5.00N_20260311T054624Z.geojson"
    assert json.loads(downloaded(browser, names["dl-geojson"]).read_text()) == expected
    kml = downloaded(browser, names["dl-kml"]).read_text()
    assert kml.startswith("<?xml") and kml.count("<Placemark>") == len(hours)
    assert [f"<name>{h} h</name>" in kml for h in hours] == [True] * len(hours)
    first = expected["features"][0]["geometry"]["coordinates"][0][0]
    assert f"{(first[0] + 180) % 360 - 180:g},{first[1]:g}" in kml
    png = downloaded(browser, names["dl-png"]).read_bytes()
    width, height = struct.unpack(">2i", png[16:24])
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and width >= answer["grid"]["nx"] and height > answer["grid"]["ny"]
    assert "keeps this result until" in browser.find_element(By.ID, "expires").text
    refused = [e["message"] for e in browser.get_log("browser") if "Content Security Policy" in e["message"]]
    assert refused == []


# The search box filters the table and shows the station on the map.
def test_the_station_search_filters_and_shows(browser, globe_page):
    load(browser, globe_page)
    compute_at(browser, (185, 5))
    box = browser.find_element(By.ID, "station-search")
    box.send_keys("minus_1")
    rows = [tr.find_element(By.TAG_NAME, "td").text for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")]
    assert sorted(rows) == ["minus_120", "minus_170", "minus_179"]
    box.send_keys(Keys.ENTER)
    time.sleep(1)
    centre = browser.execute_script("const c = moxMap.getCenter(); return [c.lng, c.lat];")
    assert abs((centre[0] - -170 + 180) % 360 - 180) < 1 and abs(centre[1]) < 1, centre
    box.send_keys(Keys.CONTROL + "a", Keys.DELETE)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")) == len(GLOBE_STATIONS)


# The real 20' ETOPO grid and real stations, beside the project as the benchmarks find them.
REAL = Path(__file__).resolve().parents[3] / "shared" / "data"
SCREENSHOT_EVENTS = [("pacific", (142.4, 38.3), "2011-03-11T05:46:24"),
                     ("atlantic", (350.7, 36.0), "2026-03-11T09:40:00"),
                     ("dateline", (184.6, -20.5), "2026-03-11T04:15:00")]


# The page on the real grid with a Pacific, an Atlantic and a date-line event:
# each drawn round its epicentre with its table. MOX_SCREENSHOTS=docs writes
# the screenshots docs/serve.md shows; otherwise they are kept as artefacts.
@pytest.mark.parametrize("name, epicentre, origin", SCREENSHOT_EVENTS)
def test_screenshots_on_the_real_grid(browser, tmp_path, name, epicentre, origin):
    grid, stations = REAL / "real" / "etopo20_global.i2", REAL / "stations_pacific.txt"
    if not (grid.exists() and stations.exists()):
        pytest.skip(f"the real 20' grid or its stations are not at {REAL}")
    s = Server(grid, "-s", stations)
    try:
        browser.set_window_size(1500, 860)
        load(browser, s)
        browser.execute_script("document.getElementById('origin').value = arguments[0]", origin)
        compute_at(browser, epicentre)
        WebDriverWait(browser, 10).until(lambda d: d.execute_script("return document.body.dataset.front") == "all")
        shown_now = shown(browser)
        assert shown_now["rows"] > 0 and shown_now["times"] == 3 and len(shown_now["epicentres"]) == 3
        # The view is centred on the event, as the page brings it.
        centre = browser.execute_script("return moxMap.getCenter().lng")
        assert abs((centre - epicentre[0] + 180) % 360 - 180) < 90, centre
        time.sleep(0.5)  # the recoloured layer is swapped in after its image decodes
        out = Path(os.environ.get("MOX_SCREENSHOTS") or os.environ.get("MOX_SERVE_ARTEFACTS") or tmp_path)
        out.mkdir(parents=True, exist_ok=True)
        browser.save_screenshot(str(out / f"serve_{name}.png"))
    finally:
        browser.set_window_size(1366, 768)
        assert s.stop() == 0


def test_forecast_estimates_show_at_once_until_the_full_answer(browser, grids, tmp_path):
    sys.path.insert(0, str(BUILD / "python"))
    forecast = pytest.importorskip("mox.forecast", reason="the Python module or zarr is missing")
    stations = Path(__file__).resolve().parents[2] / "demo" / "stations.txt"
    forecast.build_points(grids["ocean"], stations, tmp_path / "store")
    s = Server(grids["ocean"], "-s", stations, "--forecast", tmp_path / "store")
    try:
        load(browser, s)
        if not s.request("/api/info")[1]["leaflet"]:
            pytest.skip("Leaflet is not installed (Debian: libjs-leaflet)")
        # The full computation held back for two seconds, as a large grid's takes.
        browser.execute_script("const f = window.fetch; window.fetch = (u, o) => (o && o.method === 'POST') ?"
                               " new Promise((r) => setTimeout(r, 2000)).then(() => f(u, o)) : f(u, o);")
        browser.execute_script("document.getElementById('origin').value = '2026-03-11T05:46:24'")
        click_at(browser, 160, 20)
        WebDriverWait(browser, 10).until(
            lambda d: d.execute_script("return document.getElementById('arrivals').classList.contains('estimate')"))
        assert not browser.execute_script("return document.body.dataset.result")
        assert browser.find_element(By.ID, "arrivals-caption").is_displayed()
        lon = float(browser.find_element(By.ID, "lon").get_attribute("value"))
        lat = float(browser.find_element(By.ID, "lat").get_attribute("value"))
        want = forecast.ForecastPoints(tmp_path / "store").arrivals(lon, lat, "03/11/2026/05/46/24")
        titles = {tr.find_element(By.TAG_NAME, "td").text:
                  [td.get_attribute("title") for td in tr.find_elements(By.TAG_NAME, "td")]
                  for tr in browser.find_elements(By.CSS_SELECTOR, "#arrivals tbody tr")}
        assert titles == {n: [n, f"{h:g} h (estimate)", f"{u} UTC", ""]
                          for n, h, u in zip(want.station, want.hours, want.utc)}
        WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.result"))
        assert not browser.execute_script("return document.getElementById('arrivals').classList.contains('estimate')")
        assert not browser.find_element(By.ID, "arrivals-caption").is_displayed()
    finally:
        assert s.stop() == 0
