#pragma once
// The console's user controls: which knobs, buttons and pedal inputs each
// console family has, what they can be made to do, and the small
// translators between a page's words and the console's numbers.
//
//   buttons::KnownModel("WING Compact")   // "wing-compact"
//   auto [page, ctl, ok] = buttons::FindControl("wing", "/$ctl/user/3/2/enc");
//   auto a = buttons::FindAction(buttons::WordsFor("church"), "go");   // "GO: the next cue"
//
// Everything here is a pure function of its arguments: each call builds a
// new list that the caller owns.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"

namespace tovanel::buttons {

// ---- Console families and their controls ----

// "wing-compact", "wing-rack" or "wing", letter case ignored; "" for
// hardware it doesn't know. The order matters: "WING Compact" holds "wing"
// too.
inline std::string KnownModel(std::string_view hardware) {
  const std::string h = base::ToLower(hardware);
  if (h.find("compact") != std::string::npos) return "wing-compact";
  if (h.find("rack") != std::string::npos) return "wing-rack";
  if (h.find("ngc-full") != std::string::npos || h.find("wing") != std::string::npos) return "wing";
  return {};
}

// KnownModel, with a console it doesn't know taken as the rack (the
// smallest set of controls every family has).
std::string ModelOf(std::string_view hardware);
// "WING", "WING Compact" or "WING Rack" (anything else).
std::string ModelName(std::string_view model);

// One user control. Its slot is the console node under which its settings
// live, and its id everywhere (requests, buttons.json, plans).
struct Control {
  std::string Slot;   // slot
  std::string Kind;   // kind: knob, button or footswitch
  std::string Label;  // label
  std::string Short;  // short: the number printed on it
  int Row = 0;        // row
  int Col = 0;        // col
};

struct Page {
  std::string ID;     // id
  std::string Name;   // name
  std::string Group;  // group: layers, user or gpio
  std::vector<Control> Controls{};
};

void to_json(base::Json& j, const Control& c);
void to_json(base::Json& j, const Page& p);

std::vector<Page> Layout(std::string_view model);

struct Found {
  Page page;
  Control control;
  bool found = false;
};
// The first page holding the slot (byte for byte) on the model.
Found FindControl(std::string_view model, std::string_view slot);

// ---- Actions ----

// The texts that change with the edition.
struct Words {
  std::string GoName;
  std::string GoHelp;
  std::string StartName;
  std::string StartHelp;
  std::string Cue;
};
void to_json(base::Json& j, const Words& w);

Words WordsFor(std::string_view edition);

struct Action {
  std::string ID;
  std::string Name;
  std::string Group;  // tovanel or console
  std::vector<std::string> Kinds{};
  std::string Help;
  std::vector<std::string> Params;  // null in JSON when empty
  std::string Status;               // own, partly, needs, or "" for "off"
  std::string Fallback;             // left out when empty
};
void to_json(base::Json& j, const Action& a);

// The 17 actions, in the order the page lists them.
std::vector<Action> Actions(const Words& w);
std::optional<Action> FindAction(const Words& w, std::string_view id);

struct Screen {
  std::string ID;
  std::string Name;
};
const std::vector<Screen>& Screens();
// The screen's name, or the id itself when the table has none.
std::string pageName(std::string_view id);

// ---- Requests ----

// One parameter value of a request: what a JSON value can be, and the two
// lists the engine builds itself.
struct ParamValue {
  enum class Kind { kNull, kBool, kNumber, kText, kList, kObject, kTexts, kFloats };
  Kind kind = Kind::kNull;
  bool b = false;
  double num = 0;
  std::string text;
  std::vector<ParamValue> list;  // Kind::kList
  std::vector<std::string> texts;
  std::vector<double> floats;

  static ParamValue Of(std::string s);
  static ParamValue Of(double d);
  static ParamValue Of(std::vector<std::string> v);
  static ParamValue Of(std::vector<double> v);
};
ParamValue ParamFromJSON(const base::Json& j);
base::Json ParamToJSON(const ParamValue& p);

// The page's ask to give a control an action.
struct Request {
  std::string Slot;
  std::string Action;
  std::map<std::string, ParamValue> Params;  // left out when empty

  std::string str(std::string_view name) const;
  // The parameter as a decimal integer; none when it is empty, has a
  // fraction, or lies outside 64 bits.
  std::optional<int64_t> num(std::string_view name) const;
  std::vector<std::string> list(std::string_view name) const;
  std::vector<int64_t> intList(std::string_view name) const;
};
void to_json(base::Json& j, const Request& r);
void from_json(const base::Json& j, Request& r);

// ---- Strips and writes ----

// The user controls' strip number (1 to 76) of "ch/3", "/bus/16" and the
// like, or "pick a channel, bus or main".
base::Result<int> stripIndex(std::string_view path);
// "/ch/3", "/mtx/8"; "" outside 1 to 76.
std::string stripOf(int64_t index);
// Printable ASCII but the backslash, at most 16 characters.
std::string consoleName(std::string_view s);
std::vector<int> sortedInts(const std::vector<int>& v);
// The bus of a "/bus/N/mute" path, or none.
std::optional<int> busMuteOf(std::string_view path);

}  // namespace tovanel::buttons
