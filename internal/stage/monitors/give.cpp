// A monitor for one person on the spot: a matrix for them (the one asked
// for, their own, the first free or one another band left), its name, the
// starting sends and its volume like the other mixes.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/band/plot.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/monitors/monitors_internal.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::monitors {

namespace {

struct GiveKind {
  std::string_view Type;
  std::string_view Suffix;  // of the console name
  std::string_view Device;  // what the person plugs into
};
// The types a monitor can have here. They are looked up by exact spelling, so "IEM" in capitals
// finds nothing.
constexpr std::array<GiveKind, 3> kGiveKinds = {{
    {"iem", "IEM", "in-ear transmitter"},
    {"wedge", "WEDGE", "wedge"},
    {"headphones", "PHONES", "headphone amp"},
}};

const GiveKind* GiveKindOf(std::string_view type) {
  for (const GiveKind& k : kGiveKinds) {
    if (k.Type == type) return &k;
  }
  return nullptr;
}

// ASCII blanks only: a no-break space inside a name doesn't end its first word.
bool GiveIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Why the matrix someone asked for can't be the person's monitor, as the
// end of a sentence: whose it is, or what holds it. path is no free mix
// (mixes::freeMix said so).
std::string HeldWhy(const Service& svc, const band::File& file, const assistant::Model& model, std::string_view path,
                    const band::Musician& person) {
  // The checks run from the most telling reason to the least and the first that fits is the
  // answer: a matrix both given to Ben and named on the console is reported as Ben's.
  const assistant::Strip* s = model.StripAt(path);
  if (!s) return "the console has no such mix";
  if (s->Kind != "mtx") return "a monitor mix is one of the console's matrices";
  if (file.Tech && file.Tech->Path == path) {
    return fmt::format("it's {}'s, the sound tech's own mix", file.Tech->Name);
  }
  const band::Musician* holder = mixes::mixGivenTo(file, path);
  // The holder is told from the person by address, so person must be an element of file.Musicians,
  // not a copy. When the person holds the path themselves, the later checks say what else is in
  // the way.
  if (holder && holder != &person) {
    const GiveKind* k = holder->Monitor ? GiveKindOf(holder->Monitor->Type) : nullptr;
    const std::string_view what = !k ? "monitor" : k->Type == "iem" ? "in-ears" : k->Type;
    return fmt::format("it's {}'s {}", holder->Name, what);
  }
  if (!s->Name.empty()) return fmt::format("it's named {} on the console", s->Name);
  if (!mixes::roomFeeds(model, path).empty()) return "the console sends something to it already";
  if (!svc.LockedWhy(std::string(path) + "/").empty()) return "it's locked on the console";
  return "another plan being looked at holds it";
}

}  // namespace

void to_json(base::Json& j, const GivePlan& v) { base::ToJSON(j, v); }

// "Anna Lee" gives "Anna"; an empty or blank name gives an empty string, which callers must check
// for.
std::string monitorFirstWord(std::string_view name) {
  const std::string_view trimmed = base::TrimSpaceUnicode(name);
  size_t end = 0;
  while (end < trimmed.size() && !GiveIsSpace(trimmed[end])) ++end;
  return std::string(trimmed.substr(0, end));
}

// The lower-case words by which staleMix knows a mix as this band's: the first word of each name,
// and a monitor's mix name up to its first dot. "BEN.WEDGE" gives "ben"; a mix name without a dot
// goes in whole.
std::set<std::string> monitorBandWords(const band::File& file) {
  std::set<std::string> out;
  for (const band::Musician& m : file.Musicians) {
    if (const std::string first = monitorFirstWord(m.Name); !first.empty()) out.insert(base::ToLowerUnicode(first));
    if (m.Monitor && !m.Monitor->Mix.empty()) {
      out.insert(base::ToLowerUnicode(m.Monitor->Mix.substr(0, m.Monitor->Mix.find('.'))));
    }
  }
  return out;
}

// Returns the writes that empty a reused matrix of what isn't the band's. Just the direct input
// gets a line of its own in lines; the channels are covered by the caller's line about the reuse.
std::vector<assistant::SetRequest> monitorCleanOut(const assistant::Values& values, const MixCtx& ctx,
                                                   std::string_view mix, std::vector<std::string>* lines) {
  const std::string path(mix);
  // Drops the five characters of "/mtx/", so "/mtx/7" gives "7" for the send paths. The min keeps
  // substr from throwing on a shorter path.
  const std::string num = path.substr(std::min<size_t>(path.size(), 5));
  std::vector<assistant::SetRequest> out;
  if (On(values, path + "/dir/on")) {
    out.push_back({path + "/dir/on", osc::Value(0.0)});
    lines->push_back(fmt::format("Its direct input ({}) switched off", values.Str(path + "/dir/in")));
  }
  // Channels only: a bus still sending into it is someone's choice.
  for (int ch = 1; ch <= 40; ++ch) {
    // The band's own channels are left to ctx.sends, which sets their sends into this mix.
    if (ctx.bandCh.contains(ch)) continue;
    const std::string on = fmt::format("/ch/{}/send/MX{}/on", ch, num);
    if (On(values, on)) out.push_back({on, osc::Value(0.0)});
  }
  return out;
}

// Finds a matrix named for someone outside this band, the lowest number first, and returns its
// path and present name. Both are empty when there is none. Matrices in used and locked ones are
// passed over.
std::pair<std::string, std::string> staleMix(const Service& svc, const band::File& file,
                                             const assistant::Model& model, const std::set<std::string>& used) {
  const std::set<std::string> known = monitorBandWords(file);
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s || used.contains(path) || !svc.LockedWhy(path + "/").empty()) continue;
    std::string person, kind;
    // The name must fit the pattern as a whole: without a person and a kind in it, nothing shows
    // that the matrix was somebody's monitor, so it is left alone.
    if (!re2::RE2::FullMatch(s->Name, Patterns().MixNamePattern, &person, &kind)) continue;
    if (known.contains(base::ToLowerUnicode(person))) continue;
    return {path, s->Name};
  }
  return {};
}

// Works out the whole plan without writing to the console or saving the band file. A bad type, an
// unknown person or a live mix is an error, but a wanted matrix that can't be had is just a
// warning, and the search goes on: the person's own matrix, the first free one, then a stale one.
base::Result<GivePlan> GiveMonitorOn(const Service& svc, std::string_view name, std::string_view type,
                                     std::string_view wanted) {
  if (type.empty()) type = "iem";
  const GiveKind* kind = GiveKindOf(type);
  if (!kind) {
    return std::unexpected(
        base::NewError(fmt::format("a monitor is in-ears, a wedge or headphones, not {}", base::Quote(type))));
  }
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  band::File file = std::move(*loaded);
  band::Musician* person = nullptr;
  for (band::Musician& m : file.Musicians) {
    // The match ignores case, and messages and the plan then use the band file's spelling. The
    // loop runs to the end, so among names equal but for case the last is taken.
    if (base::EqualFoldUnicode(m.Name, name)) person = &m;
  }
  // A name of blanks names no one: there is no word to call the mix by.
  if (!person || monitorFirstWord(person->Name).empty()) {
    return std::unexpected(base::NewError(fmt::format("no one named {} on stage", base::Quote(name))));
  }
  if (person->Name == band::kNobody) {
    return std::unexpected(base::NewError(
        "the sources without a person belong to no one, so no one hears them in a monitor: give the monitor to "
        "the person who plays them"));
  }
  // model and values are read through memo, so it is held until the plan is done.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;
  if (mixes::liveMix(model, person->Monitor)) {
    return std::unexpected(
        base::NewError(fmt::format("{} already has a monitor mix ({})", person->Name, person->Monitor->Mix)));
  }

  // Every mix the console or the band file gives someone, less the
  // person's own in the band file: that one is still theirs to take.
  std::set<std::string> taken = mixes::takenMixes(file, model);
  if (person->Monitor && !person->Monitor->Path.empty() && !mixes::liveMix(model, person->Monitor)) {
    bool shared = false;
    for (const band::Musician& m : file.Musicians) {
      // A path that another musician or the sound tech also has stays taken, or two people would
      // end up on one mix.
      if (&m != person && m.Monitor && m.Monitor->Path == person->Monitor->Path) shared = true;
    }
    if (file.Tech && file.Tech->Path == person->Monitor->Path) shared = true;
    if (!shared) taken.erase(person->Monitor->Path);
  }
  std::string path;
  std::string passed;  // why the mix asked for is passed over
  if (!wanted.empty() && mixes::freeMix(svc, model, wanted, taken)) path = std::string(wanted);
  // The reason is worded now, while it is known which matrix was asked for, but it becomes a
  // warning at the end, when the number given instead is known too.
  if (!wanted.empty() && path.empty()) {
    const assistant::Strip* s = model.StripAt(wanted);
    std::string words = s ? mixes::mixWords(*s) : std::string("that mix");
    // The words open a sentence, as in "Spare mix 3 can't be ...". The cast is needed because
    // toupper is undefined for negative char values.
    if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    passed = fmt::format("{} can't be {}'s: {}.", words, person->Name, HeldWhy(svc, file, model, wanted, *person));
  }
  // Being out of taken isn't enough: their own matrix must pass freeMix like any other.
  if (path.empty() && person->Monitor && !person->Monitor->Path.empty() &&
      mixes::freeMix(svc, model, person->Monitor->Path, taken)) {
    path = person->Monitor->Path;
  }
  for (int n = 1; n <= 8 && path.empty(); ++n) {
    const std::string p = fmt::format("/mtx/{}", n);
    if (mixes::freeMix(svc, model, p, taken)) path = p;
  }
  std::string stale;
  // The last resort, since reusing a named matrix means switching off what still feeds it.
  if (path.empty()) {
    auto [p, was] = staleMix(svc, file, model, taken);
    path = std::move(p);
    stale = std::move(was);
  }
  if (path.empty()) return std::unexpected(ErrNoFreeMonitorMix);

  // Worked out before the new monitor goes into file, so the new mix has no say in the level it is
  // to follow.
  const double level = typicalMixLevel(model, file);
  // The console name is cut to 16 characters: "Christabelle.WEDGE" has 18 and becomes
  // "Christabelle.WED".
  const std::string mix = ConsoleName(fmt::format("{}.{}", monitorFirstWord(person->Name), kind->Suffix));
  // The starting sends hear the person on their new monitor (a wedge
  // listener gets no click).
  person->Monitor = band::Monitor{.Type = std::string(type), .Mix = mix, .Path = path};
  person->NoMonitor = false;

  GivePlan plan{.Musician = person->Name, .Type = std::string(type), .Mix = mix, .Path = path};
  // Each way of choosing above ends in a matrix path, so what follows the fifth character is its
  // number.
  const std::string num = path.substr(5);
  std::vector<assistant::SetRequest> changes = {{path + "/name", osc::Value(mix)}};
  plan.Lines.push_back(
      fmt::format("Monitor mix {} named {}: patch its output to {}'s {}", num, mix, person->Name, kind->Device));
  const std::string lead = file.Mix && file.Mix->Vocals ? file.Mix->Vocals->Lead : "";
  const MixCtx ctx = newMixCtx(model, file, lead);
  if (!stale.empty()) {
    plan.Lines.push_back(
        fmt::format("It was {}, from another band: reused, and other channels taken out of it", stale));
    // The clean-out comes after the name and before the starting sends and the master. The plan's
    // changes keep this order, and the token is made from them.
    std::vector<assistant::SetRequest> clean = monitorCleanOut(values, ctx, path, &plan.Lines);
    changes.insert(changes.end(), clean.begin(), clean.end());
  }
  MixStart rec{.Musician = person->Name, .Mix = mix, .Path = path, .Type = std::string(type)};
  std::vector<assistant::SetRequest> sends = ctx.sends(*person, path, rec);
  changes.insert(changes.end(), sends.begin(), sends.end());
  std::vector<assistant::SetRequest> master = ctx.master(path, level, rec);
  changes.insert(changes.end(), master.begin(), master.end());
  plan.Lines.insert(plan.Lines.end(), rec.Lines.begin(), rec.Lines.end());

  // Locked strips drop out before the token is made, so the token stands for the writes that would
  // really be sent. The notes on what was left alone become the warnings.
  Service::Unlocked kept = svc.SkipLocked(changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings = std::move(kept.Notes);
  if (!passed.empty()) {
    // Goes before the notes on locks, since it says that the person gets another mix than the one
    // asked for.
    plan.Warnings.insert(plan.Warnings.begin(), fmt::format("{} {} gets mix {} instead.", passed, person->Name, num));
  }
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

// Makes the plan afresh and goes on only if it is still the one looked at, judged by expect, token
// and path. The plan is missing from the result only when planning failed; a stale one comes back
// in its new form with ErrStale, so it can be shown again, and nothing has been written by then.
std::tuple<std::optional<GivePlan>, std::optional<assistant::Entry>, base::Error> ApplyGiveMonitor(
    const Service& svc, const assistant::Context& ctx, std::string_view name, std::string_view type,
    std::string_view path, std::optional<int64_t> expect, std::string_view token) {
  auto plan = GiveMonitorOn(svc, name, type, path);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  base::Error stale = sameReview(plan->Changes, expect, token);
  // A matrix no longer free makes GiveMonitorOn pick another without an error. Asked for "/mtx/2"
  // and planned on "/mtx/1", the request is stale even if count and token agree.
  if (!stale && !path.empty() && plan->Path != path) stale = ErrStale;
  if (stale) return {std::move(*plan), std::nullopt, stale};

  std::optional<assistant::Entry> entry;
  mixes::MonitorEntries before, after;
  // The console write and the band file's new monitor under one edit lock.
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    // When locks leave no changes, the console isn't written and no entry comes back, but the band
    // file still gets the monitor.
    if (!plan->Changes.empty()) {
      auto applied = svc.Apply(ctx, fmt::format("a monitor for {} ({})", plan->Musician, plan->Mix), plan->Changes);
      // Returns before f is touched, so a failed console write doesn't leave a monitor in the band
      // file.
      if (!applied) return applied.error();
      // Made, confirmed or not: the band file follows the console either way.
      plan->Warning = assistant::WarningOf(*applied);
      // Moved out after WarningOf, which still reads the whole of applied.
      entry = std::move(applied->Entry);
    }
    before = mixes::monitorEntriesOf(f);
    for (band::Musician& m : f.Musicians) {
      if (m.Name != plan->Musician) continue;
      band::Monitor next{.Type = plan->Type, .Mix = plan->Mix, .Path = plan->Path};
      // Output and Via describe how this type of monitor is connected. A wedge given again as a
      // wedge keeps them; a change from wedge to in-ears starts without them.
      if (m.Monitor && m.Monitor->Type == plan->Type) {
        next.Output = m.Monitor->Output;
        next.Via = m.Monitor->Via;
      }
      m.Monitor = std::move(next);
      m.NoMonitor = false;
    }
    after = mixes::monitorEntriesOf(f);
    return {};
  });
  // The journal's undo of the monitor takes the band file's part back too.
  if (!err && entry) mixes::rememberMonitorStep(svc, entry->ID, before, after);
  return {std::move(*plan), std::move(entry), err};
}

}  // namespace tovanel::stage::monitors
