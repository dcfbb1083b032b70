// The line-up page's routes: an act added, changed, removed or moved, the
// night's date and place, the acts the venue has played before, a visiting
// act's band file checked and kept (by upload, saved act or share code), and
// an act's band file put on stage. Every edit answers the night as the
// changeover page reads it. The acts' list is saved with the version the
// page read it at; a list changed since is refused, not overwritten.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/band/file.h"
#include "internal/band/strips.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/mapping.h"
#include "internal/cloud/client.h"
#include "internal/config/config.h"
#include "internal/httpd/router.h"
#include "internal/settings/settings.h"
#include "internal/showweb/internal.h"
#include "internal/showweb/showweb.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace fs = std::filesystem;

namespace {

using Ptr = std::shared_ptr<const Context>;

// Edits the night's line-up and brings in visiting acts' band files. Each route that takes a body
// decodes it into locals, checks them, and only then touches a store; the edits end in Answered,
// which sends the error or the night read afresh. Adding, removing and moving an act hold
// admin::ListSaves() from the version check to the save, so the two can't be split by another
// holder. An import passes through Fetch, the mapping around locked channels and, only when asked
// to save, the band file, its strips and then the act, in that order.
constexpr size_t kMostPlaceBytes = 60;
constexpr auto kShareWait = std::chrono::seconds(30);
constexpr std::string_view kPickSource = "upload a band file or pick a saved act";
constexpr std::string_view kNoBandFile = "that act has no band file yet: import one";
const base::Error ErrActsStale =
    base::NewError("The lineup was changed on another screen: here it is as it is now. Make your change again.");

// Null stands for "not connected", whether there is no Cloud function, no client or a client
// without a URL. SavedRoute and Fetch both test for it, so the page's offer and the import's
// refusal agree.
std::shared_ptr<cloud::Client> ShareClient(const Context& c) {
  std::shared_ptr<cloud::Client> client = c.Cloud ? c.Cloud() : nullptr;
  return client && !client->URL.empty() ? client : nullptr;
}

// The path made absolute, its "..", "." and links resolved as far as the
// file system has them.
base::Result<fs::path> Resolved(const std::string& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) return std::unexpected(base::Errorf("{}: {}", file, ec.message()));
  // weakly_canonical resolves the part of the path that exists and tidies the rest, so a file that
  // isn't there yet still gets a comparable path and not an error.
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) return std::unexpected(base::Errorf("{}: {}", file, ec.message()));
  return real;
}

// Falls back to the text as given, so a path that can't be resolved still has a key to compare by.
std::string ResolvedOr(const std::string& file) {
  auto r = Resolved(file);
  return r ? r->string() : file;
}

base::Json StateOf(const Ptr& c, httpd::Request& r) {
  base::Json state = ChangeoverState(c, admin::ChangeContext(r), "");
  return state;
}

// Call it after the save, outside the ListSaves block: the state is read anew here, so it shows
// the edit just made along with whatever else changed meanwhile.
void Answered(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r, const base::Error& err) {
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", StateOf(c, r)}});
}

// The acts as the night's state shows them (ChangeoverState's acts_version).
base::Json ActsJSON(const changeover::Lineup& l) {
  // Only the acts go into the version. Were the whole line-up compared, changing the date or place
  // on one screen would make another screen's acts look stale.
  base::Json j;
  changeover::to_json(j, l);
  return j["acts"];
}

// Under admin::ListSaves: answers the stale refusal when the page's version
// of the acts is not the stored one.
bool RefuseStaleActs(const Context& c, httpd::ResponseWriter& w, const std::optional<std::string>& version) {
  auto [now, err] = c.Lineup->Get();
  // True means the refusal is already written, so the caller must return without saving or
  // answering again.
  return admin::RefuseStale(w, version, ActsJSON(now), ErrActsStale);
}

void PutActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  changeover::Act act;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", act.ID);
        base::ReadField(j, "name", act.Name);
        base::ReadField(j, "band", act.Band);
        base::ReadField(j, "kind", act.Kind);
        base::ReadField(j, "start", act.Start);
        base::ReadField(j, "minutes", act.Minutes);
        base::ReadField(j, "changeover", act.Changeover);
        base::ReadField(j, "backup", act.Backup);
        base::ReadField(j, "notes", act.Notes);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  // An act may have no band file, so an empty path skips the check. The check comes before the
  // lock because it can load every profile's band file, and other saves would wait for that.
  if (!act.Band.empty()) {
    if (base::Error err = CheckActFile(*c, act.Band)) return admin::Fail(w, err);
  }
  base::Error err;
  {
    // The comparison and the save share one lock. If two screens both read the same version and
    // both save, the first changes the acts and the second then finds its version out of date;
    // with the lock taken only for the save, both could pass the comparison.
    base::MutexLock lock(admin::ListSaves());
    if (RefuseStaleActs(*c, w, version)) return;
    err = std::get<2>(c->Lineup->PutAct(std::move(act)));
  }
  Answered(c, w, r, err);
}

void RemoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  base::Error err;
  {
    // The same lock and version check as for adding an act: a page showing an old list can't
    // remove from it until it has read the new one.
    base::MutexLock lock(admin::ListSaves());
    if (RefuseStaleActs(*c, w, version)) return;
    err = c->Lineup->RemoveAct(id).second;
  }
  Answered(c, w, r, err);
}

void MoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  int64_t by = 0;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "by", by);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  // Tested at full width, before the cast to int below: 4294967297 would otherwise shrink to 1 on
  // a 32-bit int and pass as a move down by one.
  if (by != -1 && by != 1) return admin::Fail(w, base::NewError("move an act up or down one place"));
  base::Error err;
  {
    base::MutexLock lock(admin::ListSaves());
    if (RefuseStaleActs(*c, w, version)) return;
    err = c->Lineup->MoveAct(id, static_cast<int>(by)).second;
  }
  Answered(c, w, r, err);
}

// At most n bytes of s, a character the cut would split left out.
std::string CutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // s[n] is in range because s is longer than n here. The loop steps back over UTF-8 continuation
  // bytes, those of the form 10xxxxxx: cutting "abé" at 3 lands on the second byte of "é", steps
  // back to 2 and keeps "ab".
  size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::string(s.substr(0, at));
}

// Sets both values together, so a page must send the one it isn't changing too. An empty date is
// accepted and clears the stored one. No version is compared here: the last save wins.
void DayRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string date, place;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "place", place);
      })) {
    return;
  }
  // ParseDate alone would take a one-digit month; the page and the sheets
  // read exactly ten characters.
  if (!date.empty() && (date.size() != 10 || !base::ParseDate(date))) {
    return admin::Fail(w, base::NewError("say the date as 2026-09-29"));
  }
  // Cut first and trimmed after, so a space left at the cut goes too. Leading spaces therefore
  // count towards the 60 bytes.
  const std::string cut(base::TrimSpaceUnicode(CutBytes(place, kMostPlaceBytes)));
  auto [lineup, err] = c->Lineup->Update([&](changeover::Lineup& l) {
    l.Date = date;
    l.Place = cut;
    return base::Error();
  });
  Answered(c, w, r, err);
}

// A musician count of zero and an empty setup are left out of the entry, so the page must treat
// both as optional.
void SavedRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  base::Json acts = base::Json::array();
  for (const SavedAct& a : SavedActs(*c)) {
    base::Json j{{"name", a.Name}, {"file", a.File}};
    if (a.Musicians) j["musicians"] = a.Musicians;
    if (!a.Setup.empty()) j["setup"] = a.Setup;
    acts.push_back(std::move(j));
  }
  base::Json out{{"acts", std::move(acts)}, {"share", ShareClient(*c) != nullptr}};
  if (!out["share"].get<bool>()) {
    out["share_note"] = "Importing by code needs Tovanel connected to " + std::string(config::kCloudHost) +
                        " (the Back Panel's Settings): upload the band file, or pick a saved act.";
  }
  admin::WriteJSON(w, out);
}

// ---- The import ----

struct ImportBody {
  // Source decides which of YAML, File and Code is read; the others are ignored. Act is the id of
  // the act to fill, and Save left false makes the import a preview.
  std::string Source, YAML, File, Code, Name, Act;
  bool Save = false;
};

// What Fetch hands to ImportRoute. It is complete only when Fetch returned true; after a refusal
// it may be partly filled.
struct Incoming {
  band::File File;
  std::optional<cloud::Shared> Share;      // by code only
  std::optional<band::Strips> Strips;      // the share's, as it sent them
};

void Problems(httpd::ResponseWriter& w, const base::Error& err) {
  base::Json problems = base::Json::array();
  for (std::string& p : stage::Problems(err)) problems.push_back(std::move(p));
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"problems", std::move(problems)}});
}

// Turns the parser's pair of error and file into one result. Neither being set is also an error,
// so whoever gets a value can use it without a further test.
base::Result<band::File> Parsed(band::Parsed p) {
  if (p.err) return std::unexpected(p.err);
  if (!p.file) return std::unexpected(base::NewError("band file: nothing to read"));
  return std::move(*p.file);
}

// The band file by source; false once an answer is written.
bool Fetch(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, const ImportBody& b, Incoming& in) {
  // Starts as a refusal, so an unknown source, or "saved" without a file, falls through the
  // branches and is answered with kPickSource.
  base::Result<band::File> got = std::unexpected(base::NewError(std::string(kPickSource)));
  if (b.Source == "upload") {
    got = Parsed(band::Parse(b.YAML));
  } else if (b.Source == "saved" && !b.File.empty()) {
    // The path comes from the request, so it is checked before Load opens it.
    if (base::Error err = CheckActFile(c, b.File)) {
      got = std::unexpected(err);
    } else {
      got = Parsed(band::Load(b.File));
    }
  } else if (b.Source == "code") {
    std::shared_ptr<cloud::Client> client = ShareClient(c);
    // Answered here with 503 and not through Problems, as nothing is wrong with a band file: the
    // service to fetch it from isn't connected.
    if (!client) {
      admin::WriteJSONStatus(w, 503, base::Json{{"error", "Importing by code needs Tovanel connected to " +
                                                               std::string(config::kCloudHost) +
                                                               ": upload the band file instead."}});
      return false;
    }
    // The fetch ends at the request's stop or after kShareWait, whichever comes first, so a slow
    // share service can't hold the request open for good.
    auto shared = client->FetchShare(base::Context(r.Stop()).WithTimeout(kShareWait), b.Code);
    if (!shared) {
      got = std::unexpected(shared.error());
    } else {
      got = Parsed(band::Parse(shared->BandYAML));
      if (got) band::ShareFile(*got);
      if (got && !shared->Strips.empty()) {
        auto j = base::ParseJSON(shared->Strips);
        // Both a body that isn't an object and a field that doesn't convert end in the one catch.
        // Unreadable strips refuse the whole import, so an act is never kept with its strips
        // silently missing.
        try {
          if (!j || !j->is_object()) throw base::JSONError("not an object");
          in.Strips = j->get<band::Strips>();
        } catch (const std::exception& e) {
          got = std::unexpected(base::Errorf("the share's channel strips don't read: {}", e.what()));
        }
      }
      // Moved last, because the band file's text and the strips are read out of shared above.
      in.Share = std::move(*shared);
    }
  }
  if (!got) {
    Problems(w, got.error());
    return false;
  }
  in.File = std::move(*got);
  return true;
}

// Fills the act with the id with the band file (and, for a place held until
// now, the import's name); another id, or none, adds a new act.
std::tuple<changeover::Lineup, changeover::Act, base::Error> KeepAct(const Context& c, const std::string& id,
                                                                      const std::string& name,
                                                                      const std::string& path) {
  // An id is looked up and filled inside one Update, so the act found is the act changed. An act
  // that already has a real name keeps it and only gets the new band file.
  if (!id.empty()) {
    changeover::Act kept;
    auto [lineup, err] = c.Lineup->Update([&](changeover::Lineup& l) -> base::Error {
      auto [a, at] = l.Act(id);
      if (!a) return changeover::ErrMissingAct;
      if (a->Placeholder()) a->Name = name;
      a->Band = path;
      if (base::Error bad = a->Check()) return bad;
      // Copied out because a points into the line-up being edited, which is the callback's to use
      // only while it runs.
      kept = *a;
      return {};
    });
    // Only a missing act falls through to PutAct, so an act removed on another screen during the
    // import comes back as a new one. Any other error, such as a failed Check, is returned as it
    // is.
    if (!base::Is(err, changeover::ErrMissingAct)) return {std::move(lineup), std::move(kept), err};
  }
  return c.Lineup->PutAct({.Name = name, .Band = path, .Kind = "band"});
}

// The page can call this twice with the same body: without save for a look at the mapping, then
// with save to keep it. Nothing is remembered in between, so the second call fetches and maps
// again.
void ImportRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c->Stage, w);
  if (!svc) return;
  ImportBody b;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "source", b.Source);
            base::ReadField(j, "yaml", b.YAML);
            base::ReadField(j, "file", b.File);
            base::ReadField(j, "code", b.Code);
            base::ReadField(j, "name", b.Name);
            base::ReadField(j, "act", b.Act);
            base::ReadField(j, "save", b.Save);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  Incoming in;
  if (!Fetch(*c, w, r, b, in)) return;

  auto console = ConsoleOf(c);
  const changeover::Protected taken =
      changeover::TakenBy([&](std::string_view path) { return console->Locked(path); });
  changeover::Mapping mapping = changeover::Map(in.File, taken);
  std::string name(base::TrimSpaceUnicode(b.Name));
  // The name sent wins, then the band file's own, then a stock one. Each is trimmed before the
  // test, so a name of spaces counts as none.
  if (name.empty()) name = std::string(base::TrimSpaceUnicode(in.File.Band));
  if (name.empty()) name = "Visiting act";
  std::optional<band::Strips> strips = band::MapStrips(in.Strips, in.File);

  base::Json out{{"name", name}};
  changeover::to_json(out["mapping"], mapping);
  out["musicians"] = in.File.Musicians.size();
  if (in.Share) {
    out["code"] = in.Share->Code;
    out["expires"] = in.Share->Expires.UTC().FormatRFC3339();
    if (strips) out["strips"] = strips->Channels.size();
  }
  // A preview ends here, before anything is written to disk or to the line-up. It also ends before
  // the show mode test, which therefore stops only saves.
  if (!b.Save) return admin::WriteJSON(w, out);

  if (stage::web::ShowMode(svc, w)) return;
  const std::string dir = BandsDir(*c);
  if (dir.empty()) return admin::Fail(w, base::NewError("importing needs a config file to keep band files beside"));
  std::error_code ec;
  // The file name comes from the act's name alone, so importing the same name again writes to the
  // same file.
  fs::path joined = fs::path(dir) / (changeover::Slug(name) + ".yaml");
  fs::path abs = fs::absolute(joined, ec);
  const std::string path = (ec ? joined : abs).lexically_normal().string();
  // Filled before Validate and the write, so the check sees the name and the saved file carries
  // it.
  if (in.File.Band.empty()) in.File.Band = name;
  if (base::Error err = in.File.Validate()) return Problems(w, err);
  fs::create_directories(dir, ec);
  // ec may still hold the failure of fs::absolute above, but create_directories sets it anew; a
  // folder that already exists is no error.
  if (ec) return admin::Fail(w, base::Errorf("making {}: {}", dir, ec.message()));
  // As the stage writes band files: the act's contact details readable by
  // the engine's own group only, and the file it replaces kept as ".bak".
  if (base::Error err = svc->WriteTo(path, in.File)) return admin::Fail(w, err);
  if (base::Error err = band::SaveStrips(path, strips)) return admin::Fail(w, err);

  changeover::Act act;
  base::Error err;
  {
    // Takes the lock the page's edits use, so this can't land between their version check and
    // their save. No version is compared, since the import changes one act by id or adds one. The
    // files are written by now: if this fails they stay, but no act is left pointing at a file
    // that was never written.
    base::MutexLock lock(admin::ListSaves());
    std::tie(std::ignore, act, err) = KeepAct(*c, b.Act, name, path);
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(c->Log).Info("admin: visiting act imported", {{"act", name},
                                                               {"file", path},
                                                               {"moved", mapping.Moves.size()},
                                                               {"misfits", mapping.Misfits.size()},
                                                               {"remote", stage::web::Remote(r)}});
  out["ok"] = true;
  out["file"] = path;
  changeover::to_json(out["act"], act);
  out["state"] = StateOf(c, r);
  admin::WriteJSON(w, out);
}

void StageRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage.get(), w)) return;
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  auto [lineup, read_err] = c->Lineup->Get();
  if (read_err) return admin::Fail(w, read_err);
  // act points into lineup, so lineup has to live until the log line below has used the name. An
  // unknown id and an act without a band file get the same answer.
  auto [act, at] = lineup.Act(id);
  if (!act || act->Band.empty()) return admin::Fail(w, base::NewError(std::string(kNoBandFile)));
  const std::string file = act->Band;
  if (base::Error err = ConsoleOf(c)->UseBand(file)) return admin::Fail(w, err);
  base::LoggerOr(c->Log).Info("admin: act put on stage", {{"act", act->Name}, {"file", file}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"file", file}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

// Callers must test for "": ImportRoute then refuses to save, and CheckActFile skips its folder
// test.
std::string BandsDir(const Context& c) {
  if (!c.Home.Config) return "";
  return stage::BandsDir(c.Home);
}

std::vector<SavedAct> SavedActs(const Context& c) {
  std::vector<SavedAct> out;
  if (!c.Stage) return out;
  std::set<std::string> seen;
  for (const stage::Candidate& cand : stage::Candidates(*c.Stage, stage::BandRoots(c.Home, *c.Stage))) {
    // Keyed by the resolved path, so a file reached through a link or a relative path is listed
    // once.
    if (!seen.insert(ResolvedOr(cand.Path)).second) continue;
    out.push_back({.Name = cand.Band, .File = cand.Path, .Musicians = cand.Musicians});
  }
  if (!c.Home.Config) return out;
  auto profiles = c.Home.Config->ListProfiles();
  if (!profiles) return out;
  for (const settings::ProfileInfo& p : *profiles) {
    if (p.Links.Band.empty()) continue;
    const std::string path = stage::ResolveBandFile(p.Links.Band, c.Home.Config->Path);
    band::Parsed loaded = band::Load(path);
    if (loaded.err || !loaded.file) continue;
    // Tested after loading, so only files that read are recorded. A file already found in the band
    // folders is skipped here and keeps its entry without a Setup.
    if (!seen.insert(ResolvedOr(path)).second) continue;
    out.push_back({.Name = loaded.file->Band,
                   .File = path,
                   .Musicians = static_cast<int64_t>(loaded.file->Musicians.size()),
                   .Setup = p.Name});
  }
  return out;
}

base::Error CheckActFile(const Context& c, const std::string& file) {
  auto real = Resolved(file);
  if (!real) return real.error();
  if (const std::string dir = BandsDir(c); !dir.empty()) {
    if (auto folder = Resolved(dir)) {
      // The closing slash keeps a neighbour out: for a folder /srv/bands, the path
      // /srv/bands-old/x.yaml would match without it. Only the place is judged here, not whether
      // the file exists or reads.
      const std::string prefix = folder->string() + "/";
      if (real->string().starts_with(prefix)) return {};
    }
  }
  // Comes second because SavedActs searches the folders and loads files, work that a path inside
  // the band folder doesn't need.
  for (const SavedAct& a : SavedActs(c)) {
    if (ResolvedOr(a.File) == real->string()) return {};
  }
  return base::Errorf("{} isn't a saved act: import it first", fs::path(file).filename().string());
}

// Each registered handler holds its own copy of the shared pointer, so the context lives as long
// as the router keeps the route. The helper itself captures t by reference and is used only within
// this call.
void RouteLineup(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  // Only the line-up and the band folder: nothing of the console but its
  // locks, which the import fits the act around.
  on("POST /api/lineup/act", mark::kNone, PutActRoute);
  on("POST /api/lineup/remove", mark::kNone, RemoveActRoute);
  on("POST /api/lineup/move", mark::kNone, MoveActRoute);
  on("POST /api/lineup/day", mark::kNone, DayRoute);
  on("GET /api/lineup/saved", mark::kNone, SavedRoute);
  on("POST /api/lineup/import", mark::kNone, ImportRoute);
  on("POST /api/lineup/stage", mark::kNone, StageRoute);
}

}  // namespace tovanel::showweb
