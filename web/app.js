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
  sources: [], rupture: null, ruptureMarker: null, iso: null, isoLayers: [], front: null, playTimer: null, ticker: null,
  estimate: null,
};
// The most sources one request may carry (the server's bound too), and the
// spacing of the sources along a drawn rupture.
const MAX_SOURCES = 64, RUPTURE_STEP_KM = 10;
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
    const o = e.originalEvent, add = o.shiftKey || o.ctrlKey || o.metaKey;
    state.clickTimer = setTimeout(() => clicked(placeLon(e.latlng.lng), e.latlng.lat, add), 300);
  });
  map.on("dblclick", () => clearTimeout(state.clickTimer));
  map.on("moveend", () => { if (state.values && $("scale-top").value === "") recolour(); });
  $("scenario").addEventListener("submit", (e) => {
    e.preventDefault();
    if (takeTyped(false)) compute();
  });
  $("add-source").addEventListener("click", () => { if (takeTyped(true)) compute(); });
  $("rupture").addEventListener("click", () => {
    endRupture();
    if ($("rupture").getAttribute("aria-pressed") === "true") return $("rupture").setAttribute("aria-pressed", "false");
    state.rupture = "start";
    $("rupture").setAttribute("aria-pressed", "true");
    status("Click one end of the rupture.");
  });
  $("front-hour").addEventListener("input", () => setFront(Number($("front-hour").value)));
  $("front-play").addEventListener("click", play);
  $("dl-kml").addEventListener("click", (e) => {
    e.preventDefault();
    saveBlob(new Blob([kml(state.iso, title(state.answer))], { type: "application/vnd.google-earth.kml+xml" }),
      e.currentTarget.download);
  });
  $("dl-png").addEventListener("click", async (e) => {
    e.preventDefault();
    const name = e.currentTarget.download;
    try {
      saveBlob(await mapImage(), name);
    } catch (err) {
      status(`The map could not be drawn: ${err.message}`, "error");
    }
  });
  if (info.stations.length) $("search-box").hidden = false;
  $("station-search").addEventListener("input", () => { if (state.answer) table(); });
  $("station-search").addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const first = matchingStations()[0];
    if (first) showStation(first.name);
  });
  $("scale-top").addEventListener("input", () => { if (state.values) recolour(); });
  for (const th of document.querySelectorAll("#arrivals th")) th.addEventListener("click", () => sortBy(th.dataset.key));
  for (const a of document.querySelectorAll("#downloads a.server")) a.addEventListener("click", download);
  status("Click the ocean to set the epicentre.");
  if (location.hash.length > 1) fromPermalink(location.hash.slice(1));
}

// The scenario in the address, so that a link or a reload gives it again:
// #lon,lat[,origin][,S=radius/depth][,C].
function permalink() {
  const [first, ...more] = state.sources;
  const parts = [String(first[0]), String(first[1]), ...more.map(([lon, lat]) => `E=${lon}/${lat}`)];
  if ($("origin").value) parts.push($("origin").value);
  if ($("substitute").checked) parts.push(`S=${$("radius").value}/${$("depth").value}`);
  if ($("coast_tight").checked) parts.push("C");
  history.replaceState(null, "", "#" + parts.map(encodeURIComponent).join(","));
}

function fromPermalink(text) {
  const [lon, lat, ...rest] = text.split(",").map(decodeURIComponent);
  if (!lon || !lat) return;
  const sources = [[coordinate(lon), coordinate(lat)]];
  $("substitute").checked = false;
  for (const p of rest) {
    if (p.startsWith("E=")) {
      const [x, y] = p.slice(2).split("/");
      if (x && y) sources.push([coordinate(x), coordinate(y)]);
    } else if (/^\d{4}-\d{2}-\d{2}T/.test(p)) $("origin").value = p;
    else if (p === "C") $("coast_tight").checked = true;
    else if (p.startsWith("S=")) {
      const [r, d] = p.slice(2).split("/");
      $("substitute").checked = true;
      $("radius").value = r;
      $("depth").value = d;
    }
  }
  setSources(sources.slice(0, MAX_SOURCES));
  compute();
}

// A click on the map: one source in place of the others, one more with a
// modifier key, or an end of the rupture being drawn.
function clicked(lon, lat, add) {
  const p = [Number(lon.toFixed(4)), Number(lat.toFixed(4))];
  if (state.rupture === "start") {
    state.rupture = p;
    state.ruptureMarker = L.circleMarker([lat, lon], { radius: 5, color: "#d00", weight: 2, fill: false,
      interactive: false }).addTo(window.moxMap);
    return status("Click the rupture's other end.");
  }
  if (Array.isArray(state.rupture)) {
    const from = state.rupture;
    endRupture();
    $("rupture").setAttribute("aria-pressed", "false");
    setSources(alongRupture(from, p));
    return compute();
  }
  if (add && state.sources.length >= MAX_SOURCES)
    return status(`At most ${MAX_SOURCES} sources: remove one first.`, "error");
  setSources(add ? [...state.sources, p] : [p]);
  compute();
}

function endRupture() {
  if (state.ruptureMarker) window.moxMap.removeLayer(state.ruptureMarker);
  state.ruptureMarker = null;
  state.rupture = null;
}

// Sources spaced evenly along a rupture from one end to the other, about
// RUPTURE_STEP_KM apart, both ends included, at most MAX_SOURCES.
function alongRupture(a, b) {
  const rad = Math.PI / 180, mid = ((a[1] + b[1]) / 2) * rad;
  const km = 6371 * rad * Math.hypot((b[0] - a[0]) * Math.cos(mid), b[1] - a[1]);
  const n = Math.min(MAX_SOURCES, Math.max(2, Math.round(km / RUPTURE_STEP_KM) + 1));
  const points = [];
  for (let k = 0; k < n; k++) {
    const t = k / (n - 1);
    points.push([Number((a[0] + t * (b[0] - a[0])).toFixed(4)), Number((a[1] + t * (b[1] - a[1])).toFixed(4))]);
  }
  return points;
}

// The typed coordinates as the sources: in place of them, or added to them.
// Coordinates left as the last click put them change nothing.
function takeTyped(add) {
  const lon = coordinate($("lon").value), lat = coordinate($("lat").value);
  if (lon === "" || lat === "") {
    if (state.sources.length && !add) return true;
    status("Give the source's longitude and latitude.", "error");
    return false;
  }
  const last = state.sources[state.sources.length - 1];
  if (add) {
    if (state.sources.length >= MAX_SOURCES) return status(`At most ${MAX_SOURCES} sources: remove one first.`, "error"), false;
    setSources([...state.sources, [lon, lat]]);
  } else if (!last || String(last[0]) !== String(lon) || String(last[1]) !== String(lat)) setSources([[lon, lat]]);
  return true;
}

function setSources(sources) {
  state.sources = sources;
  const last = sources[sources.length - 1];
  $("lon").value = last ? (typeof last[0] === "number" ? last[0].toFixed(4) : last[0]) : "";
  $("lat").value = last ? (typeof last[1] === "number" ? last[1].toFixed(4) : last[1]) : "";
  const show = (v) => (typeof v === "number" ? v.toFixed(2) : v);
  $("sources").replaceChildren(...sources.map(([lon, lat], k) => {
    const li = document.createElement("li");
    li.textContent = `${show(lon)}, ${show(lat)}`;
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "×";
    remove.title = remove.ariaLabel = `Remove source ${k + 1}`;
    remove.addEventListener("click", () => {
      setSources(state.sources.filter((_, n) => n !== k));
      if (state.sources.length) compute();
      else {
        ++state.seq;
        if (state.controller) state.controller.abort();
        clearResult();
        status("Click the ocean to set a source.");
      }
    });
    li.append(remove);
    return li;
  }));
}

function requestBody() {
  if (!state.sources.length) throw new Error("Give the source's longitude and latitude.");
  const body = { epicentres: state.sources };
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
  delete document.body.dataset.result;
  delete document.body.dataset.error;
  try {
    let r, answer;
    estimate(body, controller, current);
    // A busy server (every computation taken, its queue full) says when to
    // try again: the request waits that long, as many times as it must.
    for (;;) {
      progress("Computing", seq);
      r = await fetch("/api/travel-times", {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
        signal: controller.signal,
      });
      answer = await r.json();
      if (!current()) return;
      if (r.status !== 503) break;
      const wait = Math.max(1, Number(r.headers.get("Retry-After")) || 3);
      progress(`Queued: the server is busy, retrying in ${wait} s`, seq);
      document.body.dataset.queued = "1";
      await new Promise((resolve) => setTimeout(resolve, 1000 * wait));
      if (!current()) return;
    }
    stopProgress();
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
    stopProgress();
    clearResult();
    status(`The server did not answer: ${err}`, "error");
  }
}

// The arrivals at the forecast points at once, sampled from grids computed
// once from each station (travel time is reciprocal), shown marked as an
// estimate until the full answer replaces them. Only for one epicentre given
// in numbers: the server takes nothing else.
async function estimate(body, controller, current) {
  const e = body.epicentres;
  if (!state.info.forecast_points || e.length !== 1 || typeof e[0][0] !== "number" || typeof e[0][1] !== "number") return;
  const q = new URLSearchParams({ lon: e[0][0], lat: e[0][1] });
  if (body.origin_time) q.set("origin", body.origin_time);
  try {
    const r = await fetch(`/api/eta?${q}`, { signal: controller.signal });
    const eta = await r.json();
    if (!r.ok || !current() || state.answer || document.body.dataset.error !== undefined) return;
    state.estimate = eta;
    state.arrivals = eta.arrivals;
    table();
  } catch (err) {
    // The full answer comes anyway, or says what went wrong.
  }
}

// What the request is waiting for, with the seconds it has waited.
function progress(what, seq) {
  stopProgress();
  const start = Date.now();
  const tick = () => {
    if (seq !== state.seq) return stopProgress();
    status(`${what}… ${Math.floor((Date.now() - start) / 1000)} s`, "busy");
  };
  tick();
  state.ticker = setInterval(tick, 1000);
}

function stopProgress() {
  clearInterval(state.ticker);
  state.ticker = null;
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
  stopPlay();
  state.iso = null;
  state.isoLayers = [];
  state.front = null;
  $("front").hidden = true;
  for (const l of state.layers) map.removeLayer(l);
  state.layers = [];
  state.overlays = [];
  if (state.colourUrl) URL.revokeObjectURL(state.colourUrl);
  state.colourUrl = null;
  state.answer = null;
  state.estimate = null;
  state.values = null;
  for (const { station, markers } of state.stationMarkers)
    for (const m of markers) m.setStyle({ fillColor: "#fff" }).setTooltipContent(`${station.name || "station"}`);
  for (const id of ["legend", "downloads", "arrivals", "front"]) $(id).hidden = true;
  delete document.body.dataset.result;
}

function show(answer, iso, values) {
  clearResult();
  const map = window.moxMap;
  state.answer = answer;
  state.values = values;
  state.iso = iso;
  const g = answer.grid;
  for (const off of state.offsets) {
    const o = L.imageOverlay("", [[g.south, g.west + off], [g.north, g.east + off]], { opacity: 1, interactive: false,
      className: "times-layer" }).addTo(map);
    state.overlays.push(o);
    state.layers.push(o);
  }
  for (const off of state.offsets) {
    const lines = L.geoJSON(iso, {
      coordsToLatLng: (c) => L.latLng(c[1], c[0] + off),
      // Leaflet cannot restyle a line that has no point (an hour no front reaches within the grid).
      filter: (f) => f.geometry.coordinates.length > 0,
      style: isochroneStyle,
      onEachFeature: (f, layer) => layer.bindTooltip(`${f.properties.hours} h`, { sticky: true }),
    }).addTo(map);
    state.isoLayers.push(lines);
    state.layers.push(lines);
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
                 ["dl-csv", answer.layers.arrivals_csv, `arrivals_${name}.csv`],
                 ["dl-geojson", answer.layers.isochrones, `isochrones_${name}.geojson`],
                 ["dl-kml", "#", `isochrones_${name}.kml`], ["dl-png", "#", `map_${name}.png`]];
  for (const [id, href, file] of links) {
    $(id).href = href;
    $(id).download = file;
  }
  $("downloads").hidden = false;
  $("downloads").classList.remove("stale");
  const expires = new Date(answer.expires);
  $("expires").textContent = `The server keeps this result until ${pad2(expires.getHours())}:${pad2(expires.getMinutes())} ` +
    "(your clock), sooner if newer results need its memory; the map PNG and KML are made here and stay.";
  const last = Math.max(1, Math.ceil(answer.scale.top_hours));
  $("front-hour").max = last;
  $("front-hour").value = last;
  $("front-time").textContent = "all hours";
  $("front").hidden = false;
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
      } else if (x <= VALUE_MAX && (state.front === null || x <= 360 * state.front)) {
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
    document.body.dataset.front = state.front === null ? "all" : state.front;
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
  const origin = (state.answer || state.estimate).origin_time;
  const days = Math.round((Date.parse(clock.slice(0, 10)) - Date.parse(origin.slice(0, 10))) / 86400000);
  return clock.slice(11, 16) + (days ? ` +${days}d` : "");
}

function table() {
  const key = state.sortKey === "clock_time" ? "hours" : state.sortKey, up = state.sortUp ? 1 : -1;
  const wanted = new Set(matchingStations().map((s) => s.name));
  const rows = [...state.arrivals].filter((a) => wanted.has(a.station)).sort((a, b) => {
    const x = a[key], y = b[key];
    if (x === y) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    return (x < y ? -1 : 1) * up;
  });
  for (const th of document.querySelectorAll("#arrivals th"))
    th.setAttribute("aria-sort", th.dataset.key === state.sortKey ? (up > 0 ? "ascending" : "descending") : "none");
  const body = document.querySelector("#arrivals tbody");
  const estimated = !state.answer && state.estimate !== null;
  $("arrivals").classList.toggle("estimate", estimated);
  $("arrivals-caption").hidden = !estimated;
  body.replaceChildren(...rows.map((a) => {
    const tr = document.createElement("tr");
    const hours = a.hours === null ? "no arrival" : `${g6(a.hours)} h` + (estimated ? " (estimate)" : "");
    const cells = [[a.station, false, a.station], [hhmm(a.hours), true, hours],
                   [shortClock(a.clock_time), false, a.clock_time ? `${a.clock_time} UTC` : ""],
                   // An estimate's distance is the epicentre's to a node, not the station's.
                   [estimated ? "—" : g6(a.distance_km), true, ""]];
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
    saveBlob(await r.blob(), a.download);
  } catch (err) {
    status(`The server did not answer: ${err}`, "error");
  }
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const save = document.createElement("a");
  save.href = url;
  save.download = name;
  document.body.append(save);
  save.click();
  save.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// Isochrones thin every hour, thick every THICK_EVERY hours, and the one of
// the front's hour thickest when the slider holds one.
function isochroneStyle(f) {
  const h = f.properties.hours;
  if (state.front !== null && h === state.front) return { color: "#000", weight: 4, opacity: 1 };
  return { color: "#111", weight: h % THICK_EVERY === 0 ? 2.5 : 0.8, opacity: state.front !== null && h > state.front ? 0.25 : 0.8 };
}

// The front at hour h: times later than h not coloured, its isochrone bold;
// the slider's last hour shows them all.
function setFront(h) {
  const last = Number($("front-hour").max);
  state.front = h >= last ? null : h;
  $("front-time").textContent = state.front === null ? "all hours" : `${h} h`;
  for (const l of state.isoLayers) l.setStyle(isochroneStyle);
  if (state.values) recolour();
}

// The front hour by hour, from the first.
function play() {
  if (state.playTimer) return stopPlay();
  const slider = $("front-hour");
  let h = 0;
  $("front-play").textContent = "Stop";
  const step = () => {
    slider.value = h;
    setFront(h);
    if (++h > Number(slider.max)) stopPlay();
  };
  step();
  state.playTimer = setInterval(step, 800);
}

function stopPlay() {
  clearInterval(state.playTimer);
  state.playTimer = null;
  $("front-play").textContent = "Play";
}

// What a result shows, in one line: its sources, origin time and grid.
function title(answer) {
  const e = answer.epicentres[0];
  const where = `${e.lon.toFixed(2)}°E ${Math.abs(e.lat).toFixed(2)}°${e.lat < 0 ? "S" : "N"}` +
    (answer.epicentres.length > 1 ? ` and ${answer.epicentres.length - 1} more sources` : "");
  return `Tsunami travel times from ${where}` + (answer.origin_time ? `, origin ${answer.origin_time} UTC` : "") +
    ` (${state.info.bathymetry})`;
}

// The isochrones as KML, a placemark an hour, longitudes within -180..180.
function kml(iso, name) {
  const esc = (t) => String(t).replace(/[<>&"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c]);
  const lon = (x) => ((((x + 180) % 360) + 360) % 360) - 180;
  const marks = iso.features.filter((f) => f.geometry.coordinates.length).map((f) => {
    const h = f.properties.hours;
    const lines = f.geometry.coordinates.map((line) => "<LineString><tessellate>1</tessellate><coordinates>" +
      line.map(([x, y]) => `${lon(x)},${y}`).join(" ") + "</coordinates></LineString>").join("");
    return `<Placemark><name>${h} h</name><styleUrl>#${h % THICK_EVERY === 0 ? "thick" : "thin"}</styleUrl>` +
      `<ExtendedData><Data name="hours"><value>${h}</value></Data></ExtendedData><MultiGeometry>${lines}</MultiGeometry></Placemark>`;
  });
  return '<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document>' +
    `<name>${esc(name)}</name><Style id="thin"><LineStyle><color>ff111111</color><width>1</width></LineStyle></Style>` +
    '<Style id="thick"><LineStyle><color>ff111111</color><width>3</width></LineStyle></Style>' + marks.join("") +
    "</Document></kml>\n";
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`cannot read ${url}`));
    img.src = url;
  });
}

// A PNG of the result's grid as the map draws it (shaded depths, times in
// the legend's colours, isochrones, sources, stations), with a title and
// the legend, made here from what the page holds.
async function mapImage() {
  const a = state.answer, g = a.grid, b = state.info.grid;
  const k = Math.min(2400 / g.nx, Math.max(1, Math.floor(1400 / g.nx)));
  const w = Math.round(g.nx * k), h = Math.round(g.ny * k), head = 36, foot = 64;
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h + head + foot;
  const ctx = c.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, c.width, c.height);
  const [depths, times] = await Promise.all([loadImage(state.info.layers.bathymetry), loadImage(state.colourUrl)]);
  // The result's part of the loaded grid's image (all of it but for a region).
  const sx = depths.naturalWidth / (b.east - b.west), sy = depths.naturalHeight / (b.north - b.south);
  ctx.drawImage(depths, (g.west - b.west) * sx, (b.north - g.north) * sy, (g.east - g.west) * sx, (g.north - g.south) * sy,
    0, head, w, h);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(times, 0, head, w, h);
  const x = (lon) => ((lon - g.west) / (g.east - g.west)) * w, y = (lat) => head + ((g.north - lat) / (g.north - g.south)) * h;
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, head, w, h);
  ctx.clip();
  for (const off of state.offsets)
    for (const f of state.iso.features) {
      const style = isochroneStyle(f);
      ctx.strokeStyle = style.color;
      ctx.globalAlpha = style.opacity;
      ctx.lineWidth = style.weight;
      ctx.beginPath();
      for (const line of f.geometry.coordinates)
        line.forEach(([lon, lat], n) => (n ? ctx.lineTo : ctx.moveTo).call(ctx, x(lon + off), y(lat)));
      ctx.stroke();
    }
  ctx.globalAlpha = 1;
  const dot = (lon, lat, r, fill, stroke) => {
    for (const off of state.offsets) {
      ctx.beginPath();
      ctx.arc(x(lon + off), y(lat), r, 0, 2 * Math.PI);
      ctx.fillStyle = fill;
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = stroke;
      ctx.stroke();
    }
  };
  const byName = new Map(a.arrivals.map((r) => [r.station, r]));
  for (const { station, lon } of state.stationMarkers) {
    const r = byName.get(station.name);
    dot(lon, station.lat, 4, r && r.hours !== null ? `rgb(${colourOf(r.hours, state.top).join(",")})` : "#fff", "#000");
  }
  for (const e of a.epicentres) dot(placeLon(e.lon), e.lat, 6, "#d00", "#fff");
  ctx.restore();
  ctx.fillStyle = "#1a2230";
  ctx.font = "bold 16px sans-serif";
  ctx.textBaseline = "middle";
  ctx.fillText(title(a) + (state.front === null ? "" : `, front at ${state.front} h`), 10, head / 2, w - 20);
  // The legend: the colour bar with its hours, as beside the map.
  const barX = 10, barY = head + h + 10, barW = Math.min(480, w - 200), top = state.top;
  for (let px = 0; px < barW; px++) {
    ctx.fillStyle = `rgb(${colourOf(((px + 0.5) / barW) * top, top).join(",")})`;
    ctx.fillRect(barX + px, barY, 1, 14);
  }
  ctx.strokeStyle = "#889";
  ctx.strokeRect(barX, barY, barW, 14);
  ctx.fillStyle = "#1a2230";
  ctx.font = "12px sans-serif";
  ctx.textBaseline = "top";
  const step = tickStep(top);
  for (let t = 0; t <= top + 1e-9; t += step) ctx.fillText(`${t} h`, barX + (t / top) * barW - (t ? 8 : 0), barY + 18);
  ctx.fillText(`Travel time, 0 to ${top} h; lines every hour, thicker every ${THICK_EVERY} h; grey: not reached`,
    barX, barY + 36, w - 20);
  return new Promise((resolve) => c.toBlob(resolve, "image/png"));
}

// The stations whose name holds the text of the search box.
function matchingStations() {
  const text = $("station-search").value.trim().toLowerCase();
  return state.info.stations.filter((s) => (s.name || "").toLowerCase().includes(text));
}

fetch("/api/info").then((r) => r.json()).then((info) => {
  if (!info.leaflet || typeof L === "undefined") {
    status("Leaflet is not installed on the server (Debian: libjs-leaflet); the map cannot be shown.", "error");
    return;
  }
  setup(info);
});
