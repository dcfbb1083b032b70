// One cue, Go panel button or Go Live step as one reviewed plan: the
// record's parts planned in a fixed order, so the words read as the console
// will change, and finished like a time point's plan.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/assistant/touched.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/cue_internal.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/plain.h"
#include "internal/stage/reading.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::goplan {

namespace {

const std::string kNoHouseCard =
    "House music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one";
const std::string kNoHouseStrip =
    "House music isn't set up on this console yet, so this cue can't play it";

// Channels are worded at every destination, everything else as an output.
void file(CueRun& run, const std::string& path) {
  (path.starts_with("/ch/") ? run.channels : run.outputs).push_back(path);
}

// The strips' mutes at value, their labels in one phrase after verb.
void mutes(CueRun& run, const std::vector<std::string>& paths, double value, std::string_view verb) {
  if (paths.empty()) return;
  std::vector<std::string> labels;
  for (const std::string& path : paths) {
    run.p.set(path + "/mute", value);
    labels.push_back(label(run.model, path));
    file(run, path);
  }
  run.plan.Words.push_back(std::string(verb) + " " + JoinAnd(labels));
}

// A speaker's button closes the mics of every other speaker button that
// are open now, each once, and none this button opens.
void otherSpeakers(CueRun& run, const cues::Changes& changes) {
  std::set<std::string> seen(changes.Unmute.begin(), changes.Unmute.end());
  std::vector<std::string> labels;
  for (const serviceplan::Button& b : run.opts.Panel) {
    if (b.Kind != "speaker" || b.ID == run.opts.ButtonID) continue;
    for (const std::string& mic : b.Mics()) {
      if (seen.contains(mic)) continue;
      const assistant::Strip* s = run.model.StripAt(mic);
      if (!s || s->Muted) continue;
      run.p.set(mic + "/mute", 1.0);
      labels.push_back(label(run.model, mic));
      run.channels.push_back(mic);
      seen.insert(mic);
    }
  }
  if (!labels.empty()) run.plan.Words.push_back("mute " + JoinAnd(labels));
}

// Only the house strip is opened or closed here; the caller drives the
// card's transport from House and Track.
void houseMusic(CueRun& run, const cues::Changes& changes) {
  if (run.opts.NoHouseCard) {
    run.plan.Skipped.push_back(kNoHouseCard);
    return;
  }
  const std::string house = HouseStrip(*run.model.Values);
  if (house.empty()) {
    run.plan.Skipped.push_back(kNoHouseStrip);
    return;
  }
  if (changes.House == "off") {
    run.p.set(house + "/mute", 1.0);
    run.plan.House = "stop";
    run.plan.Words.push_back("stop house music");
  } else {
    run.p.set(house + "/mute", 0.0);
    // A fader left far down would play the music unheard.
    const std::optional<double> fader = NumberAt(*run.model.Values, house + "/fdr");
    if (!fader || *fader < -60) run.p.set(house + "/fdr", -10.0);
    run.plan.House = "play";
    run.plan.Track = changes.Track;
    run.plan.Words.push_back(changes.Track <= 0 ? std::string("start house music")
                                                : fmt::format("play track {} on SD card 2 (house music)",
                                                              changes.Track));
  }
  run.outputs.push_back(house);
}

// Whether the cue's plan reads no more of the console than what it touches:
// no lead to boost or duck, and no ducking to bring back (which a monitor
// check guards), no rooms or shutdown to find through the rooms view.
bool touchesOnly(const cues::Changes& changes, const CueOptions& opts, const golive::live::ServiceState& state) {
  if (!opts.Lead.empty() || !changes.Lead.empty()) return false;
  if (!opts.Kind.empty() && !state.Ducked.empty()) return false;
  return std::all_of(changes.Do.begin(), changes.Do.end(), [](const std::string& kind) { return !needsRooms(kind); });
}

// Whether a touchesOnly cue's writes follow from the values at the paths
// it writes alone, with the other speaker buttons' mics and the house
// strip's name and fader beside them: mutes, levels, a speaker's button,
// macros, house music and a backup, no time point's action (the mains in
// use are the whole console's assignments to them).
bool writesAlone(const cues::Changes& changes) { return changes.Do.empty(); }

std::optional<std::pair<std::string_view, int>> stripKind(std::string_view path);
bool liesUnder(std::string_view path, std::string_view prefix);

// A strip's own path as the model has it ("/ch/5", never "/ch/05" or
// "/ch/41"): its label is found and nothing follows its number.
bool isStrip(const assistant::Service& change, std::string_view path) {
  const std::optional<std::pair<std::string_view, int>> kind = stripKind(path);
  return kind && !change.StripLabel(path).empty();
}

base::Result<GoPlan> planCue(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                             const golive::live::ServiceState& state);

// A GO of a cue that writesAlone: the writes planned from the cached values
// at the paths written, with no model, and everything else the plan says
// worked out by the whole plan once they are out, over the values before.
base::Result<GoPlan> planWritesFirst(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                                     const golive::live::ServiceState& state) {
  std::vector<std::string> paths;
  for (const std::string& s : changes.Unmute) paths.push_back(s + "/mute");
  for (const std::string& s : changes.Mute) paths.push_back(s + "/mute");
  for (const cues::Level& l : changes.Levels) paths.push_back(l.Path + "/fdr");
  // The other speakers' mics a speaker's button may close, each once, none
  // this button opens (otherSpeakers).
  std::vector<std::string> others;
  if (opts.Kind == "speaker") {
    std::set<std::string> seen(changes.Unmute.begin(), changes.Unmute.end());
    for (const serviceplan::Button& b : opts.Panel) {
      if (b.Kind != "speaker" || b.ID == opts.ButtonID) continue;
      for (const std::string& mic : b.Mics()) {
        if (!seen.insert(mic).second || !isStrip(*svc.Assistant, mic)) continue;
        others.push_back(mic);
        paths.push_back(mic + "/mute");
      }
    }
  }
  // The house strip, found by its name (houseMusic).
  const bool music = !changes.House.empty() || changes.Track > 0;
  const std::string house = music && !opts.NoHouseCard ? HouseStripOf(*svc.Assistant) : std::string();
  if (!house.empty()) {
    paths.push_back(house + "/mute");
    paths.push_back(house + "/fdr");
  }
  assistant::Model at{.Values = assistant::ValuesAt(*svc.Assistant, paths)};
  levels::Planner p = levels::newPlanner(at);
  for (const std::string& s : changes.Unmute) p.set(s + "/mute", 0.0);
  for (const std::string& s : changes.Mute) p.set(s + "/mute", 1.0);
  for (const cues::Level& l : changes.Levels) p.set(l.Path + "/fdr", l.DB);
  for (const std::string& mic : others) {
    if (!at.Values->On(mic + "/mute")) p.set(mic + "/mute", 1.0);
  }
  std::string transport;
  if (!house.empty() && changes.House == "off") {
    p.set(house + "/mute", 1.0);
    transport = "stop";
  } else if (!house.empty()) {
    p.set(house + "/mute", 0.0);
    const std::optional<double> fader = NumberAt(*at.Values, house + "/fdr");
    if (!fader || *fader < -60) p.set(house + "/fdr", -10.0);
    transport = "play";
  }
  Service::Unlocked kept = svc.SkipLocked(p.requests());
  GoPlan plan{.Changes = std::move(kept.Changes),
              .Skipped = std::move(kept.Notes),
              .Cues = changes.Macros,
              .Lead = state.Lead,
              .Ducked = state.Ducked,
              .House = transport,
              .Track = transport == "play" ? changes.Track : 0,
              .Backup = changes.Backup};
  // The house strip is found by every strip's name, which this doesn't follow.
  if (!music) plan.Reads = std::make_shared<const PlanReads>(PlanReads{.Paths = paths});
  CueOptions later = opts;
  later.WordsAfter = false;
  later.Before = at.Values;
  // What the whole plan of such a cue reads of the state.
  golive::live::ServiceState lead;
  lead.Lead = state.Lead;
  lead.Ducked = state.Ducked;
  plan.Later = [&svc, changes, later = std::move(later), lead = std::move(lead)](GoPlan& plan) {
    base::Result<GoPlan> whole = planCue(svc, changes, later, lead);
    // A refusal's plan has its words too.
    GoPlan refused;
    if (!whole) {
      const GoPlan* got = RefusedPlan(whole.error());
      if (!got) return;
      refused = *got;
    }
    GoPlan& words = whole ? *whole : refused;
    plan.Words = std::move(words.Words);
    plan.Lines = std::move(words.Lines);
    plan.Levels = std::move(words.Levels);
    plan.Skipped = std::move(words.Skipped);
  };
  return plan;
}

}  // namespace

bool PlanReads::Covers(std::string_view path) const {
  if (std::find(Paths.begin(), Paths.end(), path) != Paths.end()) return true;
  if (Labels && (path.ends_with("/name") || path.find("/in/conn/") != std::string_view::npos)) return true;
  return std::any_of(Under.begin(), Under.end(), [path](const std::string& u) { return liesUnder(path, u); });
}

bool FilesStand(const Service& svc, const PlanReads& reads) {
  if (!reads.Band) return true;
  std::shared_ptr<const band::File> now;
  if (const std::string path = svc.File(); !path.empty()) {
    auto [file, err] = svc.BandCache->Shared(path);
    if (!err) now = std::move(file);
  }
  return now == reads.File && mixes::MixTypesSet(svc) == reads.MixTypes;
}

bool needsRooms(std::string_view kind) { return kind == "rooms-unmute" || kind == "rooms-mute" || kind == "shutdown"; }

void Touch::strips(const std::vector<std::string>& paths) { Strips.insert(Strips.end(), paths.begin(), paths.end()); }

void Touch::mains() {
  // A main is in use when it is named or any strip is assigned to it; only
  // channels, auxes and buses are (mainsInUse).
  for (int n = 1; n <= 4; ++n) Strips.push_back(fmt::format("/main/{}", n));
  for (const auto& [kind, count] : {std::pair<std::string_view, int>{"ch", 40}, {"aux", 8}, {"bus", 16}}) {
    for (int n = 1; n <= count; ++n) Paths.push_back(fmt::format("/{}/{}/main", kind, n));
  }
}

void Touch::routing() {
  for (const auto& [kind, count] :
       {std::pair<std::string_view, int>{"ch", 40}, {"aux", 8}, {"bus", 16}, {"main", 4}, {"mtx", 8}}) {
    for (int n = 1; n <= count; ++n) Strips.push_back(fmt::format("/{}/{}", kind, n));
  }
  Matrices = true;
}

void Touch::eq(const std::vector<std::string>& strips) {
  for (const std::string& s : strips) Paths.push_back(s + "/eq/");
}

RoomsOnce roomsOn(const Service& svc, std::shared_ptr<const assistant::Model> model) {
  return RoomsOnce([&svc, model = std::move(model)]() -> base::Result<rooms::RoomsView> {
    rooms::RoomsView view;
    view.Rooms = rooms::RoomList(svc, *model);
    return view;
  });
}

namespace {

// A strip's single values a plan reads: its label, fader, mute, DCAs,
// input and main assignments; its sends to the buses are read beside them.
constexpr std::array<std::string_view, 14> kStripValues = {
    "/name",      "/fdr",       "/mute",      "/tags",      "/in/conn/grp", "/in/conn/in", "/main/1/on",
    "/main/1/lvl", "/main/2/on", "/main/2/lvl", "/main/3/on", "/main/3/lvl",  "/main/4/on",  "/main/4/lvl"};

// "/ch/5" to "ch" and 5; none for a path that is no strip.
std::optional<std::pair<std::string_view, int>> stripKind(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return std::nullopt;
  int n = 0;
  for (char c : path.substr(slash + 1)) {
    if (c < '0' || c > '9' || n > 1000) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return std::pair{path.substr(1, slash - 1), n};
}

// The strip a path lies under ("/ch/3" of "/ch/3/main"), or "".
std::string stripPrefix(std::string_view path) {
  const size_t kind = path.find('/', 1);
  if (kind == std::string_view::npos) return "";
  const std::string_view strip = path.substr(0, path.find('/', kind + 1));
  return stripKind(strip) ? std::string(strip) : std::string();
}

// Whether a value reads as on, as the model reads a switch.
bool on(const assistant::Value& v) {
  const std::optional<double> n = assistant::NumberOf(v);
  return n && *n != 0;
}

// What one strip's read gave, beside the paths it asked for: none where
// the cache holds none. A strip's read asks for a few dozen paths, so a
// look-up goes through them in turn.
struct StripRead {
  std::span<const std::string> paths;
  std::span<const std::optional<assistant::Value>> values;

  const assistant::Value* find(std::string_view path) const {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == path && values[i]) return &*values[i];
    }
    return nullptr;
  }
  std::string str(std::string_view path) const {
    const assistant::Value* v = find(path);
    return v ? assistant::TextOf(*v) : std::string();
  }
};

// Where the strip's values just read lead, as the model would route them
// (readRoutes, readInput): its input socket, the buses and mains it feeds
// (never the matrices, whose levels aren't the mains'), and its DCAs.
void leadsTo(const std::string& strip, std::string_view part, const StripRead& under, std::vector<std::string>& out) {
  const auto kind = stripKind(strip);
  if (!kind) return;
  const std::string_view k = kind->first;
  // DCAs and matrices carry no routes; a main's sends reach only matrices.
  if (k == "dca" || k == "mtx" || (k == "main" && part != "/tags")) return;
  if (part == "/in/conn") {
    if (k != "ch" && k != "aux") return;
    const std::string group = under.str(strip + "/in/conn/grp");
    if (!group.empty() && group != "OFF") out.push_back("/io/in/" + group + "/" + under.str(strip + "/in/conn/in"));
  } else if (part == "/main" || part == "/send") {
    const std::string base = strip + std::string(part) + "/";
    for (size_t i = 0; i < under.paths.size(); ++i) {
      const std::string& path = under.paths[i];
      if (!under.values[i] || !path.starts_with(base) || !path.ends_with("/on") || !on(*under.values[i])) continue;
      const std::string_view key = std::string_view(path).substr(base.size(), path.size() - base.size() - 3);
      if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const int n = std::atoi(std::string(key).c_str());
      if (part == "/main" && n >= 1 && n <= 4) out.push_back(fmt::format("/main/{}", n));
      if (part == "/send" && n >= 1 && n <= 16 && fmt::format("/bus/{}", n) != strip) {
        out.push_back(fmt::format("/bus/{}", n));
      }
    }
  } else if (part == "/tags") {
    const std::string tags = under.str(strip + "/tags");
    std::string_view rest = tags;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view tag = base::TrimSpace(rest.substr(0, comma));
      if (tag.starts_with("#D")) {
        if (auto n = base::ParseInt(tag.substr(2), 64); n && *n >= 1 && *n <= 16) {
          out.push_back(fmt::format("/dca/{}", *n));
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// Reads one strip (or input socket) the routing walk reaches: its values
// go to put(path, value), what its signal reaches to pending. A strip is
// read in two lists, its own values with its sends' switches and then what
// the sends that are on hold, each list with one hold of the cache.
template <class Put>
void readPrefix(const assistant::Service& change, const std::string& prefix, bool matrices,
                std::vector<std::string>& pending, Put&& put) {
  std::vector<std::string> at;
  if (prefix.starts_with("/io/")) {
    // An input socket gives its name.
    at.push_back(prefix + "/name");
    std::vector<std::optional<assistant::Value>> name = assistant::ReadAt(change, at);
    if (name[0]) put(std::move(at[0]), std::move(*name[0]));
    return;
  }
  // A strip what its label, fader, mute, DCAs and routes are read from,
  // never its EQ and dynamics, each value found directly.
  for (std::string_view part : kStripValues) at.push_back(prefix + std::string(part));
  const size_t sendsFrom = at.size();
  // The sends to the buses that are on, with their level and tap; a
  // main's go to the matrices alone.
  if (!prefix.starts_with("/main/")) {
    for (int n = 1; n <= 16; ++n) at.push_back(prefix + "/send/" + std::to_string(n) + "/on");
  }
  // The matrices a strip feeds say which are rooms and what a monitor
  // mix hears; matrices and DCAs send nowhere.
  if (matrices && !prefix.starts_with("/mtx/") && !prefix.starts_with("/dca/")) {
    for (int n = 1; n <= 8; ++n) at.push_back(prefix + "/send/MX" + std::to_string(n) + "/on");
  }
  std::vector<std::optional<assistant::Value>> got = assistant::ReadAt(change, at);
  std::vector<std::string> more;
  for (size_t i = sendsFrom; i < at.size(); ++i) {
    if (!got[i] || !on(*got[i])) continue;
    const std::string_view send = std::string_view(at[i]).substr(0, at[i].size() - 3);
    for (std::string_view part : {"/lvl", "/pre", "/mode"}) more.push_back(std::string(send) + std::string(part));
  }
  std::vector<std::optional<assistant::Value>> details = assistant::ReadAt(change, more);
  const std::span<const std::string> paths(at);
  const std::span<const std::optional<assistant::Value>> vals(got);
  const StripRead own{paths.first(sendsFrom), vals.first(sendsFrom)};
  const StripRead sends{paths.subspan(sendsFrom), vals.subspan(sendsFrom)};
  for (std::string_view part : {"/in/conn", "/main", "/tags"}) leadsTo(prefix, part, own, pending);
  leadsTo(prefix, "/send", sends, pending);
  for (size_t i = 0; i < at.size(); ++i) {
    if (got[i]) put(std::move(at[i]), std::move(*got[i]));
  }
  for (size_t i = 0; i < more.size(); ++i) {
    if (details[i]) put(std::move(more[i]), std::move(*details[i]));
  }
}

// Read strip by strip from the touch's strips, each leading on to what its
// signal reaches, into values; every strip and socket read, in order, to
// strips.
void readStrips(const assistant::Service& change, const Touch& touch, assistant::Values& values,
                std::vector<std::string>& strips, std::set<std::string, std::less<>>& read) {
  std::vector<std::string> pending = touch.Strips;
  while (!pending.empty()) {
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    if (!read.insert(prefix).second) continue;
    readPrefix(change, prefix, touch.Matrices, pending,
               [&values](std::string&& path, assistant::Value&& v) { values.Set(std::move(path), std::move(v)); });
    strips.push_back(prefix);
  }
}

// The read prefix a value at path was read under: an input socket's for
// its name, else the strip's.
std::string readUnder(std::string_view path) {
  if (path.starts_with("/io/")) {
    return path.ends_with("/name") ? std::string(path.substr(0, path.size() - 5)) : std::string();
  }
  return stripPrefix(path);
}

// Whether the model may be brought up to date strip by strip (Rebuild) for
// a value at path: a strip's own value that no other strip's route carries.
bool rebuildsAlone(const assistant::Model& model, std::string_view path) {
  if (path.ends_with("/name") || path.find("/in/") != std::string_view::npos) return false;
  const std::string strip = stripPrefix(path);
  return !strip.empty() && model.StripAt(strip) != nullptr;
}

// Past this many values of their own, the kept values are copied into one
// table again, so that laying the next read over them stays cheap.
constexpr size_t kFlattenAt = 512;

// Whether a path lies under a prefix as Service::ValuesUnder reads it: the
// node itself or below it.
bool liesUnder(std::string_view path, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// What brought the reads up to date: the paths that moved, those of them
// under a strip or socket read, and whether the model must be built anew
// rather than strip by strip (the reads are fresh, or a strip was reached
// for the first time).
struct Brought {
  std::vector<std::string> moved{};
  std::vector<std::string> under{};
  bool whole = false;
};

// The routing read brought up to date with what moved in the cache since
// the one held; a fresh read when none is held for this cache and touch, or
// when the cache can't say what moved. Its model is left to routingModel.
// Under the reads' Hold.
std::shared_ptr<RoutingReads::Held> routingNow(const assistant::Service& change, const Touch& touch,
                                               RoutingReads::Held* held, Brought& out) {
  const state::Cache& cache = *change.Cache;
  std::optional<state::Moved> moved;
  if (held && held->Cache.lock() == change.Cache && held->Touch == touch.Strips && held->Matrices == touch.Matrices) {
    moved = cache.MovedSince(held->Mark);
  }
  if (!moved) {
    out = Brought{.whole = true};
    auto fresh = std::make_shared<RoutingReads::Held>();
    // Taken before the reads: whatever moves during them is read again
    // next time.
    fresh->Mark = cache.MoveMark();
    fresh->Cache = change.Cache;
    fresh->Touch = touch.Strips;
    fresh->Matrices = touch.Matrices;
    assistant::Values values;
    readStrips(change, Touch{.Strips = touch.Strips, .Matrices = touch.Matrices}, values, fresh->Strips, fresh->Read);
    fresh->Values = std::make_shared<const assistant::Values>(std::move(values));
    return fresh;
  }
  out.moved = std::move(moved->Paths);
  // The strips and sockets read whose values moved.
  std::set<std::string, std::less<>> again;
  for (const std::string& path : out.moved) {
    std::string under = readUnder(path);
    if (under.empty() || !held->Read.contains(under)) continue;
    again.insert(std::move(under));
    out.under.push_back(path);
  }
  // The held tables move into the next: the model and what was laid over
  // it stay with held, which the caller reads still.
  auto next = std::make_shared<RoutingReads::Held>(RoutingReads::Held{.Cache = std::move(held->Cache),
                                                                      .Mark = moved->Mark,
                                                                      .Touch = std::move(held->Touch),
                                                                      .Matrices = held->Matrices,
                                                                      .Values = std::move(held->Values),
                                                                      .Laid = held->Laid,
                                                                      .Strips = std::move(held->Strips),
                                                                      .Read = std::move(held->Read),
                                                                      .Under = std::move(held->Under)});
  if (again.empty()) return next;

  auto values = std::make_shared<assistant::Values>(assistant::Values::Over(next->Values));
  size_t laid = 0;  // values laid over the table read before
  std::set<std::string> set;  // the paths the reads below gave
  auto put = [&](std::string&& path, assistant::Value&& v) {
    set.insert(path);
    if (const assistant::Value* was = values->Find(path); was && *was == v) return;
    values->Set(std::move(path), std::move(v));
    ++laid;
  };
  std::vector<std::string> pending(again.begin(), again.end());
  std::set<std::string, std::less<>> done;
  while (!pending.empty()) {
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    if (!done.insert(prefix).second) continue;
    if (!again.contains(prefix)) {
      if (next->Read.contains(prefix)) continue;  // read before, and nothing of it moved
      next->Read.insert(prefix);
      next->Strips.push_back(prefix);
      out.whole = true;
    }
    readPrefix(change, prefix, touch.Matrices, pending, put);
  }
  // A value kept from an earlier read that this one didn't ask for again
  // (a send's level once it is off) is kept up to date, and one the cache
  // no longer holds can't be taken out of the table: then all is read anew.
  std::vector<std::string> kept;
  for (const std::string& path : out.under) {
    if (!set.contains(path) && values->Find(path)) kept.push_back(path);
  }
  if (!kept.empty()) {
    std::vector<std::optional<assistant::Value>> now = assistant::ReadAt(change, kept);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!now[i]) return routingNow(change, touch, nullptr, out);
      values->Set(kept[i], std::move(*now[i]));
      ++laid;
    }
  }
  next->Laid += laid;
  if (next->Laid > kFlattenAt) {
    next->Laid = 0;
    auto flat = std::make_shared<assistant::Values>();
    flat->Reserve(values->size());
    for (const auto& [path, v] : *values) flat->Set(path, v);
    values = std::move(flat);
  }
  next->Values = values;
  return next;
}

// The routing touch's model from the reads kept, with what the plan reads
// beyond the routing (touch.Paths, before) laid over them, built once: the
// last plan's model is brought up to date for the strips whose values moved
// or were laid over then or now.
std::shared_ptr<const assistant::Model> routingModel(const assistant::Service& change, const Touch& touch,
                                                     const assistant::Values* before, RoutingReads& reads) {
  RoutingReads::Hold hold(reads);
  const std::shared_ptr<RoutingReads::Held> last = std::move(reads.Last());
  Brought brought;
  std::shared_ptr<RoutingReads::Held> held = routingNow(change, touch, last.get(), brought);
  if (brought.whole) held->Under.clear();

  assistant::Values over = assistant::Values::Over(held->Values);
  std::vector<std::string> laid;
  std::vector<std::string> strips;  // the strips of touch.Paths the routing didn't read
  std::map<std::string, std::shared_ptr<const assistant::Values>, std::less<>> under;
  for (const std::string& prefix : touch.Paths) {
    // The values under a prefix read before, unless one of them moved.
    std::shared_ptr<const assistant::Values> got;
    if (auto it = held->Under.find(prefix); it != held->Under.end() &&
                                            std::none_of(brought.moved.begin(), brought.moved.end(),
                                                         [&](const std::string& p) { return liesUnder(p, prefix); })) {
      got = it->second;
    } else {
      got = change.ValuesUnder(prefix);
    }
    for (const auto& [path, value] : *got) {
      over.Set(path, value);
      laid.push_back(path);
    }
    under.insert_or_assign(prefix, std::move(got));
    if (std::string strip = stripPrefix(prefix); !strip.empty() && !held->Read.contains(strip)) {
      strips.push_back(std::move(strip));
    }
  }
  if (before) {
    for (const auto& [path, value] : *before) {
      over.Set(path, value);
      laid.push_back(path);
    }
  }
  held->Under = std::move(under);

  const std::shared_ptr<const assistant::Model> prior = brought.whole || !last ? nullptr : last->Model;
  std::vector<std::string> again = brought.under;
  if (prior) again.insert(again.end(), last->ModelLaid.begin(), last->ModelLaid.end());
  again.insert(again.end(), laid.begin(), laid.end());
  if (prior && again.empty() && strips.empty()) {
    held->Model = prior;  // nothing moved under what it read, and nothing laid over it
  } else {
    auto values = std::make_shared<const assistant::Values>(std::move(over));
    if (prior && strips.empty() &&
        std::all_of(again.begin(), again.end(), [&](const std::string& p) { return rebuildsAlone(*prior, p); })) {
      held->Model = std::make_shared<const assistant::Model>(assistant::Rebuild(*prior, std::move(values), again));
    } else {
      strips.insert(strips.end(), held->Strips.begin(), held->Strips.end());
      held->Model = std::make_shared<const assistant::Model>(assistant::BuildOf(std::move(values), strips));
    }
  }
  held->ModelLaid = std::move(laid);
  reads.Last() = held;
  return held->Model;
}

}  // namespace

std::shared_ptr<const assistant::Model> touchedModel(const assistant::Service& change, const Touch& touch,
                                                     const assistant::Values* before, RoutingReads* reads) {
  if (reads && touch.Matrices && change.Cache) return routingModel(change, touch, before, *reads);
  assistant::Values values;
  std::vector<std::string> strips;
  for (const std::string& prefix : touch.Paths) {
    const std::shared_ptr<const assistant::Values> under = change.ValuesUnder(prefix);
    for (const auto& [path, value] : *under) values.Set(path, value);
    if (std::string strip = stripPrefix(prefix); !strip.empty()) strips.push_back(std::move(strip));
  }
  std::set<std::string, std::less<>> read;
  readStrips(change, touch, values, strips, read);
  if (before) {
    for (const auto& [path, value] : *before) values.Set(path, value);
  }
  return std::make_shared<const assistant::Model>(
      assistant::BuildOf(std::make_shared<const assistant::Values>(std::move(values)), strips));
}

std::string HouseStripOf(const assistant::Service& change) {
  std::vector<std::string> names;
  for (const std::string& path : stripPaths()) names.push_back(path + "/name");
  const std::shared_ptr<const assistant::Values> values = assistant::ValuesAt(change, names);
  for (const std::string& path : stripPaths()) {
    if (base::EqualFoldUnicode(values->Str(path + "/name"), "HOUSE")) return path;
  }
  return "";
}

namespace {

// What a cue that touchesOnly reads: each strip it mutes, unmutes or sets,
// the other speaker buttons' mics it may close, the house strip, and the
// mains for an action that opens them.
Touch cueTouch(const Service& svc, const cues::Changes& changes, const CueOptions& opts) {
  Touch t;
  t.strips(changes.Unmute);
  t.strips(changes.Mute);
  for (const cues::Level& l : changes.Levels) t.Strips.push_back(l.Path);
  if (opts.Kind == "speaker") {
    for (const serviceplan::Button& b : opts.Panel) {
      if (b.Kind == "speaker" && b.ID != opts.ButtonID) t.strips(b.Mics());
    }
  }
  if ((!changes.House.empty() || changes.Track > 0) && !opts.NoHouseCard) {
    // The names that say which strip is the house's (HouseStrip).
    for (const std::string& path : stripPaths()) t.Paths.push_back(path + "/name");
    if (std::string house = HouseStripOf(*svc.Assistant); !house.empty()) t.Strips.push_back(std::move(house));
  }
  if (changes.Has("mains-unmute")) t.mains();
  return t;
}

}  // namespace

std::string CueOptions::selfLabel() const {
  for (const serviceplan::Button& b : Panel) {
    if (b.ID == ButtonID) return b.Label;
  }
  return "this button";
}

base::Error monitorRefusal(const std::string& sentence) {
  return base::WrapMessage(fmt::format("{} ({})", ErrWouldChangeMonitor.Message(), sentence),
                           ErrWouldChangeMonitor);
}

const GoPlan* RefusedPlan(const base::Error& err) {
  const CueRefused* refused = base::As<CueRefused>(err);
  return refused ? &refused->Plan : nullptr;
}

base::Result<GoPlan> PlanCue(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                             const golive::live::ServiceState& state) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrGoLiveNeeds);
  if (base::Error err = PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);
  if (opts.WordsAfter && touchesOnly(changes, opts, state) && writesAlone(changes)) {
    return planWritesFirst(svc, changes, opts, state);
  }
  return planCue(svc, changes, opts, state);
}

namespace {

base::Result<GoPlan> planCue(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                             const golive::live::ServiceState& state) {
  const bool touched = touchesOnly(changes, opts, state);
  // Only a lead reads the band file, as the band cache keeps it: the same
  // file is the same version, for a plan held until its GO.
  std::shared_ptr<const band::File> band;
  std::optional<std::map<std::string, std::string>> types;
  Touch touch = cueTouch(svc, changes, opts);
  // What a GO's plan that reads the routing follows from: the strips the
  // cue itself touches, and below what the lead and the ducking act on.
  const bool follows = opts.WordsAfter && !touched && changes.Do.empty() && changes.House.empty() && changes.Track <= 0;
  PlanReads reads{.Under = touch.Strips, .Labels = true, .Band = true};
  if (!touched) {
    // Taken before the plan reads them, so that whatever changes meanwhile
    // shows at the GO.
    if (follows) types = mixes::MixTypesSet(svc);
    if (const std::string path = svc.File(); !path.empty()) {
      auto [file, err] = svc.BandCache->Shared(path);
      if (!err) band = std::move(file);
    }
    // A lead, a ducking brought back, the rooms and a shutdown read what
    // they touch through the console's routing: the monitor mixes, the
    // boost bus and the rooms are found there. The vocals' EQ takes the
    // lead's cut, and the ducked values come back.
    touch.routing();
    touch.eq(levels::vocals(band.get()));
    for (const auto& [path, _] : state.Ducked) touch.Paths.push_back(path);
  }
  const std::shared_ptr<const assistant::Model> model =
      touchedModel(*svc.Assistant, touch, opts.Before.get(), svc.Routing.get());
  CueRun run{.svc = svc,
             .opts = opts,
             .state = state,
             .model = *model,
             .file = band.get(),
             .p = levels::newPlanner(*model),
             .plan = {.Lead = state.Lead}};
  if (!touched) run.plan.Read = model;
  run.lead = !opts.Lead.empty() ? opts.Lead : changes.Lead;
  run.shutdown = changes.Has("shutdown");

  if (base::Error refused = planDuckingBack(run)) return std::unexpected(std::move(refused));
  run.channels = run.broughtBack;

  RoomsOnce rooms = roomsOn(svc, model);
  for (const std::string& kind : changes.Do) {
    const serviceplan::Action action{.Kind = kind};
    if (base::Error err = planAction(run.p, run.plan, action, rooms, run.outputs, opts.MacroName)) {
      return std::unexpected(err);
    }
  }

  mutes(run, changes.Unmute, 0.0, "unmute");
  if (changes.Unmute.empty() && opts.Kind == "speaker") {
    run.plan.Words.push_back("no mics chosen for " + opts.selfLabel());
  }
  mutes(run, changes.Mute, 1.0, "mute");
  if (!changes.Levels.empty()) {
    std::vector<std::string> items;
    for (const cues::Level& l : changes.Levels) {
      run.p.set(l.Path + "/fdr", l.DB);
      items.push_back(label(run.model, l.Path) + " at " + levels::fmtRoomDB(l.DB));
      file(run, l.Path);
    }
    run.plan.Words.push_back(JoinAnd(items));
  }
  if (opts.Kind == "speaker") otherSpeakers(run, changes);

  if (!run.lead.empty() && run.lead != "off" && !run.shutdown) {
    if (base::Error refused = planLead(run)) return std::unexpected(std::move(refused));
  }

  for (const std::string& id : changes.Macros) {
    run.plan.Cues.push_back(id);
    run.plan.Words.push_back("run the macro " + macroName(opts.MacroName, id));
  }
  if (!changes.House.empty() || changes.Track > 0) houseMusic(run, changes);
  if (changes.Backup) {
    run.plan.Backup = true;
    run.plan.Words.push_back("save a backup of the console");
  }

  std::sort(run.channels.begin(), run.channels.end());
  run.channels.erase(std::unique(run.channels.begin(), run.channels.end()), run.channels.end());
  if (opts.WordsAfter) {
    finishLater(svc, run.plan, run.p, model, dedupe(run.outputs), run.channels);
  } else {
    finish(svc, run.plan, run.p, dedupe(run.outputs), run.channels);
  }
  if (follows) {
    // Every value of the strips the lead, the ducking and the writes act
    // on, and of every strip their signal may reach (the buses, mains,
    // matrices and DCAs, where the boost bus and the monitor mixes are);
    // of the other strips only their labels, which say whose mixes the
    // matrices are. The vocals' EQ and the ducked values lie under those.
    for (const std::string& s : levels::vocals(band.get())) reads.Under.push_back(s);
    if (!run.lead.empty() && run.lead != "off") reads.Under.push_back(run.lead);
    for (const std::string& path : touch.Paths) reads.Under.push_back(stripPrefix(path));
    for (const assistant::SetRequest& c : run.plan.Changes) reads.Under.push_back(stripPrefix(c.Path));
    for (const char* kind : {"/bus", "/main", "/mtx", "/dca"}) reads.Under.emplace_back(kind);
    std::erase(reads.Under, std::string());
    reads.Under = dedupe(reads.Under);
    reads.File = std::move(band);
    reads.MixTypes = std::move(types);
    run.plan.Reads = std::make_shared<const PlanReads>(std::move(reads));
  }
  return std::move(run.plan);
}

}  // namespace

}  // namespace tovanel::stage::goplan
