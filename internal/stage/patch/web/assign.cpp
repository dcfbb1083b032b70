// The socket routes: every input to the nearest box and back, sources moved
// to other sockets by hand, cabling a player's inputs from the floorplan,
// and the console re-patch that follows them. The re-patch is applied only
// when the plan written is the plan the person reviewed (its token, and the
// number of its changes).

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/service.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::patch::web {

// Reads the follow query value that RepatchPlan takes, pairs of sockets written key:value and
// parted by commas. Each piece is cut at its first colon, and a piece with no colon or an empty
// side is dropped without an error. A later pair with the same key replaces the earlier one, so
// "A.3:B.5,bad,A.3:B.6" gives just A.3 with B.6. Spaces are kept as part of the names.
std::map<std::string, std::string> FollowParam(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // An empty text still makes one pass, with an empty piece that is dropped. After the last piece
  // start becomes size() + 1, which ends the loop; start equal to size(), as after a trailing
  // comma, is still a legal place for substr.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    if (size_t colon = piece.find(':'); colon != std::string_view::npos && colon > 0 && colon + 1 < piece.size()) {
      out[std::string(piece.substr(0, colon))] = std::string(piece.substr(colon + 1));
    }
    start = comma + 1;
  }
  return out;
}

namespace {

using PortTable = std::map<std::string, std::map<std::string, std::string>>;

// When ChangePrelude gives back no service, the refusal is already written, so the handler just
// returns. A preview passes through the same prelude as the real run, so it is refused in show
// mode too.
void Assign(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  patch::AssignRequest req;
  // The pages always say whether inputs set by hand move too.
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, {"hand"}, [&](const base::Json& j) { j.get_to(req); });
  if (!svc) return;
  // Whatever value is given makes this a preview, "0" included; a missing or empty one assigns for
  // real.
  const bool preview = !r.Query("preview").empty();
  auto got = patch::Assign(*svc, req, preview);
  if (!got) return admin::kit::Fail(w, got.error());
  // A run that finds every input already in place is answered as a success but leaves no log line.
  if (!preview && !got->Moves.empty()) {
    base::LoggerOr(c.Log).Info("admin: every input assigned to the nearest box",
                               {{"basis", got->Basis},
                                {"moves", static_cast<int64_t>(got->Moves.size())},
                                {"hand", req.Hand},
                                {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"assigned", *got}});
}

void AssignUndo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Musician name, then source name, then socket: the shape the assign answer hands out as its
  // undo, so a page can send it back unchanged. A missing or null undo leaves the table empty, and
  // SetPorts decides what that means.
  PortTable undo;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    if (auto it = j.find("undo"); it != j.end() && !it->is_null()) undo = it->get<PortTable>();
  });
  if (!svc) return;
  // The sources go back to their sockets, taking 48 V and gain with them.
  std::map<std::string, std::string> follow;
  // SetPorts fills follow while it writes the sockets, so the re-patch below has to be planned
  // after it and with that same map.
  if (auto err = patch::SetPorts(*svc, undo, &follow)) return admin::kit::Fail(w, err);
  // The page's apply sends the follow map back, so it plans what it showed.
  base::Json out{{"ok", true}, {"follow", follow.empty() ? base::Json::object() : base::Json(follow)}};
  // The re-patch is an extra here: the sockets are already written, so with no assistant, or when
  // the plan fails, the answer is still ok and just lacks "repatch".
  if (svc->Assistant) {
    if (auto plan = patch::Repatch(*svc, follow)) out["repatch"] = *plan;
  }
  admin::kit::WriteJSON(w, out);
}

// Takes its checks one by one instead of through ChangePrelude, so that a preview can skip show
// mode and be looked at while the rack is locked. The undo in its answer is itself a table of
// moves and is put back through this same route.
void MoveSockets(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Exactly "1" previews here, unlike the neighbouring routes: preview=true moves the sources for
  // real and is therefore held back by show mode.
  const bool preview = r.Query("preview") == "1";
  if (!preview && stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  PortTable moves;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        if (auto it = j.find("moves"); it != j.end() && !it->is_null()) moves = it->get<PortTable>();
      })) {
    return;
  }
  auto got = patch::MovePorts(*svc, moves, preview);
  if (!got) return admin::kit::Fail(w, got.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"moved", *got}});
  // Conflicts are counted in the log because two sources on one socket are reported, not refused:
  // the move has been made all the same.
  if (!preview && !got->Moves.empty()) {
    base::LoggerOr(c.Log).Info("admin: sources moved to other sockets",
                               {{"moves", static_cast<int64_t>(got->Moves.size())},
                                {"conflicts", static_cast<int64_t>(got->Conflicts.size())},
                                {"remote", admin::kit::Remote(r)}});
  }
}

void Cable(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanChange(c.Stage, w);
  if (!svc) return;
  patch::CableRequest req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // Checked before the whole body is read into req, so that a body without a player is
        // answered with these words.
        base::NeedField(j, "player", "say whose inputs to cable");
        j.get_to(req);
      })) {
    return;
  }
  const bool preview = !r.Query("preview").empty();
  auto got = patch::Cable(*svc, req, preview);
  if (!got) return admin::kit::Fail(w, got.error());
  if (!preview && !got->Moves.empty()) {
    base::LoggerOr(c.Log).Info("admin: inputs cabled on the floorplan",
                               {{"player", req.Player},
                                {"moves", static_cast<int64_t>(got->Moves.size())},
                                {"remote", admin::kit::Remote(r)}});
  }
  base::Json out{{"ok", true}, {"cabled", *got}};
  // A preview has written nothing, so there is no new cabling for a re-patch to follow.
  if (!preview && svc->Assistant) {
    std::map<std::string, std::string> follow;
    // Keyed by the new socket with the old one as its value: an input cabled from LCL.2 to A.2 is
    // entered as A.2 with LCL.2. Should two moves end on one socket, the later one stays.
    for (const patch::CableMove& m : got->Moves) follow[m.To] = m.From;
    if (auto plan = patch::Repatch(*svc, follow)) out["repatch"] = *plan;
  }
  admin::kit::WriteJSON(w, out);
}

// Used by the plan and the apply, which cannot answer without the assistant, while the cabling and
// undo routes just leave their re-patch out.
base::Error NoAssistant() { return base::NewError("the console re-patch needs the assistant (on by default)"); }

// Changes nothing, and goes through FloorplanService rather than FloorplanChange, so the plan can
// be read while the rack is locked.
void RepatchPlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanService(c.Stage, w);
  if (!svc) return;
  if (!svc->Assistant) return admin::kit::Fail(w, NoAssistant());
  auto plan = patch::Repatch(*svc, FollowParam(r.Query("follow")));
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, *plan);
}

// Never applies changes sent by the page. It works the plan out again from the current state and
// the follow map sent, then compares it with what was reviewed, so the page must send the same
// follow map it planned with.
void RepatchApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::optional<int64_t> expect;
  std::map<std::string, std::string> follow;
  std::string token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        if (auto it = j.find("expect"); it != j.end() && !it->is_null()) expect = it->get<int64_t>();
        if (auto it = j.find("follow"); it != j.end() && !it->is_null()) {
          follow = it->get<std::map<std::string, std::string>>();
        }
        base::ReadField(j, "token", token);
      })) {
    return;
  }
  if (!svc->Assistant) return admin::kit::Fail(w, NoAssistant());
  auto plan = patch::Repatch(*svc, follow);
  if (!plan) return admin::kit::Fail(w, plan.error());
  // Comes before the review check because a blocked plan can have no changes at all: an expected
  // count of 0 would match it and be answered as nothing to do.
  if (!plan->Blocked.empty()) {
    return admin::kit::WriteJSONStatus(
        w, 409, base::Json{{"error", plan->Blocked}, {"conflicts", plan->Conflicts}, {"plan", *plan}});
  }
  // A caller that sends neither a count nor a token reviewed nothing: it
  // counts as having seen no changes.
  if (!expect && token.empty()) expect = 0;
  // The refusal carries the fresh plan, so the page can show it for another review. With two
  // changes planned, an expect of 5 ends here, and so does an expect of 2 with another plan's
  // token.
  if (auto err = patch::checkReviewed(*plan, expect, token)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  // Nothing to patch is a success without an "entry", and neither Apply nor the log is reached.
  if (plan->Changes.empty()) return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}});
  auto applied =
      svc->Apply(admin::kit::ChangeContext(r), "patch the console to the floorplan's cabling", plan->Changes);
  if (!applied) return admin::kit::Fail(w, applied.error());
  const assistant::Entry& entry = applied->Entry;
  base::LoggerOr(c.Log).Info("admin: console re-patched to the floorplan",
                             {{"changes", static_cast<int64_t>(plan->Changes.size())},
                              {"entry", entry.ID},
                              {"remote", admin::kit::Remote(r)}});
  // EncodeEntry gives JSON as text; it is parsed again so that the entry goes out as an object and
  // not as a quoted string.
  base::Json out{{"ok", true}, {"entry", base::Json::parse(assistant::EncodeEntry(entry))}, {"plan", *plan}};
  // The console holds the re-patch even unconfirmed: the band file already
  // names the new sockets, so only the words differ.
  if (const std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

void RouteAssign(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "POST /api/stage/assign", mark::kConsole | mark::kOperator, Assign);
  On(t, c, "POST /api/stage/assign/undo", mark::kOperator, AssignUndo);
  On(t, c, "POST /api/stage/sockets", mark::kOperator, MoveSockets);
  On(t, c, "POST /api/stage/floorplan/cable", mark::kOperator, Cable);
  // Plan and apply share one path and are told apart by the method.
  On(t, c, "GET /api/stage/floorplan/repatch", mark::kAnyPhone, RepatchPlan);
  On(t, c, "POST /api/stage/floorplan/repatch", mark::kConsole | mark::kOperator, RepatchApply);
}

}  // namespace tovanel::stage::patch::web
