// The buttons page view and the readers the other parts share: one console
// value as text or number, the loaded effects, the strips and their names,
// and what one control does now.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/vocabulary.h"
#include "internal/buttons/service.h"
#include "internal/state/cache.h"

namespace tovanel::buttons {

namespace {

// One kind of strip: the heading of its group, its part of the console path, the word its labels
// start with, and how many numbers to probe.
struct GroupDef {
  const char* name;
  const char* kind;
  const char* word;
  int count;
};
// The order here is the order of the groups in the view. The words are separate from kindWord's:
// /mtx/2 is "Mix 2" in the strip list and "Matrix 2" in stripName.
constexpr GroupDef kGroups[] = {{"Channels", "ch", "Channel", 40},
                                {"Aux", "aux", "Aux", 8},
                                {"Buses", "bus", "Bus", 16},
                                {"Mains", "main", "Main", 4},
                                {"Monitor mixes", "mtx", "Mix", 8}};

// An unknown kind comes back unchanged, so a caller still gets something to show.
std::string kindWord(std::string_view kind) {
  if (kind == "ch") return "Channel";
  if (kind == "aux") return "Aux";
  if (kind == "bus") return "Bus";
  if (kind == "main") return "Main";
  if (kind == "mtx") return "Matrix";
  return std::string(kind);
}

// Drops the fraction, so 2.9 gives 2 and -2.9 gives -2. A missing value, NaN or anything near the
// int64 limits gives 0, since casting those would be undefined. The range test is negated as a
// whole because NaN fails both comparisons. Callers can't tell a missing value from a real 0.
int64_t cut(std::optional<double> v) {
  if (!v || !(*v > -9e18 && *v < 9e18)) return 0;
  return static_cast<int64_t>(*v);
}

// "A", "A and B", "A, B and C".
std::string joinNames(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out = names.front();
  for (size_t i = 1; i < names.size(); ++i) out += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

}  // namespace

// Hardware may be unset, and calling an empty function would throw, so the rack's layout stands
// in.
std::string Service::model() const { return Hardware ? ModelOf(Hardware()) : "wing-rack"; }

buttons::Words Service::words() const { return WordsFor(Edition ? Edition() : std::string("")); }

// A stored string wins over the display text, because callers compare codes such as "NONE" or
// "MUTE". Other values prefer Display and are formatted only when it is empty. No cache and no
// value both give "", so use has() to tell a missing value from an empty one.
std::string Service::str(std::string_view path) const {
  if (!Cache) return "";
  auto v = Cache->Get(path);
  if (!v) return "";
  if (const auto* s = std::get_if<std::string>(&v->Value)) return *s;
  if (!v->Display.empty()) return v->Display;
  return osc::ValueText(v->Value);
}

std::optional<double> Service::num(std::string_view path) const {
  if (!Cache) return std::nullopt;
  auto v = Cache->Get(path);
  if (!v) return std::nullopt;
  return state::Number(v->Value);
}

bool Service::has(std::string_view path) const { return Cache && Cache->Get(path).has_value(); }

// Lists the loaded slots only, so a position in the result isn't the slot number; read Slot for
// that. A model without a known name shows its code, as in "FX2 · ODDBOX".
std::vector<FXSlot> Service::FXSlots() const {
  std::vector<FXSlot> out;
  for (int n = 1; n <= 16; ++n) {
    const std::string mdl = str(fmt::format("/fx/{}/mdl", n));
    if (mdl.empty() || mdl == "NONE") continue;
    std::string name(assistant::FXModelName(mdl));
    if (name.empty()) name = mdl;
    auto m = tempo::LookupModel(mdl);
    // Tap is true only for a model the tempo tables know as a time effect. The lookup can come
    // back empty, so it is tested before Kind is read.
    out.push_back({n, fmt::format("FX{} · {}", n, name), mdl, name, m && m->Kind == tempo::kTime});
  }
  return out;
}

// Builds the whole slot list on each call. An empty slot has no entry there and gets the bare
// "FX9".
std::string Service::fxName(int slot) const {
  for (const FXSlot& s : FXSlots()) {
    if (s.Slot == slot) return s.Label;
  }
  return fmt::format("FX{}", slot);
}

// Tries the name set on the console, trimmed, then the kind and number, then the path itself. An
// empty path gives an empty name, which nativeAction relies on for a channel number that is no
// strip.
std::string Service::stripName(std::string_view path) const {
  if (path.empty()) return "";
  std::string name(base::TrimSpace(str(std::string(path) + "/name")));
  if (!name.empty()) return name;
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  const size_t slash = p.find('/');
  // Only a path of exactly two parts can be worded: "/bus/4" becomes "Bus 4", while "odd" or a
  // path with a third part is returned as it came.
  if (slash == std::string_view::npos || p.find('/', slash + 1) != std::string_view::npos) return std::string(path);
  return kindWord(p.substr(0, slash)) + " " + std::string(p.substr(slash + 1));
}

std::vector<StripGroup> Service::Strips() const {
  std::vector<StripGroup> out;
  for (const GroupDef& g : kGroups) {
    StripGroup group{g.name, {}};
    for (int n = 1; n <= g.count; ++n) {
      const std::string path = fmt::format("/{}/{}", g.kind, n);
      // A strip counts as present once any of the three values is in the cache, so the list can
      // grow while the console is still being read.
      if (!has(path + "/mute") && !has(path + "/fdr") && !has(path + "/name")) continue;
      std::string label = fmt::format("{} {}", g.word, n);
      const std::string name(base::TrimSpace(str(path + "/name")));
      if (!name.empty()) label += " · " + name;
      group.Strips.push_back({path, label});
    }
    // A group without strips is left out, so the page gets no empty heading.
    if (!group.Strips.empty()) out.push_back(std::move(group));
  }
  return out;
}

// Names mixes as the Mixes callback labels them and falls back to the strip name for a bus it
// doesn't list or labels with an empty text. With buses 1, 2 and 4 and labels for the first two,
// the result is "A, B and Bus 4".
std::string Service::mixNames(const std::vector<int>& buses) const {
  if (buses.empty()) return "no mixes";
  std::optional<std::vector<MixChoice>> mixes;
  if (Mixes) mixes = Mixes();
  std::vector<std::string> names;
  for (int b : buses) {
    std::string name;
    if (mixes) {
      for (const MixChoice& m : *mixes) {
        // There is no break, so with two choices for one bus the last label counts, even an empty
        // one.
        if (m.Bus == b) name = m.Label;
      }
    }
    if (name.empty()) name = stripName(fmt::format("/bus/{}", b));
    names.push_back(std::move(name));
  }
  return joinNames(names);
}

// Uses the console's names only, without the Mixes callback, and gives "" for an empty list where
// mixNames says "no mixes".
std::string Service::busNames(const std::vector<int>& buses) const {
  std::vector<std::string> names;
  for (int b : buses) names.push_back(stripName(fmt::format("/bus/{}", b)));
  return joinNames(names);
}

// Tells whether the control on the console still carries what the binding stands for. Someone may
// have changed it by hand since, and describe must then show what it does now. An action not
// listed here never holds.
bool Service::holds(std::string_view slot, std::string_view mode, const Binding& b) const {
  const std::string s(slot);
  if (b.Action == "go" || b.Action == "songstart") {
    return mode == "MIDINP" && cut(num(s + "/ch")) == 16 && cut(num(s + "/note")) == b.Note;
  }
  if (b.Action == "tap") return mode == "FXPAR" && str(s + "/fx") == fmt::format("FX{}", b.FX);
  // Strips are numbered through: 40 channels and 8 aux come before the buses, so bus 3 is 48 + 3 =
  // 51. Only the first bus is compared, and the test for an empty list must come before front().
  if (b.Action == "mutefx") return mode == "MUTE" && !b.Buses.empty() && cut(num(s + "/ch")) == 48 + b.Buses.front();
  if (b.Action == "talkmixes") return mode == "OTHER" && str(s + "/other") == "TBB";
  return false;
}

// Words for a control from its console settings alone, as action, text and status. The action is
// empty when the control does something that has no action of its own here; the status is "own" on
// each path.
std::tuple<std::string, std::string, std::string> Service::nativeAction(std::string_view slot,
                                                                        std::string_view mode) const {
  const std::string s(slot);
  auto strip = [&] { return stripName(stripOf(cut(num(s + "/ch")))); };
  // "FX5" becomes 5 and then the slot's label. The limits keep the cast within int, and anything
  // unreadable becomes slot 0.
  auto effect = [&] {
    std::string e = str(s + "/fx");
    if (e.starts_with("FX")) e.erase(0, 2);
    auto n = base::ParseInt(e);
    return fxName(n && *n > 0 && *n < 1000 ? static_cast<int>(*n) : 0);
  };
  if (mode == "MUTE") return {"mute", "Mute " + strip(), "own"};
  if (mode == "SOLO") return {"solo", "Solo " + strip(), "own"};
  if (mode == "FDR") return {"fader", "Level of " + strip(), "own"};
  if (mode == "PAN") return {"pan", "Pan of " + strip(), "own"};
  if (mode == "MGRP") {
    std::string g = str(s + "/mgrp");
    if (g.starts_with("MGRP.")) g.erase(0, 5);
    return {"mgrp", "Mute group " + g, "own"};
  }
  if (mode == "DCAMUTE") return {"dcamute", fmt::format("Mute DCA {}", cut(num(s + "/dca"))), "own"};
  if (mode == "SCENES") return {"scene", fmt::format("Recall scene {}", cut(num(s + "/tag"))), "own"};
  if (mode == "PAGE") return {"page", "Open " + base::ToLower(pageName(str(s + "/pg"))), "own"};
  if (mode == "FX") return {"fxmix", "Effect mix: " + effect(), "own"};
  if (mode == "FXPAR") {
    // Parameter 41 is worded like the FX mode; any other parameter counts as a tap.
    if (cut(num(s + "/par")) == 41) return {"fxmix", "Effect mix: " + effect(), "own"};
    return {"fxtap", "Tap " + effect(), "own"};
  }
  if (mode == "OTHER") {
    const std::string other = str(s + "/other");
    // The third letter names the talkback, A or B. Other values fall through to the console's own
    // function name at the end.
    if (other == "TBA" || other == "TBB") return {"talk", std::string("Talkback ") + other[2], "own"};
  }
  if (mode == "MIDINP" || mode == "MIDINT" || mode == "MIDICCP" || mode == "MIDICCT" || mode == "MIDIPGM") {
    return {"", "Sends MIDI", "own"};
  }
  std::string fname = str(s + "/$fname");
  return {"", fname.empty() ? "Set on the console" : fname, "own"};
}

// Reads in a fixed order: an empty control first, then a binding that still holds, then the native
// settings. The name is read before the early return, so a control that is off keeps its label.
ControlView Service::describe(const Control& c, const Config& cfg) const {
  ControlView cv{.control = c};
  const std::string mode = str(c.Slot + "/mode");
  cv.Name = str(c.Slot + "/name");
  if (mode.empty() || mode == "OFF") {
    cv.Empty = true;
    return cv;
  }
  auto it = cfg.Bindings.find(c.Slot);
  // A binding that no longer holds is ignored, not removed, and counts again if the control is set
  // back.
  if (it != cfg.Bindings.end() && holds(c.Slot, mode, it->second)) {
    const Binding& b = it->second;
    cv.Action = b.Action;
    if (auto a = FindAction(words(), b.Action)) {
      cv.Does = a->Name;
      cv.Status = a->Status;
      cv.Fallback = a->Fallback;
    }
    cv.Note = b.Note;
    // These two replace the catalogue's general words, because their text depends on the binding's
    // own effect or mixes.
    if (b.Action == "tap") {
      cv.Does = "Tap tempo";
      if (b.FX > 0) cv.Fallback = "On its own it taps " + fxName(b.FX);
    } else if (b.Action == "talkmixes") {
      cv.Does = "Talk to " + mixNames(b.Mixes);
    }
    return cv;
  }
  std::tie(cv.Action, cv.Does, cv.Status) = nativeAction(c.Slot, mode);
  return cv;
}

buttons::View Service::View() const {
  buttons::View v;
  v.Model = model();
  // One copy of the settings for the whole view, so all controls are described from the same
  // state.
  const Config cfg = Store ? Store->Get() : Config{};
  v.ModelName = ModelName(v.Model);
  v.Words = words();
  v.Actions = Actions(v.Words);
  v.FX = FXSlots();
  v.Strips = Strips();
  v.Screens = Screens();
  if (Mixes) v.Mixes = Mixes();
  // Any one of these three modes in the cache is enough to say the controls have arrived.
  v.Reading = !has("/$ctl/user/gpio/1/bu/mode") && !has("/$ctl/user/1/1/bu/mode") && !has("/$ctl/user/U1/1/bu/mode");
  if (v.Model == "wing") v.UserMode = str("/$ctl/user/mode");
  for (Page& p : Layout(v.Model)) {
    PageView pv{.page = p};
    for (const Control& c : p.Controls) {
      ControlView cv = describe(c, cfg);
      // Kept aside because cv is moved into the map on the next line.
      const bool empty = cv.Empty;
      v.Controls[c.Slot] = std::move(cv);
      // Footswitches are described but count neither as used nor as free, and can't become the
      // first free control.
      if (c.Kind == "footswitch") continue;
      if (!empty) {
        ++pv.Used;
        ++v.Used;
      } else {
        ++v.Free;
        // The first free button in layout order; free controls of another kind are passed over.
        if (v.FirstFree.empty() && c.Kind == "button") v.FirstFree = c.Slot;
      }
    }
    v.Pages.push_back(std::move(pv));
  }
  return v;
}

void to_json(base::Json& j, const MixChoice& m) {
  j = base::Json::object();
  j["bus"] = m.Bus;
  j["label"] = m.Label;
}

void to_json(base::Json& j, const FXSlot& s) {
  j = base::Json::object();
  j["slot"] = s.Slot;
  j["label"] = s.Label;
  j["model"] = s.Model;
  j["name"] = s.Name;
  j["tap"] = s.Tap;
}

void to_json(base::Json& j, const StripGroup& g) {
  j = base::Json::object();
  j["name"] = g.Name;
  base::Json strips = base::Json::array();
  // A braced list whose items are all pairs starting with a string becomes a JSON object.
  for (const Strip& s : g.Strips) strips.push_back(base::Json{{"path", s.Path}, {"label", s.Label}});
  j["strips"] = std::move(strips);
}

void to_json(base::Json& j, const ControlView& c) {
  // Must come first, since assigning the control replaces the whole of j. Texts that are empty and
  // a note of 0 are then left out, while "empty" is always sent.
  j = c.control;
  j["empty"] = c.Empty;
  if (!c.Name.empty()) j["name"] = c.Name;
  if (!c.Action.empty()) j["action"] = c.Action;
  if (!c.Does.empty()) j["does"] = c.Does;
  if (!c.Status.empty()) j["status"] = c.Status;
  if (!c.Fallback.empty()) j["fallback"] = c.Fallback;
  if (c.Note != 0) j["note"] = c.Note;
}

void to_json(base::Json& j, const View& v) {
  j = base::Json::object();
  j["model"] = v.Model;
  j["model_name"] = v.ModelName;
  base::Json pages = base::Json::array();
  for (const PageView& p : v.Pages) {
    base::Json pj = p.page;
    pj["used"] = p.Used;
    pages.push_back(std::move(pj));
  }
  j["pages"] = std::move(pages);
  j["actions"] = v.Actions;
  j["words"] = v.Words;
  j["fx"] = base::Json(v.FX);
  if (v.FX.empty()) j["fx"] = base::Json::array();
  j["strips"] = v.Strips.empty() ? base::Json::array() : base::Json(v.Strips);
  base::Json screens = base::Json::array();
  for (const Screen& s : v.Screens) screens.push_back(base::Json{{"id", s.ID}, {"name", s.Name}});
  j["screens"] = std::move(screens);
  // Null and an empty array say different things: no list of mixes is available, or there is a
  // list with nothing in it.
  if (v.Mixes) {
    j["mixes"] = v.Mixes->empty() ? base::Json::array() : base::Json(*v.Mixes);
  } else {
    j["mixes"] = nullptr;
  }
  j["used"] = v.Used;
  j["free"] = v.Free;
  if (!v.FirstFree.empty()) j["first_free"] = v.FirstFree;
  // Sent only when true, so a reader must take a missing "reading" as false.
  if (v.Reading) j["reading"] = true;
  if (!v.UserMode.empty()) j["user_mode"] = v.UserMode;
  base::Json controls = base::Json::object();
  for (const auto& [slot, cv] : v.Controls) controls[slot] = cv;
  j["controls"] = std::move(controls);
}

}  // namespace tovanel::buttons
