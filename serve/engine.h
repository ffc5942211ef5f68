// The computations behind mox_serve: the bathymetry loaded once, a scenario
// given as mox's options and run as mox runs it, the arrivals sampled at the
// stations as mox_pick samples the written grid, and the grid written as mox
// writes it. Nothing here knows of HTTP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mox/scenario.h"
#include "mox/compute.h"
#include "sampler/pick.h"
#include "support/padded_grid.h"

// The bathymetry as mox reads the file named name (any name mox takes), the
// whole grid kept for every scenario without a region.
struct serve_bathymetry {
    std::string name;     // as given on mox_serve's command line
    bathy_source source;  // the file and its format, as mox resolves name
    grid_header header;   // the file's, whole
    padded_grid depths;   // the whole grid as loaded
};

// Loads the whole grid once. Throws mox_error as mox does (codes 11, 17, 18, 99).
serve_bathymetry mox_serve_load_bathymetry(const std::string& name);

// A station of a station file, as mox_pick reads it.
struct serve_station {
    double lon, lat;   // as parsed
    std::string rest;  // the text after the coordinates, mox_pick's third column
    int parts;         // 2: coordinates only; 3: with a rest
};

// Reads a station file as mox_pick does: '>' and '#' lines skipped, a record
// without two coordinates skipped. Throws code 1 when it cannot be opened.
std::vector<serve_station> mox_serve_read_stations(const char* path);

// A scenario as the client gives it, every value as the text that mox's
// command line would hold: epicentres as -E's two fields, -O, -S, -R, -B, -C.
struct serve_request {
    std::vector<std::string> lon, lat;
    std::string origin_time;  // -O value; empty: none
    bool substitute = false;  // -S
    std::string substitute_value;
    std::string region;        // -R value; empty: none
    mox_scenario switches;  // the switches (MOX_SCENARIO_SWITCHES) as the request sets them
};

// The arrival at one station: what mox_pick -D prints for it.
struct serve_arrival {
    const serve_station* station;
    pick_sample sample;
    std::string line;  // mox_pick -D's line, newline excluded
};

// One scenario computed: the travel times as mox writes them (hours,
// normalised unless -B) and what the arrival table and the layers need.
struct serve_result {
    std::vector<std::string> command;  // the words of the equivalent mox command
    mox_origin_time origin;
    bool has_origin;
    bool several_sources;  // the remark holds the mean of the epicentres, as with -e
    mox_travel_times times;
    grid_header written;  // the header with the written file's bounds
    std::vector<serve_arrival> arrivals;
    std::vector<std::string> warnings;  // what mox warns of, a line each (an epicentre moved, landlocked water)
};

// Parses the request with mox's own command-line parser (its messages and
// codes) and runs it as mox runs: header (with region), epicentres checked,
// depths loaded, times computed. Then samples the stations. Throws mox_error.
serve_result mox_serve_compute(const serve_bathymetry& bathy, const serve_request& request,
                               const std::vector<serve_station>& stations);

// The grid file that mox writes for the result, as bytes: native floats,
// 2-byte 10-second units (int_output) or netCDF-4 (netcdf). It is written
// into a temporary file of the server's own directory dir and read back.
// warnings receives what mox warns of as it writes (times beyond the 2-byte range).
std::string mox_serve_grid_file(const serve_result& result, const std::string& dir, bool int_output, bool netcdf,
                                std::vector<std::string>* warnings);

// The clock time of hours after the origin, "YYYY-MM-DD hh:mm:ss" UTC.
std::string mox_serve_clock_time(const mox_origin_time& origin, double hours);

// The arrival table as CSV: station, lon, lat, hours, clock time, km.
std::string mox_serve_arrivals_csv(const serve_result& result);

// The shortest text that reads back as the same double: how numbers reach
// mox's command line.
std::string mox_serve_number_text(double v);

// Travel-time grids from forecast points, as mox_eta build stores them in
// STORE/points: <k>.b as mox writes a grid, the station of line k of
// index.txt as its source. Travel time being reciprocal, a grid sampled at an
// epicentre estimates the arrival there from that epicentre at once.
struct serve_forecast {
    std::string dir;
    grid_header header;                   // of every grid, as mox_pick reads it
    std::vector<serve_station> stations;  // index.txt's
    std::vector<MOX_block<float>> grids;  // mox_pick's padded grids, borders filled
};

// Reads the store's grids once. Throws mox_error: code 1 when index.txt cannot
// be opened or lists no station, when the grids differ in their bounds or
// from the bathymetry's (a store built for another grid would answer for the
// wrong places), or when -s names other stations; the readers' codes
// (17, 18, 99) for a grid that cannot be read.
serve_forecast mox_serve_load_forecast(const std::string& dir, const serve_bathymetry& bathy,
                                       const std::vector<serve_station>& stations);

// Every grid sampled at (lon, lat) as mox_pick samples it; empty when the
// point lies outside the grid.
std::vector<pick_sample> mox_serve_forecast_arrivals(const serve_forecast& forecast, double lon, double lat);

// Bytes that the result holds, for the store's bound.
int64_t mox_serve_result_bytes(const serve_result& result);
