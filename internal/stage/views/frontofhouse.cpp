// The front-of-house view: our sources as the venue sees them, our output
// sockets (with the StageConnect output boxes) in words, and the view the
// front-of-house page shows, with its warnings and gaps.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/service.h"
#include "internal/base/listsave.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/memory.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/views/fohview.h"

namespace tovanel::stage::views {

// Each overload hands its type to base::ToJSON, so the field list lives with the type and not
// here. A new view type that has to reach the page as JSON needs its own line in this list.
void to_json(base::Json& j, const FOHMode& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FOHNeeds& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FeedRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const StemRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MainRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FOHSource& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketChoice& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketGroup& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PAGear& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GroupChoice& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FOHGap& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FOHView& v) { base::ToJSON(j, v); }

namespace {

// The patterns are compiled together and reached through fohPatterns(), so a call pays for
// matching but not for compiling. Matching on a const RE2 is thread-safe, which lets requests
// share the one instance.
struct FOHPatterns {
  re2::RE2 Guide{R"((?i)\b(click|cue|cues|metronome|guide)\b)"};
  // The spaces are optional and case is ignored, so "SM 81" and "sm81" both match while "SM58"
  // does not. The word boundaries at both ends keep a model number from matching inside a longer
  // one.
  re2::RE2 Condenser{
      R"((?i)\b(c ?414|c ?451|c ?1000|c ?214|ksm ?(9|32|137|141|8)|sm ?(27|81|137)|beta ?(27|87a?|91a?|98\w*)|)"
      R"(km ?18[0-9]|e ?(614|914|904|965)|md ?421|at ?(40\d\d|20\d\d|4041|4050|4051)|akg ?c|nt ?[1-5]|tlm|u ?87|)"
      R"(pga ?(27|181)|mxl|d ?pa|dpa|countryman|condenser|overheads?|choir)\b)"};
  // Takes one socket or a range: "A.5-6" gives group A, first 5, last 6. Group letters have to be
  // capitals.
  re2::RE2 Port{R"(^([A-Z]+)\.(\d+)(?:-(\d+))?$)"};
  // Takes a single socket only, so a range such as "A.5-6" fails here and FOHCtx::words answers it
  // with an empty text.
  re2::RE2 OnePort{R"(^([A-Z]+)\.(\d+)$)"};
  // Without word boundaries this matches anywhere in a name, so "DrumVerb" is caught as well as
  // "Drum Verb".
  re2::RE2 NoStem{"(?i)verb|rev|fx|delay|dly|echo|click|cue"};
};

const FOHPatterns& fohPatterns() {
  static const FOHPatterns p;
  return p;
}

bool lineLevel(std::string_view kind) {
  return kind == "di" || kind == "keyboard" || kind == "playback" || kind == "e-drum" || kind == "modeler";
}

// The place of each built-in type, made once.
const std::map<std::string, int64_t, std::less<>>& typeOrder() {
  // A function-local static is built on first use, and its initialisation is thread-safe. The
  // numbers are positions in sourcetypes::Defaults(), so reordering that list reorders the sources
  // on the page.
  static const auto order = [] {
    std::map<std::string, int64_t, std::less<>> m;
    int64_t i = 0;
    for (const auto& t : sourcetypes::Defaults()) m.emplace(t.ID, i++);
    return m;
  }();
  return order;
}

// The fallback set for a service that has no source type store.
const sourcetypes::Set& shippedTypes() {
  static const sourcetypes::Set set = sourcetypes::NewSet(sourcetypes::Defaults());
  return set;
}

// A number of a socket text that fits: the pattern's digits, bounded.
int64_t portNumber(const std::string& digits) {
  // Digits that don't parse, or a number above kMaxSocketNumber, give -1. Callers test for a
  // negative number and treat the whole port as unreadable.
  auto n = base::ParseInt(digits);
  return n && *n <= patch::kMaxSocketNumber ? *n : -1;
}

// Counts characters, not bytes, so an accented letter counts once against the length limits in
// tidyFrontOfHouse. The step is at least 1, so the loop ends even if a decode reports a length of
// zero.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += std::max<size_t>(base::DecodeRune(s.substr(i)).len, 1);
  return n;
}

std::string carriesWords(std::string_view kind) {
  if (kind == "split") return "Mic split";
  if (kind == "direct") return "Direct out";
  if (kind == "stem") return "Stem";
  if (kind == "mix") return "Stereo mix";
  return "";
}

// The first text of each mode is the value that frontOfHouseOf compares Runs with, so changing one
// here means changing the branches there too.
const std::vector<FOHMode>& modes() {
  static const std::vector<FOHMode> m = {
      {"venue", "The venue's PA and engineer", "We send them feeds from our stage. They mix the room."},
      {"band", "Our PA, our engineer", "We bring the speakers and mix the room ourselves. No feeds to the venue."},
      {"venue-pa", "The venue's PA, mixed from our console",
       "We send our main left and right (and subs) to their system."}};
  return m;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The floorplan of the current venue, when there is one that reads.
std::optional<floor::Floorplan> currentPlan(const Service& svc) {
  // No venue store and a floorplan that fails to read both come back as nullopt. Callers then go
  // on without drops or StageConnect switches instead of failing the page.
  if (!svc.Venues) return std::nullopt;
  auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
  if (err) return std::nullopt;
  // The explicit move is needed because fp is a structured binding, which a return does not move
  // from by itself.
  return std::move(fp);
}

}  // namespace

std::string roleWords(std::string_view role) {
  if (role == "left") return "Left";
  if (role == "right") return "Right";
  if (role == "sub") return "Subs";
  if (role == "fill") return "Fills";
  if (role == "delay") return "Delays";
  if (role == "mono") return "Mono";
  return "";
}

// ---- Our sources ----

bool needsPhantom(const band::Source& source) {
  // The order decides. An explicit Phantom flag wins over everything, then a line-level kind says
  // no whatever its mic text says, and only then is the mic name tried against the condenser
  // pattern. A source with no mic named counts as not needing 48V.
  if (source.Phantom) return true;
  if (lineLevel(source.Kind)) return false;
  if (source.Mic.empty()) return false;
  return re2::RE2::PartialMatch(source.Mic, fohPatterns().Condenser);
}

// Gives the first socket of a port text: "A.5-6" gives A and 5 with Found set. Text that doesn't
// fit the pattern, or a number out of bounds, gives a default PortAt, so check Found before using
// N.
PortAt firstPort(std::string_view port) {
  std::string group, first;
  if (!re2::RE2::FullMatch(port, fohPatterns().Port, &group, &first)) return {};
  const int64_t n = portNumber(first);
  if (n < 0) return {};
  return {group, n, true};
}

// The right side is taken as the socket after the first, and the end of a range isn't read.
// "A.5-6" gives 5 for left and 6 for right, and plain "A.5" with "right" also gives 6.
PortAt sidePort(std::string_view port, std::string_view side) {
  PortAt p = firstPort(port);
  if (p.Found && side == "right") ++p.N;
  return p;
}

// Runs the musicians first and the playback sources after them, drops what the venue has no use
// for, and sorts by type. This order is also the channel order that SuggestFeeds proposes.
std::vector<FOHSource> fohSources(const band::File& file, const sourcetypes::Set& types,
                                  const assistant::Values& values) {
  std::vector<FOHSource> out;
  const auto& order = typeOrder();
  auto add = [&](const band::Musician* musician, std::string_view who, const band::Source& src) {
    // Sources meant only for our in-ears are left out, and so are talkback mics a few lines down.
    if (src.IEMOnly) return;
    const std::optional<band::Musician> typed = musician ? AsTyped(file, musician) : std::nullopt;
    const std::string type = types.For(typed ? &*typed : nullptr, src).ID;
    if (type == "talkback") return;
    // The guide pattern is tried on playback sources alone, so a click track is dropped but a
    // singer's source that happens to be called "Guide" stays.
    if ((src.Kind == "playback" || type == "playback") && re2::RE2::PartialMatch(src.Name, fohPatterns().Guide)) return;
    FOHSource s;
    // Ref is built from the stored source name, not the plain one shown on the page. Feeds and
    // stems point to sources by this text, so a change in its form would break the links in saved
    // band files.
    s.Ref = std::string(who) + "/" + src.Name;
    s.Name = PlainSourceName(src.Name);
    s.Who = std::string(who);
    s.Type = type;
    // A source counts as stereo by its flag or by a port written as a range, such as "A.5-6".
    s.Stereo = src.Stereo || src.Port.find('-') != std::string::npos;
    s.Phantom = needsPhantom(src);
    s.Level = lineLevel(src.Kind) ? "line" : "";
    s.Port = src.Port;
    s.Channel = src.Channel;
    auto o = order.find(type);
    // Types without a place among the built-in ones, such as a band's own, share the place 24.
    s.Order = o == order.end() ? 24 : o->second;
    // PhantomOn has three states. It stays unset when the port is not in one of these groups or
    // the console values hold no such path, and the page warns only on a known "off". For a stereo
    // source just the first socket is read.
    if (PortAt p = firstPort(src.Port); p.Found && oneOf(p.Group, {"LCL", "A", "B", "C", "SC"})) {
      const std::string path = fmt::format("/io/in/{}/{}/vph", p.Group, p.N);
      if (values.Find(path) != nullptr) s.PhantomOn = On(values, path);
    }
    out.push_back(std::move(s));
  };
  for (const auto& m : file.Musicians) {
    for (const auto& src : m.Sources) add(&m, m.Name, src);
  }
  if (file.Playback) {
    for (const auto& src : file.Playback->Sources) add(nullptr, "Playback", src);
  }
  // A stable sort keeps sources of one type in the band's own order, with playback after the
  // musicians.
  std::stable_sort(out.begin(), out.end(), [](const FOHSource& a, const FOHSource& b) { return a.Order < b.Order; });
  return out;
}

std::vector<FOHSource> fohSources(const Service& svc, const band::File& file, const assistant::Values& values) {
  if (svc.SourceTypes) return fohSources(file, svc.SourceTypes->Snapshot().first, values);
  return fohSources(file, shippedTypes(), values);
}

// ---- Our output sockets ----

std::vector<SCBox> scOutBoxes(const assistant::Values& values,
                              const std::map<std::string, std::map<std::string, std::string>>& switches) {
  // Works out which StageConnect channels each output box plays, walking the devices in order.
  // `taken` counts the channels already claimed: two boxes in INDIVIDUAL mode get channels 1 to 16
  // and 17 to 32.
  std::vector<SCBox> out;
  int64_t taken = 0;
  const patch::StageConnectView view = patch::stageConnectView(values);
  for (size_t i = 0; i < view.Devices.size(); ++i) {
    // The place is the device's position counted from 1, with devices of other kinds counted too.
    // The floorplan's switches are keyed by the same number written as text.
    const int64_t place = static_cast<int64_t>(i) + 1;
    const std::string name = base::ToUpper(view.Devices[i]);
    const bool input = name.find("4816-I") != std::string::npos || name.find("4816I") != std::string::npos;
    const bool output =
        !input && (name.find("4816-O") != std::string::npos || name.find("4816O") != std::string::npos);
    // These are the settings assumed for a box the floorplan says nothing about. Whatever the
    // floorplan does hold for this place is laid over them.
    std::map<std::string, std::string> sw = {{"sync", "SLAVE"}, {"mode", "INDIVIDUAL"}};
    if (input) sw["config"] = "0x16";
    if (auto s = switches.find(fmt::format("{}", place)); s != switches.end()) {
      for (const auto& [k, v] : s->second) sw[k] = v;
    }
    // A box whose sync is set to anything but SLAVE is passed over and claims no channels, so the
    // boxes after it move down.
    if (sw["sync"] != "SLAVE") continue;
    if (output) {
      // A SHARED box plays channels 1 to 16 whatever stands before it, and it doesn't advance the
      // count.
      if (sw["mode"] == "SHARED") {
        out.push_back({place, 1, 16});
      } else {
        // A box that would run past channel 32 is left out, but the count still moves on. With
        // three INDIVIDUAL boxes the third would need 33 to 48 and gets no entry.
        if (taken + 16 <= 32) out.push_back({place, taken + 1, 16});
        taken += 16;
      }
    } else if (input && (sw["config"] == "16x16" || sw["config"] == "16x0")) {
      // An input box in one of these two settings uses up 16 channels. With one in first place, an
      // output box in second place starts at channel 17.
      taken += 16;
    }
  }
  return out;
}

std::string scWords(const std::vector<SCBox>& boxes, int64_t channel) {
  for (const SCBox& b : boxes) {
    // Turns a channel into the number on the box: with First at 17, channel 20 is out 4. Where
    // boxes overlap, as SHARED ones do, the first box in the list names the channel. The box
    // number is left out when there is only one box.
    if (channel < b.First || channel > b.First + b.Outs - 1) continue;
    if (boxes.size() == 1) return fmt::format("StageConnect out {}", channel - b.First + 1);
    return fmt::format("StageConnect box {} out {}", b.Place, channel - b.First + 1);
  }
  return fmt::format("StageConnect channel {}", channel);
}

// Builds the context from parts already read, which keeps the joining rules apart from the reading
// done in fohCtx.
FOHCtx fohCtxOf(patch::OutCtx oc, std::vector<patch::OutSocket> socks,
                const std::map<std::string, std::map<std::string, std::string>>& switches) {
  FOHCtx c;
  c.oc = std::move(oc);
  c.socks = std::move(socks);
  // Reads through c.oc, because the parameter oc has already been moved from at this point.
  c.sc = scOutBoxes(c.oc.v(), switches);
  // StageConnect channels go into the lookup first. Where two boxes cover the same channel, the
  // later one is kept.
  for (const SCBox& b : c.sc) {
    for (int64_t n = b.First; n <= b.First + b.Outs - 1; ++n) {
      c.byPort[patch::socketName("SC", n)] = patch::OutSocket{.Grp = "SC", .N = n, .Device = fmt::format("sc:{}", b.Place)};
    }
  }
  for (const patch::OutSocket& s : c.socks) {
    auto [at, added] = c.byPort.try_emplace(s.Name(), s);
    // A socket from the list replaces an existing entry only when it belongs to a stage box. So
    // the device set above for a StageConnect channel survives a plain socket of the same name.
    if (!added && s.Box) at->second = s;
  }
  return c;
}

FOHCtx fohCtx(const Service& svc) {
  patch::OutCtx oc = patch::outCtx(svc);
  // The sockets have to be read before the return below, which moves oc away.
  std::vector<patch::OutSocket> socks = patch::outputSockets(svc, oc.v(), oc.file);
  std::map<std::string, std::map<std::string, std::string>> switches;
  if (auto fp = currentPlan(svc)) switches = std::move(fp->SCSwitches);
  return fohCtxOf(std::move(oc), std::move(socks), switches);
}

std::string FOHCtx::words(std::string_view port) const {
  std::string group, digits;
  // A range, an unreadable text or a number out of bounds gives an empty text. A well-formed port
  // that isn't in byPort still gets words, from its group and number alone.
  if (!re2::RE2::FullMatch(port, fohPatterns().OnePort, &group, &digits)) return "";
  const int64_t n = portNumber(digits);
  if (n < 0) return "";
  if (group == "SC") return scWords(sc, n);
  patch::OutSocket s{.Grp = group, .N = n};
  if (auto at = byPort.find(port); at != byPort.end()) s = at->second;
  if (s.Box) {
    // Numbers the output as it counts on the box itself: with OutFirst at 9, socket 12 is out 4.
    // An OutFirst below 1 is read as 1.
    return trimmed(fmt::format("{} {} out {}", s.Box->Label, s.Box->Model, s.N - std::max<int64_t>(s.Box->OutFirst, 1) + 1));
  }
  return patch::socketWords(s, s.N).first;
}

// Lists the sockets to choose from: StageConnect boxes first, then stage boxes, then the console.
// `venue` holds the ports that the front-of-house set-up already uses.
std::vector<SocketGroup> FOHCtx::sockets(const std::set<std::string, std::less<>>& venue) const {
  auto choice = [&](const patch::OutSocket& s) {
    SocketChoice c;
    c.Port = s.Name();
    c.Words = words(c.Port);
    c.Venue = venue.contains(c.Port);
    auto [grp, n] = patch::readOut(oc.v(), s.Grp, s.N);
    // Used says what else a socket carries. It stays empty for a socket patched to OFF and for one
    // of the venue's own, so that our own feed isn't shown as a conflict.
    if (grp != "OFF" && !c.Venue) {
      const patch::Carried what = oc.carries(grp, n);
      c.Used = what.Words;
      if (!what.Side.empty()) c.Used += " (" + what.Side + ")";
    }
    return c;
  };
  std::vector<SocketGroup> out;
  for (const SCBox& b : sc) {
    SocketGroup g{sc.size() == 1 ? "StageConnect" : fmt::format("StageConnect box {}", b.Place), {}};
    for (int64_t n = b.First; n <= b.First + b.Outs - 1; ++n) {
      if (auto at = byPort.find(patch::socketName("SC", n)); at != byPort.end()) g.Sockets.push_back(choice(at->second));
    }
    out.push_back(std::move(g));
  }
  // The map sorts by label, so this list remembers the order in which the boxes first appeared.
  std::vector<std::string> boxOrder;
  std::map<std::string, SocketGroup> boxes;
  SocketGroup console{"Console", {}};
  for (const patch::OutSocket& s : socks) {
    if (s.Box) {
      auto [at, added] = boxes.try_emplace(s.Box->Label);
      if (added) {
        boxOrder.push_back(s.Box->Label);
        at->second.Title = trimmed(s.Box->Label + " " + s.Box->Model);
      }
      at->second.Sockets.push_back(choice(s));
    } else if (s.Device == "console") {
      // A socket that has no box and doesn't sit on the console is skipped here, so StageConnect
      // sockets are not listed a second time.
      console.Sockets.push_back(choice(s));
    }
  }
  for (const auto& label : boxOrder) out.push_back(std::move(boxes[label]));
  if (!console.Sockets.empty()) out.push_back(std::move(console));
  return out;
}

std::vector<std::string> FOHCtx::freeSockets(const std::set<std::string, std::less<>>& taken) const {
  std::vector<std::string> out;
  // Asks with an empty venue set on purpose: a socket that already carries a venue feed then
  // reports what it carries and doesn't count as free. `taken` rules out further ports by name.
  for (const SocketGroup& g : sockets({})) {
    for (const SocketChoice& c : g.Sockets) {
      if (c.Used.empty() && !taken.contains(c.Port)) out.push_back(c.Port);
    }
  }
  return out;
}

// ---- Words ----

std::string splitName(const std::optional<band::Split>& split) {
  // A missing split and one with a blank name both read "Split snake".
  const std::string name = split ? trimmed(split->Name) : "";
  return name.empty() ? "Split snake" : name;
}

std::string stemBusName(std::string_view stem) {
  // The name a stem's bus bears on the console: " drums " becomes "VEN DRUMS" before ConsoleName
  // fits it. frontOfHouseOf compares strips with this name, and fohGroups knows our stem buses by
  // the prefix, so all three have to change together.
  return ConsoleName("VEN " + base::ToUpperUnicode(base::TrimSpaceUnicode(stem)));
}

std::string joinWords(const std::vector<std::string>& words) { return JoinAnd(words); }

// Offers the buses that could serve as a stem. A bus is passed over when it has no name, is a
// monitor mix, has nothing feeding it, is named like an effect or click, or is already one of our
// VEN stem buses.
std::vector<GroupChoice> fohGroups(const assistant::Model& model, const std::set<std::string, std::less<>>& monitors) {
  std::vector<GroupChoice> out;
  for (int b = 1; b <= 16; ++b) {
    const std::string path = fmt::format("/bus/{}", b);
    const assistant::Strip* s = model.StripAt(path);
    if (s == nullptr || s->Name.empty() || monitors.contains(path) || !patch::fed(model, path)) continue;
    if (re2::RE2::PartialMatch(s->Name, fohPatterns().NoStem)) continue;
    if (base::ToUpperUnicode(s->Name).starts_with("VEN ")) continue;
    out.push_back({path, s->Name});
  }
  return out;
}

// Reads Needs, Feeds, Mains and Asks from the view, so those must be filled in before the call.
// The speakers come from the band file instead.
std::vector<FOHGap> fohGaps(const FOHView& view, const band::File& file) {
  std::vector<FOHGap> out;
  if (view.Needs.Feeds && view.Feeds.empty()) {
    out.push_back({"No venue channels yet: add them, or let Tovanel suggest a list.", "feeds"});
  }
  if (view.Needs.Mains) {
    std::set<std::string> roles;
    for (const MainRow& m : view.Mains) {
      // A main without a socket doesn't count, so left and right both listed but with only left
      // patched still leaves a gap. Mono alone is enough.
      if (!m.Port.empty()) roles.insert(m.Role);
    }
    if (!((roles.contains("left") && roles.contains("right")) || roles.contains("mono"))) {
      out.push_back({view.Needs.MainsToVenue
                         ? "Say which of our outputs carry the main left and right to the venue's system."
                         : "Say which of our outputs feed our speakers: left and right at least.",
                     "mains"});
    }
  }
  if (view.Needs.PA) {
    const bool any = std::any_of(file.Equipment.begin(), file.Equipment.end(), [](const band::Equipment& e) {
      return oneOf(e.Kind, {"amp", "sub", "speaker"}) ||
             oneOf(e.Item, {"amp", "sub", "amp-rack", "sub-pole", "column-pa", "main-pole", "powered-speaker"});
    });
    if (!any) out.push_back({"Put our speakers on the stage plot, so the venue knows where they stand.", "pa"});
  }
  if (view.Asks.Power.empty()) out.push_back({"Say what power we need: how many circuits, and where.", "asks"});
  return out;
}

// ---- The view ----

namespace {

// The input sockets a venue input can use, with who uses each now.
std::vector<SocketChoice> inputChoices(const Service& svc, const band::File* file, const assistant::Values& values) {
  // Maps each socket to the source on it. A range is expanded, so both sockets of a stereo source
  // show as used. If two sources name the same socket, the later one is shown.
  std::map<std::string, std::string> user;
  if (file) {
    auto note = [&](const band::Source& src) {
      for (const std::string& p : patch::expandPorts(src.Port)) user[p] = PlainSourceName(src.Name);
    };
    for (const auto& m : file->Musicians) {
      for (const auto& src : m.Sources) note(src);
    }
    if (file->Playback) {
      for (const auto& src : file->Playback->Sources) note(src);
    }
  }
  std::vector<SocketChoice> out;
  auto add = [&](std::string port, std::string words) {
    SocketChoice c{std::move(port), std::move(words), "", false};
    if (auto u = user.find(c.Port); u != user.end()) c.Used = u->second;
    out.push_back(std::move(c));
  };
  for (int n = 1; n <= 8; ++n) add(patch::socketName("LCL", n), fmt::format("WING input {}", n));
  std::vector<floor::DropPoint> drops;
  if (auto fp = currentPlan(svc); fp && fp->Drops) drops = std::move(*fp->Drops);
  const std::vector<band::StageBox> boxes = file ? file->Boxes() : std::vector<band::StageBox>{};
  auto [from, chains] = patch::buildChains(drops, boxes, patch::consoleReports(values));
  (void)from;
  for (const patch::AES50Chain& c : chains) {
    for (const patch::ChainBox& b : c.Boxes) {
      for (int64_t n = std::max<int64_t>(b.First, 1); n <= b.Last; ++n) {
        // Counts from the box's own first socket: with First at 17, socket 20 reads as input 4.
        add(patch::socketName(c.Port, n), trimmed(fmt::format("{} {} input {}", b.Label, b.Model, n - b.First + 1)));
      }
    }
  }
  return out;
}

FOHView frontOfHouseOf(const Service& svc, const band::File& file) {
  const band::FrontOfHouse foh = file.FrontOfHouse.value_or(band::FrontOfHouse{});
  FOHView v;
  v.Band = file.Band;
  // An empty Runs means the venue's own PA and engineer, and tidyFrontOfHouse stores that mode as
  // empty.
  v.Runs = foh.Runs.empty() ? "venue" : foh.Runs;
  v.Modes = modes();
  if (v.Runs == "band") {
    v.Needs = {.Mains = true, .PA = true};
  } else if (v.Runs == "venue-pa") {
    v.Needs = {.Mains = true, .MainsToVenue = true};
  } else {
    // Any other value of Runs lands here too and is treated as a show that needs feeds.
    v.Needs = {.Feeds = true};
  }
  v.Split = foh.Split;
  v.Mix = foh.Mix;
  v.Contact = foh.Contact;
  if (foh.Needs) v.Asks = *foh.Needs;

  FOHCtx ctx = fohCtx(svc);
  const assistant::Model& model = ctx.oc.m();
  const assistant::Values& values = ctx.oc.v();
  v.Sources = fohSources(svc, file, values);
  // The map points into v.Sources, so nothing may add to or sort that list while the rows below
  // are being built. On a duplicate Ref the first source is kept.
  std::map<std::string, const FOHSource*> byRef;
  for (const FOHSource& s : v.Sources) byRef.try_emplace(s.Ref, &s);

  std::set<std::string, std::less<>> venue;
  for (const auto& f : foh.Feeds) {
    // A split feed leaves by the split, not by one of our outputs, so its port never marks a
    // socket as the venue's.
    if (f.Kind != "split" && !f.Port.empty()) venue.insert(f.Port);
  }
  for (const auto& m : foh.Mains) {
    if (!m.Port.empty()) venue.insert(m.Port);
  }
  v.Sockets = ctx.sockets(venue);
  if (ctx.sc.size() == 1) {
    v.StageConnect = "a DN4816-O on StageConnect: 16 outputs";
  } else if (ctx.sc.size() > 1) {
    v.StageConnect = fmt::format("{} DN4816-O boxes on StageConnect: {} outputs", ctx.sc.size(), 16 * ctx.sc.size());
  }

  for (const band::Stem& st : foh.Stems) {
    StemRow r{st.Name, st.Sources, st.Stereo, st.Bus, st.Group, {}, "", false};
    for (const std::string& ref : st.Sources) {
      auto s = byRef.find(ref);
      // A stem can name a source that is gone or has been filtered out. Its raw Ref is shown then,
      // so the reader can see what is dangling.
      r.What.push_back(s == byRef.end() ? ref : s->second->Name);
    }
    if (!st.Bus.empty()) {
      const assistant::Strip* strip = model.StripAt(st.Bus);
      // A saved bus counts only while its strip still bears the stem's name, compared without
      // regard to case. If the strip is gone or renamed the stem is marked Missing. A stem with no
      // bus yet is neither Missing nor given a BusIs.
      if (strip == nullptr || base::ToLowerUnicode(strip->Name) != base::ToLowerUnicode(stemBusName(st.Name))) {
        r.Missing = true;
      } else {
        r.BusIs = MixWord(st.Bus);
      }
    }
    v.Stems.push_back(std::move(r));
  }

  std::vector<std::string> phantomOff;
  for (const band::VenueFeed& f : foh.Feeds) {
    // This fills FeedRow by position, so the order must follow the fields of the struct. Level is
    // passed twice: once as stored, and once as LevelIs, which gets a default on the next line.
    FeedRow r{f.Ch,    f.Name,  f.Kind,  f.Source, f.Stem,  f.Side, f.Port, f.SplitCh, f.Tap,
              f.Level, f.Notes, carriesWords(f.Kind), "", "", f.Level, "", false, {}};
    if (r.LevelIs.empty()) r.LevelIs = f.Kind == "split" ? "mic" : "line";
    const FOHSource* src = nullptr;
    if (auto s = byRef.find(f.Source); s != byRef.end()) src = s->second;
    if (f.Kind == "mix") {
      r.What = "Our finished mix";
    } else if (f.Kind == "stem") {
      r.What = f.Stem;
    } else if (f.Kind == "split") {
      if (f.SplitCh > 0) r.Socket = fmt::format("{} ch {}", splitName(foh.Split), f.SplitCh);
      if (src) {
        r.What = src->Name;
        r.Phantom = src->Phantom;
        // Warns only when the console is known to have 48V off; an unset PhantomOn says nothing.
        // The name is also kept for the one summary warning after the loop.
        if (src->Phantom && src->PhantomOn && !*src->PhantomOn) {
          r.Warn.push_back(fmt::format(
              "{} needs 48V, and ours is off: on a split, phantom power comes from our console.", src->Name));
          phantomOff.push_back(src->Name);
        }
      }
    } else if (f.Kind == "direct") {
      if (src) r.What = src->Name;
      r.TapWords = f.Tap == "processed" ? "With our EQ and compression, before our fader"
                                        : "After our gain, before our fader";
    }
    if (f.Kind != "split") {
      // Trimming covers a feed whose source wasn't found: What is empty then, and the row reads
      // just "left".
      if (!f.Side.empty()) r.What = trimmed(r.What + " " + f.Side);
      if (!f.Port.empty()) {
        r.Socket = ctx.words(f.Port);
      } else {
        r.Warn.push_back("Pick the socket it goes out of.");
      }
    } else if (f.SplitCh == 0) {
      r.Warn.push_back("Say which split channel it's on.");
    }
    v.Feeds.push_back(std::move(r));
  }
  if (!phantomOff.empty()) {
    v.Warnings.push_back(fmt::format("Phantom power is off on our console for {}: a split takes its 48V from us, so "
                                     "switch it on before the venue checks these.",
                                     joinWords(phantomOff)));
  }

  for (const band::MainOut& m : foh.Mains) {
    MainRow r{m.Role, m.Port, m.Speaker, m.Notes, roleWords(m.Role), ""};
    if (!m.Port.empty()) r.Socket = ctx.words(m.Port);
    v.Mains.push_back(std::move(r));
  }

  v.Inputs = inputChoices(svc, &file, values);
  v.Groups = fohGroups(model, ctx.oc.mons);
  for (const band::Equipment& e : file.Equipment) {
    // This list is wider than the one in fohGaps. Power strips and distros are shown with the PA,
    // but they don't count there as having speakers on the plot.
    if (!oneOf(e.Kind, {"amp", "sub", "speaker"}) &&
        !oneOf(e.Item, {"amp", "sub", "amp-rack", "sub-pole", "column-pa", "main-pole", "powered-speaker",
                        "power-strip", "power-distro"})) {
      continue;
    }
    PAGear g{e.Name, e.Kind, 0};
    // Adds up the outlets over all power entries of the item, so an item with none shows 0.
    for (const band::Power& p : e.Power) g.Power += p.Outlets;
    v.PA.push_back(std::move(g));
  }
  // Has to come last, since it judges the finished rows and not the stored section.
  v.Gaps = fohGaps(v, file);
  return v;
}

}  // namespace

base::Result<FOHView> FrontOfHouse(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  return frontOfHouseOf(svc, *file);
}

// The sheet is made from the same view as the page, so the two agree on words, warnings and gaps.
base::Result<band::VenueSheet> VenueSheet(const Service& svc, std::string_view place, std::string_view us) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  return VenueSheetOf(*file, frontOfHouseOf(svc, *file), place, us);
}

// ---- Suggestions and saving ----

namespace {

// The six suggested stems and the source types that go into each; every
// other type goes into the last.
struct StemKind {
  const char* name;
  std::vector<std::string_view> types;
  bool stereo;
};
// The last entry has no types because stemOf falls back to its index. A new stem has to go in
// before it, or the leftovers would end up in the wrong stem.
const std::vector<StemKind>& stemKinds() {
  static const std::vector<StemKind> k = {
      {"Drums", {"kick", "snare", "hihat", "toms", "cymbals", "drums", "percussion"}, true},
      {"Bass", {"bass"}, false},
      {"Guitars", {"electric-guitar", "acoustic-guitar", "strings", "horns"}, true},
      {"Keys", {"keys", "piano", "organ"}, true},
      {"Vocals", {"lead-vocal", "backing-vocal", "choir", "speech"}, true},
      {"Tracks", {}, true}};
  return k;
}

size_t stemOf(std::string_view type) {
  const auto& k = stemKinds();
  for (size_t i = 0; i + 1 < k.size(); ++i) {
    if (std::find(k[i].types.begin(), k[i].types.end(), type) != k[i].types.end()) return i;
  }
  return k.size() - 1;
}

}  // namespace

// Builds a proposal and saves nothing. The kind is checked after the band file has loaded, so a
// file error is reported first.
base::Result<SuggestedFeeds> SuggestFeeds(const Service& svc, std::string_view kind) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  if (!oneOf(kind, {"split", "direct", "stem", "mix"})) {
    return std::unexpected(
        base::Errorf("suggest mic splits, direct outs, stems or a stereo mix, not {}", base::Quote(kind)));
  }
  FOHCtx ctx = fohCtx(svc);
  const std::vector<FOHSource> sources = fohSources(svc, *file, ctx.oc.v());
  // The list is taken once and handed out from the front, so StageConnect outputs go first, then
  // stage boxes, then the console. When it runs out the port stays empty, and the page asks for a
  // socket.
  const std::vector<std::string> free = ctx.freeSockets({});
  size_t nextFree = 0;
  auto socket = [&]() -> std::string { return nextFree < free.size() ? free[nextFree++] : ""; };

  SuggestedFeeds out;
  // The pointer goes into out.Feeds and is valid only until the next call, which may move the
  // list. Callers fill in the feed before asking for another.
  auto feed = [&](std::string name, std::string side) {
    band::VenueFeed f;
    // Channels count up from 1 in the order feeds are made. A mono kick followed by stereo keys
    // gives 1 for the kick and 2 and 3 for the keys.
    f.Ch = static_cast<int64_t>(out.Feeds.size()) + 1;
    f.Name = std::move(name);
    f.Kind = std::string(kind);
    f.Side = std::move(side);
    out.Feeds.push_back(std::move(f));
    return &out.Feeds.back();
  };
  if (kind == "split" || kind == "direct") {
    for (const FOHSource& s : sources) {
      std::vector<std::pair<std::string, std::string>> sides;
      if (s.Stereo) {
        sides = {{s.Name + " L", "left"}, {s.Name + " R", "right"}};
      } else {
        sides = {{s.Name, ""}};
      }
      for (auto& [name, side] : sides) {
        band::VenueFeed* f = feed(std::move(name), std::move(side));
        f->Source = s.Ref;
        if (kind == "split") {
          // The split channel follows the venue channel one to one, and no output socket is used
          // up.
          f->SplitCh = f->Ch;
        } else {
          f->Port = socket();
        }
      }
    }
  } else if (kind == "mix") {
    feed("Band mix L", "left")->Port = socket();
    feed("Band mix R", "right")->Port = socket();
  } else {
    const auto& kinds = stemKinds();
    std::vector<std::vector<std::string>> members(kinds.size());
    for (const FOHSource& s : sources) members[stemOf(s.Type)].push_back(s.Ref);
    for (size_t i = 0; i < kinds.size(); ++i) {
      // A stem without sources is left out. Each stereo stem that remains takes two channels and
      // two sockets, a mono one takes one of each.
      if (members[i].empty()) continue;
      const std::string name = kinds[i].name;
      out.Stems.push_back(band::Stem{.Name = name, .Sources = members[i], .Stereo = kinds[i].stereo});
      std::vector<std::pair<std::string, std::string>> sides =
          kinds[i].stereo ? std::vector<std::pair<std::string, std::string>>{{name + " L", "left"},
                                                                             {name + " R", "right"}}
                          : std::vector<std::pair<std::string, std::string>>{{name, ""}};
      for (auto& [fname, side] : sides) {
        band::VenueFeed* f = feed(std::move(fname), std::move(side));
        f->Stem = name;
        f->Port = socket();
      }
    }
  }
  return out;
}

namespace {

// The section as the page sent it, checked and tidied; the first feed
// that fails ends it.
base::Error tidyFrontOfHouse(band::FrontOfHouse& foh) {
  foh.Runs = trimmed(foh.Runs);
  // The default mode is stored as empty, so that a page left at its defaults can count as empty in
  // SaveFrontOfHouse.
  if (foh.Runs == "venue") foh.Runs.clear();
  for (band::VenueFeed& f : foh.Feeds) {
    f.Name = trimmed(f.Name);
    f.Notes = trimmed(f.Notes);
    if (f.Name.empty()) return base::Errorf("venue channel {} needs a name", f.Ch);
    if (chars(f.Name) > 40 || chars(f.Notes) > 200) {
      return base::Errorf("venue channel {}: keep the name under 40 characters and the notes under 200", f.Ch);
    }
    // Clears what the chosen kind doesn't use, so leftovers from an earlier choice on the page
    // aren't stored: a tap belongs to direct outs, a split channel to splits, and a port to
    // everything but splits.
    if (f.Kind != "direct") f.Tap.clear();
    if (f.Kind == "split") {
      f.Port.clear();
    } else {
      f.SplitCh = 0;
    }
  }
  // Feeds are stored in channel order, and those sharing a channel keep the order they were sent
  // in.
  std::stable_sort(foh.Feeds.begin(), foh.Feeds.end(),
                   [](const band::VenueFeed& a, const band::VenueFeed& b) { return a.Ch < b.Ch; });
  // Sections with nothing in them are reset, which the check for an empty set-up relies on. A
  // contact with the Share flag set is kept even when its texts are blank.
  if (foh.Contact && !foh.Contact->Share && foh.Contact->Name.empty() && foh.Contact->Phone.empty() &&
      foh.Contact->Email.empty()) {
    foh.Contact.reset();
  }
  if (foh.Needs && foh.Needs->Power.empty() && foh.Needs->Space.empty() && foh.Needs->LoadIn.empty() &&
      foh.Needs->Inputs.empty() && foh.Needs->Other.empty()) {
    foh.Needs.reset();
  }
  if (foh.Split && foh.Split->Channels == 0) foh.Split.reset();
  return base::Error{};
}

}  // namespace

base::Error SaveFrontOfHouse(const Service& svc, band::FrontOfHouse foh) {
  // A band file that doesn't load is the answer before anything the page
  // sent is judged.
  return svc.Edit([&](band::File& file) -> base::Error {
    // Tidying has to run before the check for emptiness below, which looks at the cleaned fields.
    if (auto err = tidyFrontOfHouse(foh)) return err;
    if (const auto& stored = file.FrontOfHouse) {
      for (band::Stem& st : foh.Stems) {
        // A stem sent without a bus takes over the stored one of the same name, ignoring case, so
        // saving from the page doesn't cut it off from its console bus. A renamed stem finds no
        // match and starts without a bus.
        if (!st.Bus.empty()) continue;
        for (const band::Stem& old : stored->Stems) {
          if (!old.Bus.empty() && base::ToLowerUnicode(old.Name) == base::ToLowerUnicode(st.Name)) {
            st.Bus = old.Bus;
            break;
          }
        }
      }
      // The mix path is kept in the same way when the page sends a mix without one.
      if (foh.Mix && foh.Mix->Path.empty() && stored->Mix) foh.Mix->Path = stored->Mix->Path;
    }
    const bool empty = foh.Runs.empty() && !foh.Split && foh.Feeds.empty() && foh.Stems.empty() && !foh.Mix &&
                       foh.Mains.empty() && !foh.Needs && !foh.Contact;
    // An empty set-up removes the section altogether, so the file doesn't keep a blank one.
    if (empty) {
      file.FrontOfHouse.reset();
    } else {
      file.FrontOfHouse = foh;
    }
    return base::Error{};
  });
}

namespace {

base::Json SavedSetUp(const Service& svc) {
  auto file = svc.Load();
  // A file that doesn't load and a file without the section both give null, and so the same
  // version.
  if (!file || !file->FrontOfHouse) return nullptr;
  return *file->FrontOfHouse;
}

}  // namespace

std::string FrontOfHouseVersion(const Service& svc) { return base::ListVersion(SavedSetUp(svc)); }

base::Error SaveFrontOfHouseAt(const Service& svc, band::FrontOfHouse foh, const std::optional<std::string>& version) {
  // The reader passed here is the one FrontOfHouseVersion uses, so the version the page holds and
  // the current one are made from the same data. The save callback moves foh out and can be run
  // only once.
  return svc.SaveListAt(
      version, ErrStale, [&]() -> base::Result<base::Json> { return SavedSetUp(svc); },
      [&] { return SaveFrontOfHouse(svc, std::move(foh)); });
}

}  // namespace tovanel::stage::views
