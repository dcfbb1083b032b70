/*
 * Turns check records and reports into JSON and back, and fills in the words a check was made
 * without. Writing builds each object key by key, with states and actions as texts from two
 * tables. Reading goes through one Fields object per record, which keeps the first error and makes
 * later reads return blanks, so a decoder can read straight through and look at the error once
 * before it hands out the record. A failure inside a nested record ends the whole decode.
 */
#include "internal/appcore/checks.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// Indexed by the enum's value, so the order must match CheckState, and a new state needs its text
// here and a higher bound in CheckStateFromText.
constexpr std::string_view kStateTexts[] = {"ok", "info", "warning", "problem"};
// The same pairing with FixAction: entry 6, "restartEngine", is kRestartEngine. A text out of
// place would write one action and be read by others as another.
constexpr std::string_view kActionTexts[] = {"useSpeakers",       "moveAlerts",    "houseFromMac",  "openSoundSettings",
                                             "setUpHouse",        "stopOldEngine", "restartEngine", "openMicSettings",
                                             "openPhoneSettings", "findConsole"};

// Reading one record: each required key must be there with its type.
class Fields {
 public:
  // Holds the JSON by reference and the name as a view, so both must outlive this object. The name
  // opens each message, as in "check: title must be text".
  Fields(const base::Json& j, std::string_view what) : j_(j), what_(what) {
    if (!j_.is_object()) err_ = base::Errorf("{}: not an object", what_);
  }
  std::string Text(const char* key) {
    // An earlier error stays: the blank returned here is a filler, and the decoder drops the
    // record.
    if (err_) return {};
    auto it = j_.find(key);
    if (it == j_.end() || !it->is_string()) {
      err_ = base::Errorf("{}: {} must be text", what_, key);
      return {};
    }
    return it->get<std::string>();
  }
  std::optional<std::string> OptionalText(const char* key) {
    if (err_) return std::nullopt;
    auto it = j_.find(key);
    // A missing key and an explicit null both mean no value; any other type that is not text is an
    // error.
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      err_ = base::Errorf("{}: {} must be text", what_, key);
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  CheckState State() {
    std::string s = Text("state");
    // Without this, the blank from a failed Text would be looked up as a state.
    if (err_) return CheckState::kOK;
    auto st = CheckStateFromText(s);
    if (!st) err_ = base::Errorf("{}: unknown state {}", what_, base::Quote(s));
    // The ok state is only a filler when the text is unknown; Err() is set by then.
    return st.value_or(CheckState::kOK);
  }
  const base::Json* Array(const char* key) {
    if (err_) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || !it->is_array()) {
      err_ = base::Errorf("{}: {} must be a list", what_, key);
      return nullptr;
    }
    // Points into the JSON being read, so it is valid only while that JSON lives unchanged.
    return &*it;
  }
  void Fail(base::Error e) {
    // The first error wins, so the message names the earliest field that went wrong.
    if (!err_) err_ = std::move(e);
  }
  const base::Error& Err() const { return err_; }

 private:
  const base::Json& j_;
  std::string_view what_;
  base::Error err_;
};

void putOptional(base::Json& j, const char* key, const std::optional<std::string>& v) {
  // No value writes no key at all, rather than a null.
  if (v) j[key] = *v;
}

}  // namespace

std::string_view CheckStateText(CheckState s) { return kStateTexts[static_cast<int>(s)]; }

std::optional<CheckState> CheckStateFromText(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    // Exact match, case included: "OK" is no state.
    if (kStateTexts[i] == text) return static_cast<CheckState>(i);
  }
  return std::nullopt;
}

std::string_view FixActionText(FixAction a) { return kActionTexts[static_cast<int>(a)]; }

std::optional<FixAction> FixActionFromText(std::string_view text) {
  for (int i = 0; i < 10; ++i) {
    if (kActionTexts[i] == text) return static_cast<FixAction>(i);
  }
  return std::nullopt;
}

Check Check::Make(std::string id, std::string title, CheckState state, std::string summary, std::string message,
                  std::string headline, std::optional<std::string> tip, std::vector<Fix> fixes) {
  // Both defaults copy the message, so they must come before it is moved from below.
  if (summary.empty()) summary = state == CheckState::kOK ? "OK" : message;
  if (headline.empty()) headline = message;
  return Check{std::move(id),      std::move(title),    state,          std::move(summary),
               std::move(message), std::move(headline), std::move(tip), std::move(fixes)};
}

Report Report::Make(std::string mac, std::string app, std::string engine, const std::vector<Check>& checks) {
  Report r{std::move(mac), std::move(app), std::move(engine), {}};
  for (const auto& c : checks) {
    // Filled by position, so the order must follow ReportItem's fields; the last one, the fix,
    // starts as none.
    ReportItem item{c.id, c.title, c.state, c.message, c.headline, c.tip, std::nullopt};
    // front() on an empty list is undefined, hence the test. Only the first button's title goes
    // along.
    if (!c.fixes.empty()) item.fix = c.fixes.front().title;
    r.checks.push_back(std::move(item));
  }
  return r;
}

base::Json FixJSON(const Fix& f) {
  base::Json j = base::Json::object();
  j["title"] = f.title;
  j["action"] = std::string(FixActionText(f.action));
  return j;
}

base::Json CheckJSON(const Check& c) {
  base::Json j = base::Json::object();
  j["id"] = c.id;
  j["title"] = c.title;
  j["state"] = std::string(CheckStateText(c.state));
  j["summary"] = c.summary;
  j["message"] = c.message;
  j["headline"] = c.headline;
  putOptional(j, "tip", c.tip);
  base::Json fixes = base::Json::array();
  for (const auto& f : c.fixes) fixes.push_back(FixJSON(f));
  j["fixes"] = std::move(fixes);
  return j;
}

base::Json ReportItemJSON(const ReportItem& i) {
  base::Json j = base::Json::object();
  j["id"] = i.id;
  j["title"] = i.title;
  j["state"] = std::string(CheckStateText(i.state));
  j["message"] = i.message;
  j["headline"] = i.headline;
  putOptional(j, "tip", i.tip);
  putOptional(j, "fix", i.fix);
  return j;
}

base::Json ReportJSON(const Report& r) {
  base::Json j = base::Json::object();
  j["mac"] = r.mac;
  j["app"] = r.app;
  j["engine"] = r.engine;
  base::Json checks = base::Json::array();
  for (const auto& i : r.checks) checks.push_back(ReportItemJSON(i));
  j["checks"] = std::move(checks);
  return j;
}

base::Result<Fix> FixFromJSON(const base::Json& j) {
  Fields f(j, "fix");
  Fix out;
  out.title = f.Text("title");
  std::string action = f.Text("action");
  // Skipped after a failed read, when the action is blank and would be looked up for nothing.
  if (!f.Err()) {
    auto a = FixActionFromText(action);
    if (!a) f.Fail(base::Errorf("fix: unknown action {}", base::Quote(action)));
    out.action = a.value_or(FixAction::kRestartEngine);
  }
  if (f.Err()) return std::unexpected(f.Err());
  return out;
}

base::Result<Check> CheckFromJSON(const base::Json& j) {
  Fields f(j, "check");
  Check c;
  c.id = f.Text("id");
  c.title = f.Text("title");
  c.state = f.State();
  c.summary = f.Text("summary");
  c.message = f.Text("message");
  c.headline = f.Text("headline");
  c.tip = f.OptionalText("tip");
  // Null when the list is missing or any field above has failed, so the fixes are decoded only for
  // a record that is good so far.
  if (const base::Json* fixes = f.Array("fixes")) {
    for (const auto& e : *fixes) {
      auto fix = FixFromJSON(e);
      if (!fix) {
        // Passed on as it is, so the message begins with "fix:" and not "check:".
        f.Fail(fix.error());
        break;
      }
      c.fixes.push_back(std::move(*fix));
    }
  }
  if (f.Err()) return std::unexpected(f.Err());
  return c;
}

base::Result<ReportItem> ReportItemFromJSON(const base::Json& j) {
  Fields f(j, "report item");
  ReportItem i;
  i.id = f.Text("id");
  i.title = f.Text("title");
  i.state = f.State();
  i.message = f.Text("message");
  i.headline = f.Text("headline");
  i.tip = f.OptionalText("tip");
  i.fix = f.OptionalText("fix");
  if (f.Err()) return std::unexpected(f.Err());
  return i;
}

base::Result<Report> ReportFromJSON(const base::Json& j) {
  Fields f(j, "report");
  Report r;
  r.mac = f.Text("mac");
  r.app = f.Text("app");
  r.engine = f.Text("engine");
  // As with a check's fixes, the first bad item stops the loop, and the items already read are
  // dropped with the report.
  if (const base::Json* checks = f.Array("checks")) {
    for (const auto& e : *checks) {
      auto item = ReportItemFromJSON(e);
      if (!item) {
        f.Fail(item.error());
        break;
      }
      r.checks.push_back(std::move(*item));
    }
  }
  if (f.Err()) return std::unexpected(f.Err());
  return r;
}

}  // namespace tovanel::appcore
