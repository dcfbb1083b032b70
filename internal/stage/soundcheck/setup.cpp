// The console set-up plan: what the console still lacks for the band file
// in use, worked out from the cached console values alone (nothing is
// asked of the console, so the page may plan again on every switch).

#include "internal/stage/soundcheck/setup.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/sourcecolors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/treatments.h"

namespace tovanel::stage::soundcheck {

// Each key is the name a step is booked under, such as step("patch") in SetupRun::Channel, so a
// key has to change in both places. The table is built once, and the reference returned stays
// valid.
const std::vector<std::pair<std::string, std::string>>& SetupKinds() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"name", "Name {} channel{}"},
      {"color", "Color {} channel{} by source type"},
      {"patch", "Patch {} channel{} to their inputs"},
      {"stereo", "Set {} input pair{} to stereo"},
      {"phantom", "Turn phantom power on for {} input{}"},
      {"playback", "Route playback through its buses ({} step{})"},
      {"venue", "Keep the venue mics off the house ({} step{})"},
      {"group", "Send {} channel{} to their groups"},
      {"routing", "Set up the band's own buses and boost ({} step{})"},
      {"processing", "Set the starting EQ, compression and effects ({} setting{})"},
      {"treatment", "Give {} channel{} their type's starting treatment"},
  };
  return kinds;
}

// Makes a number only of plain digits with an optional sign: "3" becomes 3.0, while "1.5", "A",
// "+" and empty text stay as text.
osc::Value toNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // The check for empty text is needed because all_of holds for an empty range; without it a lone
  // sign would count as whole.
  const bool whole =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (whole) {
    if (auto n = base::ParseFloat(text)) return *n;
  }
  return std::string(text);
}

namespace {

// Sources of these kinds must stay out of the house: Channel takes them off each main they are on
// and sends them to no group.
bool IsVenueKind(std::string_view kind) { return kind == "room-mic" || kind == "talkback" || kind == "md-mic"; }

// The bus number of a "/bus/<n>" path; 0 for anything else.
int BusNumber(std::string_view path) {
  if (!path.starts_with("/bus/")) return 0;
  auto n = base::ParseInt(path.substr(5));
  // 16 is also where BusTable stops. ConsoleSetupWith reads 0 as no bus and adds no name for it.
  return n && *n >= 1 && *n <= 16 ? static_cast<int>(*n) : 0;
}

// One planning run: the working tables live only as long as the call.
struct SetupRun {
  // The references point at values owned by ConsoleSetupWith. It must fill busNames, both track
  // flags and conflicted before the first call of Channel, which reads them all.
  const assistant::Model& model;
  const assistant::Values& v;
  patch::ConsolePlan& plan;
  patch::StepBook& step;
  std::map<std::string, int> busNames{};                     // lower-cased bus name → bus number
  std::map<std::string, std::vector<std::string>> groups{};  // group as written → console names without a bus
  std::set<std::string> unread{};                            // sockets whose stereo or phantom isn't read
  std::set<std::string> phantom{};                           // phantom paths planned in this run
  std::set<std::string> conflicted{};                        // lower-cased names of sources sharing a socket
  bool tracksNeeded = false;
  // True when the tracks bus exists and is, or is about to be, sent to the main. Until then
  // playback channels keep their own way to the house.
  bool tracksToHouse = false;

  // Only adds to the plan. The cached values in v stay as they were, so a later check doesn't see
  // a change already planned.
  void Set(std::string path, osc::Value value) { plan.Changes.push_back({std::move(path), std::move(value)}); }

  void BusTable() {
    // Names go in lower case, so a band file's "drums" finds a bus called "DRUMS". If two buses
    // share a name, the higher number wins.
    for (int n = 1; n <= 16; ++n) {
      const assistant::Strip* s = model.StripAt(fmt::format("/bus/{}", n));
      if (s && !s->Name.empty()) busNames[base::ToLowerUnicode(s->Name)] = n;
    }
    // A second pass, so that real names come first: emplace leaves an existing key alone. If bus 4
    // is named "Bus7" and bus 7 has no name, "bus7" still means bus 4.
    for (int n = 1; n <= 16; ++n) {
      const assistant::Strip* s = model.StripAt(fmt::format("/bus/{}", n));
      if (s && s->Name.empty()) busNames.emplace(fmt::format("bus{}", n), n);
    }
  }

  void PlaybackBus(const std::optional<mixes::PlaybackBus>& bus, const std::vector<std::string>& skipped) {
    if (!bus) return;
    // An empty path means the bus is wanted but none is free. Nothing is planned for it, and its
    // name isn't added to busNames here.
    if (bus->Path.empty()) {
      plan.Warnings.push_back(fmt::format(
          "No free bus for playback's {}: free one up on the console (no name, nothing sent to it), then run this "
          "again.",
          bus->Name));
      return;
    }
    const int n = BusNumber(bus->Path);
    // Entered before the sources are planned, so that their sends find the bus even though its new
    // name isn't on the console yet.
    busNames[base::ToLowerUnicode(bus->Name)] = n;
    std::string what = bus->House ? "the tracks the house hears" : "click and cues, in-ears only";
    if (bus->New) {
      Set(bus->Path + "/name", bus->Name);
      auto fdr = NumberAt(v, bus->Path + "/fdr");
      // Raised only when the fader is unread or all the way down; a fader someone has set keeps
      // its level.
      if (!fdr || *fdr <= -90) Set(bus->Path + "/fdr", 0.0);
      if (bus->House && !On(v, bus->Path + "/main/1/on")) Set(bus->Path + "/main/1/on", 1.0);
      if (!skipped.empty()) what += fmt::format("; {} stays as it is", fmt::join(skipped, ", "));
      step("playback").Lines.push_back(fmt::format("Bus {} named {}: {}", n, bus->Name, what));
    } else if (bus->House && !On(v, bus->Path + "/main/1/on")) {
      // A bus that was there before is not assigned to the main by the plan: the user is asked to
      // do it, and tracksToHouse stays false meanwhile.
      plan.Warnings.push_back(fmt::format(
          "The {} bus isn't sent to the main mix, so the tracks won't reach the house through it: assign it to the "
          "main, then run this again.",
          busSentence(bus->Name)));
    }
    // Applies to new and existing buses alike: click and cues must not reach the house, so each
    // main still on is switched off.
    if (!bus->House) {
      for (int m : mixes::mainsOn(v, bus->Path)) {
        Set(fmt::format("{}/main/{}/on", bus->Path, m), 0.0);
        step("playback").Lines.push_back(fmt::format("{} bus: off main {} (in-ears only)", bus->Name, m));
      }
    }
  }

  // v.Str(path) == want, without a copy of the text.
  bool TextIs(std::string_view path, std::string_view want) const {
    const assistant::Value* x = v.Find(path);
    // An unread path compares as empty text. An unread patch therefore differs from any real
    // socket and gets written.
    if (!x) return want.empty();
    if (const auto* text = std::get_if<std::string>(x)) return *text == want;
    return assistant::TextOf(*x) == want;
  }

  bool Named(const std::string& now, const std::string& ch, int channel, const band::Source& src,
             const std::string& name) const {
    // Either form of the name will do, the band file's own or the one ConsoleName makes, so a
    // channel isn't renamed just to change between them.
    if (now == name || now == src.Name) return true;
    if (!now.empty()) return false;
    const assistant::Strip* strip = model.StripAt(ch);
    // The channel has no name of its own, but the name of its source already reads right, so
    // nothing needs writing.
    if (strip && strip->SourceName == name) return true;
    std::string number;
    if (re2::RE2::FullMatch(name, Patterns().ChNumberPattern, &number)) {
      auto n = base::ParseInt(number);
      // For a name that is only a channel number, a nameless channel counts as named when the
      // number is its own. Any other number has to be written.
      return n && *n == channel;
    }
    return false;
  }

  // Plans one source on its channel by comparing each setting with its cached value, so a channel
  // already right adds nothing. The name comes first because it needs no socket; the two early
  // returns below end the work for this source, its group sends included.
  void Channel(const band::Source& src) {
    const int channel = static_cast<int>(src.Channel);
    const std::string ch = fmt::format("/ch/{}", channel);
    ChannelPaths at(ch);
    const std::string name = ConsoleName(src.Name);

    if (const std::string now = v.Str(at("name")); !Named(now, ch, channel, src, name)) {
      Set(ch + "/name", name);
      if (now.empty()) {
        step("name").Lines.push_back(fmt::format("ch {}: {}", channel, name));
      } else {
        step("name").Lines.push_back(fmt::format("ch {}: {} \u2192 {}", channel, now, name));
        // Counts only channels that had some other name, for the closing warning that something
        // else may have been using them.
        ++plan.Renames;
      }
    }

    const std::optional<SocketRefParts> parts = MatchSocketRef(src.Port);
    if (!parts) return;
    const std::string group(parts->Group), first(parts->First), second(parts->Last);
    // Two sources claim this socket, so neither is patched. The match is by name in lower case,
    // the way ConsoleSetupWith stores it.
    if (!conflicted.empty() && conflicted.contains(base::ToLowerUnicode(src.Name))) return;

    // Group and number make one address, so if either differs both are written.
    if (!TextIs(at("in/conn/grp"), group) || !TextIs(at("in/conn/in"), first)) {
      Set(ch + "/in/conn/grp", group);
      Set(ch + "/in/conn/in", toNumber(first));
      step("patch").Lines.push_back(fmt::format("channel {} \u2190 {}", channel, PlugWords(src.Port)));
    }

    if (src.Stereo) {
      // A pair's mode is kept on its first socket: A.3-4 is set through /io/in/A/3/mode.
      const std::string mode = fmt::format("/io/in/{}/{}/mode", group, first);
      if (v.Find(mode) == nullptr) {
        // An unread setting is left alone and its port named in a warning, since the plan can't
        // tell whether a change is needed.
        unread.insert(src.Port);
      } else if (!TextIs(mode, "ST")) {
        Set(mode, std::string("ST"));
        step("stereo").Lines.push_back(fmt::format("{}: stereo ({})", PlugWords(src.Port), name));
      }
    }

    if (src.Phantom) {
      // Phantom is per socket, so a pair needs both: A.3-4 gives the vph paths of 3 and 4.
      std::vector<std::string> numbers = {first};
      if (!second.empty()) numbers.push_back(second);
      for (const std::string& n : numbers) {
        const std::string path = fmt::format("/io/in/{}/{}/vph", group, n);
        if (v.Find(path) == nullptr) {
          unread.insert(group + "." + n);
          continue;
        }
        // v still shows the old value after a change is planned, so the set is what keeps one path
        // from being switched twice.
        if (phantom.contains(path) || On(v, path)) continue;
        phantom.insert(path);
        Set(path, 1.0);
        step("phantom").Lines.push_back(fmt::format("{}.{}: 48V on ({})", group, n, name));
        plan.Phantom = true;
      }
    }

    // The source's own buses unless its kind decides them.
    std::vector<std::string> decided;
    const std::vector<std::string>* groupsOf = &src.Buses;
    if (IsVenueKind(src.Kind)) {
      // decided is still empty here, so the loop at the end sends a venue mic nowhere, whatever
      // buses its source lists.
      groupsOf = &decided;
      for (int m : mixes::mainsOn(v, ch)) {
        Set(fmt::format("{}/main/{}/on", ch, m), 0.0);
        step("venue").Lines.push_back(fmt::format("{}: off main {} (never the house)", name, m));
      }
    } else if (src.Kind == "playback" && (src.InEarsOnly() || tracksNeeded)) {
      const bool iem = src.InEarsOnly();
      // The kind settles the bus and the source's own list is ignored. A track heard by the house
      // gets here only when a tracks bus is needed; otherwise it keeps its own buses.
      decided = {iem ? "CLICK.CUE" : "TRACKS"};
      groupsOf = &decided;
      // A track leaves the main only once its bus reaches the house, or the audience would lose
      // it. An in-ears source comes off in any case.
      if (iem || tracksToHouse) {
        for (int m : mixes::mainsOn(v, ch)) {
          Set(fmt::format("{}/main/{}/on", ch, m), 0.0);
          step("playback")
              .Lines.push_back(iem ? fmt::format("{}: off main {} (in-ears only, never the house)", name, m)
                                   : fmt::format("{}: off main {}, to the house through {}", name, m, "TRACKS"));
        }
      }
    }

    for (const std::string& g : *groupsOf) {
      auto it = busNames.find(base::ToLowerUnicode(g));
      if (it == busNames.end()) {
        // Collected by group, so that one note at the end can name all the sources that wanted the
        // missing bus.
        groups[g].push_back(name);
        continue;
      }
      const std::string send = fmt::format("{}/send/{}", ch, it->second);
      // A send already on is left as it is, its level included.
      if (On(v, send + "/on")) continue;
      Set(send + "/on", 1.0);
      auto lvl = NumberAt(v, send + "/lvl");
      // Switching on a send that is all the way down would pass no sound, so it goes to 0; a level
      // set higher is kept.
      if (!lvl || *lvl <= -90) Set(send + "/lvl", 0.0);
      step("group").Lines.push_back(fmt::format("{} \u2192 {}", name, g));
    }
  }
};

}  // namespace

base::Result<patch::ConsolePlan> ConsoleSetup(Service& svc) { return ConsoleSetupWith(svc, false, false); }

// Works out the whole plan without writing anything. Buses come first, then conflicts, then each
// source's channel, then colours, routing, processing and treatments; locked changes drop out
// last. The two flags are kept in the plan beside the changes they led to.
base::Result<patch::ConsolePlan> ConsoleSetupWith(Service& svc, bool ourColors, bool treatments) {
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  const band::File file = std::move(*loaded);
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();

  patch::ConsolePlan plan;
  // Makes the list present though empty: the code below adds notes without checking for it.
  plan.Notes.emplace();
  plan.OurColors = ourColors;
  plan.Treatments = treatments;
  patch::StepBook step;
  SetupRun run{.model = model, .v = *model.Values, .plan = plan, .step = step};

  run.BusTable();
  const mixes::BusNeeds needs = mixes::setupBuses(svc, model, file);
  run.PlaybackBus(needs.Tracks, needs.Skipped);
  run.PlaybackBus(needs.Click, needs.Skipped);
  // Lets a source's group find a bus that routingPlan has still to set up under that name.
  for (const mixes::RoutingBus& r : needs.Routing) {
    if (int n = BusNumber(r.Path)) run.busNames[base::ToLowerUnicode(r.Name)] = n;
  }
  run.tracksNeeded = needs.Tracks.has_value();
  // A new tracks bus counts at once, because PlaybackBus has just planned its send to the main; an
  // existing one counts only if that send is on already.
  run.tracksToHouse = needs.Tracks && !needs.Tracks->Path.empty() &&
                      (needs.Tracks->New || On(run.v, needs.Tracks->Path + "/main/1/on"));

  std::vector<band::Source> scope;
  for (const band::Musician& m : file.Musicians) scope.insert(scope.end(), m.Sources.begin(), m.Sources.end());
  if (file.Playback) scope.insert(scope.end(), file.Playback->Sources.begin(), file.Playback->Sources.end());
  for (band::Source& s : VenueSources(file)) scope.push_back(std::move(s));

  if (file.Venue && file.Venue->Talkback && file.Venue->Talkback->Switch == "console") {
    plan.Warnings.push_back(
        "Talkback uses the console's own: plug the desk mic into the console's talkback input, and set the talk "
        "button to send to the monitor mixes, never the main.");
  }

  // Has to come before the channel loop, which skips the patch of each name put in conflicted.
  plan.Conflicts = patch::conflictsIn(&file, patch::socketBoxesFor(svc, file));
  for (const patch::SocketConflict& c : plan.Conflicts) {
    for (const patch::SocketUser& u : c.Sources) run.conflicted.insert(base::ToLowerUnicode(u.Name));
    plan.Warnings.push_back(fmt::format(
        "{} are both on {}, so their channels aren't patched: move one of them in its Cables or on Sources and "
        "monitors, then set up the console again.",
        patch::conflictNames(c), c.Words));
  }

  for (const band::Source& s : scope) {
    // A source with a channel outside 1 to 40, such as 0, gets no channel settings from this loop.
    if (s.Channel >= 1 && s.Channel <= 40) run.Channel(s);
  }

  // The colours and the starting treatments ask the same sources' types.
  const TypedSources typed = typedSources(svc.sourceTypes(), file);
  roster::colorPlan(typed, model, plan, step, ourColors);
  routingPlan(model, file, plan, step, needs, typed.Types);
  processingPlan(model, file, plan, step, needs);

  // Worked out even when treatments weren't asked for, so the plan can say how many channels would
  // get one; the changes go in only when the flag is set.
  StartingPlan starting = startingPlan(svc, model, typed, true);
  plan.Treat = static_cast<int64_t>(starting.Channels.size());
  if (treatments) {
    if (!starting.reqs.empty()) {
      // The requests are moved out here, so StartingLines must not rely on what is in them.
      plan.Changes.insert(plan.Changes.end(), std::make_move_iterator(starting.reqs.begin()),
                          std::make_move_iterator(starting.reqs.end()));
      step("treatment").Lines = StartingLines(starting);
    }
    if (std::string note = SkippedNote(starting); !note.empty()) plan.Notes->push_back(std::move(note));
  }

  // Runs after the last line is booked, as it carries the collected steps into the plan.
  step.Into(plan, SetupKinds());

  for (const auto& [g, names] : run.groups) {
    const bool many = names.size() > 1;
    plan.Notes->push_back(fmt::format(
        "{} {} meant to go to a group called {}, but no bus on the console has that name, so {} stay{} as {}. To "
        "group them, give a spare bus that name and review again.",
        JoinAnd(names), many ? "are" : "is", g, many ? "they" : "it", many ? "" : "s", many ? "they are" : "it is"));
  }
  // The set is in text order, which puts A.10 before A.2, so the ports are sorted again as ports.
  if (!run.unread.empty()) {
    std::vector<std::string> ports(run.unread.begin(), run.unread.end());
    std::stable_sort(ports.begin(), ports.end(),
                     [](const std::string& a, const std::string& b) { return patch::portLess(a, b); });
    plan.Warnings.push_back(fmt::format(
        "Tovanel hasn't read the phantom or stereo setting of {} yet, so those are left alone. Try again once the "
        "console is read.",
        fmt::join(ports, ", ")));
  }
  if (plan.Renames > 0) {
    plan.Warnings.push_back(fmt::format("{} channel{} had another name: check nothing else was using them.",
                                        plan.Renames, plan.Renames == 1 ? "" : "s"));
  }
  if (plan.Phantom)
    plan.Warnings.push_back("Switching phantom power on makes a pop: turn the PA and monitors down first.");

  // Drops the locked changes and keeps a note for each warning it gives. It must run before the
  // token is made, so that the token stands for the list ApplySetup will write.
  Service::Unlocked kept = svc.SkipLocked(plan.Changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

SetupApplied ApplySetup(Service& svc, const assistant::Context& ctx, patch::ConsolePlan& plan) {
  // An empty plan asks nothing of the assistant: no entry and no error come back.
  if (plan.Changes.empty()) return {};
  auto applied = svc.Apply(ctx, "set up the console for the band", plan.Changes);
  if (!applied) {
    // Stopped part way, what stays written is recorded: its entry goes
    // beside the error.
    const auto* stopped = base::As<assistant::StoppedError>(applied.error());
    std::optional<assistant::Entry> kept;
    // An ID of 0 means nothing was recorded, so no entry goes with the error.
    if (stopped && stopped->Entry.ID != 0) kept = stopped->Entry;
    return {.Entry = std::move(kept), .Err = applied.error()};
  }
  SetupApplied out{.Entry = std::move(applied->Entry), .Warning = assistant::WarningOf(*applied)};
  // Only a write the console read back can have been kept otherwise: the
  // cache still holds the old value of one it never answered for.
  std::set<std::string, std::less<>> unread;
  for (const assistant::Change& c : out.Entry->Changes) {
    if (c.Unconfirmed) unread.insert(c.Path);
  }
  std::vector<assistant::SetRequest> read;
  // Leaves out unconfirmed writes, so a stale cached value isn't reported as the console's own
  // choice.
  for (const assistant::SetRequest& c : plan.Changes) {
    if (!unread.contains(c.Path)) read.push_back(c);
  }
  if (std::string kept = svc.Assistant->KeptWords(svc.Assistant->KeptOf(read)); !kept.empty()) {
    // Makes the words start a sentence. The cast matters: toupper is undefined for a negative
    // char, which a byte beyond ASCII can be.
    kept[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kept[0])));
    out.Kept = kept + ".";
    plan.Warnings.push_back(kept + ": the rest is set up.");
  }
  return out;
}

}  // namespace tovanel::stage::soundcheck
