#pragma once
// The Macros page's routes, on the macro manager alone. The manager records,
// plays, judges what is loud and keeps the rack lock; these routes choose
// what to call, shape the answers and log.
//
//   routes.push_back(macros::web::Register({.Macros = macros::web::Of(core.Macros), .Log = log}));

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/base/error.h"
#include "internal/macros/macros.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::macros::web {

// The answer to a refusal of the macro manager, from these routes and the
// house music's: always 409 with the error's whole text, and `loud` true
// when it is (or wraps) the loud refusal, else `locked` true when it is the
// rack lock's (`stale` when the order or the macro changed since it was
// read), so a page asks again confirmed or says the rack is locked.
void MacroError(httpd::ResponseWriter& w, const base::Error& err);

// The macro manager as these routes ask it: Of(manager) is the real one, a
// test hands its own.
class Ops {
 public:
  virtual ~Ops() = default;

  virtual macros::Status Status() = 0;
  virtual base::Result<macros::Detail> Detail(std::string_view id) = 0;

  virtual base::Error Record() = 0;
  virtual base::Result<Draft> Stop() = 0;
  virtual void Discard() = 0;
  virtual base::Result<Macro> Save(const SaveRequest& req) = 0;
  virtual base::Result<Went> Go(const assistant::Context& ctx, const RunOptions& opt) = 0;
  virtual base::Error Back() = 0;
  // Ends every macro still playing, once each has written its entry.
  virtual void Finish() = 0;
  virtual base::Error Lock(bool on) = 0;
  // `was`: the order the caller read, refused once the list has moved on.
  virtual base::Error Reorder(const std::vector<std::string>& ids, const std::vector<std::string>& was) = 0;
  // The change service's undo of the journal's latest undoable entry,
  // whatever made it, without force.
  virtual base::Result<assistant::Recorded> UndoLatest(const assistant::Context& ctx) = 0;

  virtual base::Result<RunResult> Run(const assistant::Context& ctx, std::string_view id, const RunOptions& opt) = 0;
  virtual base::Result<assistant::Recorded> Reset(const assistant::Context& ctx, std::string_view id) = 0;
  // check as Manager::Update takes it.
  virtual base::Result<Macro> Update(std::string_view id, const SaveRequest& req,
                                     const std::function<base::Error(const Macro&)>& check) = 0;
  virtual base::Error Delete(std::string_view id) = 0;
  virtual base::Error SetNext(std::string_view id) = 0;
};

// The manager's own operations, and its change service's undo; none for
// none.
std::shared_ptr<Ops> Of(std::shared_ptr<Manager> manager);

struct Context {
  std::shared_ptr<Ops> Macros{};  // absent: every route answers 404
  std::shared_ptr<base::Logger> Log{};
};

// The words of the list-wide actions and of the actions on one macro, in
// the order they are registered.
inline constexpr std::string_view kListActions[] = {"record", "stop", "discard", "save",  "go",
                                                    "back",   "finish", "lock", "order", "undo"};
inline constexpr std::string_view kMacroActions[] = {"run", "reset", "update", "delete", "next"};

// GET /api/macros, GET /api/macros/{id}, POST /api/macros/<word> for each
// list-wide word and POST /api/macros/{id}/<word> for each word on one
// macro.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::macros::web
