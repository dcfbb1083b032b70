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
#include "internal/base/listsave.h"
#include "internal/base/context.h"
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

std::string ResolvedOr(const std::string& file) {
  auto r = Resolved(file);
  return r ? r->string() : file;
}

// At most n bytes of s, a character the cut would split left out.
std::string CutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::string(s.substr(0, at));
}

base::Result<band::File> Parsed(band::Parsed p) {
  if (p.err) return std::unexpected(p.err);
  if (!p.file) return std::unexpected(base::NewError("band file: nothing to read"));
  return std::move(*p.file);
}

}  // namespace

base::Json ActsJSON(const Lineup& l) {
  base::Json j;
  to_json(j, l);
  return j["acts"];
}

std::pair<Lineup, base::Error> MoveAct(Store& store, std::string_view id, int64_t by) {
  if (by != -1 && by != 1) return {Lineup{}, base::NewError("move an act up or down one place")};
  return store.MoveAct(id, static_cast<int>(by));
}

namespace {

base::Error ActsAt(Store& store, const std::optional<std::string>& version, const std::function<base::Error()>& edit) {
  return base::SaveListAt(
      store.ListSaves(), version, ErrActsStale,
      [&]() -> base::Result<base::Json> { return ActsJSON(store.Get().first); }, edit);
}

}  // namespace

base::Error PutActAt(Store& store, Act act, const std::optional<std::string>& version) {
  return ActsAt(store, version, [&] { return std::get<2>(store.PutAct(std::move(act))); });
}

base::Error RemoveActAt(Store& store, std::string_view id, const std::optional<std::string>& version) {
  return ActsAt(store, version, [&] { return store.RemoveAct(id).second; });
}

base::Error MoveActAt(Store& store, std::string_view id, int64_t by, const std::optional<std::string>& version) {
  if (by != -1 && by != 1) return MoveAct(store, id, by).second;
  return ActsAt(store, version, [&] { return MoveAct(store, id, by).second; });
}

std::string DayVersion(std::string_view date, std::string_view place) {
  return base::ListVersion(base::Json{{"date", date}, {"place", place}});
}

std::pair<std::string, std::string> LineupVersions(const base::Json& lineup) {
  return {base::ListVersion(lineup.value("acts", base::Json(nullptr))),
          DayVersion(lineup.value("date", ""), lineup.value("place", ""))};
}

std::pair<Lineup, base::Error> SetDayAt(Store& store, const std::optional<std::string>& date,
                                        const std::optional<std::string>& place,
                                        const std::optional<std::string>& version) {
  return SetDay(store, date, place, [&](const Lineup& l) {
    return base::CheckListVersion(version, base::Json{{"date", l.Date}, {"place", l.Place}}, ErrNightStale);
  });
}

std::pair<Lineup, base::Error> SetDay(Store& store, const std::optional<std::string>& date,
                                      const std::optional<std::string>& place,
                                      const std::function<base::Error(const Lineup&)>& check) {
  // ParseDate alone would take a one-digit month; the page and the sheets
  // read exactly ten characters.
  if (date && !date->empty() && (date->size() != 10 || !base::ParseDate(*date))) {
    return {Lineup{}, base::NewError("say the date as 2026-09-29")};
  }
  std::optional<std::string> cut;
  if (place) cut = std::string(base::TrimSpaceUnicode(CutBytes(*place, kMostPlaceBytes)));
  return store.Update([&](Lineup& l) {
    if (check) {
      if (base::Error err = check(l)) return err;
    }
    if (date) l.Date = *date;
    if (cut) l.Place = *cut;
    return base::Error();
  });
}

std::string BandsDir(const Night& n) {
  if (!n.Home.Config) return "";
  return stage::BandsDir(n.Home);
}

std::vector<SavedAct> SavedActs(const Night& n) {
  std::vector<SavedAct> out;
  if (!n.Stage) return out;
  std::set<std::string> seen;
  for (const stage::Candidate& cand : stage::Candidates(*n.Stage, stage::BandRoots(n.Home, *n.Stage))) {
    if (!seen.insert(ResolvedOr(cand.Path)).second) continue;
    out.push_back({.Name = cand.Band, .File = cand.Path, .Musicians = cand.Musicians});
  }
  if (!n.Home.Config) return out;
  auto profiles = n.Home.Config->ListProfiles();
  if (!profiles) return out;
  for (const settings::ProfileInfo& p : *profiles) {
    if (p.Links.Band.empty()) continue;
    const std::string path = stage::ResolveBandFile(p.Links.Band, n.Home.Config->Path);
    band::Parsed loaded = band::Load(path);
    if (loaded.err || !loaded.file) continue;
    if (!seen.insert(ResolvedOr(path)).second) continue;
    out.push_back({.Name = loaded.file->Band,
                   .File = path,
                   .Musicians = static_cast<int64_t>(loaded.file->Musicians.size()),
                   .Setup = p.Name});
  }
  return out;
}

base::Error CheckActFile(const Night& n, const std::string& file) {
  auto real = Resolved(file);
  if (!real) return real.error();
  if (const std::string dir = BandsDir(n); !dir.empty()) {
    if (auto folder = Resolved(dir)) {
      const std::string prefix = folder->string() + "/";
      if (real->string().starts_with(prefix)) return {};
    }
  }
  for (const SavedAct& a : SavedActs(n)) {
    if (ResolvedOr(a.File) == real->string()) return {};
  }
  return base::Errorf("{} isn't a saved act: import it first", fs::path(file).filename().string());
}

std::shared_ptr<cloud::Client> ShareClient(const Night& n) {
  std::shared_ptr<cloud::Client> client = n.Cloud ? n.Cloud() : nullptr;
  return client && !client->URL.empty() ? client : nullptr;
}

std::string BandName(const std::string& path) {
  band::Parsed loaded = band::Load(path);
  if (loaded.file && !loaded.file->Band.empty()) return loaded.file->Band;
  return fs::path(path).filename().string();
}

base::Result<Incoming> Fetch(const Night& n, std::stop_token stop, const ImportSource& src) {
  Incoming in;
  base::Result<band::File> got = std::unexpected(base::NewError(std::string(kPickSource)));
  if (src.Source == "upload") {
    got = Parsed(band::Parse(src.YAML));
  } else if (src.Source == "saved" && !src.File.empty()) {
    if (base::Error err = CheckActFile(n, src.File)) {
      got = std::unexpected(err);
    } else {
      got = Parsed(band::Load(src.File));
    }
  } else if (src.Source == "code") {
    std::shared_ptr<cloud::Client> client = ShareClient(n);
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

ImportPlan PlanImport(Incoming& in, std::string_view name, Console& console) {
  const Protected taken = TakenBy([&](std::string_view path) { return console.Locked(path); });
  ImportPlan out{.Mapping = Map(in.File, taken)};
  out.Name = std::string(base::TrimSpaceUnicode(name));
  if (out.Name.empty()) out.Name = std::string(base::TrimSpaceUnicode(in.File.Band));
  if (out.Name.empty()) out.Name = "Visiting act";
  out.Strips = band::MapStrips(in.Strips, in.File);
  return out;
}

std::pair<Written, base::Error> WriteImport(const Night& n, Incoming in, const ImportPlan& plan) {
  const std::string dir = BandsDir(n);
  if (dir.empty()) return {{}, base::NewError("importing needs a config file to keep band files beside")};
  std::error_code ec;
  fs::path joined = fs::path(dir) / (Slug(plan.Name) + ".yaml");
  fs::path abs = fs::absolute(joined, ec);
  const std::string path = (ec ? joined : abs).lexically_normal().string();
  if (in.File.Band.empty()) in.File.Band = plan.Name;
  if (base::Error err = in.File.Validate()) return {{.Problems = true}, err};
  fs::create_directories(dir, ec);
  if (ec) return {{}, base::Errorf("making {}: {}", dir, ec.message())};
  // As the stage writes band files: the act's contact details readable by
  // the engine's own group only, and the file it replaces kept as ".bak".
  if (base::Error err = n.Stage->WriteTo(path, in.File)) return {{}, err};
  if (base::Error err = band::SaveStrips(path, plan.Strips)) return {{}, err};
  return {{.File = path}, {}};
}

std::tuple<Lineup, Act, base::Error> KeepAct(const Night& n, const std::string& id, const std::string& name,
                                             const std::string& path) {
  base::MutexLock turn(n.Lineup->ListSaves());
  if (!id.empty()) {
    Act kept;
    auto [lineup, err] = n.Lineup->Update([&](Lineup& l) -> base::Error {
      auto [a, at] = l.Act(id);
      if (!a) return ErrMissingAct;
      if (a->Placeholder()) a->Name = name;
      a->Band = path;
      if (base::Error bad = a->Check()) return bad;
      kept = *a;
      return {};
    });
    if (!base::Is(err, ErrMissingAct)) return {std::move(lineup), std::move(kept), err};
  }
  return n.Lineup->PutAct({.Name = name, .Band = path, .Kind = "band"});
}

base::Result<OnStage> PutOnStage(const Night& n, Console& console, std::string_view id) {
  auto [lineup, read_err] = n.Lineup->Get();
  if (read_err) return std::unexpected(read_err);
  auto [act, at] = lineup.Act(id);
  if (!act || act->Band.empty()) return std::unexpected(ErrNoBandFile);
  OnStage out{.Act = *act};
  auto fit = console.Fit(out.Act.Band);
  if (!fit) return std::unexpected(fit.error());
  out.Fitting = std::move(*fit);
  if (base::Error err = console.UseBand(out.Act.Band)) return std::unexpected(err);
  return out;
}

}  // namespace tovanel::changeover
