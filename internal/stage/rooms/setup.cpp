// Setting up a room as one reviewed plan: the mix it gets, what it hears,
// mono or stereo, the ceiling EQ, its level and its socket.

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patterns.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rooms {

namespace {

// PlanRoomSetup doesn't return this: it gives back a plan marked NoWay, with the ways it looked
// at, and SetUpRoom turns that into this error.
const base::Error ErrSetupNoWay = base::NewError(
    "every output mix and every spare mix is in use: take a room away, or free a monitor mix, first");
// Needed for a spare mix only: it is fed channel by channel instead of from the main mix, so what
// is done on the main never reaches it.
constexpr std::string_view kSetupFollowsFaders =
    "It follows each channel's fader, but not the main mix's own fader, EQ or compression.";

const re2::RE2& SetupSocketPattern() {
  static const re2::RE2 re(R"(^([A-Z]+)\.(\d+)$)");
  return re;
}

// A console value passed on as the console holds it.
osc::Value SetupAsSent(const assistant::Value& v) {
  // Switches become 1.0 or 0.0, the form the plan's own switch changes use. A value of another
  // type becomes null, which the copy branch leaves out.
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return nullptr;
}

// The output socket and, for a stereo room, its partner.
std::vector<std::string> SetupTakenSockets(const RoomSetup& req) {
  // A stereo room on "A.7" gives A.7 and A.8. A port not of that form gives itself alone, and no
  // output gives an empty list. The leftover-socket warnings and the labels both use it.
  std::vector<std::string> out;
  if (req.Output.empty()) return out;
  out.push_back(req.Output);
  std::string grp;
  int64_t n = 0;
  if (req.Stereo && re2::RE2::FullMatch(req.Output, SetupSocketPattern(), &grp, &n)) {
    out.push_back(fmt::format("{}.{}", grp, n + 1));
  }
  return out;
}

std::string SetupChannelWords(const assistant::Model& m, int64_t ch) {
  if (const assistant::Strip* s = m.StripAt(fmt::format("/ch/{}", ch))) return s->Label;
  return fmt::format("channel {}", ch);
}

// Gathers changes into the plan in the order of the calls. It holds references only, so the model,
// the mix and the plan must outlive it, and PlanRoomSetup goes on writing to the same plan
// directly.
struct SetupSteps {
  const assistant::Model& m;
  const assistant::Strip& mix;
  RoomSetupPlan& plan;

  void set(std::string path, osc::Value v) { plan.Changes.push_back({std::move(path), std::move(v)}); }
  void sendStep(std::string_view strip, double level) {
    // Taken after the channel's fader, so a level of 0 leaves the balance to that fader.
    const std::string base = mixes::sendBase(strip, mix);
    set(base + "/on", 1.0);
    set(base + "/lvl", level);
    set(base + "/mode", std::string("POST"));
  }
  // Rebuilds main 1 inside a spare mix from the strips that feed it. The offset shifts them all
  // alike, and the count returned lets callers notice that nothing feeds the main.
  size_t wholeService(double offset) {
    size_t n = 0;
    for (const mixes::MainFeed& f : mixes::mainOneFeeds(m)) {
      // A feed at -5 with an offset of -6 is sent at -11; one at 8 with an offset of 5 stops at
      // 10.
      sendStep(f.Path, std::clamp(f.Level + offset, -144.0, 10.0));
      ++n;
    }
    return n;
  }
};

// A church's service; anyone else's show.
bool churchOf(const Service& svc) { return svc.Edition && svc.Edition() == "church"; }
std::string_view showWord(const Service& svc) { return churchOf(svc) ? "service" : "show"; }

// What the room hears: its changes, line and warnings into the plan.
base::Error SetupHears(const Service& svc, const RoomSetup& req, SetupSteps& b, bool spareBus) {
  const assistant::Model& m = b.m;
  const assistant::Strip& mix = b.mix;
  RoomSetupPlan& plan = b.plan;
  const std::string& hears = req.Hears;
  // An empty choice means the main mix. A matrix takes it through one send, such as
  // /main/1/send/MX3 for mix 3; a spare mix takes the channels one by one.
  if (hears.empty() || hears == "main") {
    if (!spareBus) {
      const std::string send = fmt::format("/main/1/send/MX{}", mix.Num);
      b.set(send + "/on", 1.0);
      b.set(send + "/lvl", 0.0);
      b.set(send + "/pre", 0.0);
      plan.Lines.push_back(fmt::format("It hears the whole {}: the main mix, after its fader", showWord(svc)));
      return {};
    }
    const size_t n = b.wholeService(0);
    if (n == 0) return base::NewError("nothing reaches main 1 yet: choose the channels it hears instead");
    plan.Lines.push_back(
        fmt::format("It hears the whole {}: the {} channels in the main mix, each after its fader, at its level there",
                    showWord(svc), n));
    plan.Warnings.emplace_back(kSetupFollowsFaders);
    return {};
  }
  if (hears == "pastor") {
    const std::vector<feedback::Channel> speech = mixes::speechChannels(svc, m);
    if (speech.empty()) return ErrNoSpeechMics;
    std::vector<std::string> words;
    for (const feedback::Channel& c : speech) {
      b.sendStep(fmt::format("/ch/{}", c.Ch), 0);
      words.push_back(SetupChannelWords(m, c.Ch));
    }
    plan.Lines.push_back("It hears the speech mics only: " + patch::listWords(words));
    return {};
  }
  if (hears == "custom") {
    if (req.Channels.empty()) return base::NewError("choose the channels it hears");
    std::set<int64_t> seen;
    std::vector<std::string> words;
    for (int64_t ch : req.Channels) {
      if (ch < 1 || ch > 40) return base::Errorf("channel {} isn't on the console", ch);
      // A repeated channel is passed over, so 5, 7, 5 gives two sends and two names in the order
      // first given.
      if (!seen.insert(ch).second) continue;
      b.sendStep(fmt::format("/ch/{}", ch), 0);
      words.push_back(SetupChannelWords(m, ch));
    }
    plan.Lines.push_back("It hears " + patch::listWords(words));
    return {};
  }
  if (hears == "copy") {
    const assistant::Strip* src = m.StripAt(req.Copy);
    // Copying a room onto itself is refused along with a path that isn't a room, since the steps
    // before this may already have switched off its sends.
    if (!src || src->Path == mix.Path || !mixes::isRoom(svc, m, *src)) return base::NewError("choose a room to copy");
    const std::string srcName = RoomName(*src);
    size_t count = 0;
    for (const assistant::Strip* sender : m.Feeders(src->Path)) {
      for (const assistant::Route& r : sender->Sends) {
        if (r.To != src->Path) continue;
        // A spare mix can't take a main, so main 1 is spread into its channels with this send's
        // level as the offset: a channel at -5 there and a send at -6 give -11. Any other main is
        // left out with a warning.
        if (spareBus && sender->Kind == "main") {
          if (sender->Num == 1) {
            count += b.wholeService(r.Level);
            plan.Warnings.emplace_back(kSetupFollowsFaders);
          } else {
            plan.Warnings.push_back(
                fmt::format("{} hears {} too: a spare mix can't, so it's left out", srcName, sender->Label));
          }
          continue;
        }
        // The path of a send depends on both ends, so the room copied from and the new mix each
        // need their own base.
        const std::string target = mixes::sendBase(sender->Path, mix) + "/";
        const std::string from = mixes::sendBase(sender->Path, *src) + "/";
        b.set(target + "on", 1.0);
        b.set(target + "lvl", r.Level);
        for (const char* word : {"mode", "pre"}) {
          // Only words found in the values are copied, so a sender that has just one of the two
          // gets just that one.
          if (const assistant::Value* v = m.Values->Find(from + word)) {
            osc::Value sent = SetupAsSent(*v);
            if (!std::holds_alternative<std::nullptr_t>(sent)) b.set(target + word, std::move(sent));
          }
        }
        ++count;
      }
    }
    // The direct input isn't a send, so the loop over feeders misses it and it is carried over
    // here.
    if (auto d = DirectFeed(*m.Values, src->Path)) {
      const std::string in = m.Values->Str(src->Path + "/dir/in");
      if (spareBus) {
        plan.Warnings.push_back(
            fmt::format("{} also hears its direct input ({}): a spare mix has none, so it's left out", srcName, in));
      } else {
        b.set(mix.Path + "/dir/in", in);
        b.set(mix.Path + "/dir/lvl", d->LevelDB);
        b.set(mix.Path + "/dir/on", 1.0);
        ++count;
      }
    }
    // Also reached when everything the other room hears had to be left out for a spare mix, so no
    // silent room is set up.
    if (count == 0) return base::Errorf("nothing is sent to {} to copy", srcName);
    plan.Lines.push_back(fmt::format("It hears what {} hears, at the same levels", srcName));
    return {};
  }
  if (churchOf(svc)) {
    return base::NewError("it hears the whole service, the pastor only, chosen channels, or a copy of another room");
  }
  return base::NewError("it hears the whole show, the speech mics only, chosen channels, or a copy of another room");
}

}  // namespace

void from_json(const base::Json& j, RoomSetup& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RoomSetupPlan& v) { base::ToJSON(j, v); }

// Builds the whole list of changes without sending it. SetUpRoom runs this again on the same
// request and goes ahead only if the token matches, so the result must depend on nothing but the
// request and the present state.
base::Result<RoomSetupPlan> PlanRoomSetup(Service& svc, const RoomSetup& req) {
  if (!svc.Assistant || !svc.Assistant->Cache) {
    return std::unexpected(base::NewError("rooms need the state cache and the assistant (both on by default)"));
  }
  // The strips and references below come from this model, so the pointer has to live until the
  // plan is done.
  const std::shared_ptr<const assistant::Model> model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  const assistant::Model& m = *model;

  const std::string name = ConsoleName(base::TrimSpaceUnicode(req.Name));
  if (name.empty()) return std::unexpected(base::NewError("give the room a name"));
  if (re2::RE2::FullMatch(name, Patterns().MixNamePattern)) {
    return std::unexpected(base::Errorf(
        "{} is named like a player's monitor mix: choose a room's name, like Cry room", base::Quote(name)));
  }
  RoomSetupPlan plan{.Name = name, .Hint = mixes::MainRoomHint(name)};

  {
    // Looks for a matrix that bears this name already but isn't among the known outputs, ignoring
    // case and outer spaces. The first match goes into the plan as a suggestion; it doesn't change
    // which mix is chosen.
    auto [kinds, typer] = mixes::outputKinds(svc, m);
    for (int n = 1; n <= 8; ++n) {
      const std::string path = fmt::format("/mtx/{}", n);
      const assistant::Strip* s = m.StripAt(path);
      if (!s || kinds.contains(path)) continue;
      if (!base::EqualFoldUnicode(base::TrimSpaceUnicode(s->Name), name)) continue;
      plan.Adopt = RoomMonitor{
          .Path = path, .Num = n, .Name = s->Name, .Type = typer.Of(*s).Type, .Who = mixes::monitorOwner(svc, path, *s)};
      break;
    }
  }

  // A requested slot is used if it is still free, and with no request the first free mix is. All
  // else goes through the ways of taking over a mix, including a slot that has since been filled.
  const std::vector<std::string> free = mixes::freeMixes(svc, m);
  const bool slotFree = !req.Slot.empty() && std::find(free.begin(), free.end(), req.Slot) != free.end();
  std::string chosen;
  const mixes::RoomWay* way = nullptr;
  std::vector<mixes::RoomWay> ways;
  if (slotFree) {
    chosen = req.Slot;
    plan.Way = "free";
  } else if (!free.empty() && req.Reuse.empty() && req.Bus.empty() && req.Slot.empty()) {
    chosen = free.front();
    plan.Way = "free";
  } else {
    plan.Full = free.empty();
    ways = mixes::roomWays(svc, m);
    // One wish counts, in the order slot, reuse, bus. With none, the first way that needs nothing
    // is taken.
    const std::string key = !req.Slot.empty() ? req.Slot : !req.Reuse.empty() ? req.Reuse : req.Bus;
    for (const mixes::RoomWay& w : ways) {
      if (!key.empty() && w.Path != key) continue;
      // A way the user asked for by path fails with its own reason; when searching freely it is
      // merely passed over.
      if (!w.Needs.empty()) {
        if (!key.empty()) return std::unexpected(base::NewError(w.Needs));
        continue;
      }
      way = &w;
      break;
    }
    // Copied, not moved: way points into ways and is read again for its sockets near the end.
    plan.Ways = ways;
    if (!way) {
      if (!req.Slot.empty()) {
        const assistant::Strip* s = m.StripAt(req.Slot);
        return std::unexpected(
            base::Errorf("{} isn't free any more: choose another", s ? mixes::mixWords(*s) : req.Slot));
      }
      if (!key.empty()) return std::unexpected(base::Errorf("{} can't be used for a room now: it's in use", key));
      // Returned as a plan and not an error, so the ways can still be shown. It has no changes and
      // no token, which keeps SetUpRoom from applying it.
      plan.NoWay = true;
      return plan;
    }
    chosen = way->Path;
    plan.Way = way->Kind;
  }

  if (plan.Way == "free" || plan.Way == "bus") svc.PickBus(m, {chosen}, "rooms", name);

  const assistant::Strip* mixStrip = m.StripAt(chosen);
  if (!mixStrip) return std::unexpected(base::Errorf("{} isn't free any more: choose another", chosen));
  const assistant::Strip& mix = *mixStrip;
  plan.Mix = mix.Path;
  plan.Num = mix.Num;
  plan.Source = mixes::mixID(mix);
  const bool spareBus = mix.Kind == "bus";
  SetupSteps b{m, mix, plan};

  if (plan.Way == "bus") {
    plan.Lines.push_back(fmt::format("Spare mix {} (bus {} on the console) becomes {}", mix.Num, mix.Num, name));
    // Takes the spare mix out of all four mains, so what is sent to the room doesn't also come
    // back through them.
    for (int n = 1; n <= 4; ++n) b.set(fmt::format("{}/main/{}/on", mix.Path, n), 0.0);
  } else if (plan.Way == "free") {
    plan.Lines.push_back(fmt::format("Mix {}, free, becomes {}", mix.Num, name));
  } else {
    plan.Reused = RoomName(mix);
    plan.Lines.push_back(fmt::format("Mix {} ({}) becomes {}: what was sent to it stops", mix.Num, plan.Reused, name));
    // Old sends are switched off before SetupHears adds the new ones. A channel that fed the old
    // room and feeds the new one is thus off first and then on in the list; the other way round it
    // would end silent.
    for (const assistant::Strip* s : m.Feeders(mix.Path)) {
      for (const assistant::Route& r : s->Sends) {
        if (r.To == mix.Path) b.set(mixes::sendBase(s->Path, mix) + "/on", 0.0);
      }
    }
    if (On(*m.Values, mix.Path + "/dir/on")) b.set(mix.Path + "/dir/on", 0.0);
  }
  b.set(mix.Path + "/name", name);

  if (base::Error err = SetupHears(svc, req, b, spareBus)) return std::unexpected(err);

  // A mono room has one speaker, so both sides are summed; otherwise it would hear only the left,
  // the side its socket is given below.
  b.set(mix.Path + "/busmono", req.Stereo ? 0.0 : 1.0);
  if (!req.Stereo) plan.Lines.push_back("Mono: both sides in its speaker");

  if (req.CeilingEQ) {
    for (const EQSetting& s : ceilingSettings()) {
      // Writes each setting the mix can take, even one already in place, unlike ceilingChanges,
      // which lists the differences only.
      if (ceilingSettable(*m.Values, mix.Path, s)) b.set(mix.Path + "/eq/" + s.Key, s.Value);
    }
    plan.Lines.push_back(fmt::format("The ceiling-speaker EQ: no bass below {} Hz, a gentle top cut", 150));
  }

  // Set-up starts at 0 dB at most, so a request for 6 gives 0; SetRoom can raise the room further
  // afterwards.
  double level = std::clamp(req.LevelDB, -60.0, 0.0);
  if (level == 0) level = 0;  // no "-0.0 dB"
  b.set(mix.Path + "/fdr", level);
  b.set(mix.Path + "/mute", 0.0);
  plan.Lines.push_back(fmt::format("Its level {:+.1f} dB, and on", level));

  const std::vector<std::string> taken = SetupTakenSockets(req);
  if (!req.Output.empty()) {
    auto out = patch::planOutput(svc, name,
                          patch::OutputAssign{.Port = req.Output,
                                       .Source = plan.Source,
                                       .Pair = req.Stereo,
                                       .Side = req.Stereo ? "" : "left"});
    if (!out) return std::unexpected(out.error());
    plan.Changes.insert(plan.Changes.end(), out->Changes.begin(), out->Changes.end());
    // Lines and warnings are picked by their wording. If planOutput's phrases change, these
    // searches must change with them, or the texts drop out of the plan unnoticed.
    for (const std::string& l : out->Lines) {
      if (l.find(" carries ") != std::string::npos) plan.Lines.push_back(l);
    }
    // No changes means the socket has this mix already, so the sentence is reworded: "A.7 carries
    // Lobby" becomes "A.7 carries it already, so it plays Lobby". The 9 is the length of " carries
    // " with both spaces.
    if (out->Changes.empty()) {
      std::string words = out->Words;
      if (auto at = words.find(" carries "); at != std::string::npos) {
        words.replace(at, 9, " carries it already, so it plays ");
      }
      plan.Lines.push_back(std::move(words));
    }
    for (const std::string& w : out->Warnings) {
      if (w.find("stops carrying") != std::string::npos || w.find(" goes to ") != std::string::npos) {
        plan.Warnings.push_back(w);
      }
    }
  }

  // A mix taken over may still be patched to sockets from its earlier use, and they will play the
  // new room. Those the room is to use itself are skipped.
  if (way) {
    for (const mixes::WaySocket& s : way->Sockets) {
      if (std::find(taken.begin(), taken.end(), s.Port) != taken.end()) continue;
      if (s.Loose) {
        plan.Warnings.push_back(fmt::format(
            "{} still carries it, with no stage box there now: a box plugged in there would play {}.", s.Socket, name));
      } else if (!s.GoesTo.empty()) {
        plan.Warnings.push_back(
            fmt::format("{} (to {}) still carries it: it will play {}. Use it for {}, or unplug what's there.",
                        s.Socket, s.GoesTo, name, name));
      } else {
        plan.Warnings.push_back(fmt::format(
            "{} still carries it: it will play {}. Use it for {}, or unplug what's there.", s.Socket, name, name));
      }
    }
  }
  if (req.Output.empty() && (!way || way->Sockets.empty())) {
    plan.Warnings.emplace_back("No socket yet: it's set up, but it goes out nowhere until you choose one.");
  }

  // Checked once the list is complete, so one locked path refuses the whole set-up before anything
  // is sent.
  for (const assistant::SetRequest& c : plan.Changes) {
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) return std::unexpected(base::Errorf("locked: {}", why));
  }
  // Must stay after the last change is added, since the token stands for the full list.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

// Plans afresh, checks the token, applies, then reads back and records the room. After Apply
// succeeds, later trouble becomes a warning and not an error, because the console has already been
// changed.
RoomSetUp SetUpRoom(Service& svc, const assistant::Context& ctx, const RoomSetup& req) {
  RoomSetUp out;
  auto plan = PlanRoomSetup(svc, req);
  if (!plan) {
    out.Err = plan.error();
    return out;
  }
  out.Plan = std::move(*plan);
  // A reference into the result, so the warnings and lines altered below reach the caller.
  RoomSetupPlan& p = *out.Plan;
  if (p.NoWay || p.Token.empty()) {
    out.Err = ErrSetupNoWay;
    return out;
  }
  // The changes hold levels as well as paths. For a spare mix hearing the main, a channel moved
  // from -5 to -4 there since the plan was shown gives a different list, which is refused as
  // stale.
  if (p.Token != req.Expect) {
    out.Err = ErrStale;
    return out;
  }
  const bool spareBus = p.Mix.starts_with("/bus/");
  // Filled just far enough for mixWords to name the mix in the log entry.
  const assistant::Strip words{.Kind = spareBus ? "bus" : "mtx", .Num = static_cast<int>(p.Num)};
  auto applied = svc.Apply(ctx, fmt::format("Rooms: set up {} ({})", p.Name, mixes::mixWords(words)), p.Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  // Made, confirmed or not: the room is kept and labelled as for a confirmed one.
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  // Read back: what the console didn't take is said, and the plan's line
  // for the EQ no longer claims it whole. Writes the console never
  // confirmed left the cache as it was, so it says nothing of them.
  const bool readBack = !applied->Unsure || applied->Unsure->Unconfirmed == 0;
  if (std::string kept = readBack ? svc.Assistant->KeptWords(svc.Assistant->KeptOf(p.Changes)) : std::string();
      !kept.empty()) {
    // Makes the text a sentence by replacing its first letter, which holds only while KeptWords
    // starts with a "t". The test for empty above guards the index.
    kept[0] = 'T';
    p.Warnings.push_back(kept + ".");
    for (std::string& line : p.Lines) {
      // The prefix has to match the line PlanRoomSetup writes for the EQ, or the full claim stays.
      if (line.starts_with("The ceiling-speaker EQ: ")) line = "The ceiling-speaker EQ, as far as the console took it";
    }
  }
  // What the room is for is kept by hand, as on the Mixes page: its name
  // alone may read as a player's mix or as nothing, and the next set-up
  // would take it over.
  const bool kept = mixes::noteRoomUse(svc, p.Mix, p.Name, spareBus);
  // For a matrix, a failed note is mentioned only when a venue is current; for a spare mix it is
  // always mentioned.
  if (!kept && (spareBus || (svc.Venues && svc.Venues->Current()))) {
    p.Warnings.emplace_back("It's set up, but the venue couldn't keep it as a room: it won't show on the Rooms page.");
  }
  if (!req.Output.empty() && !base::TrimSpaceUnicode(req.GoesTo).empty()) {
    // A stereo room labels both its sockets. ErrNoPlace is passed over in silence, while other
    // failures are told as a warning.
    base::Error labelled = patch::SetOutputLabel(svc, patch::OutputLabel{.Ports = SetupTakenSockets(req), .GoesTo = req.GoesTo, .Dest = "rooms"});
    if (labelled && !base::Is(labelled, ErrNoPlace)) {
      p.Warnings.push_back("Where it goes wasn't saved: " + labelled.Message());
    }
  }
  return out;
}

}  // namespace tovanel::stage::rooms
