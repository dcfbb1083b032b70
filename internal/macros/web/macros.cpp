// The Macros page behind the rack: the cue list's status, one macro's
// detail with the console's values now, and one handler for each list of
// action words, which finds its word again from the request's path. Every
// refusal of the manager is answered by the stage pages' macro answer, so
// the page tells a loud macro and a locked rack apart by their marks.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/versions.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/macros/web/web.h"

namespace tovanel::macros::web {

namespace {

constexpr std::string_view kNoMacros = "macros need the state cache and the assistant (both on by default)";
constexpr std::string_view kPrefix = "/api/macros/";

class ManagerOps final : public Ops {
 public:
  explicit ManagerOps(std::shared_ptr<Manager> m) : m_(std::move(m)) {}

  macros::Status Status() override { return m_->Status(); }
  base::Result<macros::Detail> Detail(std::string_view id) override { return m_->Detail(id); }
  base::Error Record() override { return m_->Record(); }
  base::Result<Draft> Stop() override { return m_->Stop(); }
  void Discard() override { m_->Discard(); }
  base::Result<Macro> Save(const SaveRequest& req) override { return m_->Save(req); }
  base::Result<Went> Go(const assistant::Context& ctx, const RunOptions& opt) override { return m_->Go(ctx, opt); }
  base::Error Back() override { return m_->Back(); }
  void Finish() override { m_->Finish(); }
  base::Error Lock(bool on) override { return m_->Lock(on); }
  base::Error Reorder(const std::vector<std::string>& ids, const std::vector<std::string>& was) override {
    return m_->Reorder(ids, &was);
  }
  base::Result<assistant::Recorded> UndoLatest(const assistant::Context& ctx) override {
    if (!m_->Service) return std::unexpected(base::NewError("macros can't undo here: there's no change service"));
    auto undone = m_->Service->Undo(ctx, 0, false);
    // Refused because the console moved since, it is said in the change
    // lines' words, the journal's own text kept beneath.
    if (!undone) return std::unexpected(base::WrapMessage(m_->Service->ErrorWords(undone.error()), undone.error()));
    return undone;
  }
  base::Result<RunResult> Run(const assistant::Context& ctx, std::string_view id, const RunOptions& opt) override {
    return m_->Run(ctx, id, opt);
  }
  base::Result<assistant::Recorded> Reset(const assistant::Context& ctx, std::string_view id) override {
    return m_->Reset(ctx, id);
  }
  base::Result<Macro> Update(std::string_view id, const SaveRequest& req,
                             const std::function<base::Error(const Macro&)>& check) override {
    return m_->Update(id, req, check);
  }
  base::Error Delete(std::string_view id) override { return m_->Delete(id); }
  base::Error SetNext(std::string_view id) override { return m_->SetNext(id); }

 private:
  std::shared_ptr<Manager> m_;
};

// Every field a POST may carry; each optional.
struct Body {
  SaveRequest meta;
  bool skipChanged = false;
  bool confirmed = false;
  bool locked = false;
  bool lockSaid = false;  // the body holds "locked"
  std::vector<std::string> ids;
  std::optional<std::vector<std::string>> was;  // the order a reorder was read from
  std::optional<std::string> version;           // the macro's version an edit was read at
};

// The body, which must be one JSON object (an empty one will do); false
// once the refusal is answered.
bool ReadBody(httpd::ResponseWriter& w, httpd::Request& r, Body& b) {
  return admin::kit::DecodeWith(
      w, r,
      [&](const base::Json& j) {
        if (!j.is_object()) throw base::JSONError(std::string("the body must be an object, not ") + j.type_name());
        base::ReadField(j, "name", b.meta.Name);
        base::ReadField(j, "color", b.meta.Color);
        base::ReadField(j, "shortcut", b.meta.Shortcut);
        base::ReadField(j, "style", b.meta.Style);
        base::ReadField(j, "fade_ms", b.meta.FadeMs);
        base::ReadField(j, "exclude", b.meta.Exclude);
        base::ReadField(j, "skip_changed", b.skipChanged);
        base::ReadField(j, "confirmed", b.confirmed);
        base::ReadField(j, "locked", b.locked);
        b.lockSaid = j.contains("locked");
        base::ReadField(j, "ids", b.ids);
        base::ReadField(j, "was", b.was);
        b.version = admin::kit::SentVersion(j);
      },
      admin::kit::kMaxLargeBody);
}

base::Json EntryJSON(const assistant::Entry& e) { return base::Json::parse(assistant::EncodeEntry(e)); }

Ops* OpsOr404(const Context& c, httpd::ResponseWriter& w) {
  if (!c.Macros) admin::kit::PlainError(w, kNoMacros, 404);
  return c.Macros.get();
}

void StatusRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* m = OpsOr404(c, w);
  if (!m) return;
  const macros::Status st = m->Status();
  base::Json out = st;
  // Each macro's version, by id, as its edit sends it back.
  base::Json versions = base::Json::object();
  for (const View& v : st.Macros) versions[v.ID] = macros::EditVersion(v.Name, v.Color, v.Shortcut, v.Style, v.FadeMs);
  out["versions"] = std::move(versions);
  admin::kit::WriteJSON(w, out);
}

void DetailRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* m = OpsOr404(c, w);
  if (!m) return;
  auto d = m->Detail(r.PathValue("id"));
  if (!d) return admin::kit::PlainError(w, d.error().Message(), 404);
  admin::kit::WriteJSON(w, base::Json(*d));
}

// The list-wide answer, or the refusal to hand to the macro answer.
base::Result<base::Json> ListAction(Ops& m, std::string_view action, const Body& b, httpd::Request& r) {
  using Out = base::Result<base::Json>;
  const base::Json ok{{"ok", true}};
  auto okOr = [&](const base::Error& err) -> Out { return err ? Out(std::unexpected(err)) : Out(ok); };
  if (action == "record") return okOr(m.Record());
  if (action == "stop") {
    auto d = m.Stop();
    if (!d) return std::unexpected(d.error());
    return base::Json(*d);
  }
  if (action == "discard") {
    m.Discard();
    return ok;
  }
  if (action == "save") {
    auto saved = m.Save(b.meta);
    if (!saved) return std::unexpected(saved.error());
    return base::Json(*saved);
  }
  if (action == "go") {
    auto went = m.Go(admin::kit::ChangeContext(r), {.SkipChanged = b.skipChanged, .Confirmed = b.confirmed});
    if (!went) return std::unexpected(went.error());
    base::Json out{{"ok", true}, {"id", went->ID}, {"run", went->Run}};
    // Ran, and the pointer moved on: what the console or the disk left
    // unsure is said beside it.
    if (went->Run.Unsure) out["warning"] = went->Run.Unsure->Message();
    return out;
  }
  if (action == "back") return okOr(m.Back());
  if (action == "finish") {
    m.Finish();
    return ok;
  }
  if (action == "lock") return okOr(m.Lock(b.locked));
  if (action == "order") return okOr(m.Reorder(b.ids, b.was.value_or(std::vector<std::string>{})));
  // undo: a macro still playing writes its entry first, so the latest entry
  // is one that is closed.
  m.Finish();
  // Taken by the console but not confirmed is undone: said beside it.
  auto undone = m.UndoLatest(admin::kit::ChangeContext(r));
  if (!undone) return std::unexpected(undone.error());
  base::Json out = EntryJSON(undone->Entry);
  if (undone->Unsure) out["warning"] = undone->Unsure->Message();
  return out;
}

base::Result<base::Json> MacroAction(Ops& m, std::string_view id, std::string_view action, const Body& b,
                                     httpd::Request& r) {
  if (action == "run") {
    auto ran = m.Run(admin::kit::ChangeContext(r), id, {.SkipChanged = b.skipChanged, .Confirmed = b.confirmed});
    if (!ran) return std::unexpected(ran.error());
    base::Json out = *ran;
    if (ran->Unsure) out["warning"] = ran->Unsure->Message();
    return out;
  }
  if (action == "reset") {
    auto reset = m.Reset(admin::kit::ChangeContext(r), id);
    if (!reset) return std::unexpected(reset.error());
    // Made: what the console or the disk left unsure is said beside its
    // entry, as a run says it.
    base::Json out = EntryJSON(reset->Entry);
    if (reset->Unsure) out["warning"] = reset->Unsure->Message();
    return out;
  }
  if (action == "update") {
    SaveRequest meta = b.meta;
    meta.Exclude.clear();
    // Of two screens editing one macro, the second is told, its edit kept
    // on its screen, rather than written over the first.
    auto updated = m.Update(id, meta, macros::EditedAt(b.version));
    if (!updated) return std::unexpected(updated.error());
    return base::Json(*updated);
  }
  base::Error err = action == "delete" ? m.Delete(id) : m.SetNext(id);
  if (err) return std::unexpected(err);
  return base::Json{{"ok", true}};
}

void ListRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* m = OpsOr404(c, w);
  if (!m) return;
  Body b;
  if (!ReadBody(w, r, b)) return;
  const std::string_view action = std::string_view(r.Path).substr(kPrefix.size());
  // A new order without the one it was read from could undo another
  // screen's move unseen, so it is refused rather than guessed.
  if (action == "order" && !b.was) {
    return admin::kit::WriteJSONStatus(w, 400, {{"error", "say which order you read (was) beside the new one (ids)"}});
  }
  // Nor is a lock without "locked" taken for an unlock.
  if (action == "lock" && !b.lockSaid) {
    return admin::kit::WriteJSONStatus(w, 400, {{"error", "say whether the rack is locked (locked)"}});
  }
  auto out = ListAction(*m, action, b, r);
  if (!out) return MacroError(w, out.error());
  base::LoggerOr(c.Log).Info("admin: macros", {{"action", r.Path}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, *out);
}

void OneRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* m = OpsOr404(c, w);
  if (!m) return;
  Body b;
  if (!ReadBody(w, r, b)) return;
  const std::string id(r.PathValue("id"));
  std::string_view action = std::string_view(r.Path).substr(kPrefix.size());
  action.remove_prefix(std::min(action.size(), id.size() + 1));
  auto out = MacroAction(*m, id, action, b, r);
  if (!out) return MacroError(w, out.error());
  base::LoggerOr(c.Log).Info("admin: macro", {{"id", id}, {"action", r.Path}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, *out);
}

// What each word touches and which phones may ask it: a volunteer's phone
// runs the show (GO, Back, Finish now, a macro's run and Go next), an
// operator's does the rest but the rack lock, which only the computer
// undoes. What reads or writes against the console's values waits for its
// first full read: the loud rule and a recording need them.
httpd::Marks ListMarks(std::string_view action) {
  if (action == "go") return mark::kConsole | mark::kOperator | mark::kVolunteer;
  if (action == "back" || action == "finish") return mark::kOperator | mark::kVolunteer;
  if (action == "record") return mark::kConsole | mark::kOperator;
  if (action == "lock") return mark::kNone;
  return mark::kOperator;
}

httpd::Marks MacroMarks(std::string_view action) {
  if (action == "run") return mark::kConsole | mark::kOperator | mark::kVolunteer;
  if (action == "next") return mark::kOperator | mark::kVolunteer;
  if (action == "reset") return mark::kConsole | mark::kOperator;
  return mark::kOperator;
}

}  // namespace

std::shared_ptr<Ops> Of(std::shared_ptr<Manager> manager) {
  if (!manager) return nullptr;
  return std::make_shared<ManagerOps>(std::move(manager));
}

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/macros", mark::kAnyPhone, StatusRoute);
    on("GET /api/macros/{id}", mark::kConsole | mark::kAnyPhone, DetailRoute);
    for (std::string_view action : kListActions) {
      on("POST /api/macros/" + std::string(action), ListMarks(action), ListRoute);
    }
    for (std::string_view action : kMacroActions) {
      on("POST /api/macros/{id}/" + std::string(action), MacroMarks(action), OneRoute);
    }
  };
}

void MacroError(httpd::ResponseWriter& w, const base::Error& err) {
  base::Json out{{"error", err.Message()}};
  if (base::Is(err, macros::ErrLoud)) {
    out["loud"] = true;
  } else if (base::Is(err, macros::ErrLocked)) {
    out["locked"] = true;
  } else if (base::Is(err, macros::ErrStaleOrder) || base::Is(err, macros::ErrStaleMacro)) {
    out["stale"] = true;
  }
  admin::kit::WriteJSONStatus(w, 409, out);
}

}  // namespace tovanel::macros::web
