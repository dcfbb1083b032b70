// Taking a gone box out of the plan: the new layout with a free socket for
// every input and a free output for every monitor it had, the console
// changes that follow them, and the apply that writes console, floorplan
// and band file together or none of them.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::devices {

void to_json(base::Json& j, const LayoutItem& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LayoutPerson& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LayoutShort& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Layout& v) { base::ToJSON(j, v); }

namespace {

// Requests only where the console holds the path and something else.
struct LayoutChanges {
  // Not owned, and add reads it without a null check: it must point at the console's values as
  // read and stay valid while requests are collected.
  const assistant::Values* values = nullptr;
  std::vector<assistant::SetRequest> reqs{};

  // A path missing from the values gives no request, so a console without that setting isn't sent
  // it. The comparison is with the values as read, not with requests collected earlier: two adds
  // for one path can both stay, in call order.
  void add(const std::string& path, osc::Value v) {
    if (values->Find(path) == nullptr || Same(*values, path, v)) return;
    reqs.push_back({path, std::move(v)});
  }
};

// The person cards in order of first mention.
struct LayoutCards {
  std::map<std::string, std::string> colors{};
  std::vector<LayoutPerson> people{};

  void add(const std::string& who, LayoutItem item) {
    auto it = std::find_if(people.begin(), people.end(), [&](const LayoutPerson& p) { return p.Name == who; });
    if (it == people.end()) {
      auto c = colors.find(who);
      people.push_back({.Name = who, .Color = c == colors.end() ? "" : c->second});
      // push_back may move the vector's storage, so the iterator is taken again.
      it = people.end() - 1;
    }
    it->Items.push_back(std::move(item));
  }
};

std::string monitorWord(const band::Monitor& m) {
  auto it = MonitorKindWords().find(m.Type);
  return it == MonitorKindWords().end() ? "monitor" : it->second;
}

// The set holds single sockets such as A.11 and A.12, the form in which freeOutput is given them,
// so a pair blocks both of its outputs.
void takeOutputs(std::set<std::string>& taken, std::string_view text) {
  for (std::string& o : patch::expandPorts(text)) taken.insert(std::move(o));
}

std::set<std::string> monitorOutputs(const band::File& f) {
  std::set<std::string> taken;
  for (const band::Musician& m : f.Musicians) {
    if (m.Monitor) takeOutputs(taken, m.Monitor->Output);
  }
  return taken;
}

// The route a new output socket takes: the one kept for the old output,
// else the mix the monitor is fed from.
std::optional<unplug::GoneOut> outputRoute(const std::vector<unplug::GoneRecord>& recs, const patch::SocketRef& old, int64_t j,
                                   const band::Monitor& mon) {
  // The old output's first number plus j picks the record, so each side of a pair gets the route
  // kept for it. An old socket that can't be read has no numbers, and front() must not be called
  // then.
  if (!old.Numbers.empty()) {
    auto [rec, k] = recordOut(recs, old.Group, old.Numbers.front() + j);
    if (rec != nullptr) return rec->Outs.at(std::to_string(k));
  }
  // Without a record the mix is worked out from the monitor's path: "/bus/3" with j = 1 gives BUS,
  // 6.
  if (auto r = monRoute(mon.Path, static_cast<int>(j))) return unplug::GoneOut{r->first, r->second};
  return std::nullopt;
}

void routeOutput(LayoutChanges& ch, const patch::SocketRef& to, size_t j, const unplug::GoneOut& route) {
  // An empty group means there is nothing to route, and the new output is left as it is. Callers
  // must keep j below the count of to.Numbers.
  if (route.Grp.empty()) return;
  const std::string prefix = fmt::format("/io/out/{}/{}/", to.Group, to.Numbers[j]);
  ch.add(prefix + "grp", route.Grp);
  ch.add(prefix + "in", route.In);
}

// Whether two reads of the band file say the same, whatever marks of
// the ids given so far each was read with.
bool sameBand(band::File a, band::File b) {
  for (band::File* f : {&a, &b}) {
    f->RaiseIDMarks();
    f->TrimIDMarks();
  }
  return a == b;
}

base::Result<std::string> layoutYAML(const band::File& f) {
  auto y = f.YAML();
  if (!y) return std::unexpected(y.error());
  return *y;
}

}  // namespace

// One escape anywhere in the text is enough, and a value that isn't text never counts. layoutFor
// uses this to leave such kept names and tags off the new socket.
bool escapedText(const assistant::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s != nullptr && RE2::PartialMatch(*s, Patterns().HexEscapePattern);
}

// Splits a feed, as the records keep it, into the strip and the two paths that choose its input.
// "/ch/5:alt" gives the strip "/ch/5" with altgrp and altin; "/io/in/USR/3" gives its user/grp and
// user/in; other feeds give the main grp and in.
FeedPaths feedPaths(std::string_view feed) {
  const bool alt = base::HasSuffix(feed, ":alt");
  FeedPaths p{.strip = std::string(alt ? feed.substr(0, feed.size() - 4) : feed)};
  if (alt) {
    p.grp = p.strip + "/in/conn/altgrp";
    p.in = p.strip + "/in/conn/altin";
  } else if (base::HasPrefix(p.strip, "/io/in/USR/")) {
    p.grp = p.strip + "/user/grp";
    p.in = p.strip + "/user/in";
  } else {
    p.grp = p.strip + "/in/conn/grp";
    p.in = p.strip + "/in/conn/in";
  }
  return p;
}

// Plays requests onto a copy of the values to get the console as it would stand afterwards. A
// request whose value has no model form is passed over, and the old value stays.
void layOver(assistant::Values& values, const std::vector<assistant::SetRequest>& reqs) {
  for (const assistant::SetRequest& r : reqs) {
    assistant::Value v = ModelValue(r.Value);
    if (!std::holds_alternative<std::monostate>(v)) values.Set(r.Path, std::move(v));
  }
}

// Finds the record that covers socket n of a port, and the socket's number on that box counted
// from 1: with First 17, socket 19 is k = 3. The pointer goes into recs, which must outlive it;
// nullptr and 0 mean no record.
std::pair<const unplug::GoneRecord*, int64_t> recordAt(const std::vector<unplug::GoneRecord>& recs, std::string_view group, int64_t n) {
  for (const unplug::GoneRecord& r : recs) {
    if (r.Port != group) continue;
    const int64_t k = n - r.First + 1;
    if (k >= 1 && k <= static_cast<int64_t>(r.Sockets.size())) return {&r, k};
  }
  return {nullptr, 0};
}

// Works like recordAt, but k must be a kept key rather than lie within a count, so outputRoute may
// call Outs.at without a check. An OutFirst of 0 counts as 1; with OutFirst 9, output 10 is k = 2.
std::pair<const unplug::GoneRecord*, int64_t> recordOut(const std::vector<unplug::GoneRecord>& recs, std::string_view group,
                                                int64_t n) {
  for (const unplug::GoneRecord& r : recs) {
    if (r.Port != group) continue;
    const int64_t k = n - (r.OutFirst == 0 ? 1 : r.OutFirst) + 1;
    if (k >= 1 && r.Outs.contains(std::to_string(k))) return {&r, k};
  }
  return {nullptr, 0};
}

// Plans in a fixed order: refit the chain, find sockets for lost inputs and outputs for lost
// monitors, fill the cards, then collect the console requests and the token. Nothing is sent or
// saved here. It returns early without a token when something found no place and leave is false,
// or when the file can't be written as YAML.
Layout layoutFor(const Service& svc, const assistant::Values& values, const band::File& loaded, const floor::Floorplan* fp,
                 const DeviceEvent& ev, const std::vector<std::string>& now, bool leave,
                 const std::vector<std::string>& phantom) {
  const std::string port = ev.Port;
  Layout lay{.Port = port, .Box = patch::listWords(ev.Boxes), .Leave = leave, .gone = ev.Gone};
  lay.rf = refitPlan(&loaded, fp && fp->Drops ? *fp->Drops : std::vector<floor::DropPoint>{}, port, now, ev.Gone);
  lay.Boxes = lay.rf.lines;
  // Refers into lay.rf, so each socket and output set below lands in the file ApplyRemove saves,
  // while loaded keeps the state before.
  band::File& file = *lay.rf.file;
  const Refit& rf = lay.rf;

  // The targets and how the sockets are chosen.
  const floor::ConsoleModel model = std::get<0>(floor::Floorplans(svc).consoleIn(fp));
  const std::string& console = model.Name;
  floor::Floorplan plan;
  std::string mode = "band";
  // Positions count only when a floorplan is at hand and some drop survived the refit. The rest of
  // the plan is copied, but the drops come from the refit, with their new channel ranges.
  if (fp && !rf.drops.empty()) {
    plan.Width = fp->Width;
    plan.Height = fp->Height;
    plan.Scale = fp->Scale;
    plan.Places = fp->Places;
    plan.Console = fp->Console;
    plan.Drops = rf.drops;
    mode = "floorplan";
  } else {
    plan.Drops = patch::boxDrops(file.Boxes());
    if (fp) plan.Console = fp->Console;
  }
  // A box planned but not connected takes no input.
  std::erase_if(*plan.Drops, [&](const floor::DropPoint& d) {
    // The port is compared too, since a box on another port may bear the same label.
    return d.Port == port && std::find(rf.parked.begin(), rf.parked.end(), d.Label) != rf.parked.end();
  });
  plan.Wing = floor::consoleDrops(model, plan.Console);
  // Must come after the parked boxes are erased, as they may have been the last ones.
  if (plan.Drops->empty()) mode = "console";
  if (mode == "floorplan") {
    lay.Words =
        "Each input goes to the free socket nearest its player on the floorplan, wireless receivers together, "
        "stereo pairs side by side, mics that need 48V on sockets that have it.";
  } else if (mode == "band" && fp) {
    // A floorplan is current: it only has no box left to measure from.
    lay.Words = fmt::format(
        "{}, so inputs go to the band file's first stage boxes with room, then the WING's own inputs: stereo pairs "
        "side by side, mics that need 48V on sockets that have it.",
        fp->Drops && !fp->Drops->empty() ? "No stage box is left on the floorplan" : "The floorplan has no stage box");
  } else if (mode == "band") {
    lay.Words =
        "There's no floorplan here, so inputs go to the first stage boxes with room, then the WING's own inputs: "
        "stereo pairs side by side, mics that need 48V on sockets that have it.";
  } else {
    lay.Words =
        "There's no stage box left, so inputs go to the WING's own inputs: stereo pairs side by side, mics that "
        "need 48V on sockets that have it.";
  }

  // The lost inputs lose their sockets; the assignment places them, every
  // other source keeping its own.
  std::vector<SrcRef> refs = SourceRefs(file);
  // refs points into file, so no source may be added or removed from here on. The keys are indexes
  // into refs, and the map's order is also the order of cards and sentences.
  std::map<size_t, std::string> oldSocket;  // reference → socket text before
  std::set<const band::Source*> lostSrc;
  for (const LostSource& l : rf.lost) {
    if (l.Ref >= refs.size() || refs[l.Ref].Src == nullptr) continue;
    oldSocket[l.Ref] = l.Socket;
    lostSrc.insert(refs[l.Ref].Src);
    // The refit leaves a lost source its old text, which may now name a socket of another box; it
    // is cleared so that it can't pass for a real one.
    refs[l.Ref].Src->Port.clear();
  }
  std::map<std::string, floor::Point> spots;
  if (mode == "floorplan") {
    auto places = fp->Places.find(file.Band);
    if (places != fp->Places.end()) {
      for (const auto& [who, at] : places->second) spots.emplace(who, at);
    }
  }
  const patch::AssignPlan assigned = patch::planAssignWith(mode, plan, refs, mode == "floorplan" ? &spots : nullptr,
                                             [&](const SrcRef& r) { return !lostSrc.contains(r.Src); }, false, {});
  std::set<size_t> shortRefs;
  for (const auto& [i, from] : oldSocket) {
    auto p = assigned.Ports.find(refs[i].Src);
    if (p != assigned.Ports.end() && !p->second.empty()) {
      refs[i].Src->Port = p->second;
    } else {
      shortRefs.insert(i);
    }
  }
  auto spotOf = [&](const std::string& who) -> std::optional<floor::Point> {
    auto it = spots.find(who);
    if (it == spots.end()) return std::nullopt;
    return it->second;
  };

  // The lost monitors take free outputs, one after the other.
  struct MonMove {
    band::Musician* mu = nullptr;
    std::string from, to;
  };
  std::set<std::string> taken = monitorOutputs(file);
  for (const auto& [who, from] : rf.lostMon) takeOutputs(taken, from);
  std::vector<MonMove> moves;
  // Musicians are served in file order, so when outputs run short the later ones go without. Each
  // move keeps a pointer into this list, which must not grow afterwards.
  for (band::Musician& m : file.Musicians) {
    auto it = rf.lostMon.find(m.Name);
    if (it == rf.lostMon.end() || !m.Monitor) continue;
    MonMove mv{&m, it->second, ""};
    // A monitor keeps its width: "A.9-10" asks for two outputs side by side. Text with no readable
    // socket gives 0, for which freeOutput finds nothing.
    const auto width = static_cast<int64_t>(patch::sockets(mv.from).Numbers.size());
    mv.to = freeOutput(svc, values, rf, &plan, port, width, taken, spotOf(m.Name));
    // Marked as taken at once, or the next monitor could be given the same output.
    if (!mv.to.empty()) takeOutputs(taken, mv.to);
    m.Monitor->Output = mv.to;
    moves.push_back(std::move(mv));
  }

  // The cards.
  LayoutCards cards{.colors = file.Colors()};
  for (const auto& [i, from] : oldSocket) {
    const SrcRef& r = refs[i];
    // Before is read against the old chain and After against the new one, since one number can sit
    // on different boxes: once a 16-channel box in front is gone, A.21 may be what A.37 was.
    LayoutItem item{.What = ConsoleName(r.Src->Name),
                    .Kind = "input",
                    .Before = physName(rf.before, console, from),
                    .Phan = r.Src->Phantom};
    if (shortRefs.contains(i)) {
      item.After = "no socket left";
      item.Short = true;
      lay.Short.push_back({r.Who, item.What});
    } else {
      item.After = physName(rf.after, console, r.Src->Port);
    }
    cards.add(r.Who, std::move(item));
  }
  for (const MonMove& mv : moves) {
    LayoutItem item{.What = UpperFirst(monitorWord(*mv.mu->Monitor)),
                    .Kind = "output",
                    .Before = physOut(rf.before, console, mv.from)};
    if (mv.to.empty()) {
      item.After = "no output left";
      item.Short = true;
      lay.Short.push_back({mv.mu->Name, item.What});
    } else {
      item.After = physOut(rf.after, console, mv.to);
    }
    cards.add(mv.mu->Name, std::move(item));
  }
  lay.People = std::move(cards.people);
  // No token and no requests yet: the cards show what has no place, and ApplyRemove refuses such a
  // layout until leave is set.
  if (!lay.Short.empty() && !leave) return lay;

  // The console follows.
  const std::vector<unplug::GoneRecord> recs = DeviceStoreOf(svc).recordsFor(port);
  const assistant::Model built = assistant::Build(values);
  const unplug::UnplugNamer nm = unplug::newUnplugNamer(&loaded, &built);
  const std::set<std::string> ticked(phantom.begin(), phantom.end());
  // Stands for the console before the unplug, told in the new sockets: moved strips already point
  // there and the kept gain is set. Measured against it the move itself is no change, but a gain
  // that couldn't follow is.
  assistant::Values working = values;
  // 48V requests are collected apart so that they can be sent after all the others.
  LayoutChanges ch{&values}, phantomOn{&values};
  std::vector<std::string> moved;
  std::map<std::string, std::string> names;
  for (const auto& [i, from] : oldSocket) {
    if (shortRefs.contains(i)) continue;
    const SrcRef& r = refs[i];
    const band::Source& src = *r.Src;
    const patch::SocketRef was = patch::sockets(from), to = patch::sockets(src.Port);
    if (to.Numbers.empty()) continue;
    auto [rec, k] = was.Numbers.empty() ? std::pair<const unplug::GoneRecord*, int64_t>{nullptr, 0}
                                        : recordAt(recs, was.Group, was.Numbers.front());
    std::vector<std::string> feeds;
    if (rec != nullptr) {
      if (auto f = rec->Feeds.find(std::to_string(k)); f != rec->Feeds.end()) feeds = f->second;
    }
    // With no kept feed the channel in the band file decides, if it is one of 1 to 40: channel 7
    // gives "/ch/7".
    if (feeds.empty() && src.Channel >= 1 && src.Channel <= 40) feeds.push_back(fmt::format("/ch/{}", src.Channel));
    const auto first = static_cast<double>(to.Numbers.front());
    for (const std::string& feed : feeds) {
      const FeedPaths p = feedPaths(feed);
      ch.add(p.grp, to.Group);
      // A strip is given just the first socket of a pair; the pair is marked stereo by the mode
      // set below.
      ch.add(p.in, first);
      // A feed under /io/ is a patch point and not a strip, so it gets no name here and no part in
      // the impact.
      if (base::HasPrefix(p.strip, "/io/")) continue;
      moved.push_back(p.strip);
      names[p.strip] = fmt::format("{} ({})", unplug::whoWhat(r), unplug::uStrip(p.strip));
      working.Set(p.grp, to.Group);
      working.Set(p.in, first);
    }
    for (size_t j = 0; j < to.Numbers.size(); ++j) {
      const int64_t n = to.Numbers[j];
      const std::string prefix = fmt::format("/io/in/{}/{}/", to.Group, n);
      const std::map<std::string, assistant::Value>* kept = nullptr;
      if (rec != nullptr) {
        // Each socket reads its own kept settings: if the pair was sockets 5 and 6 of the gone
        // box, k is 5 and j = 1 reads the key "6".
        if (auto s = rec->Sockets.find(std::to_string(k + static_cast<int64_t>(j))); s != rec->Sockets.end()) {
          kept = &s->second;
        }
      }
      if (kept != nullptr) {
        // The gain goes into working even for AUX, where no gain request follows, so the impact
        // can show the difference.
        if (auto g = kept->find("g"); g != kept->end()) working.Set(prefix + "g", g->second);
        for (const std::string& key : unplug::socketKeys()) {
          // 48V isn't carried over silently but handled below, where it needs a tick.
          if (key == "vph" || (key == "g" && to.Group == "AUX")) continue;
          auto v = kept->find(key);
          if (v == kept->end()) continue;
          if ((key == "name" || key == "tags") && escapedText(v->second)) continue;
          if (std::optional<osc::Value> carried = unplug::carriedValue(v->second)) ch.add(prefix + key, std::move(*carried));
        }
      }
      if (src.Stereo && j == 0) ch.add(prefix + "mode", std::string("ST"));
      bool needs = src.Phantom;
      if (kept != nullptr) {
        if (auto v = kept->find("vph"); v != kept->end()) needs = needs || assistant::TextOf(v->second) == "1";
      }
      const std::string vph = prefix + "vph";
      if (!needs || to.Group == "AUX" || values.Find(vph) == nullptr || On(values, vph)) continue;
      const std::string one = patch::socketName(to.Group, n);
      // Offered whether ticked or not, so the choice can be shown; a request follows only for a
      // ticked socket. Sockets whose 48V is already on, or isn't reported, don't get this far.
      lay.Phantom.push_back(
          {.Port = one, .Words = fmt::format("{} on {}", unplug::whoWhat(r), physName(rf.after, console, one)), .path = vph});
      if (ticked.contains(one)) phantomOn.add(vph, 1.0);
    }
    const std::string at = physName(rf.after, console, src.Port);
    if (feeds.empty() && (src.Channel < 1 || src.Channel > 40)) {
      // Nothing on the console takes it: the socket is all that moves.
      const bool venue = r.Who == "Venue mics";
      lay.Lines.push_back(fmt::format("{}, {} with no channel yet, is plugged into {} now.", unplug::whoWhat(r),
                                      venue ? "a venue mic" : "an input", at));
      continue;
    }
    const std::string strip = feeds.empty() ? fmt::format("/ch/{}", src.Channel) : feeds.front();
    lay.Lines.push_back(fmt::format("{}: {} takes {} now.", unplug::whoWhat(r), unplug::uStrip(strip), at));
  }
  for (const MonMove& mv : moves) {
    if (mv.to.empty()) continue;
    const patch::SocketRef was = patch::sockets(mv.from), to = patch::sockets(mv.to);
    for (size_t j = 0; j < to.Numbers.size(); ++j) {
      if (auto route = outputRoute(recs, was, static_cast<int64_t>(j), *mv.mu->Monitor)) routeOutput(ch, to, j, *route);
    }
    lay.Lines.push_back(fmt::format("{} {}: patched to {}.", patch::possessive(mv.mu->Name), monitorWord(*mv.mu->Monitor),
                                    physOut(rf.after, console, mv.to)));
  }
  if (!lay.Phantom.empty()) {
    lay.Lines.push_back("48V stays off unless you tick it: turn it on only once the mic is plugged in.");
  }
  lay.reqs = std::move(ch.reqs);
  lay.reqs.insert(lay.reqs.end(), phantomOn.reqs.begin(), phantomOn.reqs.end());
  lay.Count = static_cast<int64_t>(lay.reqs.size());
  assistant::Values after = values;
  layOver(after, lay.reqs);
  // Sockets count as live on both sides, so the impact comes from the values alone and not from
  // what is plugged in.
  const unplug::Liveness everywhere = [](std::string_view, int64_t) { return true; };
  lay.Impact = unplug::impactBetween(working, everywhere, after, everywhere, moved, nm, &names, "before the unplug");
  lay.reason = fmt::format("{} taken out of the plan: its inputs and monitors moved", patch::listWords(ev.Gone));
  std::vector<std::string> texts;
  // A band file that can't be written as YAML can't be applied either:
  // the layout then has no token.
  auto yaml = layoutYAML(file);
  if (!yaml) return lay;
  texts.push_back(std::move(*yaml));
  // The drops are part of the token, so one added, gone or renumbered since the preview gives
  // another token even when requests and band file are the same.
  for (const floor::DropPoint& d : rf.drops) texts.push_back(fmt::format("{}:{}:{}:{}", d.ID, d.Label, d.First, d.OutFirst));
  lay.Token = unplug::reqToken(port, lay.reqs, texts);
  return lay;
}

// No refit is made: lay.rf holds just the cloned file, so freeOutput gets no box and no floorplan
// and is left with the console's own outputs. Monitors on outputs such as "SC.4-5" are moved;
// inputs and other monitors stay as they are.
Layout removeLayoutSC(const Service& svc, const band::File& loaded, const assistant::Values& values,
                      const DeviceEvent& ev, bool leave) {
  Layout lay{.Port = "SC",
             .Box = patch::listWords(ev.Boxes),
             .Words = "Monitors that went down StageConnect move to the console's own outputs.",
             .Leave = leave,
             .gone = ev.Gone};
  lay.rf.file = loaded.Clone();
  band::File& file = *lay.rf.file;
  std::set<std::string> taken = monitorOutputs(file);
  const std::vector<unplug::GoneRecord> recs = DeviceStoreOf(svc).recordsFor("SC");
  const std::string console = std::get<0>(floor::Floorplans(svc).consoleIn(nullptr)).Name;
  LayoutCards cards{.colors = file.Colors()};
  LayoutChanges ch{&values};
  for (band::Musician& m : file.Musicians) {
    if (!m.Monitor || !base::HasPrefix(m.Monitor->Output, "SC.")) continue;
    const std::string from = m.Monitor->Output;
    const patch::SocketRef was = patch::sockets(from);
    const std::string to =
        freeOutput(svc, values, lay.rf, nullptr, "SC", static_cast<int64_t>(was.Numbers.size()), taken, std::nullopt);
    LayoutItem item{
        .What = UpperFirst(monitorWord(*m.Monitor)), .Kind = "output", .Before = physOut({}, console, from)};
    m.Monitor->Output = to;
    if (to.empty()) {
      item.After = "no output left";
      item.Short = true;
      lay.Short.push_back({m.Name, item.What});
    } else {
      takeOutputs(taken, to);
      item.After = physOut({}, console, to);
      const patch::SocketRef now = patch::sockets(to);
      for (size_t j = 0; j < now.Numbers.size(); ++j) {
        if (auto route = outputRoute(recs, was, static_cast<int64_t>(j), *m.Monitor)) routeOutput(ch, now, j, *route);
      }
      lay.Lines.push_back(
          fmt::format("{} {}: patched to {}.", patch::possessive(m.Name), monitorWord(*m.Monitor), item.After));
    }
    cards.add(m.Name, std::move(item));
  }
  lay.People = std::move(cards.people);
  if (!lay.Short.empty() && !leave) return lay;
  lay.reqs = std::move(ch.reqs);
  lay.Count = static_cast<int64_t>(lay.reqs.size());
  lay.reason = fmt::format("The {} taken out of the plan: its monitors moved", patch::listWords(ev.Gone));
  auto yaml = layoutYAML(file);
  if (!yaml) return lay;
  lay.Token = unplug::reqToken("SC", lay.reqs, {*yaml});
  return lay;
}

// Gathers what a layout needs and refuses when the event, the band file, the ports or the console
// is missing. ApplyRemove calls it again with the same choices, so an unchanged state must give
// the same token.
base::Result<Layout> RemoveLayout(const Service& svc, std::string_view portText, bool leave,
                                  const std::vector<std::string>& phantom) {
  auto key = devicePort(portText);
  if (!key) return std::unexpected(key.error());
  const std::string port = *key;
  const std::optional<DeviceEvent> ev = DeviceStoreOf(svc).deviceEvent(port);
  if (!ev || ev->Step != "ask") {
    return std::unexpected(base::NewError(
        fmt::format("clean up the console first: nothing on {} is waiting for the plan", portWords(port))));
  }
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  const std::optional<PortSeen> now = portNow(svc, port);
  if (!now) {
    return std::unexpected(base::NewError("Tovanel can't read the console's ports yet: try again in a few seconds"));
  }
  if (!svc.Assistant) return std::unexpected(base::NewError("Tovanel isn't connected to the console yet"));
  const std::shared_ptr<const assistant::ModelMemo> memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values values = patch::freshDevices(svc, memo->Model().Values);
  DeviceEvent waiting = *ev;
  // The layout reads its port from the event, so the event gets the key that devicePort made of
  // the caller's text.
  waiting.Port = port;
  // StageConnect uses neither the floorplan nor the 48V ticks.
  if (port == "SC") return removeLayoutSC(svc, *loaded, values, waiting, leave);
  std::optional<floor::Floorplan> fp;
  // No venues, no current venue or an error leaves fp empty: the layout then follows the band file
  // instead of failing.
  if (svc.Venues) {
    auto [venue, plan, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err && venue) fp = std::move(plan);
  }
  return layoutFor(svc, values, *loaded, fp ? &*fp : nullptr, waiting, now->Models, leave, phantom);
}

// Writes the console, then the floorplan, then the band file, and clears records and event only
// once these stand. A failure on the way tries to take back what was written before it. The layout
// comes back with most errors too, so the caller can show it; the number is the key from
// rememberUnplug, 0 on failure.
std::tuple<std::optional<Layout>, int64_t, base::Error> ApplyRemove(const Service& svc, const assistant::Context& ctx,
                                                                    std::string_view portText, bool leave,
                                                                    const std::vector<std::string>& phantom,
                                                                    std::string_view token) {
  // The layout is worked out again rather than taken from the caller, and the token shows whether
  // it still matches the one the person agreed to.
  auto fresh = RemoveLayout(svc, portText, leave, phantom);
  if (!fresh) return {std::nullopt, 0, fresh.error()};
  Layout lay = std::move(*fresh);
  if (lay.Token.empty()) {
    return {std::move(lay), 0,
            base::NewError("some inputs or monitors have no socket left: choose what to do with them first")};
  }
  if (lay.Token != token) return {std::move(lay), 0, ErrConsoleChanged};
  const std::string port = lay.Port;
  auto loaded = svc.Load();
  if (!loaded) return {std::move(lay), 0, loaded.error()};
  DeviceStore& store = DeviceStoreOf(svc);

  // Stays empty when there is nothing to send; rollBack reads an ID of 0 or less as nothing to
  // undo.
  assistant::Entry entry;
  if (!lay.reqs.empty()) {
    auto done = svc.Assistant->SetAll(ctx, lay.reason, lay.reqs);
    if (!done) return {std::move(lay), 0, done.error()};
    // The console took it, confirmed or not: the plan and the records
    // follow it all the same, and the person hears what is unsure.
    lay.Warning = assistant::WarningOf(*done);
    entry = std::move(done->Entry);
  }
  // The console must not keep a change the plan never got; when it can't
  // be taken back, both failures are told, and an undo it took without
  // confirming is said as made, with what is unsure.
  auto rollBack = [&](base::Error err) {
    if (entry.ID <= 0) return err;
    auto undone = svc.Assistant->Undo(ctx, entry.ID, false);
    if (!undone) {
      const base::Error said = base::WrapMessage(svc.Assistant->ErrorWords(undone.error()), undone.error());
      return base::Join({err, base::Wrap(said, "and the console's change couldn't be undone")});
    }
    if (const std::string unsure = assistant::WarningOf(*undone); !unsure.empty()) {
      err = base::Join({err, base::NewError("the console's change was undone, but " + unsure)});
    }
    return err;
  };

  // Filled before the store is changed: the event and records read here are removed from it at the
  // end.
  UnplugMemo memo{.Port = port,
                  .EvBefore = store.deviceEvent(port),
                  .BandBefore = loaded->Clone(),
                  .BandAfter = lay.rf.file->Clone(),
                  .Records = store.recordsFor(port),
                  .DropRecs = lay.gone};
  // On StageConnect every kept record goes, whatever the event named.
  if (port == "SC") {
    memo.DropRecs.clear();
    for (const unplug::GoneRecord& r : memo.Records) memo.DropRecs.push_back(r.Label);
  }
  if (!lay.rf.drops.empty() && svc.Venues) {
    auto [venue, fp, ferr] = floor::Floorplans(svc).currentFloorplan();
    if (!ferr && venue) {
      memo.Venue = venue->ID;
      auto [_, err] = svc.Venues->EditFloorplan(memo.Venue, [&](floor::Floorplan& plan) -> base::Error {
        // The snapshots are taken inside the edit, around the change, so they match the plan being
        // edited. FPBefore also tells the failure path below that there is a floorplan to put
        // back.
        memo.FPBefore = snapFP(plan);
        plan.Drops = lay.rf.drops;
        memo.FPAfter = snapFP(plan);
        return {};
      });
      if (err) return {std::move(lay), 0, rollBack(err)};
    }
  }
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    // A hook, when set, can fail the save before the file is touched; the steps back below then
    // run as for any other failure.
    if (auto& hook = svc.State<UnplugSaveHook>().Fail; hook) {
      if (base::Error e = hook()) return e;
    }
    // The layout was planned on the file as read: one changed since is
    // refused rather than overwritten. What the band says is compared, not
    // how it was read: the edit hands over the file with its id marks
    // raised, which no file written before it kept its marks holds.
    if (!sameBand(f, *loaded)) return ErrConsoleChanged;
    f = lay.rf.file->Clone();
    return {};
  });
  if (err) {
    err = rollBack(err);
    // rollBack deals with the console alone; the floorplan is put back from its snapshot, and a
    // failure there is joined to the first error.
    if (memo.FPBefore) {
      if (base::Error back = putFloorplan(svc, memo.Venue, *memo.FPBefore)) {
        err = base::Join({err, base::Wrap(back, "and the floorplan couldn't be put back")});
      }
    }
    return {std::move(lay), 0, err};
  }
  // Comes last, because a failure above must leave the event waiting and the records in place for
  // another try.
  store.dropRecords(port, memo.DropRecs);
  store.setEvent(port, std::nullopt);
  const int64_t key = rememberUnplug(svc, entry.ID, std::move(memo));
  return {std::move(lay), key, base::Error{}};
}

}  // namespace tovanel::stage::devices
