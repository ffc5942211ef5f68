// The page of mox_serve: a Leaflet map over the server's shaded bathymetry
// (no tiles, nothing from the network), a click or typed coordinates to set
// the epicentre, and the travel times, hourly isochrones and the arrival
// table that the server computes. The page colours the times itself, from
// the numbers the server sends, so that the scale can follow the view or
// the analyst without another request.
"use strict";

const $ = (id) => document.getElementById(id);
const state = {
  info: null, offsets: [0], centre: 0, stationMarkers: [], layers: [], answer: null, values: null,
  overlays: [], colourUrl: null, top: 1, sortKey: "hours", sortUp: true, seq: 0, controller: null, clickTimer: null,
};
// A thick isochrone every this many hours, a thin one every hour.
const THICK_EVERY = 6;
// Values of the times image that are not times (see render.h).
const VALUE_MAX = 65533, UNREACHED = 65534;

// Hours as mox_pick prints them (%g: six significant digits).
const g6 = (v) => (v === null ? "—" : String(Number(v.toPrecision(6))));
const pad2 = (n) => String(n).padStart(2, "0");
// Hours as h:mm, the minutes cut rather than rounded: never later than computed.
function hhmm(hours) {
  if (hours === null) return "—";
  const minutes = Math.floor(hours * 60 + 1e-9);
  return `${Math.floor(minutes / 60)}:${pad2(minutes % 60)}`;
}

function status(text, kind) {
  $("status").textContent = text;
  $("status").className = kind || "";
}

// scripts/mox_map.sh draws with GMT's turbo: the same palette, from Google's
// polynomial fit of it, early times blue and late ones red.
const TURBO = [
  [0.13572138, 4.6153926, -42.66032258, 132.13108234, -152.94239396, 59.28637943],
  [0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604],
  [0.1066733, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973],
];
function turbo(f) {
  const x = Math.min(1, Math.max(0, f));
  return TURBO.map((c) => {
    let v = 0;
    for (let k = c.length - 1; k >= 0; k--) v = v * x + c[k];
    return Math.round(255 * Math.min(1, Math.max(0, v)));
  });
}

// The colour of a time on the scale up to top hours. As mox_map.sh, one
// colour per hour, so that colour edges fall on the isochrones; continuous
// where hours would be too many to tell apart.
function colourOf(hours, top) {
  if (top <= 48) {
    const bands = Math.ceil(top);
    return turbo((Math.min(Math.floor(hours), bands - 1) + 0.5) / bands);
  }
  return turbo(hours / top);
}

// The datetime-local value "2026-03-11T05:46:24" as mox's -O text.
function originText(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?$/.exec(value);
  if (!m) return null;
  return `${m[2]}/${m[3]}/${m[1]}/${m[4]}/${m[5]}` + (m[6] ? `/${m[6]}` : "");
}

// A typed coordinate: a number, or mox's d:m:s text with W or S.
function coordinate(text) {
  const t = text.trim();
  if (/^[-+]?\d+(\.\d*)?([eE][-+]?\d+)?$/.test(t)) return Number(t);
  return t;
}

// A longitude moved by whole turns to the copy of the grid drawn in the
// middle: stations given as -180..180 on a 0..360 grid land on it.
function placeLon(lon) {
  return lon + 360 * Math.round((state.centre - lon) / 360);
}

function setup(info) {
  state.info = info;
  $("bathymetry").textContent = info.bathymetry;
  const g = info.grid;
  const bounds = [[g.south, g.west], [g.north, g.east]];
  state.centre = (g.west + g.east) / 2;
  // A grid round the globe is drawn three times side by side, so that what
  // lies across its seam is drawn whole wherever the map is panned.
  const global = g.east - g.west >= 359.99;
  state.offsets = global ? [-360, 0, 360] : [0];
  // Plate carrée: the grid's rows and columns are straight and even, as the images are.
  const map = L.map("map", { crs: L.CRS.EPSG4326, zoomSnap: 0.25, attributionControl: false });
  window.moxMap = map;
  window.moxPage = state;
  map.fitBounds(bounds);
  const span = global ? 180 : 0.5 * (g.east - g.west);
  map.setMaxBounds([[g.south - 0.5 * (g.north - g.south), g.west - span], [g.north + 0.5 * (g.north - g.south), g.east + span]]);
  for (const off of state.offsets)
    L.imageOverlay(info.layers.bathymetry, [[g.south, g.west + off], [g.north, g.east + off]], { interactive: false }).addTo(map);
  fetch(info.layers.coastline).then((r) => r.json()).then((coast) => {
    for (const off of state.offsets)
      L.geoJSON(coast, { style: { color: "#333", weight: 1, opacity: 0.8 }, interactive: false,
        coordsToLatLng: (c) => L.latLng(c[1], c[0] + off) }).addTo(map);
  });
  for (const s of info.stations) {
    const lon = placeLon(s.lon);
    const markers = state.offsets.map((off) =>
      // A click on a station shows its arrival; it does not set the epicentre.
      L.circleMarker([s.lat, lon + off], { radius: 5, color: "#000", weight: 1, fillColor: "#fff", fillOpacity: 1,
        bubblingMouseEvents: false })
        .bindTooltip(`${s.name || "station"}`)
        .on("click", (e) => e.target.openTooltip())
        .addTo(map));
    state.stationMarkers.push({ station: s, lon, markers });
  }
  // A double click zooms: the single click is taken only when no second follows.
  map.on("click", (e) => {
    clearTimeout(state.clickTimer);
    state.clickTimer = setTimeout(() => {
      $("lon").value = placeLon(e.latlng.lng).toFixed(4);
      $("lat").value = e.latlng.lat.toFixed(4);
      compute();
    }, 300);
  });
  map.on("dblclick", () => clearTimeout(state.clickTimer));
  map.on("moveend", () => { if (state.values && $("scale-top").value === "") recolour(); });
  $("scenario").addEventListener("submit", (e) => {
    e.preventDefault();
    compute();
  });
  $("scale-top").addEventListener("input", () => { if (state.values) recolour(); });
  for (const th of document.querySelectorAll("#arrivals th")) th.addEventListener("click", () => sortBy(th.dataset.key));
  for (const a of document.querySelectorAll("#downloads a")) a.addEventListener("click", download);
  status("Click the ocean to set the epicentre.");
  if (location.hash.length > 1) fromPermalink(location.hash.slice(1));
}

// The scenario in the address, so that a link or a reload gives it again:
// #lon,lat[,origin][,S=radius/depth][,C].
function permalink() {
  const parts = [$("lon").value.trim(), $("lat").value.trim()];
  if ($("origin").value) parts.push($("origin").value);
  if ($("substitute").checked) parts.push(`S=${$("radius").value}/${$("depth").value}`);
  if ($("coast_tight").checked) parts.push("C");
  history.replaceState(null, "", "#" + parts.map(encodeURIComponent).join(","));
}

function fromPermalink(text) {
  const [lon, lat, ...rest] = text.split(",").map(decodeURIComponent);
  if (!lon || !lat) return;
  $("lon").value = lon;
  $("lat").value = lat;
  $("substitute").checked = false;
  for (const p of rest) {
    if (/^\d{4}-\d{2}-\d{2}T/.test(p)) $("origin").value = p;
    else if (p === "C") $("coast_tight").checked = true;
    else if (p.startsWith("S=")) {
      const [r, d] = p.slice(2).split("/");
      $("substitute").checked = true;
      $("radius").value = r;
      $("depth").value = d;
    }
  }
  compute();
}

function requestBody() {
  const lon = coordinate($("lon").value), lat = coordinate($("lat").value);
  if (lon === "" || lat === "") throw new Error("Give the epicentre's longitude and latitude.");
  const body = { epicentres: [[lon, lat]] };
  if ($("origin").value) {
    const o = originText($("origin").value);
    if (!o) throw new Error("The origin time is not a date and time.");
    body.origin_time = o;
  }
  if ($("coast_tight").checked) body.coast_tight = true;
  if ($("substitute").checked) body.substitute = { radius: Number($("radius").value), depth: Number($("depth").value) };
  return body;
}

// Each computation supersedes the one before: its request is aborted, and
// whatever of it still arrives is dropped, so that map, table and form
// always show one epicentre.
async function compute() {
  let body;
  try {
    body = requestBody();
  } catch (err) {
    return status(err.message, "error");
  }
  const seq = ++state.seq;
  if (state.controller) state.controller.abort();
  const controller = state.controller = new AbortController();
  const current = () => seq === state.seq;
  status("Computing…", "busy");
  delete document.body.dataset.result;
  delete document.body.dataset.error;
  try {
    const r = await fetch("/api/travel-times", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
      signal: controller.signal,
    });
    const answer = await r.json();
    if (!current()) return;
    if (!r.ok) {
      clearResult();
      status(`${answer.error.trim()} (code ${answer.code})`, "error");
      document.body.dataset.error = answer.code;
      return;
    }
    const [iso, values] = await Promise.all([
      fetch(answer.layers.isochrones, { signal: controller.signal }).then((x) => x.json()),
      loadValues(answer.layers.times_values),
    ]);
    if (!current()) return;
    show(answer, iso, values);
    permalink();
    status(`Computed in ${answer.seconds.toFixed(2)} s.`);
    document.body.dataset.result = answer.id;
  } catch (err) {
    if (!current()) return;
    clearResult();
    status(`The server did not answer: ${err}`, "error");
  }
}

// The times image read back as numbers: the server writes 10 s units in
// red and green.
function loadValues(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext("2d", { willReadFrequently: true });
      ctx.drawImage(img, 0, 0);
      const px = ctx.getImageData(0, 0, c.width, c.height).data;
      const v = new Uint16Array(c.width * c.height);
      for (let k = 0; k < v.length; k++) v[k] = (px[4 * k] << 8) | px[4 * k + 1];
      resolve({ width: c.width, height: c.height, v });
    };
    img.onerror = () => reject(new Error(`cannot read ${url}`));
    img.src = url;
  });
}

function clearResult() {
  const map = window.moxMap;
  for (const l of state.layers) map.removeLayer(l);
  state.layers = [];
  state.overlays = [];
  if (state.colourUrl) URL.revokeObjectURL(state.colourUrl);
  state.colourUrl = null;
  state.answer = null;
  state.values = null;
  for (const { station, markers } of state.stationMarkers)
    for (const m of markers) m.setStyle({ fillColor: "#fff" }).setTooltipContent(`${station.name || "station"}`);
  for (const id of ["legend", "downloads", "arrivals"]) $(id).hidden = true;
  delete document.body.dataset.result;
}

function show(answer, iso, values) {
  clearResult();
  const map = window.moxMap;
  state.answer = answer;
  state.values = values;
  const g = answer.grid;
  for (const off of state.offsets) {
    const o = L.imageOverlay("", [[g.south, g.west + off], [g.north, g.east + off]], { opacity: 1, interactive: false,
      className: "times-layer" }).addTo(map);
    state.overlays.push(o);
    state.layers.push(o);
  }
  for (const off of state.offsets) {
    state.layers.push(L.geoJSON(iso, {
      coordsToLatLng: (c) => L.latLng(c[1], c[0] + off),
      style: (f) => ({ color: "#111", weight: f.properties.hours % THICK_EVERY === 0 ? 2.5 : 0.8, opacity: 0.8 }),
      onEachFeature: (f, layer) => layer.bindTooltip(`${f.properties.hours} h`, { sticky: true }),
    }).addTo(map));
    for (const e of answer.epicentres) {
      state.layers.push(L.circleMarker([e.lat, placeLon(e.lon) + off], { radius: 7, color: "#fff", weight: 2,
        fillColor: "#d00", fillOpacity: 1, bubblingMouseEvents: false, className: "epicentre" })
        .bindTooltip(`Epicentre ${e.lon.toFixed(3)}, ${e.lat.toFixed(3)}`).addTo(map));
    }
  }
  const byName = new Map(answer.arrivals.map((a) => [a.station, a]));
  for (const { station, markers } of state.stationMarkers) {
    const a = byName.get(station.name);
    const when = a && a.hours !== null ? `${hhmm(a.hours)} h` + (a.clock_time ? ` · ${a.clock_time} UTC` : "") : "no arrival";
    for (const m of markers) m.setTooltipContent(`${station.name}: ${when}`).bringToFront();
  }
  state.arrivals = answer.arrivals;
  table();
  const name = scenarioName(answer);
  const links = [["dl-grid", answer.layers.grid, `mox_${name}.b`], ["dl-netcdf", answer.layers.grid_netcdf, `mox_${name}.nc`],
                 ["dl-csv", answer.layers.arrivals_csv, `arrivals_${name}.csv`]];
  for (const [id, href, file] of links) {
    $(id).href = href;
    $(id).download = file;
  }
  $("downloads").hidden = false;
  $("downloads").classList.remove("stale");
  centreOn(answer.epicentres[0]);
  recolour();
}

// On a grid round the globe an event near the view's edge is brought to its
// middle, so that its waves are not cut by the edge of the view.
function centreOn(e) {
  const map = window.moxMap, view = map.getBounds();
  if (state.offsets.length === 1) return;
  const quarter = (view.getEast() - view.getWest()) / 4, mid = map.getCenter().lng;
  const lon = placeLon(e.lon) + 360 * Math.round((mid - placeLon(e.lon)) / 360);
  if (Math.abs(lon - mid) > quarter) map.panTo([map.getCenter().lat, lon], { animate: false });
}

// What a download's name says of its scenario: the epicentre as placed and
// the origin time, e.g. 160.00E_20.00N_20260311T054624Z.
function scenarioName(answer) {
  const e = answer.epicentres[0];
  const lon = ((e.lon % 360) + 360) % 360, lat = e.lat;
  let name = `${lon.toFixed(2)}E_${Math.abs(lat).toFixed(2)}${lat < 0 ? "S" : "N"}`;
  if (answer.epicentres.length > 1) name += `_and${answer.epicentres.length - 1}`;
  if (answer.origin_time) name += "_" + answer.origin_time.replace(/[-:]/g, "").replace(" ", "T") + "Z";
  return name;
}

// The top of the scale: the analyst's, else the latest arrival at a station
// in view, else the time that 95 % of the water in view is reached by,
// rounded up to the hour. The whole globe's latest time would leave one
// colour for the whole ocean of the event.
function scaleTop() {
  const typed = Number($("scale-top").value);
  if ($("scale-top").value !== "" && typed > 0) return { top: typed, why: "set" };
  const map = window.moxMap, view = map.getBounds();
  let latest = -1;
  const byName = new Map(state.answer.arrivals.map((a) => [a.station, a]));
  for (const { station, markers } of state.stationMarkers) {
    const a = byName.get(station.name);
    if (a && a.hours !== null && markers.some((m) => view.contains(m.getLatLng()))) latest = Math.max(latest, a.hours);
  }
  if (latest >= 0) return { top: Math.max(1, Math.ceil(latest)), why: "the latest arrival at the stations in view" };
  const { width, height, v } = state.values, g = state.answer.grid;
  const dx = (g.east - g.west) / width, dy = (g.north - g.south) / height;
  const times = [];
  const step = Math.max(1, Math.floor(Math.sqrt((width * height) / 200000)));
  for (let j = 0; j < height; j += step) {
    const lat = g.north - (j + 0.5) * dy;
    if (lat < view.getSouth() || lat > view.getNorth()) continue;
    for (let i = 0; i < width; i += step) {
      const x = v[j * width + i];
      if (x > VALUE_MAX) continue;
      const lon = g.west + (i + 0.5) * dx;
      if (state.offsets.some((off) => lon + off >= view.getWest() && lon + off <= view.getEast())) times.push(x / 360);
    }
  }
  if (!times.length) return { top: 1, why: "no time in view" };
  times.sort((a, b) => a - b);
  return { top: Math.max(1, Math.ceil(times[Math.floor(0.95 * (times.length - 1))])), why: "95 % of the water in view" };
}

function recolour() {
  const { top, why } = scaleTop();
  state.top = top;
  const { width, height, v } = state.values;
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const ctx = c.getContext("2d");
  const img = ctx.createImageData(width, height);
  const px = img.data;
  for (let j = 0, k = 0; j < height; j++)
    for (let i = 0; i < width; i++, k++) {
      const x = v[k];
      if (x === UNREACHED) {
        // Hatched grey: water that no front reaches, unlike any time.
        const dark = (i + j) % 4 < 2;
        px.set(dark ? [110, 110, 110, 255] : [205, 205, 205, 255], 4 * k);
      } else if (x <= VALUE_MAX) {
        px.set([...colourOf(x / 360, top), 255], 4 * k);
      }
    }
  ctx.putImageData(img, 0, 0);
  const old = state.colourUrl;
  const seq = state.seq;
  c.toBlob((blob) => {
    if (seq !== state.seq || !state.values) return;
    state.colourUrl = URL.createObjectURL(blob);
    for (const o of state.overlays) o.setUrl(state.colourUrl);
    if (old) URL.revokeObjectURL(old);
    document.body.dataset.scaleTop = top;
  });
  legend(top, why);
  colourStations(top);
}

function colourStations(top) {
  const byName = new Map(state.answer.arrivals.map((a) => [a.station, a]));
  for (const { station, markers } of state.stationMarkers) {
    const a = byName.get(station.name);
    const fill = a && a.hours !== null ? `rgb(${colourOf(a.hours, top).join(",")})` : "#fff";
    for (const m of markers) m.setStyle({ fillColor: fill });
  }
}

// Ticks at round hours: every 1, 2, 3, 6, 12 or 24 h, at most seven.
function tickStep(top) {
  return [1, 2, 3, 6, 12, 24, 48].find((s) => top / s <= 6) || 96;
}

function legend(top, why) {
  const bar = $("legend-bar");
  const ctx = bar.getContext("2d");
  for (let x = 0; x < bar.width; x++) {
    ctx.fillStyle = `rgb(${colourOf(((x + 0.5) / bar.width) * top, top).join(",")})`;
    ctx.fillRect(x, 0, 1, bar.height);
  }
  const step = tickStep(top);
  const ticks = [];
  for (let h = 0; h <= top + 1e-9; h += step) ticks.push(h);
  $("legend-ticks").replaceChildren(...ticks.map((h) => {
    const s = document.createElement("span");
    s.textContent = `${h} h`;
    s.style.left = `${(100 * h) / top}%`;
    return s;
  }));
  $("legend-why").textContent = `0 to ${top} h (${why}); later times have the last colour.`;
  $("legend-lines").textContent = `Lines: every hour, thicker every ${THICK_EVERY} h.`;
  $("legend").dataset.top = top;
  $("legend").hidden = false;
}

function sortBy(key) {
  state.sortUp = state.sortKey === key ? !state.sortUp : true;
  state.sortKey = key;
  table();
}

// An arrival's clock time short enough for one line: hh:mm, and the days
// after the origin's date when there are any.
function shortClock(clock) {
  if (!clock) return "—";
  const origin = state.answer.origin_time;
  const days = Math.round((Date.parse(clock.slice(0, 10)) - Date.parse(origin.slice(0, 10))) / 86400000);
  return clock.slice(11, 16) + (days ? ` +${days}d` : "");
}

function table() {
  const key = state.sortKey === "clock_time" ? "hours" : state.sortKey, up = state.sortUp ? 1 : -1;
  const rows = [...state.arrivals].sort((a, b) => {
    const x = a[key], y = b[key];
    if (x === y) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    return (x < y ? -1 : 1) * up;
  });
  for (const th of document.querySelectorAll("#arrivals th"))
    th.setAttribute("aria-sort", th.dataset.key === state.sortKey ? (up > 0 ? "ascending" : "descending") : "none");
  const body = document.querySelector("#arrivals tbody");
  body.replaceChildren(...rows.map((a) => {
    const tr = document.createElement("tr");
    const cells = [[a.station, false, a.station], [hhmm(a.hours), true, a.hours === null ? "no arrival" : `${g6(a.hours)} h`],
                   [shortClock(a.clock_time), false, a.clock_time ? `${a.clock_time} UTC` : ""],
                   [g6(a.distance_km), true, ""]];
    for (const [text, numeric, title] of cells) {
      const td = document.createElement("td");
      td.textContent = text;
      if (title) td.title = title;
      if (numeric) td.className = "num";
      tr.append(td);
    }
    tr.addEventListener("click", () => showStation(a.station));
    return tr;
  }));
  $("arrivals").hidden = false;
}

// A row of the table shows its station on the map: the copy nearest the view.
function showStation(name) {
  const entry = state.stationMarkers.find((s) => s.station.name === name);
  if (!entry) return;
  const map = window.moxMap, c = map.getCenter();
  const m = entry.markers.reduce((a, b) => (Math.abs(b.getLatLng().lng - c.lng) < Math.abs(a.getLatLng().lng - c.lng) ? b : a));
  map.panTo(m.getLatLng());
  m.openTooltip();
}

// Downloads through the page, so that a result that the server no longer
// holds says so instead of saving an error as the file.
async function download(e) {
  e.preventDefault();
  const a = e.currentTarget;
  try {
    const r = await fetch(a.href);
    if (r.status === 404 || r.status === 410) {
      status("This result is no longer held by the server (it keeps only the latest ones): compute it again to download it.", "error");
      $("downloads").classList.add("stale");
      return;
    }
    if (!r.ok) {
      const why = await r.json().catch(() => ({ error: `HTTP status ${r.status}` }));
      return status(why.error, "error");
    }
    const url = URL.createObjectURL(await r.blob());
    const save = document.createElement("a");
    save.href = url;
    save.download = a.download;
    document.body.append(save);
    save.click();
    save.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (err) {
    status(`The server did not answer: ${err}`, "error");
  }
}

fetch("/api/info").then((r) => r.json()).then((info) => {
  if (!info.leaflet || typeof L === "undefined") {
    status("Leaflet is not installed on the server (Debian: libjs-leaflet); the map cannot be shown.", "error");
    return;
  }
  setup(info);
});
