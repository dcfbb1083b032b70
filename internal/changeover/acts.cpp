// The line-up's acts: moved, the night's date and place, the acts the venue
// has played before, which band files an act may name, a visiting act's
// band file fetched and kept, and an act's band file put on stage.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/band/file.h"
#include "internal/band/strips.h"
#include "internal/base/context.h"
#include "internal/base/listsave.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/changeover/night.h"
#include "internal/cloud/client.h"
#include "internal/settings/settings.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

namespace fs = std::filesystem;

namespace {

// Counted in bytes, so a place written with multi-byte characters holds fewer than 60 of them.
constexpr size_t kMostPlaceBytes = 60;
constexpr auto kShareWait = std::chrono::seconds(30);
constexpr std::string_view kPickSource = "upload a band file or pick a saved act";

// The path made absolute, its "..", "." and links resolved as far as the
// file system has them.
base::Result<fs::path> Resolved(const std::string& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) return std::unexpected(base::Errorf("{}: {}", file, ec.message()));
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) return std::unexpected(base::Errorf("{}: {}", file, ec.message()));
  return real;
}

// A path that can't be resolved is compared by its own text, so one unreadable entry doesn't stop
// a whole list from being checked for duplicates.
std::string ResolvedOr(const std::string& file) {
  auto r = Resolved(file);
  return r ? r->string() : file;
}

// At most n bytes of s, a character the cut would split left out.
std::string CutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // The loop below steps back over UTF-8 continuation bytes to the start of a character. With a
  // two-byte character at indexes 59 and 60, a cut at 60 moves back to 59 and the whole character
  // is dropped. Reading s[at] is in range because s is longer than n here.
  size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::string(s.substr(0, at));
}

// An error wins even if a file came with it, and a result with neither gets an error of its own,
// so callers can rely on a value meaning a parsed file.
base::Result<band::File> Parsed(band::Parsed p) {
  if (p.err) return std::unexpected(p.err);
  if (!p.file) return std::unexpected(base::NewError("band file: nothing to read"));
  return std::move(*p.file);
}

}  // namespace

// The band file is checked before the save turn and the version, so a file that may not be named
// is refused whatever version came with it. An act with no band file skips the check. The act is
// moved into the store inside the callback and must not be read after that.
base::Error Night::PutAct(Act act, const std::optional<std::string>& version, const ActKept& kept) const {
  if (!act.Band.empty()) {
    if (base::Error err = checkActFile(act.Band)) return err;
  }
  return parts_.Lineup->EditActsAt(version,
                                   [&] { return std::get<2>(parts_.Lineup->PutAct(std::move(act), kept)); });
}

base::Error Night::RemoveAct(std::string_view id, const std::optional<std::string>& version) const {
  return parts_.Lineup->EditActsAt(version, [&] { return parts_.Lineup->RemoveAct(id).second; });
}

base::Error Night::MoveAct(std::string_view id, int64_t by, const std::optional<std::string>& version) const {
  // Checked at full width before the cast below: 4294967297 narrowed to a 32-bit int would become
  // 1 and pass as a valid step.
  if (by != -1 && by != 1) return base::NewError("move an act up or down one place");
  return parts_.Lineup->EditActsAt(version, [&] { return parts_.Lineup->MoveAct(id, static_cast<int>(by)).second; });
}

// The keys and their values must stay the same as those SetDay builds from the stored line-up, or
// a version handed to a page would not match when it comes back.
std::string DayVersion(std::string_view date, std::string_view place) {
  return base::ListVersion(base::Json{{"date", date}, {"place", place}});
}

// The acts and the day get separate versions, so an edit to the acts doesn't make a page's date
// and place stale. A missing list counts as null and a missing date or place as empty text.
std::pair<std::string, std::string> LineupVersions(const base::Json& lineup) {
  return {base::ListVersion(lineup.value("acts", base::Json(nullptr))),
          DayVersion(lineup.value("date", ""), lineup.value("place", ""))};
}

// An absent date or place leaves the stored one alone, while an empty one clears it. Both share
// one version, so a change to either makes an older read of the pair stale.
base::Error Night::SetDay(const std::optional<std::string>& date, const std::optional<std::string>& place,
                          const std::optional<std::string>& version) const {
  // ParseDate alone would take a one-digit month; the page and the sheets
  // read exactly ten characters.
  if (date && !date->empty() && (date->size() != 10 || !base::ParseDate(*date))) {
    return base::NewError("say the date as 2026-09-29");
  }
  // Trimmed after the cut, since the cut itself can leave a space at the end.
  std::optional<std::string> cut;
  if (place) cut = std::string(base::TrimSpaceUnicode(CutBytes(*place, kMostPlaceBytes)));
  // The version is checked on the line-up as stored, under the store's
  // lock: a date or place changed since changes nothing.
  return parts_.Lineup
      ->Update([&](Lineup& l) {
        if (base::Error err =
                base::CheckListVersion(version, base::Json{{"date", l.Date}, {"place", l.Place}}, ErrNightStale)) {
          return err;
        }
        if (date) l.Date = *date;
        if (cut) l.Place = *cut;
        return base::Error();
      })
      .second;
}

// Empty means there is no config to keep band files beside: checkActFile then goes by the saved
// acts alone, and KeepImport refuses.
std::string Night::bandsDir() const {
  if (!parts_.Home.Config) return "";
  return stage::roster::BandsDir(parts_.Home);
}

Saved Night::SavedActs() const { return {.Acts = savedActs(), .Share = shareClient() != nullptr}; }

// Collects the stage's own candidates first, then the band files that setups link to. The first
// entry for a file wins, so a file found both ways is listed once and without a setup's name.
std::vector<SavedAct> Night::savedActs() const {
  const Parts& n = parts_;
  std::vector<SavedAct> out;
  if (!n.Stage) return out;
  // Holds resolved paths, so a link and the file it points to count as one act.
  std::set<std::string> seen;
  for (const stage::roster::Candidate& cand : stage::roster::Candidates(*n.Stage, stage::roster::BandRoots(n.Home, *n.Stage))) {
    if (!seen.insert(ResolvedOr(cand.Path)).second) continue;
    out.push_back({.Name = cand.Band, .File = cand.Path, .Musicians = cand.Musicians});
  }
  if (!n.Home.Config) return out;
  auto profiles = n.Home.Config->ListProfiles();
  // Setups that can't be listed cost only their own entries; what the stage found is still
  // returned.
  if (!profiles) return out;
  for (const settings::ProfileInfo& p : *profiles) {
    if (p.Links.Band.empty()) continue;
    const std::string path = stage::ResolveBandFile(p.Links.Band, n.Home.Config->Path);
    band::Parsed loaded = band::Load(path);
    // Skipped before the path is marked as seen, so only files that are really listed take a place
    // in the set.
    if (loaded.err || !loaded.file) continue;
    if (!seen.insert(ResolvedOr(path)).second) continue;
    out.push_back({.Name = loaded.file->Band,
                   .File = path,
                   .Musicians = static_cast<int64_t>(loaded.file->Musicians.size()),
                   .Setup = p.Name});
  }
  return out;
}

// Judges a file by where its path really leads, so ".." or a link can't make a file elsewhere look
// as if it lay in the bands folder. Files outside that folder pass only if they are among the
// saved acts.
base::Error Night::checkActFile(const std::string& file) const {
  auto real = Resolved(file);
  if (!real) return real.error();
  if (const std::string dir = bandsDir(); !dir.empty()) {
    if (auto folder = Resolved(dir)) {
      // The closing slash keeps a sibling out: with the folder "/x/bands", the path
      // "/x/bands-old/a.yaml" doesn't match.
      const std::string prefix = folder->string() + "/";
      if (real->string().starts_with(prefix)) return {};
    }
  }
  // Comes after the folder test because building this list loads the band file of each linked
  // setup.
  for (const SavedAct& a : savedActs()) {
    if (ResolvedOr(a.File) == real->string()) return {};
  }
  return base::Errorf("{} isn't a saved act: import it first", fs::path(file).filename().string());
}

// Asked anew on each call rather than kept, and a client without an address counts as no client.
std::shared_ptr<cloud::Client> Night::shareClient() const {
  std::shared_ptr<cloud::Client> client = parts_.Cloud ? parts_.Cloud() : nullptr;
  return client && !client->URL.empty() ? client : nullptr;
}

std::string BandName(const std::string& path) {
  band::Parsed loaded = band::Load(path);
  if (loaded.file && !loaded.file->Band.empty()) return loaded.file->Band;
  return fs::path(path).filename().string();
}

// Reads the band file from an upload, a saved act or a share code. The result starts as the "pick
// a source" error, so an unknown source, or "saved" without a file name, ends with that message.
base::Result<Incoming> Night::fetch(std::stop_token stop, const ImportSource& src) const {
  Incoming in;
  base::Result<band::File> got = std::unexpected(base::NewError(std::string(kPickSource)));
  if (src.Source == "upload") {
    got = Parsed(band::Parse(src.YAML));
  } else if (src.Source == "saved" && !src.File.empty()) {
    if (base::Error err = checkActFile(src.File)) {
      got = std::unexpected(err);
    } else {
      got = Parsed(band::Load(src.File));
    }
  } else if (src.Source == "code") {
    std::shared_ptr<cloud::Client> client = shareClient();
    // Returned as it is, because PlanImport tells this error apart from a file with problems.
    if (!client) return std::unexpected(ErrNoShareLink);
    auto shared = client->FetchShare(base::Context(std::move(stop)).WithTimeout(kShareWait), src.Code);
    if (!shared) {
      got = std::unexpected(shared.error());
    } else {
      got = Parsed(band::Parse(shared->BandYAML));
      if (got) band::ShareFile(*got);
      if (got && !shared->Strips.empty()) {
        auto j = base::ParseJSON(shared->Strips);
        try {
          // Thrown so that text that doesn't parse, JSON that isn't an object and fields of the
          // wrong type all end in the one handler below. Strips that don't read fail the whole
          // import, not just the strips.
          if (!j || !j->is_object()) throw base::JSONError("not an object");
          in.Strips = j->get<band::Strips>();
        } catch (const std::exception& e) {
          got = std::unexpected(base::Errorf("the share's channel strips don't read: {}", e.what()));
        }
      }
      in.Shared = true;
      in.Code = shared->Code;
      in.Expires = shared->Expires;
    }
  }
  if (!got) return std::unexpected(got.error());
  in.File = std::move(*got);
  return in;
}

// Works out the import without writing anything; KeepImport does the writing from what this
// returns.
base::Result<changeover::Import> Night::PlanImport(std::stop_token stop, const ImportSource& src,
                                                   std::string_view name) const {
  auto in = fetch(std::move(stop), src);
  if (!in) {
    if (base::Is(in.error(), ErrNoShareLink)) return std::unexpected(in.error());
    return std::unexpected(base::MakeError(ProblemsErr{.Err = in.error()}, in.error()));
  }
  const Protected taken = TakenBy([&](std::string_view path) { return parts_.Console->Locked(path); });
  changeover::Import out{.In = std::move(*in)};
  out.Mapping = Map(out.In.File, taken);
  // The name asked for comes first, then the band's own, then a fixed one, so the name is not
  // empty when KeepImport makes a file name from it.
  out.Name = std::string(base::TrimSpaceUnicode(name));
  if (out.Name.empty()) out.Name = std::string(base::TrimSpaceUnicode(out.In.File.Band));
  if (out.Name.empty()) out.Name = "Visiting act";
  out.Strips = band::MapStrips(out.In.Strips, out.In.File);
  return out;
}

// Validates, writes the band file, then its strips, and touches the line-up last, so a failed
// write leaves no act pointing at a file that isn't there.
base::Result<Kept> Night::KeepImport(changeover::Import in, const std::string& act_id) const {
  const std::string dir = bandsDir();
  if (dir.empty()) return std::unexpected(base::NewError("importing needs a config file to keep band files beside"));
  std::error_code ec;
  // The file name comes from the act's name alone, so importing under the same name again writes
  // to the same path.
  fs::path joined = fs::path(dir) / (Slug(in.Name) + ".yaml");
  fs::path abs = fs::absolute(joined, ec);
  const std::string path = (ec ? joined : abs).lexically_normal().string();
  // Filled in before the file is validated and written, so the kept file carries a name too.
  if (in.In.File.Band.empty()) in.In.File.Band = in.Name;
  if (base::Error err = in.In.File.Validate()) return std::unexpected(base::MakeError(ProblemsErr{.Err = err}, err));
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(base::Errorf("making {}: {}", dir, ec.message()));
  // As the stage writes band files: the act's contact details readable by
  // the engine's own group only, and the file it replaces kept as ".bak".
  if (base::Error err = parts_.Stage->WriteTo(path, in.In.File)) return std::unexpected(err);
  if (base::Error err = band::SaveStrips(path, in.Strips)) return std::unexpected(err);

  // Under the acts' save turn, as the page's own edits of the acts: the act
  // with the id filled, else a new one.
  Store& store = *parts_.Lineup;
  Kept out{.File = path};
  // No version is passed: an import applies to the acts as they are now, not as a page read them.
  base::Error err = store.EditActsAt(std::nullopt, [&]() -> base::Error {
    if (!act_id.empty()) {
      auto [lineup, filled] = store.Update([&](Lineup& l) -> base::Error {
        auto [a, at] = l.Act(act_id);
        if (!a) return ErrMissingAct;
        // Only a placeholder takes the import's name; an act already named keeps its own and just
        // gains the band file.
        if (a->Placeholder()) a->Name = in.Name;
        a->Band = path;
        if (base::Error bad = a->Check()) return bad;
        // Copied while the line-up is at hand, since the pointer leads into it.
        out.Act = *a;
        return {};
      });
      // Success and other errors end here. Only an act that is no longer in the line-up goes on,
      // and the import is then added as a new act.
      if (!base::Is(filled, ErrMissingAct)) return filled;
    }
    auto [lineup, act, put] = store.PutAct({.Name = in.Name, .Band = path, .Kind = "band"});
    out.Act = std::move(act);
    return put;
  });
  if (err) return std::unexpected(err);
  return out;
}

base::Result<OnStage> Night::PutOnStage(std::string_view id) const {
  Console& console = *parts_.Console;
  auto [lineup, read_err] = parts_.Lineup->Get();
  if (read_err) return std::unexpected(read_err);
  auto [act, at] = lineup.Act(id);
  // An unknown id and an act without a band file get the same answer.
  if (!act || act->Band.empty()) return std::unexpected(ErrNoBandFile);
  OnStage out{.Act = *act};
  // Worked out before the band is switched, so a file that can't be fitted is refused while the
  // stage still has its present band.
  auto fit = console.Fit(out.Act.Band);
  if (!fit) return std::unexpected(fit.error());
  out.Fitting = std::move(*fit);
  if (base::Error err = console.UseBand(out.Act.Band)) return std::unexpected(err);
  return out;
}

}  // namespace tovanel::changeover
