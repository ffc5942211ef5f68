"""The page in a real browser: Debian's Chromium, headless, driven by
Selenium through chromium-driver. Loads the page, clicks the ocean, waits
for the travel-time layer and compares the arrival table with mox_pick on
the same grid and epicentre. The screenshot is kept as an artefact
(MOX_SERVE_ARTEFACTS, else the test's temporary directory)."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import Server, cli

webdriver = pytest.importorskip("selenium.webdriver", reason="Selenium is not installed (Debian: python3-selenium)")
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
BROWSER = shutil.which("chromium") or "/usr/bin/chromium"


@pytest.fixture(scope="module")
def browser():
    if not (os.path.exists(DRIVER) and os.path.exists(BROWSER)):
        pytest.skip("Chromium or its driver is not installed (Debian: chromium chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1366,768",
              "--proxy-server=direct://", "--proxy-bypass-list=*"]:
        options.add_argument(a)
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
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
        assert [[r[0], r[1], r[3]] for r in rows] == expected
        assert all(r[2].startswith("2026-03-11") for r in rows)
        # The travel-time layer is on the map, and the isochrones.
        images = browser.execute_script("return [...document.querySelectorAll('.leaflet-image-layer')].map(i => i.src)")
        assert any(f"/api/results/{result}/times.png" in i for i in images)
        assert browser.find_elements(By.CSS_SELECTOR, "path.leaflet-interactive")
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
