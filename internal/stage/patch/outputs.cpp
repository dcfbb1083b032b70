// The output vocabulary: the context of one request, what a routed source
// carries in words, how a socket is called, where it goes, and the list of
// the setup's output sockets.

#include "internal/stage/patch/outputs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of their types.
void to_json(base::Json& j, const UncarriedMix& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OutputRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OutputCheck& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OutputSource& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OutputGroup& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OutputsView& v) { base::ToJSON(j, v); }

// Written by hand, with the token present even when it is empty, unlike in ConsolePlan.
void to_json(base::Json& j, const OutputPlan& v) {
  j = base::Json::object();
  j["words"] = v.Words;
  j["lines"] = v.Lines;
  j["warnings"] = v.Warnings;
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["token"] = v.Token;
}

// This name is also the key by which sockets are compared, in outputSockets and in the leaveOut
// set of carriedMixes.
std::string OutSocket::Name() const { return socketName(Grp, N); }

namespace {

// The groups whose numbers count the left and right sides of mixes; mixOf knows the same three.
bool IsMixGroup(std::string_view g) { return g == "MAIN" || g == "BUS" || g == "MTX"; }

// The monitor type's word; "mix" for a type without one.
std::string MonitorWord(std::string_view type) {
  auto it = MonitorKindWords().find(type);
  return it == MonitorKindWords().end() ? "mix" : it->second;
}

// A mix set by hand to one of these types is a monitor for nameOf and outCtxOn.
bool Personal(std::string_view type) { return type == "iem" || type == "wedge" || type == "headphones"; }

// A console number cut toward zero; numbers no socket or channel comes near
// are held at a billion rather than overflowing.
int64_t Whole(std::optional<double> x) {
  // A missing or non-finite number becomes 0, which mixOf then treats as no mix. The clamp comes
  // before the cast because casting a double outside the integer's range is undefined.
  if (!x || !std::isfinite(*x)) return 0;
  return static_cast<int64_t>(std::clamp(*x, -1e9, 1e9));
}

// "/io/out/<grp>/<n>/<leaf>": read some 700 times per page, so built
// without a format string.
std::string RoutePath(std::string_view grp, int64_t n, std::string_view leaf) {
  std::string out;
  // The prefix takes 8 characters and the two later slashes 2, which leaves 6 of the 16 for the
  // digits.
  out.reserve(16 + grp.size() + leaf.size());
  out.append("/io/out/").append(grp).push_back('/');
  out.append(std::to_string(n)).push_back('/');
  out.append(leaf);
  return out;
}

// RoutePath into one reused buffer, for loops that read every socket of a
// group: the view is good until the next call.
class RoutePaths {
 public:
  std::string_view operator()(std::string_view grp, int64_t n, std::string_view leaf) {
    // Clearing the text leaves the storage for the next path, which spares an allocation for each
    // socket.
    buf_.clear();
    buf_.append("/io/out/").append(grp).push_back('/');
    buf_.append(std::to_string(n)).push_back('/');
    buf_.append(leaf);
    return buf_;
  }

 private:
  std::string buf_;
};

// "7", or "7–8" (en dash) for a range.
std::string NumberText(int64_t first, int64_t last) {
  // A last number at or below the first gives the single number, so a caller without a range can
  // pass the socket's own number or 0.
  return last > first ? fmt::format("{}\u2013{}", first, last) : fmt::format("{}", first);
}

// The display name of a group, the group itself when it has none.
std::string OutGroupWords(std::string_view g) {
  std::string w = groupName(g);
  return w.empty() ? std::string(g) : w;
}

// busRooms on a venue, band file and hand-set types already read (none: no
// venue is current, no band file loads).
std::set<std::string, std::less<>> BusRoomsOf(const floor::Venue* venue, const band::File* file,
                                              const std::map<std::string, std::string, std::less<>>& set,
                                              const assistant::Model& m);
// The mix types set by hand on the venue's floorplan, by strip path; empty without a venue or a
// floorplan.
std::map<std::string, std::string, std::less<>> HandSetOf(const floor::Venue* venue);

}  // namespace

// ---- Vocabulary ----

std::pair<std::string, std::string> mixOf(std::string_view grp, int64_t n) {
  // Gives the strip path and the side. Two numbers share a mix: BUS 5 gives (5 + 1) / 2 = 3, so
  // "/bus/3" and "left", and BUS 6 gives "/bus/3" and "right". Another group or a number below 1
  // gives two empty texts, which callers must test for.
  std::string kind;
  if (grp == "MTX") kind = "mtx";
  if (grp == "MAIN") kind = "main";
  if (grp == "BUS") kind = "bus";
  if (kind.empty() || n < 1) return {"", ""};
  // Asked twice for every socket of the page: built without a format string.
  std::string path = "/";
  path.append(kind).push_back('/');
  path.append(std::to_string((n + 1) / 2));
  return {std::move(path), n % 2 == 1 ? "left" : "right"};
}

// One ID for all that a person picks as one source. The two sides of a mix share it, so BUS 5 and
// BUS 6 are both "BUS.3" and MON 3 and 4 are "MON.2", while all inputs fall together as "IN".
std::string sourceID(std::string_view grp, int64_t n) {
  if (grp.empty() || grp == "OFF") return "OFF";
  if (IsMixGroup(grp) || grp == "MON") return std::string(grp) + "." + std::to_string((n + 1) / 2);
  if (isInputGroup(grp)) return "IN";
  return std::string(grp);
}

// A name that ends in s gets the apostrophe alone. The names made here also carry the "'s " that
// checkMixWords looks for.
std::string possessive(std::string_view name) {
  if (!name.empty() && (name.back() == 's' || name.back() == 'S')) return std::string(name) + "'";
  return std::string(name) + "'s";
}

std::string inputWords(std::string_view grp, int64_t n) {
  if (grp == "A" || grp == "B" || grp == "C") return fmt::format("AES50 {} input {}", grp, n);
  if (grp == "AUX") return fmt::format("Aux input {}", n);
  if (grp == "LCL") return fmt::format("WING input {}", n);
  if (grp == "OSC") return "The test tone";
  if (grp == "PLAY") return fmt::format("USB player {}", n);
  return fmt::format("{} input {}", OutGroupWords(grp), n);
}

// Returns the main words and, for a socket behind a stage box, a second text with the console's
// own numbers.
std::pair<std::string, std::string> socketWords(const OutSocket& s, int64_t last) {
  const std::string nt = NumberText(s.N, last);
  if (s.Grp == "LCL") return {"WING out " + nt, ""};
  if (s.Grp == "AUX") return {"Aux out " + nt, ""};
  if (s.Box) {
    // Turns AES50 numbers into the numbers printed on the box. With OutFirst 9 the offset is 8, so
    // sockets 9 to 10 read as out 1–2 of the box, with "outputs 9–10" as the second text. The test
    // for a box has to come before the plain AES50 case below.
    const int64_t off = s.Box->OutFirst - 1;
    return {fmt::format("{} out {}", s.Box->Label, NumberText(s.N - off, last - off)),
            fmt::format("AES50 {} outputs {}", s.Grp, nt)};
  }
  if (s.Grp == "A" || s.Grp == "B" || s.Grp == "C") return {fmt::format("AES50 {} out {}", s.Grp, nt), ""};
  if (s.Grp == "AES") return {"AES out " + nt, ""};
  return {fmt::format("{} {}", OutGroupWords(s.Grp), nt), ""};
}

std::pair<std::string, int64_t> readOut(const assistant::Values& v, std::string_view grp, int64_t n) {
  std::string g = v.Str(RoutePath(grp, n, "grp"));
  // A socket that hasn't been read and one that is switched off look the same to callers.
  if (g.empty()) g = "OFF";
  return {std::move(g), Whole(v.Num(RoutePath(grp, n, "in")))};
}

// The order of the tests is the rule. A loose socket stays loose even with a dest picked by hand;
// a picked dest beats all that is worked out; and a socket that carries nothing is free even in a
// recording group such as USB.
std::string destOf(const OutSocket& s, std::string_view kind, std::string_view goesTo, std::string_view dest) {
  if (s.Loose) return "loose";
  if (!dest.empty()) return std::string(dest);
  if (kind == "none") return "free";
  if (s.Grp == "USB" || s.Grp == "CRD" || s.Grp == "REC" || s.Grp == "MOD") return "recording";
  if (kind == "room") return "rooms";
  if (kind == "house") return "house";
  if (kind == "phones" || kind == "monitor") return "monitors";
  if (kind == "recording") return "recording";
  const auto& p = Patterns();
  // Reached by kinds such as "input" and "other", where the words of the destination are the last
  // hint. Words that fit both the house and the monitor pattern are not taken for the house.
  if (Matches(goesTo, p.HouseOutPattern) && !Matches(goesTo, p.MonitorOutPattern)) return "house";
  return "other";
}

// For a question about one mix. OutCtx::isFed uses an index of the routes and suits loops over
// many mixes.
bool fed(const assistant::Model& m, std::string_view path) {
  if (DirectFeed(*m.Values, path)) return true;
  return !m.Feeders(path).empty();
}

// "A.5-6, B.1" gives A.5, A.6 and B.1. Parts that don't look like a port are skipped without an
// error, since the text is typed by hand and may hold other words.
std::vector<std::string> expandPorts(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = base::TrimSpace(text.substr(start, comma - start));
    start = comma + 1;
    if (!re2::RE2::FullMatch(part, Patterns().PortRangePattern)) continue;
    // The socket reader bounds the numbers and cuts a range after 64.
    const SocketRef ref = sockets(part);
    for (int64_t n : ref.Numbers) out.push_back(socketName(ref.Group, n));
  }
  return out;
}

// Makes a mix name fit into a sentence. "Ann's wedge" and "Main mix" already read as words and
// stay; "FOH" becomes "the FOH mix". A name with a dot gets the same frame even if it has a space.
std::string checkMixWords(std::string_view words) {
  if (words.find("'s ") != std::string_view::npos) return std::string(words);
  if (words.find(' ') != std::string_view::npos && words.find('.') == std::string_view::npos) {
    return std::string(words);
  }
  return fmt::format("the {} mix", words);
}

// ---- The context ----

std::string OutCtx::typeOf(const assistant::Strip& s) const {
  // Remembers the type by strip path. The memo is filled from a const method, so two threads must
  // not ask the same context at once.
  if (!t) return "unknown";
  auto it = typeMemo.find(s.Path);
  if (it == typeMemo.end()) it = typeMemo.emplace(s.Path, t->Of(s).Type).first;
  return it->second;
}

// Collects the target of each main and send route in one pass, so isFed becomes a lookup. Needs
// the model in place; the clear lets it run again for another model.
void OutCtx::indexRoutes() {
  routedTo.clear();
  for (const auto& [path, strip] : m().Strips) {
    for (const assistant::Route& r : strip.Mains) routedTo.insert(r.To);
    for (const assistant::Route& r : strip.Sends) routedTo.insert(r.To);
  }
}

// Before indexRoutes has run, direct feeds are the only ones found.
bool OutCtx::isFed(std::string_view path) const {
  if (DirectFeed(v(), path)) return true;
  return routedTo.contains(path);
}

// The first answer for a path is kept. Names depend on owner, set, mons, rooms and the typer, so
// this must not be called before outCtxOn has filled them, or an early answer would stick.
std::pair<std::string, std::string> OutCtx::mixName(std::string_view path) const {
  auto it = nameMemo.find(path);
  if (it == nameMemo.end()) it = nameMemo.emplace(std::string(path), nameOf(path)).first;
  return it->second;
}

// Gives a mix its shown name and kind, from the surest source to the weakest: the person whose
// monitor it is, then the type set by hand, then what the strip's own name and place suggest.
std::pair<std::string, std::string> OutCtx::nameOf(std::string_view path) const {
  const assistant::Strip* s = m().StripAt(path);
  if (s == nullptr) return {std::string(path), "other"};
  if (auto o = owner.find(path); o != owner.end()) {
    // An owner without a known type gets the word "mix", as in "Ann's mix".
    auto mt = monType.find(o->second);
    return {possessive(o->second) + " " + MonitorWord(mt == monType.end() ? "" : mt->second), "monitor"};
  }
  if (auto h = set.find(path); h != set.end()) {
    const std::string& type = h->second;
    // Types are translated into the kinds destOf works with, so "stream" becomes "recording". A
    // type not listed here ends as "other".
    std::string kind = "other";
    if (Personal(type)) kind = "monitor";
    if (type == "room") kind = "room";
    if (type == "house") kind = "house";
    if (type == "stream") kind = "recording";
    return {PlainMixName(*s), kind};
  }
  const auto& p = Patterns();
  const std::string& name = s->Name;
  // A name with a house word doesn't count as the house when it also has a monitor or music word.
  const bool houseWords =
      Matches(name, p.HouseOutPattern) && !Matches(name, p.MonitorOutPattern) && !Matches(name, p.MusicOutPattern);
  if (s->Kind == "bus") {
    std::string shown = name.empty() ? fmt::format("Bus {}", s->Num) : name;
    // The sets built by outCtxOn come before the patterns, because they already take hand-set
    // types and the band file into account.
    if (mons.contains(s->Path)) return {shown, "monitor"};
    if (rooms.contains(s->Path)) return {shown, "room"};
    if (Matches(name, p.RecordOutPattern)) return {shown, "recording"};
    if (houseWords) return {shown, "house"};
    return {shown, "other"};
  }
  if (s->Kind == "mtx") {
    std::string shown = name.empty() ? fmt::format("Mix {}", s->Num) : name;
    if (mons.contains(s->Path)) return {shown, "monitor"};
    if (Matches(name, p.RecordOutPattern)) return {shown, "recording"};
    if (houseWords) return {shown, "house"};
    // The typer is asked after the name patterns. A matrix that nothing identifies is taken for a
    // room feed, while an unidentified bus above is "other".
    const std::string type = typeOf(*s);
    if (type == "house") return {shown, "house"};
    if (type == "stream") return {shown, "recording"};
    return {shown, "room"};
  }
  if (s->Kind == "main") {
    // The first main is called "Main mix" if it has no name or a house name. For the other mains
    // the house is the default, left when the name has a recording or monitor word.
    if (s->Num == 1 && (name.empty() || Matches(name, p.HouseOutPattern))) return {"Main mix", "house"};
    if (name.empty()) return {fmt::format("Main {}", s->Num), "house"};
    if (Matches(name, p.RecordOutPattern)) return {name, "recording"};
    if (Matches(name, p.MonitorOutPattern)) return {name, "monitor"};
    return {name, "house"};
  }
  return {s->Label, "other"};
}

// Tells what a routed source is in words, its kind, and its side for sources that come as left and
// right.
Carried OutCtx::carries(std::string_view grp, int64_t n) const {
  if (grp.empty() || grp == "OFF") return {"Nothing", "none", ""};
  if (grp == "MON") {
    // Numbers 1 and 2 are the headphones and higher ones the speakers; odd numbers are left.
    return {n <= 2 ? "The headphone feed" : "The speaker monitor feed", "phones", n % 2 != 0 ? "left" : "right"};
  }
  if (IsMixGroup(grp)) {
    auto [path, side] = mixOf(grp, n);
    auto [words, kind] = mixName(path);
    if (!path.empty()) {
      // With busmono on, naming a left or right side would mislead, so the side is dropped.
      if (auto mono = v().Num(path + "/busmono"); mono && *mono != 0) side.clear();
    }
    return {std::move(words), std::move(kind), std::move(side)};
  }
  // Tested ahead of isInputGroup, so user signals and effects sends don't come out as "input".
  if (grp == "USR") return {fmt::format("User signal {}", n), "other", ""};
  if (grp == "SEND") return {fmt::format("Effects send {}", n), "other", ""};
  if (isInputGroup(grp)) return {inputWords(grp, n), "input", ""};
  return {fmt::format("{} {}", grp, n), "other", ""};
}

OutCtx outCtx(const Service& svc) { return outCtxOn(svc, assistant::SharedModelOf(svc.Assistant.get())->Shared()); }

OutCtx outCtxOn(const Service& svc, std::shared_ptr<const assistant::Model> model) {
  OutCtx c;
  c.model = std::move(model);
  // Needs c.model, set just above.
  c.indexRoutes();
  // The venue is copied out of its store on every read: once per request.
  std::optional<floor::Venue> venue;
  if (svc.Venues) venue = svc.Venues->Current();
  // Points into the local venue, so venue has to stay whole until the rooms are worked out; its
  // notes are moved out at the very end.
  const floor::Venue* at = venue ? &*venue : nullptr;
  // Read first, because the rooms, the typer and the bus loop below all start from the types set
  // by hand.
  c.set = HandSetOf(at);
  // One load of the band file serves the rooms, the typer, the monitors and the socket list.
  if (auto file = svc.Load()) c.file = std::move(*file);
  // A band file that didn't load is passed as null and takes no part in the choice.
  c.rooms = BusRoomsOf(at, c.file ? &*c.file : nullptr, c.set, c.m());
  // Stays absent without a venue, which is not the same as a venue with no types set. The copy is
  // needed because the two maps have different comparators.
  std::optional<std::map<std::string, std::string>> typed;
  if (at) typed.emplace(c.set.begin(), c.set.end());
  c.t.emplace(c.m(), c.file, std::move(typed), LabelPersonsOf(svc));
  // The matrices the typer calls somebody's monitor mix (MonitorMixes),
  // asked of this context's typer rather than a second one.
  for (int k = 1; k <= 8; ++k) {
    const assistant::Strip* s = c.m().StripAt(fmt::format("/mtx/{}", k));
    // Asked through typeOf, so the answer is remembered for nameOf.
    if (s && PersonalMixType(c.typeOf(*s))) c.mons.insert(s->Path);
  }
  if (const auto& file = c.file) {
    for (const band::Musician& mu : file->Musicians) {
      if (!mu.Monitor) continue;
      const band::Monitor& mon = *mu.Monitor;
      c.monType[mu.Name] = mon.Type;
      const std::string words = possessive(mu.Name) + " " + MonitorWord(mon.Type);
      // Keyed by single sockets, so an output text like A.5-6 gives two entries with the same
      // words. If two musicians name the same socket, the later one stays.
      for (const std::string& port : expandPorts(mon.Output)) c.sockFor[port] = words;
      if (!mon.Path.empty()) {
        c.owner[mon.Path] = mu.Name;
        // A matrix isn't added here, since the typer decided on those above, but it does get an
        // owner and so still bears the person's name.
        if (mon.Path.starts_with("/bus/")) c.mons.insert(mon.Path);
      }
    }
  }
  const auto& p = Patterns();
  // Has to run after the musicians' loop, because a type set by hand may take back what the band
  // file put into mons. If bus 3 is a musician's path but is set to "room", it leaves mons; owner
  // keeps it, though, and nameOf looks there first.
  for (int b = 1; b <= 16; ++b) {
    const std::string path = fmt::format("/bus/{}", b);
    const assistant::Strip* s = c.m().StripAt(path);
    if (s == nullptr) continue;
    if (auto h = c.set.find(path); h != c.set.end()) {
      if (Personal(h->second)) {
        c.mons.insert(path);
      } else {
        c.mons.erase(path);
      }
      // A type set by hand settles the matter, so the name and the typer aren't asked.
      continue;
    }
    const std::string& name = s->Name;
    // Either the whole name has the form of a mix name, or it holds a monitor word and no house
    // word.
    const bool named = !name.empty() && (re2::RE2::FullMatch(name, p.MixNamePattern) ||
                                         (Matches(name, p.MonitorOutPattern) && !Matches(name, p.HouseOutPattern)));
    if (named || Personal(c.typeOf(*s))) c.mons.insert(path);
  }
  if (venue) {
    c.venue = venue->Name;
    // Moved rather than copied, as nothing reads the venue's floorplan after this.
    if (venue->Floorplan) c.notes = std::move(venue->Floorplan->Outputs);
  }
  return c;
}

// ---- The setup's sockets ----

std::vector<OutSocket> outputSockets(const Service& svc, const assistant::Values& v) {
  // A band file that fails to load is treated as no band file, so the sockets are still listed.
  auto file = svc.Load();
  return outputSockets(svc, v, file ? std::optional<band::File>(std::move(*file)) : std::nullopt);
}

// Lists sockets in three rounds: the console's own, those of the stage boxes, then others that
// carry something. A socket found twice keeps its first entry, so one behind a box keeps the box's
// name although the last round meets it again.
std::vector<OutSocket> outputSockets(const Service& svc, const assistant::Values& v,
                                     const std::optional<band::File>& file) {
  std::vector<OutSocket> out;
  std::set<std::string> listed;
  auto add = [&](OutSocket s) {
    if (listed.insert(s.Name()).second) out.push_back(std::move(s));
  };
  // These 16 sockets are listed whether or not anything is routed to them.
  for (const char* g : {"LCL", "AUX"}) {
    for (int64_t n = 1; n <= 8; ++n) add(OutSocket{.Grp = g, .N = n, .Device = "console"});
  }

  std::vector<floor::DropPoint> drops;
  if (svc.Venues) {
    auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
    // If the floorplan can't be read, drops stays empty and the chains are built from the band
    // file and the console's reports.
    if (!err && fp.Drops) drops = std::move(*fp.Drops);
  }
  std::vector<band::StageBox> boxes;
  if (file) boxes = file->Boxes();
  auto [from, chains] = buildChains(drops, boxes, consoleReports(v));
  (void)from;
  std::set<std::string> withBoxes;
  for (const AES50Chain& c : chains) {
    if (!c.Boxes.empty()) withBoxes.insert(c.Port);
    for (const ChainBox& b : c.Boxes) {
      // One copy shared by all sockets of the box. A pointer into chains wouldn't do, as chains
      // ends with this function.
      auto box = std::make_shared<const ChainBox>(b);
      // A box with outputs 9 to 16 gives eight sockets. One whose OutLast is 0 gives none, and the
      // lower bound of 1 keeps an unset OutFirst from making a socket 0.
      for (int64_t n = std::max<int64_t>(b.OutFirst, 1); n <= b.OutLast; ++n) {
        add(OutSocket{.Grp = c.Port, .N = n, .Device = "box:" + b.Label, .Box = box});
      }
    }
  }

  RoutePaths at;
  for (const char* g : {"A", "B", "C", "SC", "AES", "USB", "CRD", "MOD", "REC"}) {
    const std::string_view grp = g;
    const bool aes50 = grp == "A" || grp == "B" || grp == "C";
    for (int64_t n = 1; n <= 64; ++n) {
      // The text is copied out at once, because the path's view changes with the next call of at.
      const std::string src = v.Str(at(grp, n, "grp"));
      if (src.empty() || src == "OFF") continue;
      // Loose means something is routed to an AES50 port that has no box at all. On a port with a
      // box, a socket outside the box's outputs is listed without that mark.
      add(OutSocket{.Grp = g, .N = n, .Loose = aes50 && !withBoxes.contains(g)});
    }
  }
  return out;
}

std::string outLocked(const Service& svc, std::string_view grp, int64_t n) {
  // A lock is looked up on the source group alone, which stands for the whole route of the socket.
  return svc.LockedWhy(RoutePath(grp, n, "grp"));
}

// The strip paths of the mixes that reach some output socket. Sockets named in leaveOut, written
// like "A.5", are passed over, which answers what would still be carried without them.
std::set<std::string> carriedMixes(const assistant::Values& v, const std::set<std::string>* leaveOut) {
  std::set<std::string> out;
  for (const uint32_t at : v.OutputGroups()) {
    const auto& [path, value] = v.At(at);
    const std::string grp = assistant::TextOf(value);
    if (!IsMixGroup(grp)) continue;
    if (leaveOut) {
      // /io/out/<group>/<number>/grp: six parts when split at "/".
      std::vector<std::string_view> parts;
      for (size_t at = 0;;) {
        const size_t slash = path.find('/', at);
        // "/io/out/A/5/grp" splits into "", "io", "out", "A", "5" and "grp", so parts 3 and 4 make
        // the name A.5. The views point into path, which outlives them.
        parts.push_back(std::string_view(path).substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      if (parts.size() == 6 && leaveOut->contains(std::string(parts[3]) + "." + std::string(parts[4]))) continue;
    }
    // Cuts the four characters of "/grp" and asks for the number beside it. This relies on
    // OutputGroups giving paths with that ending.
    const std::string in = path.substr(0, path.size() - 4) + "/in";
    const std::string mix = mixOf(grp, Whole(v.Num(in))).first;
    // Empty when the number is missing or 0: the group alone doesn't say which mix it is.
    if (!mix.empty()) out.insert(mix);
  }
  return out;
}

// The names the band file uses for buses, trimmed and in lower case. Whoever looks a name up has
// to lower it the same way, as BusRoomsOf does.
std::set<std::string> bandBusNames(const band::File* file) {
  std::set<std::string> out;
  if (!file) return out;
  auto add = [&](std::string_view name) {
    std::string n = base::ToLowerUnicode(base::TrimSpaceUnicode(name));
    if (!n.empty()) out.insert(std::move(n));
  };
  if (file->Mix) {
    const band::Mix& mix = *file->Mix;
    // The boost's own bus comes first; the vocals' boost is used when there is no such entry or
    // its bus is empty.
    if (mix.Boost && !mix.Boost->Bus.empty()) {
      add(mix.Boost->Bus);
    } else if (mix.Vocals) {
      add(mix.Vocals->Boost);
    }
    for (const std::string& g : mix.Groups) add(g);
    for (const std::string& st : mix.Stems) add(st);
    for (const band::Bus& b : mix.Buses) add(b.Name);
    if (mix.Vocals) add(mix.Vocals->All);
  }
  auto sources = [&](const std::vector<band::Source>& list) {
    for (const band::Source& src : list) {
      for (const std::string& b : src.Buses) add(b);
      // Playback sources use a bus without naming it in the file: CLICK.CUE for what is heard in
      // ears only, TRACKS for the rest.
      if (src.Kind == "playback") add(src.InEarsOnly() ? "CLICK.CUE" : "TRACKS");
    }
  };
  for (const band::Musician& m : file->Musicians) sources(m.Sources);
  if (file->Playback) sources(file->Playback->Sources);
  return out;
}

namespace {

std::set<std::string, std::less<>> BusRoomsOf(const floor::Venue* venue, const band::File* file,
                                              const std::map<std::string, std::string, std::less<>>& set,
                                              const assistant::Model& m) {
  std::set<std::string, std::less<>> out;
  const std::set<std::string> names = bandBusNames(file);
  std::set<std::string> own;
  if (file) {
    for (const band::Musician& mu : file->Musicians) {
      if (mu.Monitor && mu.Monitor->Path.starts_with("/bus/")) own.insert(mu.Monitor->Path);
    }
    // The technician's mix is left out of the rooms like the musicians' own mixes.
    if (file->Tech && !file->Tech->Path.empty()) own.insert(file->Tech->Path);
  }
  std::set<std::string> remembered;
  if (venue && venue->Floorplan) {
    for (const floor::RoomPlace& r : venue->Floorplan->Rooms) remembered.insert(r.Mix);
  }
  // The strips with a GRP send, by the bus they send to: asked once per page.
  std::set<std::string> grouped;
  for (const auto& [path, strip] : m.Strips) {
    for (const assistant::Route& r : strip.Sends) {
      if (r.Mode == "GRP") grouped.insert(r.To);
    }
  }
  const auto& p = Patterns();
  for (int b = 1; b <= 16; ++b) {
    const assistant::Strip* s = m.StripAt(fmt::format("/bus/{}", b));
    if (s == nullptr) continue;
    // A type set by hand decides alone: "room" makes the bus a room whatever its name or routes,
    // and another type keeps it out.
    if (auto h = set.find(s->Path); h != set.end()) {
      if (h->second == "room") out.insert(s->Path);
      continue;
    }
    // What follows rules buses out one reason at a time. A bus without a name, one that goes on to
    // a main, or one that is somebody's own mix is no room.
    if (s->Name.empty() || !s->Mains.empty() || own.contains(s->Path)) continue;
    if (names.contains(base::ToLowerUnicode(s->Name))) continue;
    if (re2::RE2::FullMatch(s->Name, p.MixNamePattern) || Matches(s->Name, p.MonitorOutPattern) ||
        Matches(s->Name, p.RecordOutPattern) || Matches(s->Name, p.ReverbPattern) || Matches(s->Name, p.DelayPattern)) {
      continue;
    }
    // Passing the tests above isn't enough: the floorplan must also remember the bus as a room, so
    // a name alone doesn't make one.
    if (grouped.contains(s->Path) || !remembered.contains(s->Path)) continue;
    out.insert(s->Path);
  }
  return out;
}

// Copied into a map with a transparent comparator, so the lookups by string_view in OutCtx need no
// temporary string.
std::map<std::string, std::string, std::less<>> HandSetOf(const floor::Venue* venue) {
  std::map<std::string, std::string, std::less<>> out;
  if (venue && venue->Floorplan) out.insert(venue->Floorplan->Mixes.begin(), venue->Floorplan->Mixes.end());
  return out;
}

}  // namespace

// For callers without an OutCtx. It reads the venue and the band file itself, so code that has a
// context should use its rooms instead.
std::set<std::string, std::less<>> busRooms(const Service& svc, const assistant::Model& m) {
  std::optional<floor::Venue> venue;
  if (svc.Venues) venue = svc.Venues->Current();
  auto file = svc.Load();
  return BusRoomsOf(venue ? &*venue : nullptr, file ? &*file : nullptr, HandSetOf(venue ? &*venue : nullptr), m);
}

// Finds the matrices that reach no output socket. A caller that already has the carried mixes
// passes them in; null has them read here.
std::vector<UncarriedMix> uncarriedMixes(const OutCtx& ctx, const std::set<std::string>* carried) {
  std::vector<UncarriedMix> out;
  // Declared outside the if because carried may point to it for the rest of the function.
  std::set<std::string> read;
  if (carried == nullptr) {
    read = carriedMixes(ctx.v());
    carried = &read;
  }
  for (int k = 1; k <= 8; ++k) {
    const std::string path = fmt::format("/mtx/{}", k);
    const assistant::Strip* s = ctx.m().StripAt(path);
    if (s == nullptr || carried->contains(path)) continue;
    // A matrix with neither name nor feed counts as unused and isn't reported. A named one is
    // reported even if nothing feeds it.
    if (s->Name.empty() && !ctx.isFed(path)) continue;
    out.push_back({path, RoomName(*s), ctx.typeOf(*s)});
  }
  return out;
}

}  // namespace tovanel::stage::patch
