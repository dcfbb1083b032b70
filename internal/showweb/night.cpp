// The night as the desk runs it: which act is on stage now (marked, its set
// over, a mark put back), and the printed running order with the stage
// manager's phone link while one is open. The server keeps nothing for an
// undo: the mark before each change goes back to the page, which sends it
// back to undo.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/print.h"
#include "internal/handoff/store.h"
#include "internal/httpd/router.h"
#include "internal/showweb/internal.h"
#include "internal/showweb/showweb.h"
#include "internal/stage/web/filename.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

using Ptr = std::shared_ptr<const Context>;

constexpr std::string_view kStageLinkKind = "stage";
constexpr std::string_view kRunningOrder = "Running order";
constexpr size_t kMostTitle = 40;
// Without the phone links' addresses (a server built without them).
constexpr std::string_view kNoLinkBase = "phones can't reach this engine";

// Who marks, for the night's log: the desk itself unless someone signed in.
std::string MarkAuthor(const httpd::Request& r) {
  // An empty user and the user named "admin" both count as the desk itself; another user is logged
  // as, for example, "sam at the desk". The same words go with a mark and with its undo, so the
  // two read alike in the night's log.
  const std::string user = admin::LockUser(r);
  if (user.empty() || user == "admin") return "at the desk";
  return user + " at the desk";
}

// Builds the mark that the page keeps and sends back to undo: its keys, id and at, are the ones
// LineupOnStageUndo reads. A mark without a time gives at as null, not a zero time, so the undo
// can tell the two apart.
base::Json Was(const changeover::Lineup& l) {
  base::Json at = nullptr;
  if (l.OnStageAt) at = *l.OnStageAt;
  return base::Json{{"id", l.OnStage}, {"at", std::move(at)}};
}

void LineupOnStage(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  bool on = false;
  // DecodeWith is handed the response writer and the handler just returns when it fails, so
  // nothing more may be written to w after that.
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "on", on);
      })) {
    return;
  }
  // The line-up has to be read before MarkOnStage, which hands back only the state after the
  // change. Both "changed" and "was" in the answer come from this copy.
  const changeover::Lineup before = c->Lineup->Get().first;
  auto [after, err] = c->Lineup->MarkOnStage(id, on, MarkAuthor(r));
  if (err) return admin::Fail(w, err);
  base::LoggerOr(c->Log).Info("admin: act marked on stage", {{"act", id}, {"on", on}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true},
                                 {"changed", before.OnStage != after.OnStage},
                                 {"was", Was(before)},
                                 {"state", ChangeoverState(c, admin::ChangeContext(r), "")}});
}

// Puts back the mark that LineupOnStage answered as "was". The server holds no copy of it, so the
// act and the time both come from the request, and the time stays optional because Was sends null
// when there was none.
void LineupOnStageUndo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  std::optional<base::Time> at;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "at", at);
      })) {
    return;
  }
  if (auto [after, err] = c->Lineup->RestoreOnStage(id, at, MarkAuthor(r)); err) return admin::Fail(w, err);
  base::LoggerOr(c->Log).Info("admin: on stage mark undone", {{"act", id}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", ChangeoverState(c, admin::ChangeContext(r), "")}});
}

// Prints the running order as a PDF. A missing phone link or an unreachable address never stops
// the print: the sheet then goes out without the link, and where a link exists its note gives the
// reason.
void LineupPrint(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string paper, hint, title;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "paper", paper);
        base::ReadField(j, "base", hint);
        base::ReadField(j, "title", title);
      })) {
    return;
  }
  title = std::string(base::TrimSpace(title));
  // A title that is too long is replaced, not cut: 40 bytes are kept as they are, 41 print as
  // "Running order". The trim comes first, so a title of blanks counts as empty.
  if (title.empty() || title.size() > kMostTitle) title = std::string(kRunningOrder);
  const changeover::Lineup lineup = c->Lineup->Get().first;
  // ActPlayers is passed as a function, so the sheet itself asks for the players' line of a band
  // file.
  changeover::Sheet sheet = changeover::MakeSheet(title, base::Zone::Local(), ActPlayers, lineup);
  band::PrintOptions opts{.Paper = paper, .Time = base::ClockOr(c->clock).Now()};
  bool linked = false;
  if (auto link = StageManagerLink(*c)) {
    // An unset LinkBase is turned into an error result, so that it and a LinkBase that fails share
    // the branch below that explains on the sheet why the link is absent.
    auto root = c->LinkBase ? c->LinkBase(hint)
                            : base::Result<std::string>(std::unexpected(base::NewError(std::string(kNoLinkBase))));
    if (!root) {
      sheet.Note = link->Name + "'s stage manager link isn't printed: " + root.error().Message();
    } else {
      // The URL with the token goes into the print options only. The log line further down records
      // just whether a link was printed, so keep the token out of it.
      opts.URL = *root + "/h/" + link->Token;
      sheet.Note = link->Name + " has the stage manager's link: the schedule, Announce and On stage.";
      linked = true;
    }
  }
  auto pdf = sheet.Print(std::move(opts));
  // The error is answered before any PDF bytes are written, so the page gets either a JSON error
  // or a whole file.
  if (!pdf) return admin::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  base::LoggerOr(c->Log).Info("admin: running order printed",
                              {{"acts", lineup.Acts.size()}, {"link", linked}, {"remote", stage::web::Remote(r)}});
  stage::web::WritePDF(w, *pdf, RunningOrderFile(lineup.Place));
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

// Joins the musicians of a band file into one line, the role in brackets when there is one: "Ann
// (bass), Ben". A file that can't be loaded gives an empty string, not an error, so one bad band
// file doesn't stop the sheet.
std::string ActPlayers(const std::string& band) {
  band::Parsed p = band::Load(band);
  if (!p.file) return {};
  std::string out;
  for (const band::Musician& m : p.file->Musicians) {
    if (!out.empty()) out += ", ";
    out += m.Role.empty() ? m.Name : m.Name + " (" + m.Role + ")";
  }
  return out;
}

// Gives the first active link of the stage kind, or nothing when there is no handoff store or no
// such link. Callers must treat nothing as an ordinary case.
std::optional<handoff::Link> StageManagerLink(const Context& c) {
  if (!c.Handoffs) return std::nullopt;
  std::vector<handoff::Link> live = c.Handoffs->Active(kStageLinkKind);
  if (live.empty()) return std::nullopt;
  return std::move(live.front());
}

// Trims each text and drops those left blank, keeping the order. The results are copies, so they
// outlive the views passed in.
std::vector<std::string> NonEmptyStrings(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> out;
  for (std::string_view t : texts) {
    std::string_view trimmed = base::TrimSpace(t);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// Place "Town Hall" gives "Town Hall running order" and a blank place just "running order",
// without a leading space. The name is cleaned by SafeFileName before ".pdf" is added, so the
// ending stays whole.
std::string RunningOrderFile(std::string_view place) {
  std::string name;
  for (const std::string& part : NonEmptyStrings({place, "running order"})) {
    if (!name.empty()) name += ' ';
    name += part;
  }
  return stage::web::SafeFileName(name) + ".pdf";
}

void RouteVenueNight(const Ptr& c, httpd::Router& t) {
  // Each registered handler captures c and h by value, because it runs long after this function
  // has returned; the shared pointer keeps the context alive for it.
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  on("POST /api/lineup/onstage", mark::kNone, LineupOnStage);
  on("POST /api/lineup/onstage/undo", mark::kNone, LineupOnStageUndo);
  // The sheet carries the stage manager's link, token and all.
  on("POST /api/lineup/print", mark::kSecret, LineupPrint);
}

}  // namespace tovanel::showweb
