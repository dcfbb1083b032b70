// The time points' actions: which rooms and mains they act on and what
// they want of them, in words and as mutes.

#include <algorithm>

#include <re2/re2.h>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/cue_internal.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/plain.h"
#include "internal/stage/reading.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {

namespace {

// Turns a time point's list of actions into a plan. PlanActions first picks how much of the
// console to read, builds one model from it, then runs planAction over the actions in order. They
// share one planner for the mutes, one list of output paths and one RoomsOnce, so the rooms are
// worked out at most once they succeed. A cue's own actions go through planAction too, with the
// cue's planner and plan. An error from one action ends the whole plan before finish or
// finishLater is reached.
constexpr std::string_view kNoRooms = " the rooms (there are none yet: name them on the Rooms page)";

// Rooms that are never opened or closed unless named by path.
const re2::RE2& keptShut() {
  // Matched anywhere in a room's name and in any case, so "Backstage Hall" stays shut too.
  // Compiled once, on first use.
  static const re2::RE2 re("(?i)choir|chancel|stage|monitor|wedge|foldback");
  return re;
}

// Fits a room's name into the middle of a sentence: "Main Hall" becomes "main Hall", while an
// all-capitals name such as "FOH" stays as it is.
std::string lowerFirst(std::string_view name) {
  if (base::ToUpperUnicode(name) == name) return std::string(name);
  // Cut by whole rune, as a first letter like "É" takes more than one byte.
  const base::Rune r = base::DecodeRune(name);
  if (r.len == 0) return std::string(name);
  return base::ToLowerUnicode(name.substr(0, r.len)) + std::string(name.substr(r.len));
}

// The rooms action's words and mutes; mute: on for "rooms-mute".
base::Error roomsAction(levels::Planner& p, GoPlan& plan, const serviceplan::Action& action, RoomsOnce& rooms,
                        std::vector<std::string>& outputs, bool mute) {
  auto view = rooms();
  if (!view) return view.error();
  const std::vector<rooms::Room> acted = goRooms(**view, action.Target, false);
  const std::string verb = mute ? "mute" : "unmute";
  // Having no rooms to act on is no error: the plan says so in words and the other actions still
  // run.
  if (acted.empty()) {
    plan.Words.push_back(verb + std::string(kNoRooms));
    return {};
  }
  std::vector<std::string> names;
  for (const rooms::Room& r : acted) {
    if (const assistant::Strip* s = p.m->StripAt(r.Path)) p.mute(*s, mute);
    names.push_back(r.Name);
    outputs.push_back(r.Path);
    // Only rooms being opened are listed in the plan; muted ones show in the words and outputs
    // alone.
    if (!mute) plan.Rooms.push_back(r.Path);
  }
  plan.Words.push_back(verb + " " + RoomWords(names));
  return {};
}

}  // namespace

// The pointer leads into this object, so it must not outlive it. A failed read isn't kept, and the
// next call tries again.
base::Result<const rooms::RoomsView*> RoomsOnce::operator()() {
  if (!view_) {
    auto got = read_();
    if (!got) return std::unexpected(got.error());
    view_ = std::move(*got);
  }
  return &*view_;
}

std::string macroName(const MacroNamer& names, std::string_view id) {
  if (names) {
    if (std::string name = names(id); !name.empty()) return name;
  }
  return std::string(id);
}

std::vector<const assistant::Strip*> mainsInUse(const assistant::Model& model) {
  std::vector<const assistant::Strip*> out;
  for (int n = 1; n <= 4; ++n) {
    const assistant::Strip* main = model.StripAt(fmt::format("/main/{}", n));
    if (!main) continue;
    // A name is enough; only an unnamed main needs the search for a strip routed to it.
    bool used = !main->Name.empty();
    for (size_t i = 0; !used && i < model.Order.size(); ++i) {
      // Relies on every path in Order having its entry in Strips, since the result of find isn't
      // checked.
      const assistant::Strip& s = model.Strips.find(model.Order[i])->second;
      for (const auto* routes : {&s.Mains, &s.Sends}) {
        for (const assistant::Route& r : *routes) used = used || r.To == main->Path;
      }
    }
    if (used) out.push_back(main);
  }
  return out;
}

// Rooms come back in the view's order, each once however often the target names it, and a path
// that matches no room is ignored.
std::vector<rooms::Room> goRooms(const rooms::RoomsView& view, std::string_view target, bool all) {
  if (all) return view.Rooms;
  std::vector<std::string> pieces;
  // "/mtx/1, /mtx/3" is 14 long: the first comma is at 6, the second piece ends at 14, and at
  // becomes 15, which ends the loop.
  for (size_t at = 0; at <= target.size();) {
    size_t comma = target.find(',', at);
    if (comma == std::string_view::npos) comma = target.size();
    const std::string_view piece = base::TrimSpaceUnicode(target.substr(at, comma - at));
    if (!piece.empty()) pieces.emplace_back(piece);
    at = comma + 1;
  }
  std::vector<rooms::Room> out;
  for (const rooms::Room& r : view.Rooms) {
    // A target of only blanks and commas counts as empty. Naming a room by path overrides
    // keptShut.
    const bool take = pieces.empty() ? !re2::RE2::PartialMatch(r.Name, keptShut())
                                     : std::find(pieces.begin(), pieces.end(), r.Path) != pieces.end();
    if (take) out.push_back(r);
  }
  return out;
}

std::string RoomWords(const std::vector<std::string>& names) {
  if (names.empty()) return "the rooms";
  std::vector<std::string> words;
  for (const std::string& n : names) words.push_back(lowerFirst(n));
  return "the " + JoinAnd(words);
}

// Passes all as true, so choir and stage rooms are muted here as well.
std::vector<std::string> shutdown(levels::Planner& p, const rooms::RoomsView& view) {
  std::vector<std::string> out;
  for (const rooms::Room& r : goRooms(view, "", true)) {
    if (const assistant::Strip* s = p.m->StripAt(r.Path)) p.mute(*s, true);
    out.push_back(r.Path);
  }
  for (const assistant::Strip* main : mainsInUse(*p.m)) {
    p.mute(*main, true);
    out.push_back(main->Path);
  }
  return out;
}

// A kind not listed here changes nothing and gives no error.
base::Error planAction(levels::Planner& p, GoPlan& plan, const serviceplan::Action& action, RoomsOnce& rooms,
                       std::vector<std::string>& outputs, const MacroNamer& names) {
  const std::string& kind = action.Kind;
  if (kind == "mains-unmute") {
    std::vector<std::string> labels;
    for (const assistant::Strip* main : mainsInUse(*p.m)) {
      p.mute(*main, false);
      labels.push_back(main->Label);
      outputs.push_back(main->Path);
    }
    plan.Words.push_back(labels.empty() ? std::string("unmute the mains")
                                        : "unmute the mains (" + JoinAnd(labels) + ")");
  } else if (kind == "rooms-unmute" || kind == "rooms-mute") {
    return roomsAction(p, plan, action, rooms, outputs, kind == "rooms-mute");
  } else if (kind == "open-go-panel") {
    plan.OpenPanel = true;
  } else if (kind == "shutdown") {
    auto view = rooms();
    if (!view) return view.error();
    for (std::string& path : shutdown(p, **view)) outputs.push_back(std::move(path));
    plan.Words.push_back("mute everything (the rooms and the mains)");
    plan.Shutdown = true;
  } else if (kind == "cue") {
    plan.Words.push_back("run the macro " + macroName(names, action.Target));
    // The words carry the macro's name, the plan its ID; no mute is planned for it.
    plan.Cues.push_back(action.Target);
  }
  return {};
}

base::Result<GoPlan> PlanActions(const Service& svc, const std::vector<serviceplan::Action>& actions,
                                 const MacroNamer& names, bool words_after) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrGoLiveNeeds);
  if (base::Error err = PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);
  // The rooms are found through the console's routing; the mains, the Go
  // panel and a macro read what they touch.
  Touch touch;
  // Routing already reads the mains and what feeds them, so mains-unmute needs its own touch only
  // without a rooms action.
  if (std::any_of(actions.begin(), actions.end(), [](const serviceplan::Action& a) { return needsRooms(a.Kind); })) {
    touch.routing();
  } else if (std::any_of(actions.begin(), actions.end(),
                         [](const serviceplan::Action& a) { return a.Kind == "mains-unmute"; })) {
    touch.mains();
  }
  const std::shared_ptr<const assistant::Model> model = touchedModel(*svc.Assistant, touch, nullptr, svc.Routing.get());
  levels::Planner p = levels::newPlanner(*model);
  GoPlan plan;
  // Built on the planner's own model, so rooms and mutes follow from the same values; nothing is
  // looked up until an action asks.
  RoomsOnce rooms = roomsOn(svc, model);
  std::vector<std::string> outputs;
  for (const serviceplan::Action& a : actions) {
    if (base::Error err = planAction(p, plan, a, rooms, outputs, names)) return std::unexpected(err);
  }
  if (words_after) {
    finishLater(svc, plan, p, model, std::move(outputs), {});
  } else {
    finish(svc, plan, p, outputs, {});
  }
  return plan;
}

}  // namespace tovanel::stage::goplan
