// The page of mox_serve: a Leaflet map over the server's shaded bathymetry
// (no tiles, nothing from the network), a click or typed coordinates to set
// the epicentre, and the travel times, hourly isochrones and the arrival
// table that the server computes.
"use strict";

const $ = (id) => document.getElementById(id);
const state = { info: null, layers: [], markers: [], arrivals: [], sortKey: "hours", sortUp: true };

// Hours as mox_pick prints them (%g: six significant digits).
const g6 = (v) => (v === null ? "—" : String(Number(v.toPrecision(6))));

function status(text, kind) {
  $("status").textContent = text;
  $("status").className = kind || "";
}

function rgb(stop) {
  return `rgb(${stop[1]},${stop[2]},${stop[3]})`;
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

function setup(info) {
  state.info = info;
  $("bathymetry").textContent = info.bathymetry;
  const g = info.grid;
  const bounds = [[g.south, g.west], [g.north, g.east]];
  // Plate carrée: the grid's rows and columns are straight and even, as the images are.
  const map = L.map("map", { crs: L.CRS.EPSG4326, zoomSnap: 0.25, attributionControl: false });
  window.moxMap = map;
  map.fitBounds(bounds);
  map.setMaxBounds(L.latLngBounds(bounds).pad(0.5));
  L.imageOverlay(info.layers.bathymetry, bounds).addTo(map);
  fetch(info.layers.coastline).then((r) => r.json()).then((coast) => {
    L.geoJSON(coast, { style: { color: "#333", weight: 1, opacity: 0.8 }, interactive: false }).addTo(map);
  });
  for (const s of info.stations) {
    const m = L.circleMarker([s.lat, s.lon], { radius: 5, color: "#000", weight: 1, fillColor: "#fff", fillOpacity: 1 })
      .bindTooltip(`${s.name || "station"}`)
      .addTo(map);
    state.markers.push({ station: s, marker: m });
  }
  map.on("click", (e) => {
    $("lon").value = e.latlng.lng.toFixed(4);
    $("lat").value = e.latlng.lat.toFixed(4);
    compute();
  });
  $("scenario").addEventListener("submit", (e) => {
    e.preventDefault();
    compute();
  });
  for (const th of document.querySelectorAll("#arrivals th")) th.addEventListener("click", () => sortBy(th.dataset.key));
  status("Click the ocean to set the epicentre.");
}

async function compute() {
  const lon = coordinate($("lon").value), lat = coordinate($("lat").value);
  if (lon === "" || lat === "") return status("Give the epicentre's longitude and latitude.", "error");
  const body = { epicentres: [[lon, lat]] };
  if ($("origin").value) {
    const o = originText($("origin").value);
    if (!o) return status("The origin time is not a date and time.", "error");
    body.origin_time = o;
  }
  if ($("coast_tight").checked) body.coast_tight = true;
  if ($("substitute").checked) body.substitute = { radius: Number($("radius").value), depth: Number($("depth").value) };
  status("Computing…", "busy");
  $("compute").disabled = true;
  delete document.body.dataset.result;
  try {
    const r = await fetch("/api/travel-times", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
    });
    const answer = await r.json();
    if (!r.ok) {
      status(`${answer.error.trim()} (code ${answer.code})`, "error");
      return;
    }
    await show(answer);
    status(`Computed in ${answer.seconds.toFixed(2)} s.`);
    document.body.dataset.result = answer.id;
  } catch (err) {
    status(`The server did not answer: ${err}`, "error");
  } finally {
    $("compute").disabled = false;
  }
}

async function show(answer) {
  const map = window.moxMap;
  for (const l of state.layers) map.removeLayer(l);
  state.layers = [];
  const g = answer.grid;
  const stops = answer.scale.stops, top = answer.scale.top_hours;
  state.layers.push(L.imageOverlay(answer.layers.times, [[g.south, g.west], [g.north, g.east]], { opacity: 0.85 }).addTo(map));
  const iso = await (await fetch(answer.layers.isochrones)).json();
  state.layers.push(L.geoJSON(iso, {
    style: (f) => ({ color: "#111", weight: f.properties.hours % 6 === 0 ? 2 : 1, opacity: 0.7 }),
    onEachFeature: (f, layer) => layer.bindTooltip(`${f.properties.hours} h`, { sticky: true }),
  }).addTo(map));
  for (const e of answer.epicentres) {
    state.layers.push(L.circleMarker([e.lat, e.lon], { radius: 7, color: "#fff", weight: 2, fillColor: "#d00", fillOpacity: 1 })
      .bindTooltip(`Epicentre ${e.lon.toFixed(3)}, ${e.lat.toFixed(3)}`).addTo(map));
  }
  // Station tooltips with their arrival.
  const byName = new Map(answer.arrivals.map((a) => [a.station, a]));
  for (const { station, marker } of state.markers) {
    const a = byName.get(station.name);
    const when = a && a.hours !== null ? `${g6(a.hours)} h` + (a.clock_time ? ` · ${a.clock_time} UTC` : "") : "no arrival";
    marker.setTooltipContent(`${station.name}: ${when}`);
    marker.setStyle({ fillColor: a && a.hours !== null ? rgb(colourAt(stops, a.hours / top)) : "#fff" }).bringToFront();
  }
  legend(stops, top);
  state.arrivals = answer.arrivals;
  table();
  $("dl-grid").href = answer.layers.grid;
  $("dl-netcdf").href = answer.layers.grid_netcdf;
  $("dl-csv").href = answer.layers.arrivals_csv;
  $("downloads").hidden = false;
}

function colourAt(stops, f) {
  f = Math.min(1, Math.max(0, f));
  let k = 1;
  while (k + 1 < stops.length && f > stops[k][0]) k++;
  const a = stops[k - 1], b = stops[k], t = (f - a[0]) / (b[0] - a[0] || 1);
  return [f, ...[1, 2, 3].map((c) => Math.round(a[c] + t * (b[c] - a[c])))];
}

function legend(stops, top) {
  const gradient = stops.map((s) => `${rgb(s)} ${(s[0] * 100).toFixed(0)}%`).join(", ");
  const ticks = [0, 0.25, 0.5, 0.75, 1].map((f) => `<span>${+(f * top).toFixed(1)} h</span>`).join("");
  $("legend").innerHTML = `<div>Travel time (hours); lines every hour</div>
    <div class="bar" style="background: linear-gradient(to right, ${gradient})"></div><div class="ticks">${ticks}</div>`;
  $("legend").hidden = false;
}

function sortBy(key) {
  state.sortUp = state.sortKey === key ? !state.sortUp : true;
  state.sortKey = key;
  table();
}

function table() {
  const key = state.sortKey, up = state.sortUp ? 1 : -1;
  const rows = [...state.arrivals].sort((a, b) => {
    const x = a[key], y = b[key];
    if (x === y) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    return (x < y ? -1 : 1) * up;
  });
  for (const th of document.querySelectorAll("#arrivals th"))
    th.setAttribute("aria-sort", th.dataset.key === key ? (up > 0 ? "ascending" : "descending") : "none");
  const body = document.querySelector("#arrivals tbody");
  body.replaceChildren(...rows.map((a) => {
    const tr = document.createElement("tr");
    for (const [text, numeric] of [[a.station, false], [g6(a.hours), true], [a.clock_time || "—", false],
                                   [g6(a.distance_km), true]]) {
      const td = document.createElement("td");
      td.textContent = text;
      if (numeric) td.className = "num";
      tr.append(td);
    }
    return tr;
  }));
  $("arrivals").hidden = false;
}

fetch("/api/info").then((r) => r.json()).then((info) => {
  if (!info.leaflet || typeof L === "undefined") {
    status("Leaflet is not installed on the server (Debian: libjs-leaflet); the map cannot be shown.", "error");
    return;
  }
  setup(info);
});
