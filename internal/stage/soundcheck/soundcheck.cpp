// The soundcheck: the console's findings on the band's channels with who
// is happy with their mix, gain fixes from measured peaks as one change,
// and the show saved as a console snapshot.

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/history.h"
#include "internal/assistant/lint.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/entry.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::stage::soundcheck {

void to_json(base::Json& j, const Problem& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SoundcheckView& v) { base::ToJSON(j, v); }

// Takes just the line's ID and its measured peak from the caller; the present gain and its path
// come from the line check in FixGains.
void from_json(const base::Json& j, GainFix& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "peak_db", v.Peak);
}

// Names a snapshot after the band and the local date and minute. Date, time and the hyphen before
// them take 16 characters, which leaves 48 of the 64 for the band.
std::string ShowName(std::string_view band, base::Time local) {
  std::string name = library::Slug(band) + "-" + local.Format("2006-01-02-1504");
  // Cuts from the front, so the date and time survive: a band part of 60 makes 76 characters and
  // loses its first 12.
  if (name.size() > 64) name = name.substr(name.size() - 64);
  // The cut can land on a hyphen, and a band name that gives an empty slug leaves one in front, so
  // leading punctuation is dropped.
  const size_t keep = name.find_first_not_of("-._");
  return keep == std::string::npos ? std::string{} : name.substr(keep);
}

// Joins the console's findings to the musicians' channels by path. A finding must name the channel
// itself, "/ch/3" and not something below it, and one that names two channels gives two problems.
base::Result<SoundcheckView> Soundcheck(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());

  struct Owner {
    int64_t Channel;
    std::string Name, Who;
  };
  std::map<std::string, Owner, std::less<>> byPath;
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      // Sources without a channel are left out. When two share a channel, the later one in the
      // file owns it.
      if (s.Channel > 0) byPath[fmt::format("/ch/{}", s.Channel)] = {s.Channel, s.Name, m.Name};
    }
  }
  SoundcheckView out;
  out.Band = file->Band;
  for (const assistant::Finding& f : *memo->Lint()) {
    if (f.Severity == "info" || !f.Paths) continue;
    for (const std::string& p : *f.Paths) {
      auto it = byPath.find(p);
      if (it == byPath.end()) continue;
      out.Problems.push_back({.Channel = it->second.Channel,
                              .Name = it->second.Name,
                              .Who = it->second.Who,
                              .Severity = f.Severity,
                              .Message = f.Message});
    }
  }
  const auto ticks = checklist(svc, svc.File());
  for (const band::Musician& m : file->Musicians) {
    out.Players.push_back(m.Name);
    // Only happy players get an entry, so a name missing from the map means not ticked yet.
    if (ticks.contains("happy:" + m.Name)) out.Happy[m.Name] = true;
  }
  return out;
}

// Turns measured peaks into gain moves and writes them together, so the history gets one entry for
// the lot. Fixes that can't be used are passed over without an error, and the results are given
// back only once the write has gone through.
std::tuple<std::vector<GainResult>, std::optional<assistant::Recorded>, base::Error> FixGains(
    const Service& svc, const assistant::Context& ctx, const std::vector<GainFix>& fixes) {
  auto lc = LineCheckOf(svc);
  if (!lc) return {{}, std::nullopt, lc.error()};
  std::map<std::string, const LineItem*, std::less<>> byID;
  // The pointers look into lc->Items, so that list must stay unchanged while byID is in use.
  for (const LineItem& it : lc->Items) byID[it.ID] = &it;  // the last of equals

  std::vector<GainResult> results;
  std::vector<assistant::SetRequest> changes;
  for (const GainFix& fix : fixes) {
    auto found = byID.find(fix.ID);
    if (found == byID.end()) continue;
    const LineItem& item = *found->second;
    // Needs a gain that has been read, a path to write it to and a patched line, with a peak from
    // -60 to 6, both ends included.
    if (!item.Gain || item.GainPath.empty() || !item.Patched || fix.Peak < -60 || fix.Peak > 6) continue;
    const double step = GainStep(fix.Peak);
    // Moves of less than 3 dB aren't worth a write.
    if (std::abs(step) < 3) continue;
    const GainMove move = MoveGain(*item.Gain, step);
    // A gain already at its limit can't move, so it is neither written nor reported.
    if (move.To == *item.Gain) continue;
    results.push_back({.Name = item.Name,
                       .From = *item.Gain,
                       .To = move.To,
                       .Peak = fix.Peak,
                       .Changed = true,
                       .Capped = move.Capped,
                       .Message = fmt::format("{}: {:.1f} → {:.1f} dB (peaked at {:.1f} dBFS)", item.Name,
                                              *item.Gain, move.To, fix.Peak)});
    changes.push_back({item.GainPath, move.To});
  }
  // Nothing to do is not an error: there is no write, no history entry and an empty error.
  if (changes.empty()) return {{}, std::nullopt, base::Error{}};
  const size_t n = changes.size();
  auto applied = svc.Apply(ctx, fmt::format("soundcheck: fix {} gain{}", n, n == 1 ? "" : "s"), changes);
  if (!applied) return {{}, std::nullopt, applied.error()};
  return {std::move(results), std::move(*applied), base::Error{}};
}

// Saves the console as a snapshot and returns the name it was given. The band file must load
// first, since both the name and the default note use the band's name.
base::Result<std::string> SaveShow(const Service& svc, std::string_view note) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  if (!svc.Assistant || svc.Assistant->Snapshots.empty()) {
    return std::unexpected(base::NewError("snapshots aren't set up here (assistant.journal in the config)"));
  }
  const std::string name = ShowName(file->Band, base::ClockOr(svc.clock).Now().Local());
  const std::string text = note.empty() ? file->Band + " after soundcheck" : std::string(note);
  auto snap = svc.Assistant->TakeSnapshot(name, text);
  if (!snap) return std::unexpected(snap.error());
  return name;
}

}  // namespace tovanel::stage::soundcheck
