// The clean-up of the console after stage boxes left an AES50 port: what
// is switched off, what follows the boxes that moved up, which sockets go
// back to the console's fresh settings, who loses what, and the token that
// ties an apply to its preview.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/digest.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/unplug/unplug.h"
#include "internal/stage/unplug/unplug_internal.h"

namespace tovanel::stage::unplug {

// Turns a console snapshot and a Shift, the map of old to new socket numbers on one AES50 port,
// into a CleanupPlan: the writes to make, the sentences that explain them, a record for a later
// restore and a token. Nothing is written here; planCleanup only reads the snapshot, so every
// decision sees the console as it was before the clean-up. The writes are gathered in separate
// lists and joined at the end in a fixed order. The impact, the count and the token are worked out
// after that, because they depend on the finished list.
void to_json(base::Json& j, const GoneOut& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GoneOut& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const GoneRecord& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GoneRecord& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const PhantomBack& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const CleanupPlan& v) { base::ToJSON(j, v); }

// These keys are both recorded for gone boxes and carried along with moved ones, so a key missing
// here is neither restored nor moved. cleanSocket names the same nine and has to keep in step, or
// a setting would travel with a box but not be reset.
const std::vector<std::string>& socketKeys() {
  static const std::vector<std::string> keys = {"vph", "g", "mute", "pol", "mode", "name", "col", "icon", "tags"};
  return keys;
}

// Numbers are held as doubles, the same form carriedValue produces. A socket that lacks one of
// these settings is no problem, since ChangeList::add drops paths the snapshot doesn't hold.
const std::vector<std::pair<std::string, osc::Value>>& cleanSocket() {
  static const std::vector<std::pair<std::string, osc::Value>> fresh = {{"vph", 0.0},
                                                                        {"g", 0.0},
                                                                        {"mute", 0.0},
                                                                        {"pol", 0.0},
                                                                        {"mode", std::string("M")},
                                                                        {"name", std::string()},
                                                                        {"col", 1.0},
                                                                        {"icon", 0.0},
                                                                        {"tags", std::string()}};
  return fresh;
}

// Each count is the highest socket number, as planCleanup walks every group from 1 up to and
// including it. A count that is too low would leave sockets sending an input that is gone.
const std::vector<std::pair<std::string, int64_t>>& outputGroups() {
  static const std::vector<std::pair<std::string, int64_t>> groups = {{"LCL", 8},  {"AUX", 8}, {"A", 48},   {"B", 48},
                                                                      {"C", 48},   {"SC", 32}, {"USB", 48}, {"CRD", 64},
                                                                      {"MOD", 64}, {"REC", 4}, {"AES", 2}};
  return groups;
}

namespace {

// A strip whose input moved (to set) or lost its socket (to 0).
struct Took {
  std::string strip;
  int64_t from = 0;
  int64_t to = 0;
};

// One person losing inputs, with the box they were on.
struct LostWho {
  ShiftBox box;
  // Numbered on the box rather than on the port, and each number is kept once even if several
  // strips used it.
  std::vector<std::string> socks;
  std::vector<std::string> strips;
};

struct SockMove {
  int64_t from = 0;
  int64_t to = 0;
};

// Changes made only where the console holds the path and holds something
// else.
struct ChangeList {
  // Borrowed, so the snapshot must outlive the list.
  const assistant::Values* values = nullptr;
  std::vector<assistant::SetRequest> reqs{};

  // True means a write was really added. Callers rely on that to print a sentence just for things
  // that change, so a socket that is already off isn't reported as stopping.
  bool add(const std::string& path, osc::Value v) {
    if (!values->Find(path) || Same(*values, path, v)) return false;
    reqs.push_back({path, std::move(v)});
    return true;
  }
};

std::string inPath(std::string_view port, int64_t n, std::string_view key) {
  return fmt::format("/io/in/{}/{}/{}", port, n, key);
}

// Both ends of the range belong to the box. The pointer leads into the given vector and is null
// when no box has that output.
const ShiftBox* boxWithOutput(const std::vector<ShiftBox>& boxes, int64_t n) {
  for (const ShiftBox& b : boxes) {
    if (b.OutFirst <= n && n <= b.OutLast) return &b;
  }
  return nullptr;
}

bool offGroup(std::string_view g) { return g.empty() || g == "OFF"; }

}  // namespace

// Booleans become 1.0 or 0.0, the numeric form the console writes use. A value of any other kind
// gives nullopt, and the caller leaves that setting alone.
std::optional<osc::Value> carriedValue(const assistant::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return osc::Value(*d);
  if (auto* s = std::get_if<std::string>(&v)) return osc::Value(*s);
  if (auto* b = std::get_if<bool>(&v)) return osc::Value(*b ? 1.0 : 0.0);
  return std::nullopt;
}

// In sh.in and sh.out a number maps to its new one, 0 means the socket is gone, and an absent or
// equal number means nothing changes. For example, with 3 to 0 and 19 to 3, a strip on 3 is
// switched off and a strip on 19 is set to 3. ticked holds the sockets, named by their new place,
// where the user wants 48V back on.
CleanupPlan planCleanup(const assistant::Values& values, const band::File* f, const Shift& sh,
                        const std::vector<std::string>& ticked) {
  const std::string& port = sh.Port;
  const assistant::Model model = assistant::Build(values);
  UnplugNamer nm = newUnplugNamer(f, &model);
  nm.sh = &sh;
  CleanupPlan plan;
  plan.Port = port;
  plan.Shift = sh;

  // One list per kind of write, because they are found in a different order from the one they must
  // be sent in.
  ChangeList offs{&values}, outOffs{&values}, settings{&values}, renums{&values}, repoints{&values}, phantomOn{&values};

  std::vector<std::string> names;
  for (const ShiftBox& g : sh.Gone) names.push_back(fmt::format("{} ({})", g.Label, g.Model));
  plan.Words =
      fmt::format("{} {} connected to AES50 {}.", patch::listWords(names), names.size() == 1 ? "isn't" : "aren't", port);

  // What the console had for each gone box, for a later restore.
  std::map<std::string, GoneRecord> records;
  for (const ShiftBox& g : sh.Gone) {
    GoneRecord rec{
        .Port = port, .Label = g.Label, .Model = g.Model, .Place = g.Place, .First = g.First, .OutFirst = g.OutFirst};
    for (int64_t n = g.First; n <= g.Last; ++n) {
      std::map<std::string, assistant::Value> had;
      for (const std::string& key : socketKeys()) {
        if (const assistant::Value* v = values.Find(inPath(port, n, key))) had[key] = *v;
      }
      // Sockets are stored by their position on the box: for a box at 17 to 32, port number 20
      // becomes "4". The record therefore doesn't depend on where the box sits when it returns.
      // Outputs below are numbered the same way.
      if (!had.empty()) rec.Sockets[std::to_string(n - g.First + 1)] = std::move(had);
    }
    for (int64_t o = g.OutFirst; o <= g.OutLast; ++o) {
      const std::string grp = values.Str(fmt::format("/io/out/{}/{}/grp", port, o));
      if (offGroup(grp)) continue;
      const int64_t num = intOf(values, fmt::format("/io/out/{}/{}/in", port, o)).value_or(0);
      rec.Outs[std::to_string(o - g.OutFirst + 1)] = GoneOut{grp, static_cast<double>(num)};
    }
    records[g.Label] = std::move(rec);
  }

  // Strips fed from the port.
  std::vector<Took> moved, lost;
  for (const SourcePath& p : sourcePaths()) {
    if (values.Str(p.grp) != port) continue;
    const std::optional<int64_t> k = intOf(values, p.in);
    if (!k) continue;
    auto it = sh.in.find(*k);
    if (it == sh.in.end() || it->second == *k) continue;
    if (it->second != 0) {
      renums.add(p.in, static_cast<double>(it->second));
      moved.push_back({p.strip, *k, it->second});
    } else {
      // Only the group goes to OFF; the socket number stays on the console as it was.
      offs.add(p.grp, std::string("OFF"));
      lost.push_back({p.strip, *k, 0});
    }
  }

  // The port's own outputs that its boxes had, before and after: what each
  // must send is decided once, below, so none is planned or told twice.
  struct Wanted {
    std::string grp;
    int64_t num = 0;
  };
  // Holds the old and the new numbers, so the loop further down also visits outputs whose box
  // moved away and switches them off if nothing takes their place.
  std::set<int64_t> outNumbers;
  std::map<int64_t, Wanted> wanted;
  for (const auto& [o, n] : sh.out) {
    outNumbers.insert(o);
    if (n == 0) continue;
    outNumbers.insert(n);
    // Two old outputs may claim the same new number. The first one wins, unless a later one keeps
    // its own number, which then replaces it.
    if (wanted.contains(n) && o != n) continue;
    wanted[n] = Wanted{values.Str(fmt::format("/io/out/{}/{}/grp", port, o)),
                       intOf(values, fmt::format("/io/out/{}/{}/in", port, o)).value_or(0)};
  }

  // Output sockets anywhere else that send an input of the port.
  for (const auto& [group, count] : outputGroups()) {
    for (int64_t s = 1; s <= count; ++s) {
      // These sockets are settled together with their box's move below; handling them here too
      // could give one path two different writes.
      if (group == port && outNumbers.contains(s)) continue;
      const std::string grpPath = fmt::format("/io/out/{}/{}/grp", group, s);
      const std::string numPath = fmt::format("/io/out/{}/{}/in", group, s);
      if (values.Str(grpPath) != port) continue;
      const std::optional<int64_t> k = intOf(values, numPath);
      if (!k) continue;
      auto it = sh.in.find(*k);
      if (it == sh.in.end() || it->second == *k) continue;
      if (it->second != 0) {
        renums.add(numPath, static_cast<double>(it->second));
      } else if (outOffs.add(grpPath, std::string("OFF"))) {
        plan.Lines.push_back(fmt::format("{} stops sending {}: it was on {}.", UpperFirst(outName(group, s)),
                                         nm.source(patch::socketName(port, *k), ""), uSocket(sh, *k)));
      }
    }
  }

  // Inputs that lose their source, person by person.
  std::vector<std::string> order;
  std::map<std::string, LostWho> people;
  // Grouped by the name the namer gives, since one person can lose several inputs. The map sorts
  // by name, so order remembers who came first for the sentences.
  for (const Took& t : lost) {
    const ShiftBox* b = boxWithInput(sh.Before, t.from);
    const int64_t sock = b ? t.from - b->First + 1 : 0;
    const std::string who = nm.source(patch::socketName(port, t.from), t.strip);
    auto [it, fresh] = people.try_emplace(who);
    if (fresh) {
      order.push_back(who);
      if (b) it->second.box = *b;
    }
    LostWho& lw = it->second;
    const std::string sockText = std::to_string(sock);
    if (std::find(lw.socks.begin(), lw.socks.end(), sockText) == lw.socks.end()) lw.socks.push_back(sockText);
    lw.strips.push_back(uStrip(t.strip));
    if (b) {
      // The strips a socket fed go into the gone box's record, so a restore knows where to patch
      // it back.
      if (auto rec = records.find(b->Label); rec != records.end()) {
        rec->second.Feeds[sockText].push_back(t.strip);
        rec->second.Names[sockText] = who;
      }
    }
    // A box that moved up now delivers something else on the strip's old
    // number, at the gain set for what was there.
    if (const ShiftBox* a = boxWithInput(sh.After, t.from)) {
      for (const BoxMove& mv : sh.Moves) {
        if (mv.Now.Label != a->Label && mv.Now.Place != a->Place) continue;
        // Finds the number this signal had before the move, as names still belong to the old
        // numbers. If a box went from 17 to 32 up to 1 to 16, a strip left on 3 now hears 17 + (3
        // - 1 + 1) - 1 = 19, the box's third socket.
        const int64_t n = mv.Was.First + (t.from - a->First + 1) - 1;
        plan.Now.push_back(fmt::format(
            "{} ({}) is hearing {} now, at the gain set for {}: {} is plugged in where {} was. The cleanup stops that.",
            UpperFirst(uStrip(t.strip)), who, nm.source(patch::socketName(port, n), ""), who, mv.Was.Label,
            b ? b->Label : std::string()));
      }
    }
  }
  for (const std::string& who : order) {
    const LostWho& lw = people[who];
    const std::string socks = lw.socks.size() == 1 ? "socket " + lw.socks.front() : "sockets " + patch::listWords(lw.socks);
    plan.Lines.push_back(fmt::format("{} loses its input: it was on {} {} ({}).", UpperFirst(who), lw.box.Label, socks,
                                     stripsWords(lw.strips)));
  }

  // Socket settings follow the boxes that moved.
  std::vector<SockMove> moves;
  for (const auto& [from, to] : sh.in) {
    if (to != 0 && to != from) moves.push_back({from, to});
  }
  // Sorted by destination, so the list of writes, and with it the token, has a settled order.
  std::stable_sort(moves.begin(), moves.end(), [](const SockMove& a, const SockMove& b) { return a.to < b.to; });
  const std::set<std::string> tickedSet(ticked.begin(), ticked.end());
  for (const SockMove& mv : moves) {
    for (const std::string& key : socketKeys()) {
      const std::string oldPath = inPath(port, mv.from, key), newPath = inPath(port, mv.to, key);
      // Read from the snapshot and not from the planned writes. In a chain where 33 goes to 17 and
      // 17 goes to 1, socket 1 therefore gets the old 17 and not what was just planned for it.
      const assistant::Value* had = values.Find(oldPath);
      if (!had) continue;
      if (key == "vph") {
        const bool onOld = On(values, oldPath), onNew = On(values, newPath);
        if (onOld && !onNew) {
          // 48V is never switched on unasked: what is plugged in there now
          // may not take it.
          PhantomBack ph{
              .Port = patch::socketName(port, mv.to),
              .Words = fmt::format("{} on {} (it had 48V on {})", nm.source(patch::socketName(port, mv.from), ""),
                                   socketOnBoxes(sh.After, port, mv.to), socketOnBoxes(sh.Before, port, mv.from)),
              .path = newPath};
          if (tickedSet.contains(ph.Port)) phantomOn.add(newPath, 1.0);
          // Listed whether ticked or not, because the preview needs the entry to offer the tick.
          plan.Phantom.push_back(std::move(ph));
        } else if (!onOld && onNew) {
          // The opposite case needs no asking: the box that arrives had no 48V here, so what the
          // old socket left on is switched off.
          settings.add(newPath, 0.0);
        }
        // Phantom power must not reach the plain copying below, which would switch it on without a
        // tick.
        continue;
      }
      std::optional<osc::Value> v = carriedValue(*had);
      if (!v) continue;
      if (key == "name" || key == "tags") {
        // A console text holding an escaped byte is not written back as it
        // is read.
        if (auto* s = std::get_if<std::string>(&*v); s && RE2::PartialMatch(*s, Patterns().HexEscapePattern)) {
          *v = std::string();
        }
      }
      settings.add(newPath, std::move(*v));
    }
  }
  std::vector<int64_t> fresh;
  for (const auto& [from, to] : sh.in) {
    // A number that a remaining box now covers isn't reset, since its settings come from the box
    // that moved there.
    if (to == 0 && !boxWithInput(sh.After, from)) fresh.push_back(from);
  }
  for (int64_t n : fresh) {
    for (const auto& [key, v] : cleanSocket()) settings.add(inPath(port, n, key), v);
  }
  // Brings the 48V writes to the front with the rest in their old order. All of them in this list
  // are switch-offs, so power is gone before gain or mode changes on any socket.
  std::stable_partition(settings.reqs.begin(), settings.reqs.end(),
                        [](const assistant::SetRequest& r) { return base::HasSuffix(r.Path, "/vph"); });
  if (!fresh.empty()) {
    plan.Reset.push_back(fmt::format(
        "The console's settings for AES50 {} {} (gain, 48V, names) go back to the WING's own, so a box plugged in "
        "there later starts clean.",
        port, rangesWords(fresh)));
  }

  // The port's own outputs: the boxes that moved take their sources along,
  // and a source of the port itself follows its socket or stops with it.
  const ShiftBox* ultranet = nullptr;
  for (const ShiftBox& b : sh.Before) {
    if (b.Ultranet && !ultranet) ultranet = &b;
  }
  for (int64_t o : outNumbers) {
    const std::string grpPath = fmt::format("/io/out/{}/{}/grp", port, o);
    const std::string numPath = fmt::format("/io/out/{}/{}/in", port, o);
    const std::string grp = values.Str(grpPath);
    const int64_t num = intOf(values, numPath).value_or(0);
    if (auto w = wanted.find(o); w != wanted.end()) {
      Wanted want = w->second;
      // An output that sends an input of this same port needs a second look-up: its box may have
      // moved, and so may the socket it sends. With input 19 moving to 3, an output sending 19 has
      // to send 3 at its new place; if the input is gone, the output goes off instead.
      if (want.grp == port) {
        if (auto moved = sh.in.find(want.num); moved != sh.in.end()) {
          if (moved->second == 0) {
            if (!offGroup(grp) && outOffs.add(grpPath, std::string("OFF"))) {
              plan.Lines.push_back(fmt::format("{} stops sending {}: it was on {}.", UpperFirst(outName(port, o)),
                                               nm.source(patch::socketName(port, want.num), ""), uSocket(sh, want.num)));
            }
            continue;
          }
          want.num = moved->second;
        }
      }
      if (grp == want.grp && num == want.num) continue;
      if (offGroup(want.grp)) {
        if (!offGroup(grp)) outOffs.add(grpPath, std::string("OFF"));
        continue;
      }
      // Group and number are checked separately, so an output that changes just its number gets a
      // single write.
      repoints.add(grpPath, want.grp);
      repoints.add(numPath, static_cast<double>(want.num));
      continue;
    }
    // Reached when no box brings a source to this number. An output that is already off, or that
    // the console doesn't hold, produces neither a write nor a sentence.
    if (offGroup(grp) || !outOffs.add(grpPath, std::string("OFF"))) continue;
    std::string label;
    int64_t sock = 0;
    if (const ShiftBox* b = boxWithOutput(sh.Before, o)) {
      label = b->Label;
      sock = o - b->OutFirst + 1;
    } else if (o >= 33 && ultranet) {
      label = "personal monitoring";
      sock = o - 32;
    }
    const auto [carries, monitor] = uOut(nm, grp, num);
    if (!monitor.empty()) {
      plan.Lines.push_back(fmt::format("{} loses its output: it was on {} output {}.", monitor, label, sock));
    } else {
      plan.Lines.push_back(
          fmt::format("{} output {} stops sending {}: nothing's plugged in there now.", label, sock, carries));
    }
  }

  // The boxes that moved, and whose inputs follow them.
  for (const BoxMove& mv : sh.Moves) {
    const ShiftBox &was = mv.Was, &now = mv.Now;
    const char* dir = was.Place < now.Place ? "back" : "up";
    std::string line =
        was.Label != now.Label
            ? fmt::format(
                  "{} ({}) moves {} to {} on the cable and becomes {}: its channels move from {}\u2013{} to "
                  "{}\u2013{}.",
                  was.Label, was.Model, dir, PlaceWords(now.Place), now.Label, was.First, was.Last, now.First, now.Last)
            : fmt::format("{} ({}) moves {} to {} on the cable: its channels move from {}\u2013{} to {}\u2013{}.",
                          was.Label, was.Model, dir, PlaceWords(now.Place), was.First, was.Last, now.First, now.Last);
    if (was.OutFirst != now.OutFirst) {
      line += fmt::format(" Its outputs move from {}\u2013{} to {}\u2013{}.", was.OutFirst, was.OutLast, now.OutFirst,
                          now.OutLast);
    }
    plan.Lines.push_back(std::move(line));
    std::vector<std::string> whoOrder;
    std::map<std::string, std::vector<std::string>> strips;
    for (const Took& t : moved) {
      if (t.from < was.First || t.from > was.Last) continue;
      const std::string who = nm.source(patch::socketName(port, t.from), t.strip);
      // The check has to come before the next line, because strips[who] creates the entry and the
      // name would then never enter whoOrder.
      if (!strips.contains(who)) whoOrder.push_back(who);
      strips[who].push_back(uStrip(t.strip));
    }
    if (whoOrder.empty()) continue;
    std::vector<std::string> entries;
    for (const std::string& who : whoOrder) entries.push_back(fmt::format("{} ({})", who, stripsWords(strips[who])));
    const bool one = entries.size() == 1;
    plan.Lines.push_back(fmt::format("{} follow{} it, with {} gain, name and color.", patch::listWords(entries),
                                     one ? "s" : "", one ? "its" : "their"));
  }

  if (!plan.Phantom.empty()) {
    plan.Notes.push_back(
        "48V stays off where a box moved, unless you tick it: turn it on only once you've checked what's plugged in.");
  }
  std::vector<std::string> goneLabels;
  for (const ShiftBox& g : sh.Gone) goneLabels.push_back(g.Label);
  if (!sh.Choices.empty()) {
    plan.Notes.push_back(fmt::format(
        "The console can't tell {} apart: Tovanel takes {} to be the one unplugged. Pick another if that's wrong.",
        boxesWords(sh), patch::listWords(goneLabels)));
  }
  if (!sh.Gone.empty()) {
    const ShiftBox& first = sh.Gone.front();
    std::vector<std::string> chained;
    for (size_t i = 1; i < sh.Gone.size(); ++i) {
      // Counts gone boxes further down the cable than the first one, which lost their connection
      // through it rather than by being pulled themselves.
      if (sh.Gone[i].Place > first.Place) chained.push_back(sh.Gone[i].Label);
    }
    if (!chained.empty()) {
      const bool one = chained.size() == 1;
      // The first box of a chain hangs off the console itself.
      const std::string socket = first.Place <= 1 ? fmt::format("the console's AES50 {} socket", first.Port)
                                                  : fmt::format("the AES50 B socket of the box before {}", first.Label);
      plan.Notes.push_back(fmt::format(
          "{} {} chained from {}, so {} went too. If you only meant to take out {}, cable {} to {} and wait: Tovanel "
          "moves {} channels up to follow.",
          patch::listWords(chained), one ? "is" : "are", first.Label, one ? "it" : "they", first.Label, chained.front(),
          socket, one ? "its" : "their"));
    }
  }

  // The order of sending: sources go off first, then the socket settings change while those strips
  // are silent, then strips and outputs are pointed at their new numbers. 48V comes on last, after
  // the gains and modes of the moved sockets are in place.
  for (ChangeList* l : {&offs, &outOffs, &settings, &renums, &repoints, &phantomOn}) {
    plan.reqs.insert(plan.reqs.end(), l->reqs.begin(), l->reqs.end());
  }
  plan.Count = static_cast<int64_t>(plan.reqs.size());
  for (auto& [_, rec] : records) plan.record.push_back(std::move(rec));
  // The map handed the records over sorted by label; this puts them in cable order.
  std::stable_sort(plan.record.begin(), plan.record.end(),
                   [](const GoneRecord& a, const GoneRecord& b) { return a.Place < b.Place; });
  plan.Impact = levelImpact(values, plan.reqs, nm, sh);
  plan.reason = fmt::format("{} unplugged: cleared from the console", patch::listWords(names));
  if (!sh.Moves.empty()) {
    std::vector<std::string> movedLabels;
    for (const BoxMove& mv : sh.Moves) movedLabels.push_back(mv.Was.Label);
    plan.reason += fmt::format(", {} moved up", patch::listWords(movedLabels));
  }
  // Covers the port, the finished writes and the boxes' names, so a console that changed since the
  // preview gives another token when the change affects a write. A tick that adds a 48V write
  // changes it too, so an apply has to plan with the same ticks.
  plan.Token = reqToken(port, plan.reqs, names);
  return plan;
}

// Joins everything into one text and digests it. Key A with one write of M to /io/in/A/1/mode and
// the text "X (Y)" becomes A|[{/io/in/A/1/mode M}]|[X (Y)]. The order of the writes and texts
// counts, and any change to this layout invalidates tokens already handed out.
std::string reqToken(std::string_view key, const std::vector<assistant::SetRequest>& reqs,
                     const std::vector<std::string>& texts) {
  std::string text(key);
  text += "|[";
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (i > 0) text += ' ';
    text += '{';
    text += reqs[i].Path;
    text += ' ';
    const auto* s = std::get_if<std::string>(&reqs[i].Value);
    text += s ? *s : osc::ValueText(reqs[i].Value);
    text += '}';
  }
  text += "]|[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ' ';
    text += texts[i];
  }
  text += ']';
  return HexDigest(text, 8);
}

}  // namespace tovanel::stage::unplug
