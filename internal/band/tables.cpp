/*
 * Holds the band code's patterns and lookup tables, each a static inside its function: the first
 * call builds it, later calls return a reference to the same object. C++ makes that first build
 * safe when threads race to it. The maps compare with std::less<>, so a string_view can be looked
 * up without making a string.
 */
#include "internal/band/tables.h"

#include <re2/re2.h>

namespace tovanel::band {

// RE2 matches in time linear in the text, whatever a band file holds.
const RE2& SettingPattern() {
  // In RE2 "$" matches only at the very end of the text, so a trailing newline fails, as do "eq/"
  // and "1g".
  static const RE2 re("^[a-z]+[a-z0-9]*(/[a-z0-9_]+)*$");
  return re;
}
const RE2& PortPattern() {
  static const RE2 re(R"(^[A-Z$]+\.\d+(-\d+)?$)");
  return re;
}
const RE2& RiserPattern() {
  // There are no anchors, so a search can find the size inside a longer description. Without a
  // height the third group stays unmatched.
  static const RE2 re(R"(([\d.]+)\s*[x×]\s*([\d.]+)\s*m(?:\D+(\d+)\s*cm)?)");
  return re;
}
const RE2& NicknamePattern() {
  // The blanks on both sides are part of the match, so replacing it with nothing would join the
  // words around the nickname.
  static const RE2 re(R"(\s*"[^"]*"\s*)");
  return re;
}
const RE2& PlotIDPattern() {
  static const RE2 re("^[a-z2-7]{20}$");
  return re;
}

const std::map<std::string, RGB, std::less<>>& ColorRGB() {
  static const std::map<std::string, RGB, std::less<>> table = {
      {"orange", {0xe6, 0x9f, 0x00}}, {"sky", {0x56, 0xb4, 0xe9}},       {"green", {0x00, 0x9e, 0x73}},
      {"yellow", {0xf0, 0xe4, 0x42}}, {"blue", {0x3d, 0x8f, 0xd6}},      {"vermilion", {0xd5, 0x5e, 0x00}},
      {"pink", {0xcc, 0x79, 0xa7}},   {"white", {0xc9, 0xcc, 0xd0}},
  };
  return table;
}

const std::map<std::string, std::string, std::less<>>& KindWords() {
  // The "-mic" entries print as the fallback would; "di", "e-drum", "dj-deck", "drum" and
  // "playback" need their own words.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"vocal-mic", "vocal mic"}, {"instrument-mic", "instrument mic"}, {"di", "DI"},
      {"e-drum", "e-drums"},      {"room-mic", "room mic"},             {"playback", "track"},
      {"dj-deck", "DJ deck"},     {"drum", "drum mic"},
  };
  return table;
}

const std::map<std::string, Position, std::less<>>& RolePositions() {
  // "vocals" must stay in the table, as it also serves the roles missing here.
  static const std::map<std::string, Position, std::less<>> table = {
      {"drums", {.XM = 0, .YM = 4.0, .Facing = 0}},     {"bass", {.XM = -2.2, .YM = 3.2, .Facing = 15}},
      {"keys", {.XM = 2.4, .YM = 3.2, .Facing = -20}},  {"guitar", {.XM = -1.6, .YM = 1.3, .Facing = 0}},
      {"fiddle", {.XM = 1.6, .YM = 1.3, .Facing = 0}},  {"vocals", {.XM = 0, .YM = 1.0, .Facing = 0}},
      {"playback", {.XM = 1.3, .YM = 4.4, .Facing = 0}},
  };
  return table;
}

const std::map<std::string, std::vector<Power>, std::less<>>& RolePower() {
  static const std::map<std::string, std::vector<Power>, std::less<>> table = [] {
    // Makes a list of one need, so keys get a single entry with 2 outlets, not two entries.
    auto need = [](int64_t outlets, std::string what) {
      return std::vector<Power>{{.Outlets = outlets, .For = std::move(what), .Assumed = true}};
    };
    return std::map<std::string, std::vector<Power>, std::less<>>{
        {"drums", need(1, "drum module")},
        {"bass", need(1, "pedalboard")},
        {"guitar", need(1, "modeler / pedalboard")},
        {"fiddle", need(1, "pedalboard / preamp")},
        {"keys", need(2, "keyboard and accessories")},
        {"playback", need(1, "computer and interface")},
    };
  }();
  return table;
}

const std::map<std::string, BoxModel, std::less<>>& BoxModels() {
  static const std::map<std::string, BoxModel, std::less<>> table = {
      {"SD16", {16, 8}}, {"SD8", {8, 8}}, {"S32", {32, 16}}, {"S16", {16, 8}}, {"DL16", {16, 8}}, {"DL32", {32, 16}},
  };
  return table;
}

}  // namespace tovanel::band
