// The catalogue of what a user control can do, the request readers and the
// translators between strip paths and the controls' strip numbers.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/buttons/buttons.h"
#include "internal/buttons/service.h"

namespace tovanel::buttons {

namespace {

const std::vector<std::string> kButtons{"button", "footswitch"};
const std::vector<std::string> kKnob{"knob"};
const std::vector<std::string> kEvery{"button", "knob", "footswitch"};

// One family of strips in the controls' single numbering: first is the number of its strip 1, and
// count is how many follow on from there.
struct StripKind {
  std::string_view kind;
  int first, count;
};
// The ranges touch without overlapping: ch 1-40, aux 41-48, bus 49-64, main 65-68, mtx 69-76.
// stripIndex and stripOf both read this table, so a change here keeps them inverse to each other,
// but it also renumbers every later strip if a count changes.
constexpr StripKind kStrips[] = {{"ch", 1, 40}, {"aux", 41, 8}, {"bus", 49, 16}, {"main", 65, 4}, {"mtx", 69, 8}};

// What str gives for a value no check accepts (null, a list, an object).
constexpr std::string_view kUnreadable = "\x01";

// Gives one value as text for the readers below. Numbers take the short form, so 3 gives "3" but
// 1000000 gives "1e+06", which num() then refuses as a whole number.
std::string textOf(const ParamValue& p) {
  switch (p.kind) {
    case ParamValue::Kind::kText:
      return p.text;
    case ParamValue::Kind::kNumber:
      return base::FormatFloat(p.num, 'g', 64);
    case ParamValue::Kind::kBool:
      return p.b ? "true" : "false";
    default:
      // Not an empty string, since str() gives that for a missing parameter. A null or a list must
      // stay distinguishable from nothing sent.
      return std::string(kUnreadable);
  }
}

}  // namespace

// Edition names are matched exactly. An unknown or empty one gets the last set of words.
Words WordsFor(std::string_view edition) {
  const std::string start_help = "Runs the next cue like GO, and its tempo goes to the delays that follow the tap.";
  if (edition == "church") {
    return {"GO: the next cue", "Runs the next cue of the service, like GO on the bar.", "Song start", start_help,
            "next cue"};
  }
  if (edition == "standard") {
    return {"GO: the next song", "Starts the next song on the Set list, like GO on the bar.", "Song start",
            start_help, "next song"};
  }
  return {"GO: the next cue", "Runs the next cue, like GO on the bar.", "Cue start", start_help, "next cue"};
}

// Builds a new list on each call, because the GO and start entries take their text from w. Status
// says how an action fares without Tovanel: "own" works, "partly" does less, "needs" does nothing,
// and "off" leaves it empty. Fallback is filled for "partly" and "needs" alone. The order is the
// catalogue's order, and callers may index into it.
std::vector<Action> Actions(const Words& w) {
  std::vector<Action> a{
      {"tap", "Tap tempo", "tovanel", kButtons,
       "Every effect that follows the tap takes the tempo, each on its own note value. On its own, the console taps "
       "the main delay.",
       {"tapfx"}, "partly", "taps the main delay only"},
      {"go", w.GoName, "tovanel", kButtons, w.GoHelp, {}, "needs", "does nothing without Tovanel"},
      {"songstart", w.StartName, "tovanel", kButtons, w.StartHelp, {}, "needs", "does nothing without Tovanel"},
      {"talkmixes", "Talk to a group of mixes", "tovanel", kButtons,
       "Talkback B goes to the mixes you pick; the button talks while held or toggles, as talkback B is set on the "
       "console. Works on its own.",
       {"mixes"}, "own", ""},
      {"mutefx", "Mute all FX returns", "tovanel", kButtons,
       "Every bus with a reverb, delay or modulation effect on it mutes together. On its own, the console mutes the "
       "first one.",
       {}, "partly", "mutes the first one only"},
      {"mute", "Mute", "console", kButtons, "Mutes or unmutes one channel, bus or main.", {"strip"}, "own", ""},
      {"solo", "Solo", "console", kButtons, "Solos one channel, bus or main.", {"strip"}, "own", ""},
      {"mgrp", "Mute group", "console", kButtons, "Mutes one of the console's mute groups.", {"mgrp"}, "own", ""},
      {"dcamute", "Mute a DCA", "console", kButtons, "Mutes one DCA.", {"dca"}, "own", ""},
      {"fxtap", "Tap one effect", "console", kButtons, "The console's own tap tempo on one delay.", {"tapfx"}, "own", ""},
      {"scene", "Recall a scene", "console", kButtons, "Recalls one of the console's scenes by its number.", {"scene"},
       "own", ""},
      {"page", "Open a screen", "console", kButtons, "Opens one of the console's screens.", {"page"}, "own", ""},
      {"talk", "Talkback", "console", kButtons, "Talkback A or B, to where it's set on the console.", {"talk"}, "own",
       ""},
      {"fader", "Fader", "console", kKnob, "Turns one channel's, bus's or main's level.", {"strip"}, "own", ""},
      {"pan", "Pan", "console", kKnob, "Pans one channel.", {"strip"}, "own", ""},
      {"fxmix", "Effect mix", "console", kKnob, "How much of one effect you hear.", {"fx"}, "own", ""},
      {"off", "Nothing", "console", kEvery, "Clears the button or knob.", {}, "", ""},
  };
  return a;
}

// Ids are compared exactly, so "TAP" finds nothing.
std::optional<Action> FindAction(const Words& w, std::string_view id) {
  for (Action& a : Actions(w)) {
    // The list is a temporary of this call, so the match can be moved out; the caller owns the
    // result.
    if (a.ID == id) return std::move(a);
  }
  return std::nullopt;
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens{
      {"FX", "Effects"},         {"MTRS", "Meters"},
      {"CHINS", "Inserts"},      {"SRC", "Sources"},
      {"OUTS", "Outputs"},       {"SETUP", "Setup"},
      {"LIB", "Library"},        {"CUSTCTL", "Custom controls"},
      {"MON", "Monitoring"},     {"2TRK", "Two-track player"},
      {"WLIVE", "SD card recorder"}, {"MIXV", "Mix view"},
      {"FDRV", "Fader view"},    {"SENDV", "Sends view"},
      {"MGRP", "Mute groups"},   {"LAYER", "Layers"},
  };
  return screens;
}

// An unknown id comes back unchanged, so the caller still has something to show.
std::string pageName(std::string_view id) {
  for (const Screen& s : Screens()) {
    if (s.ID == id) return s.Name;
  }
  return std::string(id);
}

void to_json(base::Json& j, const Words& w) {
  j = base::Json::object();
  j["GoName"] = w.GoName;
  j["GoHelp"] = w.GoHelp;
  j["StartName"] = w.StartName;
  j["StartHelp"] = w.StartHelp;
  j["Cue"] = w.Cue;
}

void to_json(base::Json& j, const Action& a) {
  j = base::Json::object();
  j["id"] = a.ID;
  j["name"] = a.Name;
  j["group"] = a.Group;
  j["kinds"] = a.Kinds;
  j["help"] = a.Help;
  // The key is written even when there are no parameters, as null and not as an empty list.
  // "fallback" below is left out instead, so readers must treat the two differently.
  j["params"] = a.Params.empty() ? base::Json(nullptr) : base::Json(a.Params);
  j["status"] = a.Status;
  if (!a.Fallback.empty()) j["fallback"] = a.Fallback;
}

// ---- Requests ----

ParamValue ParamValue::Of(std::string s) {
  ParamValue p;
  p.kind = Kind::kText;
  p.text = std::move(s);
  return p;
}
ParamValue ParamValue::Of(double d) {
  ParamValue p;
  p.kind = Kind::kNumber;
  p.num = d;
  return p;
}
// This kind and kFloats come from code. An array read from JSON becomes kList, whose elements may
// be of mixed kinds.
ParamValue ParamValue::Of(std::vector<std::string> v) {
  ParamValue p;
  p.kind = Kind::kTexts;
  p.texts = std::move(v);
  return p;
}
ParamValue ParamValue::Of(std::vector<double> v) {
  ParamValue p;
  p.kind = Kind::kFloats;
  p.floats = std::move(v);
  return p;
}

// Converts by JSON type, going into arrays element by element. An object keeps only its kind, not
// its contents, since no reader accepts one. A null matches no branch and returns the default
// value.
ParamValue ParamFromJSON(const base::Json& j) {
  ParamValue p;
  if (j.is_string()) return ParamValue::Of(j.get<std::string>());
  if (j.is_number()) return ParamValue::Of(j.get<double>());
  if (j.is_boolean()) {
    p.kind = ParamValue::Kind::kBool;
    p.b = j.get<bool>();
  } else if (j.is_array()) {
    p.kind = ParamValue::Kind::kList;
    for (const auto& e : j) p.list.push_back(ParamFromJSON(e));
  } else if (j.is_object()) {
    p.kind = ParamValue::Kind::kObject;
  }
  return p;
}

base::Json ParamToJSON(const ParamValue& p) {
  switch (p.kind) {
    case ParamValue::Kind::kText:
      return p.text;
    case ParamValue::Kind::kNumber:
      return p.num;
    case ParamValue::Kind::kBool:
      return p.b;
    case ParamValue::Kind::kList: {
      base::Json a = base::Json::array();
      for (const auto& e : p.list) a.push_back(ParamToJSON(e));
      return a;
    }
    case ParamValue::Kind::kObject:
      // The contents were not kept on reading, so an object goes back out empty.
      return base::Json::object();
    case ParamValue::Kind::kTexts:
      return p.texts;
    case ParamValue::Kind::kFloats:
      return p.floats;
    case ParamValue::Kind::kNull:
      break;
  }
  return nullptr;
}

void to_json(base::Json& j, const Request& r) {
  j = base::Json::object();
  j["slot"] = r.Slot;
  j["action"] = r.Action;
  // An empty set of parameters leaves the key out; from_json reads a missing key as the same empty
  // set.
  if (!r.Params.empty()) {
    base::Json params = base::Json::object();
    for (const auto& [k, v] : r.Params) params[k] = ParamToJSON(v);
    j["params"] = params;
  }
}

void from_json(const base::Json& j, Request& r) {
  base::ReadField(j, "slot", r.Slot);
  base::ReadField(j, "action", r.Action);
  // Without this, decoding into a used Request would mix its old parameters with the new ones.
  r.Params.clear();
  if (auto it = j.find("params"); it != j.end() && !it->is_null()) {
    // A missing or null "params" is fine, but a list or a plain value is an error and not an empty
    // set.
    if (!it->is_object()) throw base::JSONError("params: want an object of values by name");
    for (const auto& [k, v] : it->items()) r.Params[k] = ParamFromJSON(v);
  }
}

// Gives "" for a missing parameter and trims the rest, so " 3 " and 3 both read as "3".
std::string Request::str(std::string_view name) const {
  auto it = Params.find(std::string(name));
  if (it == Params.end()) return "";
  return std::string(base::TrimSpace(textOf(it->second)));
}

// A bounded conversion: a number past 64 bits is a failure like any other
// text that isn't a whole number, so it counts as nothing picked.
std::optional<int64_t> Request::num(std::string_view name) const {
  const std::string s = str(name);
  if (s.empty()) return std::nullopt;
  auto v = base::ParseInt(s);
  if (!v) return std::nullopt;
  return *v;
}

// What comes back depends on the kind. Ready-made texts and JSON lists keep every element, blanks
// included; comma-separated text drops empty pieces. A missing parameter, a lone number or a bool
// gives an empty list.
std::vector<std::string> Request::list(std::string_view name) const {
  std::vector<std::string> out;
  auto it = Params.find(std::string(name));
  if (it == Params.end()) return out;
  const ParamValue& p = it->second;
  switch (p.kind) {
    case ParamValue::Kind::kTexts:
      return p.texts;
    case ParamValue::Kind::kList:
      for (const auto& e : p.list) out.push_back(textOf(e));
      return out;
    case ParamValue::Kind::kFloats:
      for (double d : p.floats) {
        // Cut toward zero, held inside 64 bits.
        double t = std::trunc(d);
        // The bound sits just under 2^63, about 9.22e18, because casting a double outside the
        // range of int64_t is undefined. Such values are skipped: 2.9, -1.5, 1e300 gives "2",
        // "-1".
        if (!std::isfinite(t) || t >= 9.2e18 || t <= -9.2e18) continue;
        out.push_back(base::FormatInt(static_cast<int64_t>(t)));
      }
      return out;
    case ParamValue::Kind::kText: {
      size_t start = 0;
      while (start <= p.text.size()) {
        size_t comma = p.text.find(',', start);
        // With no comma left, the piece runs to the end of the text. start then becomes size + 1,
        // which ends the loop.
        if (comma == std::string::npos) comma = p.text.size();
        std::string_view piece = base::TrimSpace(std::string_view(p.text).substr(start, comma - start));
        // "1, 2,,3" gives three pieces; the empty one between the commas is dropped.
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
      }
      return out;
    }
    default:
      return out;
  }
}

// Items that aren't whole numbers are skipped without an error, while order and duplicates are
// kept: [2, "x", 1.5, "4"] gives 2, 4.
std::vector<int64_t> Request::intList(std::string_view name) const {
  std::vector<int64_t> out;
  for (const std::string& item : list(name)) {
    std::string_view t = base::TrimSpace(item);
    if (t.empty()) continue;
    if (auto v = base::ParseInt(t)) out.push_back(*v);
  }
  return out;
}

// ---- Strips and writes ----

base::Result<int> stripIndex(std::string_view path) {
  static const base::Error refuse = base::NewError("pick a channel, bus or main");
  if (path.starts_with('/')) path.remove_prefix(1);
  const size_t slash = path.find('/');
  // Exactly one slash may remain, so a path to a parameter inside a strip, such as "ch/1/2", is
  // refused.
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) {
    return std::unexpected(refuse);
  }
  auto n = base::ParseInt(path.substr(slash + 1));
  if (!n || *n <= 0) return std::unexpected(refuse);
  const std::string_view kind = path.substr(0, slash);
  for (const StripKind& k : kStrips) {
    if (k.kind == kind) {
      // Compared while still 64 bits wide, so the narrowing below only sees values up to count.
      if (*n > k.count) return std::unexpected(refuse);
      return k.first - 1 + static_cast<int>(*n);
    }
  }
  return std::unexpected(refuse);
}

// The inverse of stripIndex, with a leading slash: 48 falls in aux, 48 - 41 + 1 = 8, so "/aux/8".
// A number outside the table gives "".
std::string stripOf(int64_t index) {
  for (const StripKind& k : kStrips) {
    if (index >= k.first && index < k.first + k.count) {
      return fmt::format("/{}/{}", k.kind, index - k.first + 1);
    }
  }
  return "";
}

// Lists the writes for one slot: the mode, then the pairs in their given order, then the name.
// Nothing is sent from here.
std::vector<assistant::SetRequest> slotWrites(std::string_view slot, std::string_view mode, std::string_view name,
                                              const Pairs& pairs) {
  std::vector<assistant::SetRequest> out;
  out.push_back({std::string(slot) + "/mode", std::string(mode)});
  for (const auto& [param, value] : pairs) out.push_back({std::string(slot) + "/" + param, value});
  // An empty name normally leaves the slot's label alone. For OFF it is written anyway, so that
  // the old label is cleared.
  if (!name.empty() || mode == "OFF") out.push_back({std::string(slot) + "/name", consoleName(name)});
  return out;
}

std::string consoleName(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Works on bytes: those of a character outside ASCII fail this test whether char is signed or
    // not, so "é" vanishes whole.
    if (c >= ' ' && c <= '~' && c != '\\') out.push_back(c);
    // Counts the bytes kept, so dropped ones don't use up the 16.
    if (out.size() == 16) break;
  }
  return out;
}

// Sorts a copy and keeps duplicates.
std::vector<int> sortedInts(const std::vector<int>& v) {
  std::vector<int> out = v;
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int> busMuteOf(std::string_view path) {
  // The shortest match, "/bus/4/mute", has 11 characters. The length test also stops "/bus/mute",
  // where both ends match on a shared slash and the subtraction below would wrap around.
  if (path.size() < 11 || !path.starts_with("/bus/") || !path.ends_with("/mute")) return std::nullopt;
  std::string_view digits = path.substr(5, path.size() - 5 - 5);
  // Nine digits fit in an int, and with the digit check below they make the unchecked dereference
  // at the end valid.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<int>(*base::ParseInt(digits));
}

}  // namespace tovanel::buttons
