/*
 * Assembles the first-connect proposal in one pass. Discover takes a shared snapshot of the
 * console model, fills one DiscCtx from it, and runs the box, StageConnect, source and mix steps
 * over that context in a fixed order. People's names are made alike across sources and mixes
 * before the people list is drawn from them. A missing outputs view or band file leaves its part
 * of the proposal empty; only a missing assistant or cache ends the run with an error.
 */
#include "internal/stage/roster/discover.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/colors.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/channelcheck.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"
#include "internal/state/cache.h"

namespace tovanel::stage::roster {

// The overloads sit in the records' own namespace, outside the anonymous one, so
// argument-dependent lookup can find them.
void to_json(base::Json& j, const DiscChoice& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscoverHave& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscSource& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscMix& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscPerson& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscRoom& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscBox& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscPort& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscSCChannel& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscStageConnect& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Discovery& v) { base::ToJSON(j, v); }

namespace {

// The ids are the values bandKind turns into source kinds; an id renamed only here would fall
// through to its instrument-mic default.
const std::vector<DiscChoice>& SourceTypeChoices() {
  static const std::vector<DiscChoice> t = {
      {"vocal", "Singer's mic"}, {"speech", "Speech mic"}, {"instrument", "Instrument"}, {"playback", "Playback"},
      {"computer", "Computer"},  {"talkback", "Talkback"}, {"ambient", "Room mic"},     {"other", "Something else"},
  };
  return t;
}

std::vector<DiscChoice> MixTypeChoices() {
  std::vector<DiscChoice> out;
  for (const std::string& t : MixTypes()) {
    auto it = MixKindLabels().find(t);
    // A type without a label is offered under its own id rather than dropped.
    out.push_back({t, it == MixKindLabels().end() ? t : it->second});
  }
  return out;
}

// The views point at string literals, so they stay valid after WordsFor returns.
struct EditionWords {
  std::string_view Band, BandLabel, VenueLabel, VenueHint;
};

// An edition not named here, the empty one included, gets the last set of words.
EditionWords WordsFor(std::string_view edition) {
  if (edition == "church") return {"", "Your church's name", "", ""};
  if (edition == "standard") {
    return {"My band", "Your band's name", "Where you're playing",
            "The venue's name, for its room and its stage boxes"};
  }
  return {"Our setup", "Save the sources as", "This room is", "The venue's or the room's name"};
}

}  // namespace

// The order of the arguments is the order of preference: {"  ", " Lobby "} gives "Lobby". The
// result is a copy, so it doesn't depend on the inputs' lifetime.
std::string firstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view trimmed = base::TrimSpaceUnicode(t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

// The generic words count only when no letter touches them, in either case: "Main 2" is refused,
// while "Mainstage" isn't caught by the pattern.
bool roomish(std::string_view name) {
  static const re2::RE2 generic(R"((?i)(^|[^a-z])(house|pa|main|mains|lr|l/r|foh|mix)([^a-z]|$))");
  if (base::EqualFoldUnicode(name, "sanctuary")) return true;
  if (name.find('.') != std::string_view::npos || name.find('/') != std::string_view::npos) return false;
  if (!PersonIn(name).empty()) return false;
  return !re2::RE2::PartialMatch(name, generic);
}

std::string mainRoomName(const Service& svc, const assistant::Model& model) {
  // roomish has no test of its own for an empty name, so that is ruled out before it is asked.
  if (const assistant::Strip* main = model.StripAt("/main/1"); main && !main->Name.empty() && roomish(main->Name)) {
    return main->Name;
  }
  const std::string edition = svc.Edition ? svc.Edition() : "";
  if (edition == "church") return "Sanctuary";
  if (edition == "venue" || edition == "theater" || edition == "festival") return "House";
  return "Main room";
}

base::Result<Discovery> Discover(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(base::NewError(std::string(kDiscoverNeeds)));

  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  // ctx and typer refer into this model without owning it, so this pointer has to live until the
  // last step is done.
  const std::shared_ptr<const assistant::Model> model = memo->Shared();
  LabelPersons& persons = LabelPersonsOf(svc);
  const MixTyper typer(*model, std::nullopt, mixes::MixTypesSet(svc), persons);
  DiscCtx ctx{.Svc = &svc, .Model = model.get(), .Values = model->Values.get(), .Typer = &typer};
  ctx.Known = ChannelPeople(*model, nullptr, persons);
  // Each row is filed twice, by the source it carries and in one flat list, both in view order.
  if (auto outs = patch::Outputs(svc)) {
    for (const patch::OutputGroup& g : outs->Groups) {
      for (const patch::OutputRow& row : g.Rows) {
        ctx.Outs[row.Source].push_back(row);
        ctx.Rows.push_back(row);
      }
    }
  }

  Discovery d;
  for (std::string_view name : band::kConsoleColorNames) d.Colors.emplace_back(name);

  // An incomplete cache doesn't stop the reading; the proposal is built from what is there and
  // marked as still reading.
  d.Reading = !svc.Assistant->Cache->Readiness().Complete;
  if (svc.Console) d.Console = svc.Console().first;

  const std::string edition = svc.Edition ? svc.Edition() : "";
  const EditionWords words = WordsFor(edition);
  d.Band = words.Band;
  d.BandLabel = words.BandLabel;
  d.VenueLabel = words.VenueLabel;
  d.VenueHint = words.VenueHint;

  if (svc.Venues) {
    if (auto venue = svc.Venues->Current()) d.Venue = venue->Name;
    // The church's blank venue takes the band's name instead.
    if (edition != "church") d.VenueNeeded = std::string(kVenueNeeded);
  }

  d.Types = SourceTypeChoices();
  d.MixTypes = MixTypeChoices();

  std::tie(d.Boxes, d.Ports) = ctx.discoverBoxes();
  // socketOf looks at these boxes first, so they must be in place before the later steps run.
  ctx.Boxes = d.Boxes;
  d.StageConnect = ctx.discoverStageConnect();
  std::tie(d.Sources, d.Notes) = ctx.discoverSources();
  d.Mixes = ctx.discoverMixes(d.Sources);
  // This has to come before discoverPeople, which would otherwise see two spellings of one name.
  samePeople(d.Sources, d.Mixes);
  d.People = discoverPeople(d.Sources, d.Mixes);

  // The main room is listed first, even when no mix is in use.
  d.Rooms.push_back(
      {.Name = mainRoomName(svc, *model), .Mix = "/main/1", .Main = true, .Why = "the mains: the room the console is in"});
  for (const DiscMix& m : d.Mixes) {
    if (m.Type == "room") d.Rooms.push_back({.Name = m.Label, .Mix = m.Path, .Why = m.Why});
  }

  auto file = svc.Load();
  // Without a band file there is nothing to compare, so the proposal goes back with no mismatches.
  if (!file) return d;
  const ConsoleNames names(*model);
  auto check = [&](const band::Source& s) {
    ChannelCheck c = ChannelOnConsole(*model, s, names);
    if (!c.Mismatch.empty()) d.Mismatches.push_back(std::move(c.Mismatch));
  };
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) check(s);
  }
  if (file->Playback) {
    for (const band::Source& s : file->Playback->Sources) check(s);
  }
  return d;
}

}  // namespace tovanel::stage::roster
