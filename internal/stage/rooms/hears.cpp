// What a room hears, in the parts a volunteer understands, and a step of
// one part against the others: a rebalance of the room's own sends, so no
// other mix hears a difference.

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/unicode.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/labelmemo.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patterns.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/rooms_internal.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::rooms {

// Sorts what feeds a room into speech, band, music and main, and steps one of these parts against
// the others. partsCtx collects which strip paths are speech, playback or voices, and partsIn
// files the feeds by those sets. PlanRoomHears passes the members of all parts to PlanRebalance
// with one part as the target, and RoomHears sends the resulting request on to Rebalance.
// AddRoomSpeech doesn't use the parts: it writes the missing sends itself through the service's
// Apply.
void to_json(base::Json& j, const RoomPart& v) { base::ToJSON(j, v); }

namespace {

// Sets the order of the parts returned, since the map in partsIn sorts its keys alphabetically. A
// key missing here would be dropped from the result without a word.
constexpr std::string_view kPartOrder[] = {"speech", "band", "music", "main"};

// The main part takes the name the people words give main 1. Any other unknown key would get that
// name too.
std::string PartLabel(const PartsCtx& ctx, std::string_view key) {
  if (key == "speech") return "Speech";
  if (key == "band") return "Band";
  if (key == "music") return "Music";
  return ctx.words.Name("/main/1");
}

}  // namespace

// The speech channels are read in a statement of their own because the next one moves model away;
// argument evaluation order is unspecified, so the two can't share a call.
PartsCtx partsCtx(const Service& svc, std::shared_ptr<const assistant::Model> model) {
  const std::vector<feedback::Channel> speech = mixes::speechChannels(svc, *model);
  return partsCtx(svc, std::move(model), speech);
}

PartsCtx partsCtx(const Service& svc, std::shared_ptr<const assistant::Model> model,
                  const std::vector<feedback::Channel>& speech) {
  // The people words and main 1's groups ask the same of the band's
  // sources: which channel, which type.
  const BandChannels band = bandChannels(svc, *model);
  // labels points into the service's own state, so the context must not outlive svc.
  PartsCtx ctx{
      .model = model, .words = roster::MakePeopleWords(svc, model, band), .labels = &svc.State<LabelMemo<PartsCtx::Label>>()};
  for (const feedback::Channel& c : speech) ctx.speech.insert(fmt::format("/ch/{}", c.Ch));
  const levels::GroupMembers groups = levels::groupMembersIn(svc, *model, "/main/1", band);
  if (auto it = groups.Groups.find("talking"); it != groups.Groups.end()) {
    for (const levels::GroupMember& m : it->second) ctx.speech.insert(m.Path);
  }
  if (auto it = groups.Groups.find("music"); it != groups.Groups.end()) {
    for (const levels::GroupMember& m : it->second) {
      // The music group's other members are not taken as playback; partsIn decides those by voice
      // and label.
      if (m.kind == "playback") ctx.playback.insert(m.Path);
    }
  }
  // A voice is never the room's Music, whatever its name: a band source by
  // its type, a channel only the console has by its label (Music Vox), as
  // the volunteers' groups and the events decide it.
  if (band.File) {
    for (const band::Musician& m : band.File->Musicians) {
      for (const band::Source& s : m.Sources) {
        if (s.Channel > 0 && levels::isVoice(&band.Types, *band.File, &m, s)) {
          ctx.voices.insert(fmt::format("/ch/{}", s.Channel));
        }
      }
    }
  }
  // This and the next loop fill the same set as the band file's sources above, so a channel found
  // twice does no harm.
  for (const BandChannel& c : band.List) {
    if (levels::isVoice(*c.Type)) ctx.voices.insert(c.Path);
  }
  for (const levels::ConsoleOnly& c : levels::consoleOnly(&band.Types, *model, band.File.get())) {
    if (c.Voice) ctx.voices.insert(c.Path);
  }
  // The band file's playback sources count as music whatever their label, even when they are also
  // in voices, because partsIn asks for playback first.
  if (band.File && band.File->Playback) {
    for (const band::Source& s : band.File->Playback->Sources) {
      if (s.Channel > 0) ctx.playback.insert(fmt::format("/ch/{}", s.Channel));
    }
  }
  return ctx;
}

// The first match wins: main, speech, playback, a music label on a strip that isn't a voice, and
// band for the rest. So a path in both speech and playback is speech, and a voice with a music
// label lands in band.
std::vector<RoomPart> partsIn(const PartsCtx& ctx, const std::vector<RoomFeed>& feeds) {
  const NamePatterns& p = Patterns();
  auto labelOf = [&](const assistant::Strip& s) {
    // The memo is asked by label alone and is kept in the service's state, so these answers may
    // depend only on the label. That is why the voices check stays outside.
    return ctx.labels->Of(s.Label, [&] {
      return PartsCtx::Label{
          .stageOnly = Matches(s.Label, p.ClickTalkbackPattern) || Matches(s.Label, p.TalkbackWordPattern),
          .music = Matches(s.Label, p.RoomMusicPattern)};
    });
  };
  std::map<std::string, RoomPart, std::less<>> parts;
  for (const RoomFeed& row : feeds) {
    if (row.Kind == "dir") continue;
    // May be null when the model has no such strip; the row is then still filed by its kind and
    // path, only without the label tests.
    const assistant::Strip* s = ctx.model->StripAt(row.Path);
    // Click, cues and talkback are for the stage, never for a room.
    if (s && row.Kind != "main" && labelOf(*s).stageOnly) continue;
    std::string key = "band";
    if (row.Kind == "main") {
      key = "main";
    } else if (ctx.speech.contains(row.Path)) {
      key = "speech";
    } else if (ctx.playback.contains(row.Path) || (s && !ctx.voices.contains(row.Path) && labelOf(*s).music)) {
      key = "music";
    }
    auto [it, fresh] = parts.try_emplace(key);
    RoomPart& part = it->second;
    if (fresh) {
      part.Key = key;
      part.Label = PartLabel(ctx, key);
    }
    part.Members.push_back(row.Path);
    // Starts at -144, so sends at -12 and -5 dB give the part -5.
    part.LevelDB = std::max(part.LevelDB, row.LevelDB);
  }
  std::vector<RoomPart> out;
  for (std::string_view key : kPartOrder) {
    auto it = parts.find(key);
    if (it == parts.end()) continue;
    // The words need the complete member list, and have to be made before the part is moved out on
    // the next line.
    it->second.Words = ctx.words.NamesWords(it->second.Members);
    out.push_back(std::move(it->second));
  }
  return out;
}

// Builds a context for this one call; with several rooms on one model, one context can serve
// repeated calls to partsIn.
std::vector<RoomPart> roomParts(const Service& svc, const std::shared_ptr<const assistant::Model>& model,
                                const std::vector<RoomFeed>& feeds) {
  return partsIn(partsCtx(svc, model), feeds);
}

// Refusals come in a fixed order: no such room, locked, a bad step, a part the room doesn't hear,
// then a room with one part only. Changes nothing on the console.
RoomStep PlanRoomHears(const Service& svc, std::string_view mix, std::string_view part, int steps) {
  RoomStep out;
  auto room = mixes::roomAt(svc, mix, false);
  if (!room) {
    out.Err = room.error();
    return out;
  }
  const assistant::Strip& strip = *room->Strip;
  if (auto locked = roomLocked(svc, strip.Path)) {
    out.Err = locked;
    return out;
  }
  if (steps == 0 || steps < -3 || steps > 3) {
    out.Err = base::NewError("a step is up or down");
    return out;
  }
  const std::vector<RoomPart> parts = roomParts(svc, room->Model, mixes::roomFeeds(*room->Model, strip.Path));
  std::vector<std::string> set, target;
  std::string label;
  // The set holds the members of every part, the target's included, so the rebalance knows what
  // the target is stepped against. An empty label afterwards means no part matched.
  for (const RoomPart& p : parts) {
    set.insert(set.end(), p.Members.begin(), p.Members.end());
    if (p.Key == part) {
      target = p.Members;
      label = p.Label;
    }
  }
  const std::string name = RoomName(strip);
  if (label.empty()) {
    out.Err = base::Errorf("{} doesn't hear that", name);
    return out;
  }
  if (parts.size() < 2) {
    out.Err = base::Errorf("{} hears only the {}: its level is the fader", name, base::ToLowerUnicode(label));
    return out;
  }
  // Two steps down, -2, give -6.0 dB and the word "down".
  const double amount = steps * 3.0;
  const std::string_view way = amount < 0 ? "down" : "up";
  out.Request = levels::RebalanceRequest{.Members = std::move(set),
                                 .Mix = strip.Path,
                                 .Target = std::move(target),
                                 .Delta = amount,
                                 .Confirmed = true,
                                 .SetLabel = "what " + name + " hears",
                                 .Reason = fmt::format("Rooms: {} {} {} in {}", label, way, levels::fmtAmount(amount), name)};
  rebalance::Planned planned = rebalance::PlanRebalance(svc, out.Request);
  if (planned.Err) {
    out.Err = planned.Err;
    return out;
  }
  // Moved out before the check for changes, so the "can't go further" refusal still carries the
  // plan.
  out.Plan = std::move(planned.Plan);
  if (!out.Plan || out.Plan->Changes.empty()) {
    out.Err = base::Errorf("{} can't go further {} in {}", label, way, name);
    return out;
  }
  // The token exists only once the plan is made; RoomHears passes it on with the request.
  out.Request.Expect = out.Plan->Token;
  return out;
}

rebalance::Rebalanced RoomHears(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                     std::string_view part, int steps) {
  RoomStep step = PlanRoomHears(svc, mix, part, steps);
  if (step.Err) return {.Plan = std::move(step.Plan), .Err = step.Err};
  return rebalance::Rebalance(svc, ctx, step.Request);
}

// Collects three writes for each speech mic whose send isn't on, an unknown on value included. Two
// such mics make six changes in one Apply.
base::Result<assistant::Recorded> AddRoomSpeech(const Service& svc, const assistant::Context& ctx, std::string_view mix) {
  auto room = mixes::roomAt(svc, mix, false);
  if (!room) return std::unexpected(room.error());
  const assistant::Model& model = *room->Model;
  std::vector<assistant::SetRequest> changes;
  std::vector<std::string> names;
  for (const feedback::Channel& mic : mixes::speechChannels(svc, model)) {
    const std::string base = mixes::sendBase(fmt::format("/ch/{}", mic.Ch), *room->Strip);
    // A send that is on counts as in, even at -144 dB: someone chose it.
    if (auto on = NumberAt(*model.Values, base + "/on"); on && *on != 0) continue;
    changes.push_back({.Path = base + "/on", .Value = 1.0});
    changes.push_back({.Path = base + "/lvl", .Value = -10.0});
    changes.push_back({.Path = base + "/mode", .Value = std::string("POST")});
    names.push_back(mic.Name);
  }
  if (changes.empty()) {
    return std::unexpected(
        base::NewError("there are no speech mics to add (none in the band on stage, or they're in already)"));
  }
  // Checks every path before anything is applied, so one locked send refuses the whole addition.
  for (const assistant::SetRequest& c : changes) {
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) return std::unexpected(base::Errorf("locked: {}", why));
  }
  auto applied = svc.Apply(
      ctx, fmt::format("Rooms: {} hears {} on top, at -10 dB", RoomName(*room->Strip), patch::listWords(names)),
      changes);
  return applied;
}

}  // namespace tovanel::stage::rooms
