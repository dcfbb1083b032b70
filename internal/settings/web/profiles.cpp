// Saved setups: the whole configuration file (with the macro library) kept
// under a name, listed with how far each is from the running file, linked
// to the console backup and the band file that go with it, and switched in
// with a restart.
//
// A link names a band file that a saved act later puts on stage, so only
// the band in use or one the band chooser lists is accepted, and a backup
// only when the backup store knows its id. Links are replaced together from
// the version of the record the page read: a link sent from an older view
// is refused rather than undoing a change made meanwhile.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/base/files.h"
#include "internal/settings/current.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"
#include "internal/settings/web/settings_internal.h"
#include "internal/settings/web/web.h"

namespace tovanel::settings::web {

namespace {

constexpr std::string_view kPlanningSwitch = "This is a show being planned: switch saved setups from the live console.";
constexpr std::string_view kNotListedBand = "not one of the band files listed here";
constexpr std::string_view kNoBackups = "there are no console backups here to link";
constexpr std::string_view kProfileStale = "This saved setup was changed elsewhere since you opened it: look again.";

void ProfileFail(httpd::ResponseWriter& w, const base::Error& err) {
  admin::kit::WriteJSONStatus(w, base::Is(err, settings::ErrNoProfile) ? 404 : 422,
                              base::Json{{"error", err.Message()}});
}

// The version of a profile's record: links are replaced only from the
// record they were read with. "" when there is no record.
std::string ProfileRev(const settings::Store& store, std::string_view name) {
  auto dir = store.profilePath(name);
  if (!dir) return "";
  auto bytes = base::ReadFile(settings::Store::metaPath(*dir));
  return bytes ? settings::Revision(*bytes) : "";
}

// The record's file lock, held while a handler checks and replaces it, so a save
// and a link of one profile never interleave.
base::Mutex& ProfileLock(const settings::Store& store, std::string_view name) {
  auto dir = store.profilePath(name);
  return store.Locks->For(dir ? settings::Store::metaPath(*dir) : store.profileDir());
}

std::string ReadText(const base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) throw base::JSONFieldError(key, "text in double quotes");
  return it->get<std::string>();
}

void ProfileList(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  const settings::Store& store = *p.Settings->Store;
  auto list = store.ListProfiles();
  if (!list) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", list.error().Message()}});
  base::Json profiles = base::Json::array();
  for (const settings::ProfileInfo& p : *list) profiles.push_back(p);
  base::Json j = base::Json::object();
  j["profiles"] = std::move(profiles);
  j["macros"] = store.Macros != nullptr;
  admin::kit::WriteJSON(w, j);
}

void ProfileSave(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  std::string name, note;
  std::optional<settings::Doc> edited;
  bool ok = admin::kit::DecodeWith(
      w, r,
      [&](const base::Json& j) {
        base::RequireObject(j, false);
        base::NeedField(j, "name", "name the setup");
        name = ReadText(j, "name");
        note = ReadText(j, "note");
        // An edited document that is not an object would save as an empty
        // file: refused, never taken for "no edits".
        if (auto s = j.find("settings"); s != j.end() && !s->is_null()) {
          if (!s->is_object()) throw base::JSONFieldError("settings", "an object of fields in braces");
          edited = *s;
        }
      },
      admin::kit::kMaxLargeBody);
  if (!ok) return;
  const settings::Store& store = *p.Settings->Store;
  base::MutexLock lock(ProfileLock(store, name));
  auto saved = store.SaveProfile(name, note, edited ? &*edited : nullptr);
  if (!saved) return ProfileFail(w, saved.error());
  base::LoggerOr(p.Log).Info("admin: saved setup", {{"name", saved->Name}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, base::Json(*saved));
}

void ProfileView(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const settings::Store& store = *p.Settings->Store;
  const std::string name(r.PathValue("name"));
  auto view = store.ReadProfile(name);
  if (!view) return ProfileFail(w, view.error());
  base::Json j = *view;
  j["rev"] = ProfileRev(store, name);
  admin::kit::WriteJSON(w, j);
}

void ProfileActivate(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  // A show's own server edits the live console's file: the live console
  // switches setups, not a plan of a show.
  if (p.Show) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", kPlanningSwitch}, {"planning", true}});
  }
  bool confirm = false;
  if (!admin::kit::ReadConfirm(w, r, confirm) || RestartAsks(p, w, confirm)) return;
  const settings::Store& store = *p.Settings->Store;
  const std::string name(r.PathValue("name"));
  auto backup = store.ActivateProfile(name);
  std::string warning;
  if (!backup) {
    const base::Error& err = backup.error();
    const auto* after = base::As<settings::AfterBackup>(err);
    if (after == nullptr || !base::Is(err, settings::ErrMacrosNotLoaded)) {
      if (after != nullptr) {
        base::LoggerOr(p.Log).Error("admin: saved setup not switched in",
                                    {{"name", name}, {"backup", after->Backup}, {"error", err}});
        return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}, {"backup", after->Backup}});
      }
      return ProfileFail(w, err);
    }
    // The file has been replaced already: the engine restarts on it as on
    // any switch, with the macros left as they were.
    base::LoggerOr(p.Log).Warn("admin: saved setup switched in without its macros", {{"name", name}, {"error", err}});
    warning = err.Message();
    backup = after->Backup;
  }
  base::LoggerOr(p.Log).Info("admin: saved setup switched in",
                             {{"name", name}, {"backup", *backup}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["backup"] = *backup;
  j["restarting"] = static_cast<bool>(p.Settings->Restart);
  if (!warning.empty()) j["warning"] = warning;
  admin::kit::WriteJSON(w, j);
  RestartAfterAnswer(p, w);
}

void ProfileDelete(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  const settings::Store& store = *p.Settings->Store;
  const std::string name(r.PathValue("name"));
  base::MutexLock lock(ProfileLock(store, name));
  if (base::Error err = store.DeleteProfile(name)) return ProfileFail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void ProfileLink(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  settings::ProfileLinks links;
  std::string rev;
  bool ok = admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
    base::RequireObject(j, false);
    links.Backup = ReadText(j, "backup");
    links.BackupName = ReadText(j, "backup_name");
    links.Band = ReadText(j, "band");
    rev = ReadText(j, "rev");
  });
  if (!ok) return;
  if (!links.Band.empty()) {
    using Listed = std::vector<std::pair<std::string, std::string>>;
    const Listed offered = p.BandFiles ? p.BandFiles() : Listed{};
    auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& f) { return f.first == links.Band; });
    if (it == offered.end()) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", kNotListedBand}});
    // Listed, but a saved act couldn't put it on stage as it is.
    if (!it->second.empty()) {
      return admin::kit::WriteJSONStatus(
          w, 422, base::Json{{"error", links.Band + " can't be linked until it's mended: " + it->second}});
    }
  }
  if (!links.Backup.empty()) {
    if (!p.BackupName) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", kNoBackups}});
    auto known = p.BackupName(links.Backup);
    if (!known) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", known.error().Message()}});
    if (links.BackupName.empty()) links.BackupName = *known;
  } else {
    links.BackupName.clear();  // a name with no backup would show a link that isn't there
  }
  const settings::Store& store = *p.Settings->Store;
  const std::string name(r.PathValue("name"));
  base::MutexLock lock(ProfileLock(store, name));
  if (!rev.empty() && rev != ProfileRev(store, name)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", kProfileStale}});
  }
  auto linked = store.LinkProfile(name, links);
  if (!linked) return ProfileFail(w, linked.error());
  base::Json j = *linked;
  j["rev"] = ProfileRev(store, name);
  admin::kit::WriteJSON(w, j);
}

}  // namespace

void RouteProfiles(admin::kit::Routes<Context>& on) {
  on("GET /api/profiles", mark::kNone, Stored(ProfileList));
  on("POST /api/profiles", mark::kSettings, Stored(ProfileSave));
  on("GET /api/profiles/{name}", mark::kNone, Stored(ProfileView));
  on("POST /api/profiles/{name}/activate", mark::kSetups | mark::kSettings, Stored(ProfileActivate));
  on("POST /api/profiles/{name}/delete", mark::kSettings, Stored(ProfileDelete));
  on("POST /api/profiles/{name}/link", mark::kSettings, Stored(ProfileLink));
}

}  // namespace tovanel::settings::web
