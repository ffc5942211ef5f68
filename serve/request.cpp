/*
 * Checks a JSON request body and fills a serve_request with values as text, the way mox's command
 * line holds them. mox_serve_parse_request returns an empty string on success or a message for the
 * first problem found. option_text turns a number or a coordinate text into one such value, and
 * is_switch tests a key against MOX_SCENARIO_SWITCHES. Unknown keys are rejected before q is
 * reset; after that, a later error can leave q partly filled.
 */
#include "serve/request.h"

#include <cmath>

namespace {

constexpr size_t COORD_TEXT_MAX = 31;  // mox's coordinate field

// A number or a coordinate text as mox's command line would hold it; empty
// with *why set when it is neither.
std::string option_text(const nlohmann::json& v, const char* what, std::string* why)
{
    // Numbers must be finite and are written by mox_serve_number_text.
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) {
            *why = std::string(what) + " must be a finite number";
            return "";
        }
        return mox_serve_number_text(d);
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // Strings must be printable ASCII of 1 to 31 characters without spaces or slashes; a slash
        // would split the value where the callers below join values with "/".
        bool plain = !s.empty() && s.size() <= COORD_TEXT_MAX;
        for (char c : s)
            if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' ||
                static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                plain = false;
        if (plain) return s;
        *why = std::string(what) + " must be a number or a coordinate of at most 31 characters, d:m:s accepted";
        return "";
    }
    *why = std::string(what) + " must be a number or a coordinate text";
    return "";
}

bool is_switch(const std::string& key)
{
    for (const mox_scenario_switch& w : MOX_SCENARIO_SWITCHES)
        if (key == w.name) return true;
    return false;
}

}  // namespace

std::string mox_serve_parse_request(const nlohmann::json& body, serve_request* q)
{
    if (!body.is_object()) return "the request must be a JSON object";
    // Tested before q is touched, so this error leaves q as it was; the key is cut to 40
    // characters in the message.
    for (const auto& [key, value] : body.items())
        if (key != "epicentres" && key != "origin_time" && key != "substitute" && key != "region" && !is_switch(key))
            return "unknown field \"" + key.substr(0, 40) + "\"";
    *q = serve_request{};
    // why is shared by every option_text call; each non-empty result returns at once, so it is
    // empty at each call.
    std::string why;

    const auto epicentres = body.find("epicentres");
    if (epicentres == body.end() || !epicentres->is_array() || epicentres->empty())
        return "epicentres must be a list of [lon, lat] pairs";
    if (epicentres->size() > SERVE_MAX_EPICENTRES)
        return "at most " + std::to_string(SERVE_MAX_EPICENTRES) + " epicentres";
    for (const auto& e : *epicentres) {
        if (!e.is_array() || e.size() != 2) return "each epicentre must be a [lon, lat] pair";
        q->lon.push_back(option_text(e[0], "a longitude", &why));
        if (!why.empty()) return why;
        q->lat.push_back(option_text(e[1], "a latitude", &why));
        if (!why.empty()) return why;
    }

    // A null origin_time counts as absent, like the other optional fields.
    if (const auto t = body.find("origin_time"); t != body.end() && !t->is_null()) {
        if (!t->is_string()) return "origin_time must be a text mm/dd/yyyy/hh/mi[/ss]";
        const std::string s = t->get<std::string>();
        // Only the characters are checked, not the date layout.
        if (s.empty() || s.size() > 40 || s.find_first_not_of("0123456789/.+-") != std::string::npos)
            return "origin_time must be a text mm/dd/yyyy/hh/mi[/ss]";
        q->origin_time = s;
    }

    if (const auto s = body.find("substitute"); s != body.end() && !s->is_null()) {
        // true or false sets the switch alone; an object also sets substitute_value to the radius
        // text, then "/" and the depth text when a depth is given.
        if (s->is_boolean()) {
            q->substitute = s->get<bool>();
        } else if (s->is_object()) {
            for (const auto& [key, value] : s->items())
                if (key != "radius" && key != "depth") return "substitute takes radius and depth";
            const auto r = s->find("radius"), d = s->find("depth");
            // Unlike option_text, the radius and depth must be JSON numbers here, not coordinate
            // texts.
            if (r == s->end() || !r->is_number()) return "substitute needs a radius in degrees";
            q->substitute = true;
            q->substitute_value = option_text(*r, "the substitute radius", &why);
            if (!why.empty()) return why;
            if (d != s->end()) {
                if (!d->is_number()) return "the substitute depth must be a number";
                q->substitute_value += "/" + option_text(*d, "the substitute depth", &why);
                if (!why.empty()) return why;
            }
        } else {
            return "substitute must be true, false or {\"radius\": r, \"depth\": d}";
        }
    }

    for (const mox_scenario_switch& w : MOX_SCENARIO_SWITCHES) {
        const auto v = body.find(w.name);
        if (v == body.end() || v->is_null()) continue;
        if (!v->is_boolean()) return std::string(w.name) + " must be true or false";
        // Each switch names its serve_request field as a member pointer, so the same table drives
        // the key check and this assignment.
        q->switches.*(w.value) = v->get<bool>();
    }

    if (const auto r = body.find("region"); r != body.end() && !r->is_null()) {
        if (!r->is_array() || r->size() != 4) return "region must be [west, east, south, north]";
        for (size_t k = 0; k < 4; ++k) {
            const std::string t = option_text((*r)[k], "a region bound", &why);
            if (!why.empty()) return why;
            // The four bounds are joined as west/east/south/north.
            q->region += (k ? "/" : "") + t;
        }
    }
    return "";
}
