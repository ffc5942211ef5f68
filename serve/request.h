// The JSON of a travel-time request checked and turned into mox's options.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "serve/engine.h"

// The largest request body, in bytes, and the most epicentres in one.
constexpr size_t SERVE_MAX_BODY = 8192;
constexpr size_t SERVE_MAX_EPICENTRES = 64;

// Fills *request from the JSON body, or returns why it cannot (empty when it
// can). Numbers must be finite; a coordinate may also be a text as mox takes
// it (d:m:s, a trailing W or S) of at most 31 characters without blanks or
// slashes. Ranges that mox checks itself (-S, -O, -R, the epicentres against
// the grid) are left to it, so that its messages and codes come back.
//
//   {"epicentres": [[lon, lat], ...],            1 to SERVE_MAX_EPICENTRES
//    "origin_time": "mm/dd/yyyy/hh/mi[/ss]",     -O, optional
//    "substitute": {"radius": r, "depth": d},    -S, optional; true: -S alone
//    "normalize": true,                          false: -B
//    "coast_tight": false,                       true: -C
//    ... and every other switch of MOX_SCENARIO_SWITCHES by its name
//    "region": [w, e, s, n]}                     -R, optional
std::string mox_serve_parse_request(const nlohmann::json& body, serve_request* request);
