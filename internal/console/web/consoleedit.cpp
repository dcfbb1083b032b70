// A backup compared with the console as the state cache holds it now, and
// the put-back of only what differs as one change through the audited write
// path, so one Undo takes it back. The comparison asks nothing of the
// console; only the put-back writes.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/console/backups.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

namespace {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The whole decimal number a path part begins with (an optional sign, then
// digits): its sign and its digits without leading zeros; none when the part
// does not begin with one.
struct LeadingNumber {
  bool negative = false;
  std::string_view digits;
};
std::optional<LeadingNumber> LeadingNumberOf(std::string_view part) {
  LeadingNumber n;
  size_t i = 0;
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) n.negative = part[i++] == '-';
  size_t start = i;
  while (i < part.size() && part[i] >= '0' && part[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  while (start + 1 < i && part[start] == '0') ++start;
  n.digits = part.substr(start, i - start);
  if (n.digits == "0") n.negative = false;
  return n;
}

// <0, 0 or >0 as a is below, equal to or above b.
int CompareNumbers(const LeadingNumber& a, const LeadingNumber& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int mag = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                : a.digits.compare(b.digits);
  return a.negative ? -mag : mag;
}

osc::Value StoredAny(const std::variant<double, std::string>& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  return std::get<std::string>(v);
}

bool IsNumber(const osc::Value& v) {
  return std::holds_alternative<float>(v) || std::holds_alternative<double>(v) || std::holds_alternative<int32_t>(v) ||
         std::holds_alternative<int64_t>(v);
}

// state::Same, with the common case first: a value that is still exactly
// what was stored has the same text form, and needs none written.
bool Unchanged(const osc::Value& stored, const state::Value& now) {
  if (stored == now.Value) return true;
  return state::Same(stored, osc::ValueText(stored), now.Value, now.Display);
}

base::Json ValueJSON(const osc::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<int64_t>(&v)) return *l;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (std::holds_alternative<std::nullptr_t>(v)) return nullptr;
  return osc::ValueText(v);
}

}  // namespace

std::string StripOf(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> parts = SplitPath(path);
  size_t keep = parts[0] == "io" && parts.size() > 3 ? 4 : 2;
  if (parts.size() <= keep) keep = parts.size() - 1;
  std::string out = "/";
  for (size_t i = 0; i < keep; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool PathLess(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = SplitPath(a), pb = SplitPath(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    auto na = LeadingNumberOf(pa[i]), nb = LeadingNumberOf(pb[i]);
    if (na && nb) {
      if (int c = CompareNumbers(*na, *nb); c != 0) return c < 0;
    }
    return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

osc::Value RestoreValue(const std::variant<double, std::string>& stored, const osc::Value* current) {
  const osc::Value any = StoredAny(stored);
  if (current && IsNumber(*current)) {
    if (auto n = state::Number(any)) return *n;
  }
  if (std::holds_alternative<double>(stored)) return any;
  return osc::ValueText(any);
}

bool Loud(std::string_view path) {
  if (path.starts_with("/main/")) return true;
  for (std::string_view end : {"/fdr", "/mute", "/gain", "/lvl", "/on"}) {
    if (path.ends_with(end)) return true;
  }
  return false;
}

size_t LoudCount(const std::vector<std::string>& paths) {
  return static_cast<size_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return Loud(p); }));
}

void to_json(base::Json& j, const Difference& d) {
  j = base::Json{{"path", d.Path}, {"strip", d.Strip}, {"label", d.Label}};
  if (const double* n = std::get_if<double>(&d.Backup)) {
    j["backup"] = *n;
  } else {
    j["backup"] = std::get<std::string>(d.Backup);
  }
  j["now"] = d.NowDisplay.empty() ? ValueJSON(d.Now) : base::Json(d.NowDisplay);
}

base::Result<Comparison> Differences(const Context& p, std::string_view id) {
  if (!p.Backups) return std::unexpected(base::NewError(std::string(detail::kNeedsBackups)));
  if (!p.State) return std::unexpected(base::NewError(std::string(detail::kNeedsCache)));
  auto backup = p.Backups->Load(id);
  if (!backup) return std::unexpected(backup.error());
  std::function<std::string(std::string_view)> label;
  if (p.Stage && p.Stage->Assistant) label = p.Stage->Assistant->Labeler();
  Comparison c;
  c.Name = backup->Name;
  for (auto& [path, stored] : backup->Values()) {
    // The console's status entries are not settings.
    if (path.find("/$") != std::string::npos) continue;
    std::optional<state::Value> now = p.State->Get(path);
    if (!now) continue;
    ++c.Compared;
    if (Unchanged(StoredAny(stored), *now)) continue;
    c.Differences.push_back(Difference{.Path = path,
                                       .Strip = StripOf(path),
                                       .Label = label ? label(path) : std::string(),
                                       .Backup = std::move(stored),
                                       .Now = std::move(now->Value),
                                       .NowDisplay = std::move(now->Display)});
  }
  std::stable_sort(c.Differences.begin(), c.Differences.end(),
                   [](const Difference& a, const Difference& b) { return PathLess(a.Path, b.Path); });
  return c;
}

namespace {

using detail::Difference;

std::vector<std::string> PathsOf(const std::vector<Difference>& diffs) {
  std::vector<std::string> out;
  out.reserve(diffs.size());
  for (const Difference& d : diffs) out.push_back(d.Path);
  return out;
}

void BackupDiff(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const std::string id(r.Query("id"));
  auto c = detail::Differences(p, id);
  if (!c) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", c.error().Message()}});
  base::Json out{{"id", id},
                 {"name", c->Name},
                 {"differences", c->Differences},
                 {"compared", c->Compared},
                 {"max", detail::kMaxPutBack}};
  if (auto info = p.Backups->Info(id)) {
    const detail::LiveConsole live = detail::LiveConsoleOf(p);
    out["console"] = info->Console;
    out["console_name"] = ConsoleName(info->Console);
    out["this_console"] = !live.Identity.empty() && live.Identity == info->Console;
    out["live"] = live;
    out["loud"] = LoudCount(PathsOf(c->Differences));
    if (info->Source) out["source"] = base::Json::parse(info->ToJSON())["source"];
  }
  admin::kit::WriteJSON(w, out);
}

void BackupRestoreDiff(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (detail::ShowMode(p, w)) return;
  if (!p.Stage) return admin::kit::PlainError(w, detail::kNeedsStage, 404);
  std::string id, confirm;
  int64_t expect = 0;
  std::vector<std::string> paths;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "id", id);
            base::ReadField(j, "expect", expect);
            base::ReadField(j, "paths", paths);
            base::ReadField(j, "confirm_console", confirm);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  constexpr std::string_view kDoing = "putting back settings from a console backup";
  if (p.Backups) {
    detail::Work check(r);
    auto target = p.Backups->Target(check.Ctx(), id, confirm);
    // An unknown backup is answered by the comparison below.
    if (!target && !target.error().Message().starts_with("no backup")) {
      return detail::BackupFail(p, w, target.error(), kDoing);
    }
  }
  auto c = detail::Differences(p, id);
  if (!c) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", c.error().Message()}});
  std::vector<Difference> diffs = std::move(c->Differences);
  if (paths.empty()) {
    if (expect != static_cast<int64_t>(diffs.size())) {
      return admin::kit::WriteJSONStatus(
          w, 409,
          base::Json{{"error", fmt::format("The console changed since you looked: {} settings differ now, not {}. "
                                           "Look again.",
                                           diffs.size(), expect)},
                     {"differences", diffs.size()}});
    }
  } else {
    const std::set<std::string> wanted(paths.begin(), paths.end());
    std::erase_if(diffs, [&](const Difference& d) { return !wanted.contains(d.Path); });
  }
  if (diffs.empty()) return admin::kit::WriteJSON(w, base::Json{{"unchanged", true}});
  if (diffs.size() > detail::kMaxPutBack) {
    return admin::kit::Fail(w, base::Errorf("{} settings differ: restore the whole backup instead", diffs.size()));
  }
  std::vector<assistant::SetRequest> changes;
  changes.reserve(diffs.size());
  for (const Difference& d : diffs) {
    std::optional<state::Value> now = p.State->Get(d.Path);
    changes.push_back({.Path = d.Path, .Value = RestoreValue(d.Backup, now ? &now->Value : nullptr)});
  }
  detail::Work work(r);
  auto applied = p.Stage->Apply(work.Ctx(),
                                fmt::format("restore what differs from {} ({} {})", base::Quote(c->Name),
                                            changes.size(), changes.size() == 1 ? "setting" : "settings"),
                                changes);
  if (!applied) return admin::kit::Fail(w, applied.error());
  const assistant::Entry& entry = applied->Entry;
  base::LoggerOr(p.Log).Info("console: restored what differs from a backup",
                               {{"id", id},
                                {"settings", static_cast<int64_t>(changes.size())},
                                {"entry", entry.ID},
                                {"remote", detail::Remote(r)}});
  base::Json out{{"entry", base::Json::parse(assistant::EncodeEntry(entry))}, {"restored", changes.size()}};
  if (std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

void RouteConsoleEdit(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  // Both compare the backup with the console's values: held until they are
  // read, and again while a console back from an outage (or another one) is.
  detail::On(t, c, "GET /api/backups/diff", mark::kConsole | mark::kAnyPhone, BackupDiff);
  detail::On(t, c, "POST /api/backups/restore-diff", mark::kConsole, BackupRestoreDiff);
}

}  // namespace tovanel::console::web
