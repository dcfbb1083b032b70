// The settings page's routes: the configuration file shown with its secrets
// masked, an edit checked exactly as the engine would load it, saved with a
// backup, and the restart that makes the engine run on it.
//
// A save carries the version of the file the page read: when the file has
// changed since (another page, a patch, an editor), the save is refused with
// the file as it is now, never written over what the other one changed.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/config/config.h"
#include "internal/settings/current.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"
#include "internal/settings/web/settings_internal.h"
#include "internal/settings/web/web.h"

namespace tovanel::settings::web {

namespace {

constexpr std::string_view kNoSettingsStore = "settings need Tovanel started from a configuration file";
constexpr std::string_view kNothingToSave =
    "Nothing to save: the file already holds these settings, so Tovanel didn't restart.";
constexpr std::string_view kSettingsStale = "The settings were changed elsewhere since you opened them: look again.";

// What the page sends: the edited document and, for a save, the version it
// was read at.
struct SettingsEdit {
  settings::Doc Settings;
  std::string Rev;
  bool Confirm = false;  // the restart's cut-offs were read out
};

// The edited document must be an object: anything else would read as an
// empty file and a save would wipe every setting.
bool DecodeSettingsEdit(httpd::ResponseWriter& w, httpd::Request& r, SettingsEdit& out) {
  return admin::kit::DecodeWith(
      w, r,
      [&](const base::Json& j) {
        base::RequireObject(j, false);
        auto s = j.find("settings");
        // None sent is nothing to check or save; one of the wrong kind is
        // named.
        if (s == j.end()) throw base::JSONError("the body holds none of \"settings\": nothing was saved");
        if (!s->is_object()) throw base::JSONFieldError("settings", "an object of fields in braces");
        out.Settings = *s;
        base::ReadField(j, "rev", out.Rev);
        base::ReadField(j, "confirm", out.Confirm);
      },
      admin::kit::kMaxLargeBody);
}

// The lines of an error, each a problem the page lists.
base::Json ProblemLines(const base::Error& err) {
  base::Json out = base::Json::array();
  const std::string message = err.Message();
  std::string_view text = message;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty()) out.push_back(std::string(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// How the page edits a value of this shape.
std::string_view KindOf(const base::YamlShape* shape) {
  if (shape == nullptr || shape->kind != base::YamlShape::Kind::kScalar) return "list";
  const std::string& t = shape->typeName;
  if (t == "bool") return shape->optional ? "optional switch" : "switch";
  if (t.starts_with("int") || t.starts_with("uint") || t.starts_with("float")) return "number";
  return "text";
}

// Each section of the file in the file's order: a record's keys with how
// each is edited (secrets as secrets); a section that is a list or a single
// value has no keys of its own.
base::Json SettingsShape() {
  base::Json out = base::Json::array();
  const base::YamlShapePtr& root = config::ConfigYaml().Shape();
  for (const auto& [name, shape] : root->fields) {
    base::Json section = base::Json::object();
    section["name"] = name;
    if (shape && shape->kind == base::YamlShape::Kind::kRecord) {
      section["kind"] = "section";
      const auto& secrets = config::SecretKeys(shape.get());
      base::Json keys = base::Json::array();
      for (const auto& [key, field] : shape->fields) {
        base::Json k = base::Json::object();
        k["name"] = key;
        k["kind"] = secrets.contains(key) ? "secret" : KindOf(field.get());
        keys.push_back(std::move(k));
      }
      section["keys"] = std::move(keys);
    } else {
      section["kind"] = KindOf(shape.get());
    }
    out.push_back(std::move(section));
  }
  return out;
}

// The masked file now, as the page starts from; an empty document when
// there is no file yet.
base::Result<settings::Doc> MaskedNow(const settings::Store& store) {
  auto doc = store.Read();
  if (!doc && base::IsNotExist(doc.error())) return settings::Doc::object();
  return doc;
}

}  // namespace

bool SettingsShowMode(const Context& p, httpd::ResponseWriter& w) {
  return admin::kit::RefuseShowMode(w, p.RackLocked);
}

bool RestartAsks(const Context& p, httpd::ResponseWriter& w, bool confirm) {
  if (confirm || !p.Settings->Restart || !p.CutOffNow) return false;
  return admin::kit::AskCutOff(w, p.CutOffNow());
}

void RestartAfterAnswer(const Context& p, httpd::ResponseWriter& w) {
  if (!p.Settings->Restart) return;
  // The answer goes out before the stop begins, so the page learns that the
  // save went through and waits for the engine to come back.
  (void)w.Flush();
  p.Settings->Restart();
}

namespace {

void SettingsView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  const settings::Store& store = *p.Settings->Store;
  auto seen = store.ReadAt();
  if (!seen) {
    base::Json j = base::Json::object();
    j["error"] = seen.error().Message();
    return admin::kit::WriteJSONStatus(w, 500, j);
  }
  base::Json j = base::Json::object();
  j["settings"] = std::move(seen->Settings);
  j["path"] = store.Path;
  j["rev"] = seen->Rev;
  j["shape"] = SettingsShape();
  if (const auto& refused = p.Settings->Refused) {
    base::Json r = base::Json::object();
    r["problems"] = ProblemLines(base::NewError(refused->Problems));
    r["kept"] = refused->Kept;
    r["at"] = refused->At;
    j["refused"] = std::move(r);
  }
  admin::kit::WriteJSON(w, j);
}

void SettingsCheck(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  SettingsEdit edit;
  if (!DecodeSettingsEdit(w, r, edit)) return;
  const settings::Store& store = *p.Settings->Store;
  base::Json j = base::Json::object();
  auto before = MaskedNow(store);
  base::Json changes = base::Json::array();
  if (before) {
    for (const settings::Change& c : settings::Diff(*before, edit.Settings)) changes.push_back(c);
  }
  j["changes"] = std::move(changes);
  auto checked = store.Check(edit.Settings);
  // A file that can't be read fails the check too, with its reason.
  j["problems"] = checked ? base::Json::array() : ProblemLines(checked.error());
  admin::kit::WriteJSON(w, j);
}

// The answer to a save: whether the file was written, the backup it made,
// and whether the engine restarts on it.
void WriteSaved(httpd::ResponseWriter& w, const settings::Saved& saved, bool restarting) {
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["saved"] = saved.Written;
  j["backup"] = saved.Backup;
  j["restarting"] = restarting;
  if (!saved.Written) j["message"] = kNothingToSave;
  admin::kit::WriteJSON(w, j);
}

void SettingsSave(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  SettingsEdit edit;
  if (!DecodeSettingsEdit(w, r, edit)) return;
  const settings::Store& store = *p.Settings->Store;
  // A save of what the file already holds restarts nothing: every app and
  // phone stays connected, and nobody is asked about a cut-off that won't
  // come. (One the check refuses goes on, to be refused in its words.)
  if (auto writes = store.WouldWrite(edit.Settings); writes && !*writes) {
    base::LoggerOr(p.Log).Info("admin: settings unchanged", {{"remote", r.Remote.String()}});
    return WriteSaved(w, settings::Saved{}, false);
  }
  // Asked before anything is written: the file stays as it was until then.
  if (RestartAsks(p, w, edit.Confirm)) return;
  auto before = MaskedNow(store);
  size_t changes = before ? settings::Diff(*before, edit.Settings).size() : 0;
  auto saved = store.SaveAt(edit.Settings, edit.Rev);
  if (!saved) {
    const base::Error& err = saved.error();
    base::Json j = base::Json::object();
    if (base::Is(err, settings::ErrStale)) {
      // The file as it is now, so the page can show it and start again.
      j["error"] = kSettingsStale;
      auto now = store.ReadAt();
      if (now) {
        j["settings"] = std::move(now->Settings);
        j["rev"] = now->Rev;
      }
      return admin::kit::WriteJSONStatus(w, 409, j);
    }
    if (const auto* after = base::As<settings::AfterBackup>(err)) {
      base::LoggerOr(p.Log).Error("admin: settings not saved", {{"backup", after->Backup}, {"error", err}});
      j["error"] = err.Message();
      j["backup"] = after->Backup;
      return admin::kit::WriteJSONStatus(w, 500, j);
    }
    j["error"] = err.Message();
    j["problems"] = ProblemLines(err);
    return admin::kit::WriteJSONStatus(w, 422, j);
  }
  if (!saved->Written) {
    // Another save made the file this one meanwhile.
    base::LoggerOr(p.Log).Info("admin: settings unchanged", {{"remote", r.Remote.String()}});
    return WriteSaved(w, *saved, false);
  }
  base::LoggerOr(p.Log).Info(
      "admin: settings saved",
      {{"backup", saved->Backup}, {"changes", static_cast<int64_t>(changes)}, {"remote", r.Remote.String()}});
  WriteSaved(w, *saved, static_cast<bool>(p.Settings->Restart));
  RestartAfterAnswer(p, w);
}

void RestartNow(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (SettingsShowMode(p, w)) return;
  bool confirm = false;
  if (!admin::kit::ReadConfirm(w, r, confirm) || RestartAsks(p, w, confirm)) return;
  base::LoggerOr(p.Log).Info("admin: restart", {{"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["restarting"] = static_cast<bool>(p.Settings->Restart);
  admin::kit::WriteJSON(w, j);
  RestartAfterAnswer(p, w);
}

}  // namespace

std::function<void(const Context&, httpd::ResponseWriter&, httpd::Request&)> Stored(SettingsHandler h) {
  return [h](const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
    if (!p.Settings || !p.Settings->Store) return admin::kit::PlainError(w, kNoSettingsStore, 404);
    h(p, w, r);
  };
}

admin::kit::RouteGroup Register(Context pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    admin::kit::Routes<Context> on(pages, t);
    on("GET /api/settings", mark::kNone, Stored(SettingsView));
    on("POST /api/settings/check", mark::kNone, Stored(SettingsCheck));
    on("POST /api/settings/save", mark::kSettings, Stored(SettingsSave));
    RouteProfiles(on);
    on("POST /api/restart", mark::kSettings, Stored(RestartNow));
  };
}

}  // namespace tovanel::settings::web
