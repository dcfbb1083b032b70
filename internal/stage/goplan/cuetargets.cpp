// What a cue can act on, the Go panel's channels and the room alerts, with
// the labels people know the strips by.

#include <algorithm>
#include <memory>
#include <set>

#include <re2/re2.h>

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/touched.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/record_json.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {

// Lists the strips and groups a cue can act on and turns strip paths into the words shown for
// them. CueTargets and PanelChannels each take one shared snapshot of the console model, join it
// with the band file and the rooms, and filter out strips nobody uses or named. Without the
// assistant or its cache both give an empty result rather than an error, and a band file that
// can't be loaded just leaves its part out. CueNamer goes another way: it reads single strips on
// demand and remembers them for as long as the returned function lives.
void to_json(base::Json& j, const CueTarget& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const CueGroup& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PanelChannel& v) { base::ToJSON(j, v); }

// Keeps the first of each path and the order they came in: /ch/5, /ch/2, /ch/5 gives /ch/5, /ch/2.
// The set is there for the lookup alone; returning it instead would sort the paths as text.
std::vector<std::string> dedupe(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

namespace {

// A strip is named when it has a console name or its source has one.
bool named(const assistant::Strip& s) { return !s.Name.empty() || !s.SourceName.empty(); }

// A route counts by its destination alone; its level isn't looked at here. Every path in the
// model's Order must also be a key of Strips, since the lookup is used without a test. The scan
// covers the whole console, so CueTargets asks it just for a bus without a name.
bool fedBy(const assistant::Model& model, std::string_view path) {
  for (const std::string& at : model.Order) {
    const assistant::Strip& s = model.Strips.find(at)->second;
    for (const auto* routes : {&s.Mains, &s.Sends}) {
      for (const assistant::Route& r : *routes) {
        if (r.To == path) return true;
      }
    }
  }
  return false;
}

// The band file in use, or none when it can't be loaded.
std::optional<band::File> bandOrNone(const Service& svc) {
  auto f = svc.Load();
  if (!f) return std::nullopt;
  return std::move(*f);
}

// Both must be set before the shared model or any console value is read; callers test this first
// and give up quietly when it's false.
bool ready(const Service& svc) { return svc.Assistant && svc.Assistant->Cache; }

}  // namespace

// Built once, on the first call, and shared after that: 48 paths, the aux strips before the
// channels. HouseStrip takes the first match, so this order decides which strip wins.
const std::vector<std::string>& stripPaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int n = 1; n <= 8; ++n) out.push_back(fmt::format("/aux/{}", n));
    for (int n = 1; n <= 40; ++n) out.push_back(fmt::format("/ch/{}", n));
    return out;
  }();
  return paths;
}

// Compares the strip's own console name, ignoring case. If /aux/3 and /ch/12 are both called
// House, /aux/3 is returned, because the aux strips come first.
std::string HouseStrip(const assistant::Values& values) {
  for (const std::string& path : stripPaths()) {
    if (base::EqualFoldUnicode(values.Str(path + "/name"), "HOUSE")) return path;
  }
  return "";
}

// Prefers the label the model worked out. A strip the model lacks, or one with an empty label, is
// named by its slot, so /ch/5 gives "Channel 5"; a path of any other shape, such as /ch/5/name,
// comes back unchanged.
std::string label(const assistant::Model& model, std::string_view path) {
  if (const assistant::Strip* s = model.StripAt(path); s && !s->Label.empty()) return s->Label;
  static const re2::RE2 slot(R"(^/(ch|aux|bus|main|mtx|dca)/(\d+)$)");
  std::string kind, num;
  if (!re2::RE2::FullMatch(path, slot, &kind, &num)) return std::string(path);
  static const std::map<std::string, std::string> words = {{"ch", "Channel "}, {"aux", "Aux "},  {"bus", "Bus "},
                                                           {"main", "Main "},  {"mtx", "Mix "}, {"dca", "DCA "}};
  // The lookup can't throw: the pattern accepts exactly the six kinds that are keys of the map, so
  // a kind added to one has to be added to the other.
  return words.at(kind) + num;
}

// The keys are strip paths, so a source on channel 5 named Snare gives /ch/5 the name Snare. When
// two sources share a channel the later one wins, and the playback's sources are added last.
// Sources without a channel or a name are skipped, and a null file gives an empty map.
std::map<std::string, std::string> channelNames(const band::File* file) {
  std::map<std::string, std::string> out;
  if (!file) return out;
  auto add = [&](const std::vector<band::Source>& sources) {
    for (const band::Source& s : sources) {
      if (s.Channel > 0 && !s.Name.empty()) out[fmt::format("/ch/{}", s.Channel)] = s.Name;
    }
  };
  for (const band::Musician& m : file->Musicians) add(m.Sources);
  if (file->Playback) add(file->Playback->Sources);
  return out;
}

std::string namedLabel(const assistant::Model& model, const std::map<std::string, std::string>& names,
                        std::string_view path) {
  // The band's name steps in just where the console strip has no name of its own, so what was
  // typed on the console wins. A path the model doesn't have skips this too and goes straight to
  // label.
  if (const assistant::Strip* s = model.StripAt(path); s && s->Name.empty()) {
    if (auto it = names.find(std::string(path)); it != names.end() && !it->second.empty()) return it->second;
  }
  return label(model, path);
}

std::vector<PanelChannel> PanelChannels(const Service& svc) {
  std::vector<PanelChannel> out;
  if (!ready(svc)) return out;
  const std::shared_ptr<const assistant::Model> model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  const std::optional<band::File> file = bandOrNone(svc);
  const band::File* f = file ? &*file : nullptr;
  const std::vector<std::string> voc = levels::vocals(f);
  const std::set<std::string> vocal(voc.begin(), voc.end());
  const auto names = channelNames(f);
  for (int n = 1; n <= 40; ++n) {
    const std::string path = fmt::format("/ch/{}", n);
    const assistant::Strip* s = model->StripAt(path);
    if (!s) continue;
    const bool v = vocal.contains(path);
    // A vocal channel is listed even when nothing names it; any other channel needs a console or
    // source name.
    if (!v && !named(*s)) continue;
    out.push_back({.Path = path, .Label = namedLabel(*model, names, path), .Vocal = v});
  }
  // The partition is stable, so each half stays in channel order: vocals on 5 and 9 with others on
  // 1 and 7 give 5, 9, 1, 7.
  std::stable_partition(out.begin(), out.end(), [](const PanelChannel& c) { return c.Vocal; });
  return out;
}

// With nothing opened the rooms aren't read at all, so that case can't fail. Otherwise the result
// is the opened rooms that are muted now, in the order the rooms view lists them, not the order
// they were opened in.
base::Result<std::vector<rooms::Room>> RoomAlerts(const Service& svc, const std::vector<std::string>& opened) {
  std::vector<rooms::Room> out;
  if (opened.empty()) return out;
  auto view = rooms::Rooms(svc);
  if (!view) return std::unexpected(view.error());
  for (rooms::Room& r : view->Rooms) {
    if (r.Muted && std::find(opened.begin(), opened.end(), r.Path) != opened.end()) out.push_back(std::move(r));
  }
  return out;
}

CueTargetList CueTargets(const Service& svc) {
  CueTargetList out;
  if (!ready(svc)) return out;
  const std::shared_ptr<const assistant::Model> shared = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  const assistant::Model& model = *shared;
  const std::optional<band::File> file = bandOrNone(svc);
  const band::File* f = file ? &*file : nullptr;

  const std::vector<std::string> voc = levels::vocals(f);
  const std::set<std::string> vocal(voc.begin(), voc.end());
  const auto names = channelNames(f);
  std::map<std::string, std::string> player;
  std::vector<std::string> bandChannels;
  std::map<std::string, std::vector<std::string>> byMusician;
  std::vector<std::string> musicians;
  if (f) {
    for (const band::Musician& m : f->Musicians) {
      for (const band::Source& s : m.Sources) {
        if (s.Channel <= 0) continue;
        const std::string path = fmt::format("/ch/{}", s.Channel);
        // A channel that two musicians share shows the later one as its player, though it is added
        // to both musicians' lists.
        player[path] = m.Name;
        bandChannels.push_back(path);
        // The map sorts by name, so the separate list keeps the musicians in band file order for
        // the groups made below.
        auto [it, added] = byMusician.try_emplace(m.Name);
        if (added) musicians.push_back(m.Name);
        it->second.push_back(path);
      }
    }
  }

  std::vector<std::string> roomPaths;
  // If the rooms can't be read the list stays empty: no target is marked as a room and no rooms
  // group appears, but the other targets are still returned.
  if (auto view = rooms::Rooms(svc)) {
    for (const rooms::Room& r : view->Rooms) roomPaths.push_back(r.Path);
  }
  const std::set<std::string> rooms(roomPaths.begin(), roomPaths.end());
  std::vector<std::string> mainPaths;
  for (const assistant::Strip* m : mainsInUse(model)) mainPaths.push_back(m->Path);
  const std::set<std::string> mains(mainPaths.begin(), mainPaths.end());

  const std::string house = HouseStrip(*model.Values);
  out.House = !house.empty();
  out.Card = model.Values->Str("/cards/$type") == "WLIVE";

  auto add = [&](const assistant::Strip& s, std::string kind) {
    // The label follows the same rule as the Go panel's channels. The fader has a floor at
    // kSilentDB, so a lower value is shown as that one. With no house strip, house is empty and
    // equals no strip's path.
    CueTarget t{.Path = s.Path,
                .Label = namedLabel(model, names, s.Path),
                .Kind = std::move(kind),
                .Muted = s.Muted,
                .Fader = std::max(levels::tenth(s.Fader), levels::kSilentDB),
                .Vocal = vocal.contains(s.Path),
                .Room = rooms.contains(s.Path),
                .Main = mains.contains(s.Path),
                .House = s.Path == house};
    if (auto p = player.find(s.Path); p != player.end()) t.Player = p->second;
    out.Targets.push_back(std::move(t));
  };
  // Targets come out in the model's own order. Each kind has its own test for being in use, and a
  // strip that fails it is left out; a name is enough for every kind listed here, and a kind that
  // isn't listed gives no target.
  for (const std::string& path : model.Order) {
    const assistant::Strip& s = model.Strips.find(path)->second;
    if (s.Kind == "ch") {
      if (vocal.contains(path) || player.contains(path) || named(s)) add(s, "source");
    } else if (s.Kind == "aux") {
      if (named(s)) add(s, "source");
    } else if (s.Kind == "bus") {
      if (named(s) || fedBy(model, path)) add(s, "bus");
    } else if (s.Kind == "main") {
      if (mains.contains(path) || named(s)) add(s, "mix");
    } else if (s.Kind == "mtx") {
      if (rooms.contains(path) || named(s)) add(s, "mix");
    } else if (s.Kind == "dca") {
      if (named(s)) add(s, "dca");
    }
  }

  auto group = [&](std::string id, std::string name, const std::vector<std::string>& paths) {
    if (!paths.empty()) out.Groups.push_back({.ID = std::move(id), .Label = std::move(name), .Paths = dedupe(paths)});
  };
  group("band", "The band", bandChannels);
  group("vocals", "Vocals", voc);
  for (const std::string& name : musicians) {
    const auto& paths = byMusician.at(name);
    // A player with one channel gets no group, since the target for that channel already does the
    // same. Two channels for Anna give the id player:anna with the label Anna.
    if (paths.size() > 1) group("player:" + base::ToLowerUnicode(name), name, paths);
  }
  std::sort(roomPaths.begin(), roomPaths.end());
  group("rooms", "The rooms", roomPaths);
  std::sort(mainPaths.begin(), mainPaths.end());
  group("mains", "The mains", mainPaths);
  return out;
}

// The plans are checked first, so when both are missing the caller hears about the plans. An empty
// error means Go Live has what it needs.
base::Error GoLiveNeeds(const serviceplan::Store* plans, const Service* svc) {
  if (!plans) return ErrGoLiveNoPlans;
  if (!svc) return ErrGoLiveNeeds;
  return {};
}

// An empty id asks the store for the service of today's date, by the store's own clock, and that
// may be none without being an error. A given id that the store doesn't know is an error instead.
base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id) {
  // The cue pages ask this on every load: the store answers the one
  // service, so a plan's past doesn't make them slower.
  if (id.empty()) return plans.PanelOn(plans.Clock().Format("2006-01-02"));
  auto got = plans.Get(id);
  if (!got) return std::unexpected(got.error());
  return std::optional<serviceplan::Service>(std::move(*got));
}

bool HasHouseCard(const Service* svc) {
  if (!svc || !svc->Assistant || !svc->Assistant->Cache) return false;
  // The card's type alone: Go Live asks this on every poll and every GO.
  auto values = assistant::ValuesAt(*svc->Assistant, {"/cards/$type"});
  return values && values->Str("/cards/$type") == "WLIVE";
}

namespace {

// A strip's place in words: "channel 5", "matrix 3"; "" for a text that
// names no strip.
std::string placeWords(std::string_view text) {
  if (!text.starts_with('/')) return "";
  const std::string_view rest = text.substr(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view kind = assistant::KindName(rest.substr(0, slash));
  const std::string_view num = rest.substr(slash + 1);
  if (kind.empty() || num.empty() || num.find_first_not_of("0123456789") != std::string_view::npos) return "";
  return fmt::format("{} {}", kind, num);
}

// The labels a namer has worked out, each read from the live cache on its
// first ask: a GO's answer names the few strips its steps touch, never
// waiting for the model of the whole console.
class TouchedLabels {
 public:
  TouchedLabels(std::shared_ptr<const assistant::Service> change, std::map<std::string, std::string> band)
      : change_(std::move(change)), band_(std::move(band)) {}

  // The strip's label as the cue pages list it (namedLabel): its own name,
  // else the band's name for its channel, else its input socket's name;
  // "" for a strip no one named, or a text that is no strip.
  std::string Of(std::string_view path) EXCLUDES(mu_) {
    // The lock is held through the read, so two callers asking for the same strip cause one read.
    // An empty answer is remembered as well, and a strip renamed after its first ask keeps the old
    // label in this namer.
    base::MutexLock lock(mu_);
    auto it = labels_.find(path);
    if (it == labels_.end()) it = labels_.emplace(std::string(path), read(path)).first;
    return it->second;
  }

 private:
  std::string read(std::string_view path) const {
    if (placeWords(path).empty()) return "";
    const std::string strip(path);
    if (std::string own = change_->ValuesUnder(strip + "/name")->Str(strip + "/name"); !own.empty()) return own;
    if (auto it = band_.find(strip); it != band_.end() && !it->second.empty()) return it->second;
    // Unnamed, the label is its input socket's name or its place.
    const std::string label = change_->StripLabel(strip);
    const std::string_view rest = path.substr(1);
    // Rebuilds the short form of the path, /ch/5 becoming ch5. A label equal to it tells nothing
    // more than the path, so it counts as unnamed and CueNamer can say "channel 5" instead. The
    // placeWords test above makes sure the second slash is there.
    const std::string place = std::string(rest.substr(0, rest.find('/'))) + std::string(rest.substr(rest.find('/') + 1));
    return label == place ? "" : label;
  }

  std::shared_ptr<const assistant::Service> change_;
  const std::map<std::string, std::string> band_;
  base::Mutex mu_;
  std::map<std::string, std::string, std::less<>> labels_ GUARDED_BY(mu_);
};

}  // namespace

// The returned function doesn't keep svc; it shares ownership of the labels, and its copies share
// one memory. The band's names are those in the file when the namer was made. A text is tried as a
// named strip, then as a macro, then as a strip's place, and is otherwise returned as it came.
std::function<std::string(std::string_view)> CueNamer(const Service* svc, MacroNamer macros) {
  std::shared_ptr<TouchedLabels> labels;
  if (svc && ready(*svc)) {
    const std::optional<band::File> file = bandOrNone(*svc);
    labels = std::make_shared<TouchedLabels>(svc->Assistant, channelNames(file ? &*file : nullptr));
  }
  return [labels, macros = std::move(macros)](std::string_view text) -> std::string {
    if (labels) {
      if (std::string label = labels->Of(text); !label.empty()) return label;
    }
    if (macros) {
      if (std::string name = macros(text); !name.empty()) return name;
    }
    // A strip no one named is said by its place: "channel 5", "matrix 3".
    if (std::string place = placeWords(text); !place.empty()) return place;
    return std::string(text);
  };
}

}  // namespace tovanel::stage::goplan
