// The console backups routes: the list with this console's backups apart
// from other consoles', a save now, a restore in one step after saving the
// console as it is, and a delete. The backup store runs the jobs (one at a
// time); these handlers decide which backups are this console's, which one
// shows the console as Tovanel found it, and how each failure is answered.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/console/backups.h"
#include "internal/monitor/monitor.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

// ---- The facts line ----

std::string BackupWhen(base::Time t, base::Time now) {
  // Both moments must be in one zone before their dates are compared: 23:30 UTC is already the
  // next day two hours further east.
  t = t.In(now.GetZone());
  // Compares calendar dates, not elapsed hours: a backup made at 11:50 PM is yesterday's twenty
  // minutes later, at 12:10 AM.
  auto sameDay = [](base::Time a, base::Time b) {
    return a.Year() == b.Year() && a.Month() == b.Month() && a.Day() == b.Day();
  };
  const std::string clock = t.Format("3:04 PM");
  if (sameDay(t, now)) return "Today " + clock;
  // Stepping back by a calendar day also works over the turn of a month or year. It has to come
  // before the test on the year, which would otherwise give yesterday a plain date.
  if (sameDay(t, now.AddDate(0, 0, -1))) return "Yesterday " + clock;
  if (t.Year() == now.Year()) return t.Format("Jan 2, ") + clock;
  return t.Format("Jan 2, 2006, ") + clock;
}

std::string FileSize(int64_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  // The limit is where rounding would reach 1000 KB: 999,499 gives 999 KB, while 999,500 goes on
  // below and becomes 1.0 MB.
  if (bytes < 999'500) return fmt::format("{} KB", (bytes + 500) / 1000);
  // Tenths of a megabyte, rounded half up in whole numbers.
  const int64_t tenths = (bytes + 50'000) / 100'000;
  // For 1,250,000 bytes the tenths are 1,300,000 / 100,000 = 13, written as "1.3 MB".
  return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
}

std::string Thousands(int64_t n) {
  // The sign is taken off in unsigned arithmetic, because the smallest int64_t has no positive
  // counterpart and negating it as signed would overflow.
  std::string digits = std::to_string(n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come make whole groups of three: in 1234567 that
    // is at i = 1 (six left) and i = 4 (three left). The test on i keeps a comma from leading, as
    // in 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string BackupFacts(base::Time t, int64_t size, int64_t values, base::Time now) {
  return BackupWhen(t, now) + " \u00b7 " + FileSize(size) + " \u00b7 " + Thousands(values) + " settings";
}

// An identity is a name, a blank and a serial, as LiveConsoleOf builds it, so the name is what
// stands before the last blank: "Stage Left S42" gives "Stage Left". A single word stays whole, so
// a console that has a serial but no name is called by its serial.
std::string ConsoleName(std::string_view identity) {
  std::string_view s = base::TrimSpace(identity);
  if (s.empty()) return "an unknown console";
  if (size_t blank = s.rfind(' '); blank != std::string_view::npos && blank > 0) return std::string(s.substr(0, blank));
  return std::string(s);
}

std::string BackupName(std::string_view typed) {
  // Counted in bytes, not characters, so accented names hold fewer letters.
  constexpr size_t kMax = 80;
  std::string_view s = base::TrimSpace(typed);
  // This return also guards the loop below: past it the text has at least 81 bytes, so s[80]
  // exists.
  if (s.size() <= kMax) return std::string(s);
  // Back off to the first byte of a character, so no character is split.
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // With 79 plain letters and then a two-byte letter, byte 80 is that letter's second half; cut
  // moves back to 79 and the letter is left out whole.
  return std::string(s.substr(0, cut));
}

namespace detail {

// The JSON library finds this by the argument's type, which lets BackupList put a LiveConsole
// straight into its answer.
void to_json(base::Json& j, const LiveConsole& c) {
  j = base::Json{{"identity", c.Identity}, {"name", c.Name}, {"host", c.Host}, {"reachable", c.Reachable}};
}

std::string ConsoleHost(const Context& p) {
  // The empty text stands for no known host; BackupFail then leaves the address out of its
  // sentence.
  if (!p.Backups || !p.Backups->Console) return "";
  return p.Backups->Console->Host();
}

LiveConsole LiveConsoleOf(const Context& p) {
  LiveConsole c;
  // The client's host is the fallback; the monitor's replaces it below when it has one.
  c.Host = ConsoleHost(p);
  if (!p.Monitor) return c;
  const monitor::Console now = p.Monitor->Status().Console;
  c.Name = now.Name;
  c.Reachable = now.Reachable;
  if (!now.Host.empty()) c.Host = now.Host;
  // With neither a name nor a serial the identity stays empty, and BackupList then counts no
  // backup as this console's. Joining the two regardless would give a lone blank, which is not
  // empty.
  if (!now.Name.empty() || !now.Serial.empty()) c.Identity = now.Name + " " + now.Serial;
  return c;
}

}  // namespace detail

// The request's own values stay with the request, which lives until the
// handler that does the work returns; only its stop is left out, and a
// paired phone's changes are still made as the phone.
// The request's own stop is left behind: the work outlives a client that
// goes away.
Work::Work(const httpd::Request& r) : assistant::Work(admin::kit::ChangeContext(r, std::stop_token())) {}

// Answers a failed save or restore. Refusals that a person can resolve come first with their own
// sentence and 409, then an unreachable console with 503, and whatever is left goes to the general
// Fail. The text in doing reaches the log, not the answer.
void BackupFail(const Context& p, httpd::ResponseWriter& w, const base::Error& err,
                std::string_view doing) {
  base::Logger& log = base::LoggerOr(p.Log);
  if (base::Is(err, console::ErrBusy)) {
    return admin::kit::WriteJSONStatus(
        w, 409, base::Json{{"error", "A backup or restore is already running. Try again in a moment."}, {"retry", true}});
  }
  if (const auto* other = base::As<console::OtherConsoleError>(err)) {
    log.Warn("console backup: refused onto another console without a confirmation",
             {{"doing", doing}, {"backup_console", other->Backup}, {"live_console", other->Live}});
    // Short names serve the sentence; the full identities go into other_console, where live is the
    // value a request can send back as confirm_console.
    const std::string b = ConsoleName(other->Backup);
    const std::string l = ConsoleName(other->Live);
    return admin::kit::WriteJSONStatus(
        w, 409,
        base::Json{{"error", fmt::format("This backup is from {0}, not {1}, the console connected now. Restoring it "
                                         "would replace {1}'s setup with {0}'s.",
                                         b, l)},
                   {"other_console",
                    {{"backup", other->Backup}, {"backup_name", b}, {"live", other->Live}, {"live_name", l}}}});
  }
  // Here the request named one console and another is connected. No backup is given in
  // other_console, as the clash is not about where the backup came from.
  if (const auto* named = base::As<console::NotNamedConsoleError>(err)) {
    log.Warn("console backup: refused onto a console the request didn't name",
             {{"doing", doing}, {"named_console", named->Named}, {"live_console", named->Live}});
    return admin::kit::WriteJSONStatus(
        w, 409,
        base::Json{{"error", fmt::format("The console connected now is {}, not {}, which you chose: look again "
                                         "before it goes on.",
                                         ConsoleName(named->Live), ConsoleName(named->Named))},
                   {"other_console", {{"live", named->Live}, {"live_name", ConsoleName(named->Live)}}}});
  }
  // This also recognises an error wrapped in more context, such as one from saving the console
  // before a restore.
  if (console::Unreachable(err)) {
    const std::string addr = detail::ConsoleHost(p);
    log.Warn("console backup: couldn't reach the console", {{"doing", doing}, {"console", addr}, {"error", err}});
    const std::string text = addr.empty() ? "Couldn't reach the console. Check the network, then Try again."
                                          : "Couldn't reach the console at " + addr +
                                                ". Check the network, then Try again.";
    return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", text}, {"retry", true}});
  }
  log.Warn("console backup: failed", {{"doing", doing}, {"error", err}});
  admin::kit::Fail(w, err);
}

namespace detail {

std::string Remote(const httpd::Request& r) { return r.Remote.String(); }

}  // namespace detail

namespace {

using detail::LiveConsole;

// On false the 404 is already written, so the caller must return without answering again.
bool BackupsOr404(const Context& p, httpd::ResponseWriter& w) {
  if (p.Backups) return true;
  admin::kit::PlainError(w, detail::kNeedsBackups, 404);
  return false;
}

// Goes through the backup's own JSON text, so the list and the answer to a save have the same
// fields.
base::Json InfoJSON(const console::BackupInfo& info) { return base::Json::parse(info.ToJSON()); }

void BackupList(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!BackupsOr404(p, w)) return;
  auto list = p.Backups->List();
  if (!list) return admin::kit::Fail(w, list.error());
  // Read once, before the loop, so that all rows are judged against the same console.
  const LiveConsole live = detail::LiveConsoleOf(p);
  base::Json rows = base::Json::array();
  // Overwritten at each match in the loop, and still empty if this console has no automatic
  // backup.
  std::string first;
  for (const console::BackupInfo& b : *list) {
    // The test for an empty identity matters: a backup that names no console would otherwise equal
    // a console not yet heard.
    const bool mine = !live.Identity.empty() && b.Console == live.Identity;
    base::Json row = InfoJSON(b);
    row["this_console"] = mine;
    if (!mine) row["from"] = ConsoleName(b.Console);
    // Newest first: the last automatic one of this console is the oldest.
    if (mine && b.Auto) first = b.ID;
    rows.push_back(std::move(row));
  }
  admin::kit::WriteJSON(w, base::Json{{"backups", std::move(rows)},
                                 {"running", p.Backups->Running()},
                                 {"console", live},
                                 {"first", first}});
}

void BackupTake(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!BackupsOr404(p, w)) return;
  std::string typed;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "name", typed); })) return;
  std::string name = BackupName(typed);
  // Tested after BackupName has trimmed the text, so a name of blanks also gets the dated one.
  if (name.empty()) name = "Saved " + base::ClockOr(p.clock).Now().Format("Jan 2, 2006 3:04 PM");
  // A named local, because the store works on its context until Take returns.
  detail::Work work(r);
  auto info = p.Backups->Take(work.Ctx(), name);
  if (!info) return detail::BackupFail(p, w, info.error(), "saving a console backup");
  base::LoggerOr(p.Log).Info("console backup saved", {{"name", info->Name},
                                                        {"sections", info->Sections},
                                                        {"bytes", info->Size},
                                                        {"settings", info->Values}});
  admin::kit::WriteJSON(w, InfoJSON(*info));
}

void BackupRestore(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!BackupsOr404(p, w)) return;
  std::string id, confirm;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "confirm_console", confirm);
      })) {
    return;
  }
  // The confirmation goes on as typed; the store compares it, and an empty one consents to no
  // other console.
  detail::Restore(p, w, r, id, confirm);
}

void BackupDelete(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!BackupsOr404(p, w)) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  // Failures go to the general Fail, not BackupFail: a delete takes no console and no turn among
  // the jobs.
  if (base::Error err = p.Backups->Delete(id)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

namespace detail {

void Restore(const Context& p, httpd::ResponseWriter& w, httpd::Request& r, const std::string& id,
             const std::string& confirm) {
  Work work(r);
  auto [restored, err] = p.Backups->Restore(work.Ctx(), id, confirm);
  // A restore that partly took keeps what took: the answer lists the rest.
  if (err && !base::As<console::IncompleteRestoreError>(err)) {
    return BackupFail(p, w, err, "restoring a console backup");
  }
  // Reached by whole and partial restores alike, with the failed sections counted. across_consoles
  // is true whenever the request carried a confirmation.
  base::LoggerOr(p.Log).Info("console restored from a backup",
                               {{"id", id},
                                {"sections", static_cast<int64_t>(restored.Result.Written)},
                                {"failed", static_cast<int64_t>(restored.Result.Failed.size())},
                                {"across_consoles", !confirm.empty()}});
  // Run after a partial restore too, since some values have changed then as well, and before the
  // answer goes out.
  if (p.RefreshState) p.RefreshState();
  admin::kit::WriteJSON(w, base::Json::parse(restored.ToJSON()));
}

}  // namespace detail

// The routes are registered whether or not there is a backup store; without one the handlers
// themselves answer 404.
void RouteBackups(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  detail::On(t, c, "GET /api/backups", mark::kAnyPhone, BackupList);
  detail::On(t, c, "POST /api/backups", mark::kOperator, BackupTake);
  detail::On(t, c, "POST /api/backups/restore", mark::kNone, BackupRestore);
  detail::On(t, c, "POST /api/backups/delete", mark::kNone, BackupDelete);
}

}  // namespace tovanel::console::web
