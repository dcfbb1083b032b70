// Changing what an output socket carries (plan, token, apply), and the
// notes kept with the venue: where a socket goes and what routing somebody
// confirmed.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/outputs_internal.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

namespace {

const base::Error ErrStereoOdd =
    base::NewError("a stereo pair starts on an odd socket: its left, then the next for its right");
const base::Error ErrLabelsNeed = base::NewError("labels are kept with the venue list (assistant.journal)");
const base::Error ErrConfirmNeed = base::NewError("confirmations are kept with the venue list (assistant.journal)");
const base::Error ErrChooseSocket = base::NewError("choose the socket");
const base::Error ErrGoesToLong = base::NewError("keep where it goes under 60 characters");
const base::Error ErrDest =
    base::NewError("it goes to the house PA, the monitors, a room, recording, or something else");
const base::Error ErrChooseRouting = base::NewError("choose the routing to confirm");
const base::Error ErrRoutingChanged = base::NewError("that routing has changed since: look again");

constexpr size_t kMaxNotePorts = 64;
// Counted by Characters, not in bytes, so accented letters don't use up the limit twice as fast.
constexpr size_t kMaxGoesTo = 60;

base::Error NotSocket(std::string_view name) { return base::Errorf("{} isn't an output socket", base::Quote(name)); }

// A socket name as the output setters take it: one socket, upper-case
// group, no range; the number read by the socket reader, which refuses the
// digit runs no console has rather than wrapping them.
std::optional<std::pair<std::string, int64_t>> OneSocket(std::string_view name) {
  if (!re2::RE2::FullMatch(name, Patterns().OutSocketPattern)) return std::nullopt;
  const SocketRef ref = sockets(name);
  // A range such as LCL.1-2, or a number too long to read, doesn't come back as exactly one number
  // and is refused here.
  if (ref.Numbers.size() != 1) return std::nullopt;
  return std::pair{ref.Group, ref.Numbers.front()};
}

// The highest mix number of each source group a socket can carry.
std::optional<int64_t> MixLimit(std::string_view g) {
  // These limits are on mix numbers, not on the side numbers written to the console: BUS.16 is
  // allowed and becomes 31 or 32. A group without a limit, such as LCL, can't be a source at all.
  if (g == "MAIN") return 4;
  if (g == "BUS") return 16;
  if (g == "MTX") return 8;
  if (g == "MON") return 2;
  return std::nullopt;
}

bool Mono(const assistant::Values& v, const std::string& strip) {
  // A console that has no busmono value for the strip counts as stereo.
  auto n = v.Num(strip + "/busmono");
  return n && *n != 0;
}

size_t Characters(std::string_view s) {
  // Counts the bytes that start a UTF-8 character by skipping continuation bytes, whose top two
  // bits are 10. An é takes two bytes and counts once.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

const std::set<std::string, std::less<>>& DestValues() {
  // The empty value means no group was chosen. The page's "free" and "loose" are missing because
  // destOf works them out and a label can't ask for them.
  static const std::set<std::string, std::less<>> t = {"", "house", "monitors", "rooms", "recording", "other"};
  return t;
}

}  // namespace

// ---- Plan and apply ----

base::Result<OutputPlan> planOutput(const Service& svc, std::string_view name, const OutputAssign& req) {
  // Works out the changes, the words and the token without writing to the console. AssignOutput
  // calls it again before applying, so the same request on the same values must give the same
  // changes.
  if (!outputs_detail::Ready(svc)) return std::unexpected(ErrOutputsNeed);
  const OutCtx ctx = outCtx(svc);
  const assistant::Values& v = ctx.v();
  auto port = OneSocket(req.Port);
  if (!port) return std::unexpected(NotSocket(req.Port));
  const auto& [grp, num] = *port;
  // A socket also exists when the console reports a routing group for it, even if the page's list
  // leaves it out.
  auto routed = [&](int64_t n) { return v.Find(fmt::format("/io/out/{}/{}/grp", grp, n)) != nullptr; };

  const std::vector<OutSocket> socks = outputSockets(svc, v, ctx.file);
  auto listed = [&](int64_t n, const std::string* device) -> const OutSocket* {
    for (const OutSocket& s : socks) {
      if (s.Grp == grp && s.N == n && (!device || s.Device == *device)) return &s;
    }
    return nullptr;
  };
  std::vector<OutSocket> targets;
  if (const OutSocket* s = listed(num, nullptr)) {
    // The listed entry is preferred because it carries the device and box that socketWords and the
    // pairing below use. The fallback has just a group and a number.
    targets.push_back(*s);
  } else if (routed(num)) {
    targets.push_back(OutSocket{.Grp = grp, .N = num});
  } else {
    return std::unexpected(base::Errorf("there's no output {} on this console", req.Port));
  }
  if (req.Pair) {
    // Checked before the source is read, so an even socket is refused as a pair even when it's
    // being switched off.
    if (num % 2 != 1) return std::unexpected(ErrStereoOdd);
    // The right side must be on the same device as the left. An unlisted neighbour is accepted
    // only if the left has no device either.
    if (const OutSocket* r = listed(num + 1, &targets.front().Device)) {
      targets.push_back(*r);
    } else if (routed(num + 1) && targets.front().Device.empty()) {
      targets.push_back(OutSocket{.Grp = grp, .N = num + 1});
    } else {
      return std::unexpected(base::Errorf("{} has no socket after it for the right side", req.Port));
    }
  }

  const bool nothing = req.Source.empty() || req.Source == "OFF";
  std::string sg;
  int64_t k = 0;
  std::string mixWords = "nothing";
  if (!nothing) {
    std::string digits;
    const base::Error bad = base::Errorf("{} isn't a mix a socket can carry", base::Quote(req.Source));
    if (!re2::RE2::FullMatch(req.Source, Patterns().OutSocketPattern, &sg, &digits)) return std::unexpected(bad);
    auto limit = MixLimit(sg);
    auto parsed = base::ParseInt(digits);
    // A digit run too long to parse, a zero and a number over the group's limit all end in the
    // same refusal.
    if (!limit || !parsed || *parsed < 1 || *parsed > *limit) return std::unexpected(bad);
    k = *parsed;
    mixWords = name.empty() ? ctx.carries(sg, 2 * k - 1).Words : std::string(name);
  }

  OutputPlan plan;
  const std::string all = socketWords(targets.front(), targets.back().N).first;
  plan.Words = nothing ? all + " carries nothing" : fmt::format("{} carries {}", all, mixWords);

  // Locks are checked for both sockets before the changes are built, so a lock on the right side
  // refuses the whole pair.
  for (size_t i = 0; i < targets.size(); ++i) {
    const OutSocket& t = targets[i];
    if (std::string lock = outLocked(svc, t.Grp, t.N); !lock.empty()) {
      return std::unexpected(base::Errorf("locked: {}", lock));
    }
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    const OutSocket& t = targets[i];
    const std::string prefix = fmt::format("/io/out/{}/{}", t.Grp, t.N);
    const auto [og, on] = readOut(v, t.Grp, t.N);
    const Carried was = ctx.carries(og, on);
    const std::string old = was.Side.empty() ? was.Words : fmt::format("{} ({})", was.Words, was.Side);
    const std::string own = socketWords(t, t.N).first;
    // In a pair the second target is the right side and Side isn't consulted. A single socket
    // takes the left unless Side says "right".
    const bool right = req.Pair ? i == 1 : req.Side == "right";
    // Turns the mix number into the side's number: for BUS.3 the left is 2 * 3 - 1 = 5 and the
    // right is 6.
    const int64_t ch = right ? 2 * k : 2 * k - 1;
    const std::string side = right ? "right" : "left";

    if (nothing) {
      if (was.Kind == "none") continue;
      // Switching off writes the group alone; the old input number stays on the console.
      plan.Changes.push_back({prefix + "/grp", osc::Value(std::string("OFF"))});
      plan.Lines.push_back(fmt::format("{} carries nothing (was {})", own, old));
    } else {
      if (og == sg && on == ch) continue;
      // The group is written only when it differs. Going from BUS 1 to BUS 5 is one change, /in;
      // coming from OFF it is two, the group first.
      if (og != sg) plan.Changes.push_back({prefix + "/grp", osc::Value(sg)});
      plan.Changes.push_back({prefix + "/in", osc::Value(ch)});
      const std::string what = req.Pair || !req.Side.empty() ? mixWords + " " + side : mixWords + " (left side)";
      plan.Lines.push_back(fmt::format("{} carries {}{}", own, what,
                                       was.Kind == "none" ? "" : fmt::format(" (was {})", old)));
    }

    auto note = ctx.notes.find(t.Name());
    const std::string goesTo = note == ctx.notes.end() ? "" : note->second.GoesTo;
    // These warnings are about what the socket carried before, so they depend on the old kind. An
    // old mix of another kind warns only if the note says where the socket goes.
    if (was.Kind == "monitor" || was.Kind == "phones") {
      plan.Warnings.push_back(
          fmt::format("{} stops carrying {}: that player (or whoever listens there) loses it.", own, old));
    } else if (was.Kind == "house") {
      plan.Warnings.push_back(fmt::format("{} stops carrying {}: whatever it's cabled to{} goes quiet.", own, old,
                                          goesTo.empty() ? "" : " (" + goesTo + ")"));
    } else if (was.Kind != "none" && !goesTo.empty()) {
      plan.Warnings.push_back(fmt::format("{} goes to {}: it hears {} from now on.", own, goesTo, mixWords));
    }
    if (!nothing && note != ctx.notes.end() && note->second.Dest == "house" && ctx.carries(sg, ch).Kind == "monitor") {
      plan.Warnings.push_back(fmt::format("{} goes to the house PA, and {} is a monitor mix.", own, mixWords));
    }
  }

  // The MON feeds have no strip here, so the level, mute, silence and one-side remarks don't apply
  // to them.
  if (!nothing && sg != "MON") {
    const std::string strip = mixOf(sg, 2 * k - 1).first;
    if (const assistant::Strip* s = ctx.m().StripAt(strip)) {
      // Muted is tested first, so a muted mix that nothing is sent to gets the muted line and not
      // the silence warning. A main gets its level without being tested for sends.
      if (s->Muted) {
        plan.Lines.push_back(fmt::format("{} is muted: nothing is heard until it's unmuted", mixWords));
      } else if (fed(ctx.m(), strip) || s->Kind == "main") {
        plan.Lines.push_back(fmt::format("{}'s level is {}", mixWords, DBWords(s->Fader)));
      } else {
        plan.Warnings.push_back(fmt::format("Nothing is sent to {} yet, so it's silent.", mixWords));
      }
    }
    // Giving a side counts as a choice, and a mono mix has no other side to lose, so neither draws
    // this warning.
    if (targets.size() == 1 && req.Side.empty() && !Mono(v, strip)) {
      plan.Warnings.push_back(
          fmt::format("Only the left side of {}: for stereo, use the next socket too.", mixWords));
    }
  }
  // The token is made from the changes alone, so a renamed mix alters the words but doesn't make a
  // plan stale.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

OutputAssigned AssignOutput(const Service& svc, const assistant::Context& ctx, const OutputAssign& req) {
  auto plan = planOutput(svc, "", req);
  if (!plan) return {.Err = plan.error()};
  OutputAssigned out{.Plan = std::move(*plan)};
  // Compared before the test for no changes, so a request with nothing left to do still has to
  // present the token of the empty plan. The fresh plan goes back with the refusal.
  if (out.Plan->Token != req.Expect) {
    out.Err = ErrStale;
    return out;
  }
  if (out.Plan->Changes.empty()) return out;
  auto applied = svc.Apply(ctx, "Outputs: " + out.Plan->Words, out.Plan->Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  // Read before the next line moves the entry out of the result.
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  return out;
}

// ---- Notes kept with the venue ----

base::Error SetOutputLabel(const Service& svc, const OutputLabel& req) {
  if (!svc.Venues) return ErrLabelsNeed;
  if (!svc.Venues->Current()) return ErrNoPlace;
  const std::string goesTo(base::TrimSpaceUnicode(req.GoesTo));
  if (req.Ports.empty() || req.Ports.size() > kMaxNotePorts) return ErrChooseSocket;
  if (Characters(goesTo) > kMaxGoesTo) return ErrGoesToLong;
  if (!DestValues().contains(req.Dest)) return ErrDest;
  // The names are all checked before the edit starts, so one bad name leaves the other notes as
  // they were. Only the form counts: LCL.99 can be labelled whether or not the console has it.
  for (const std::string& p : req.Ports) {
    if (!OneSocket(p)) return NotSocket(p);
  }
  return svc.Venues
      ->EditFloorplan("",
                      [&](floor::Floorplan& fp) -> base::Error {
                        for (const std::string& p : req.Ports) {
                          auto it = fp.Outputs.find(p);
                          // A copy, because the note may be erased or replaced below while its old
                          // fields are still needed.
                          const floor::OutputNote was = it == fp.Outputs.end() ? floor::OutputNote{} : it->second;
                          const std::string& to = req.GaveGoesTo ? goesTo : was.GoesTo;
                          const std::string& dest = req.GaveDest ? req.Dest : was.Dest;
                          // A note is dropped once it holds nothing. One with a confirmation
                          // stays, since clearing the label doesn't withdraw that.
                          if (to.empty() && dest.empty() && was.OK.empty()) {
                            fp.Outputs.erase(p);
                          } else {
                            fp.Outputs[p] = floor::OutputNote{.GoesTo = to, .Dest = dest, .OK = was.OK};
                          }
                        }
                        return {};
                      })
      .second;
}

base::Error ConfirmOutputs(const Service& svc, const OutputConfirm& req) {
  if (!svc.Venues) return ErrConfirmNeed;
  if (!svc.Venues->Current()) return ErrNoPlace;
  if (req.Ports.empty() || req.Ports.size() > kMaxNotePorts || req.Source.empty()) return ErrChooseRouting;
  // Builds the page afresh and compares against it, so what gets confirmed is what the sockets
  // carry now and not what the caller last saw.
  auto view = Outputs(svc);
  if (!view) return view.error();
  std::map<std::string, std::string> carried;
  for (const OutputGroup& g : view->Groups) {
    for (const OutputRow& row : g.Rows) {
      // Both ports of a stereo row map to the row's source, so the right socket of a BUS.3 pair is
      // confirmed as BUS.3 too.
      for (const std::string& p : row.Ports) carried[p] = row.Source;
    }
  }
  for (const std::string& p : req.Ports) {
    if (!OneSocket(p)) return NotSocket(p);
    auto it = carried.find(p);
    if (it == carried.end() || it->second != req.Source) return ErrRoutingChanged;
  }
  return svc.Venues
      ->EditFloorplan("",
                      [&](floor::Floorplan& fp) -> base::Error {
                        // Creates the note if the socket had none and leaves its destination
                        // untouched otherwise.
                        for (const std::string& p : req.Ports) fp.Outputs[p].OK = req.Source;
                        return {};
                      })
      .second;
}

std::vector<OutputRow> OutputsOf(const Service& svc, std::string_view path) {
  auto view = Outputs(svc);
  if (!view || !svc.Assistant) return {};
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& m = memo->Model();
  const assistant::Strip* s = m.StripAt(path);
  if (s == nullptr) return {};
  std::string group;
  if (s->Kind == "main") group = "MAIN";
  if (s->Kind == "bus") group = "BUS";
  if (s->Kind == "mtx") group = "MTX";
  // A strip of another kind makes an id no row has.
  const std::string id = group.empty() ? std::string(path) : fmt::format("{}.{}", group, s->Num);
  std::vector<OutputRow> out;
  for (const OutputGroup& g : view->Groups) {
    for (const OutputRow& row : g.Rows) {
      if (row.Source == id) out.push_back(row);
    }
  }
  // The rows were collected group by group; this puts them back in socket order.
  std::stable_sort(out.begin(), out.end(),
                   [](const OutputRow& a, const OutputRow& b) { return portLess(a.Port, b.Port); });
  return out;
}

}  // namespace tovanel::stage::patch
