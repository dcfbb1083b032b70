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

// Both routes run the same comparison; the GET shows it and the POST acts on it. The POST compares
// afresh instead of taking values from the page, which sends back only the count it saw or the
// paths it wants. What is left after that check becomes one list of set requests for the stage
// service. The loud test, true for anything under /main/ or with one of five endings, only feeds a
// count in the GET's answer and holds no write back.
bool Loud(std::string_view path) {
  if (path.starts_with("/main/")) return true;
  // The slash belongs to each ending, so only a whole last segment matches: /ch/1/on is loud,
  // /ch/1/icon is not.
  for (std::string_view end : {"/fdr", "/mute", "/gain", "/lvl", "/on"}) {
    if (path.ends_with(end)) return true;
  }
  return false;
}

size_t LoudCount(const std::vector<std::string>& paths) {
  return static_cast<size_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return Loud(p); }));
}

base::Result<Comparison> Differences(const Context& p, std::string_view id) {
  Labeler label;
  // Without a stage service or its assistant the comparison still runs, with the labeler left as
  // default-built.
  if (p.Stage && p.Stage->Assistant) label = p.Stage->Assistant->Labeler();
  return console::Differences(p.Backups.get(), p.State.get(), id, label);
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
  // The console's details come from a second lookup; if the backup can't be found by then, the
  // differences are still answered without them.
  if (auto info = p.Backups->Info(id)) {
    const detail::LiveConsole live = detail::LiveConsoleOf(p);
    out["console"] = info->Console;
    out["console_name"] = ConsoleName(info->Console);
    // An identity not heard yet is empty and must not count as a match, even against a backup
    // whose console is empty too.
    out["this_console"] = !live.Identity.empty() && live.Identity == info->Console;
    out["live"] = live;
    out["loud"] = LoudCount(PathsOf(c->Differences));
    if (info->Source) out["source"] = base::Json::parse(info->ToJSON())["source"];
  }
  admin::kit::WriteJSON(w, out);
}

// Refusals come before any write: show mode, no stage service, an unreadable body, the wrong
// console, then a comparison that fails or no longer fits what was asked.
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
  // Only the list is moved out of the comparison; its name is still needed for the change's title
  // below.
  std::vector<Difference> diffs = std::move(c->Differences);
  // No paths means everything that differs, so the count the person saw must still hold. If the
  // page showed 12 and 14 differ now, the answer is 409 and nothing is written. A body without
  // expect counts as 0 and passes only when nothing differs.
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
    // Chosen paths need no count. Duplicates collapse in the set, and a path that no longer
    // differs is simply not written.
    const std::set<std::string> wanted(paths.begin(), paths.end());
    std::erase_if(diffs, [&](const Difference& d) { return !wanted.contains(d.Path); });
  }
  if (diffs.empty()) return admin::kit::WriteJSON(w, base::Json{{"unchanged", true}});
  // Checked after the narrowing, so a small choice from a very large comparison still goes
  // through; 3000 settings pass, 3001 are refused.
  if (diffs.size() > detail::kMaxPutBack) {
    return admin::kit::Fail(w, base::Errorf("{} settings differ: restore the whole backup instead", diffs.size()));
  }
  std::vector<assistant::SetRequest> changes;
  changes.reserve(diffs.size());
  for (const Difference& d : diffs) {
    // RestoreValue also gets the value the cache holds now, or null when the cache has none for
    // that path.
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
  // A warning doesn't turn the answer into a failure: the change was applied and its entry is
  // returned beside it.
  if (std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

void RouteConsoleEdit(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  // Both compare the backup with the console's values: held until they are
  // read, and again while a console back from an outage (or another one) is.
  detail::On(t, c, "GET /api/backups/diff", mark::kConsole | mark::kAnyPhone, BackupDiff);
  // Unlike the comparison, the put-back isn't marked for any phone, since it writes to the
  // console.
  detail::On(t, c, "POST /api/backups/restore-diff", mark::kConsole, BackupRestoreDiff);
}

}  // namespace tovanel::console::web
