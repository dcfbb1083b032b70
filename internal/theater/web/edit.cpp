// The theater pages' saves: the cast, the scenes, the rehearsals and
// performances with tonight's, and one tick of a run's checklist. Each
// replaces its part of the show whole through the store's revision-checked
// edit, so a page that read an older show is answered 409 with the show as
// it is now instead of writing over another device's save.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/httpd.h"
#include "internal/theater/theater.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

namespace {

// A body without a revision is never taken for the newest one.
constexpr int64_t kNoRev = -1;

int64_t revOf(const base::Json& j) {
  int64_t rev = kNoRev;
  base::ReadField(j, "rev", rev);
  return rev;
}

// The whole-part saves' common path: behind the rack lock, a large body
// holding at least one of the part's fields, with its revision, then the
// part replaced. A body with none of them is refused as such, never taken
// for an empty part or a stale save. Answers the saved show, or nothing
// once the refusal is written.
template <class Read, class Apply>
std::optional<theater::Show> replaced(const Context& c, httpd::ResponseWriter& w, httpd::Request& r,
                                      std::initializer_list<std::string_view> fields, Read read, Apply apply) {
  if (admin::kit::RefuseShowMode(w, c.Theater->RackLocked())) return std::nullopt;
  int64_t rev = kNoRev;
  if (!admin::kit::DecodeFields(
          w, r, fields,
          [&](const base::Json& j) {
            rev = revOf(j);
            read(j);
          },
          admin::kit::kMaxLargeBody)) {
    return std::nullopt;
  }
  auto saved = c.Theater->Edit(rev, [&](theater::Show& s) {
    apply(s);
    return base::Error{};
  });
  if (!saved) {
    Fail(w, saved.error());
    return std::nullopt;
  }
  return std::move(*saved);
}

}  // namespace

void Cast(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::map<std::string, theater::CastInfo> cast;
  auto saved = replaced(
      c, w, r, {"cast"}, [&](const base::Json& j) { base::ReadField(j, "cast", cast); },
      [&](theater::Show& s) { s.Cast = cast; });
  if (!saved) return;
  base::LoggerOr(c.Theater->Logger())
      .Info("admin: theater cast saved",
            {{"people", static_cast<int64_t>(saved->Cast.size())}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"show", *saved}});
}

void Scenes(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::vector<theater::Scene> scenes;
  auto saved = replaced(
      c, w, r, {"scenes"}, [&](const base::Json& j) { base::ReadField(j, "scenes", scenes); },
      [&](theater::Show& s) { s.Scenes = scenes; });
  if (!saved) return;
  base::LoggerOr(c.Theater->Logger())
      .Info("admin: theater scenes saved",
            {{"scenes", static_cast<int64_t>(saved->Scenes.size())}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"show", *saved}});
}

// Of the two fields, the one a body leaves out keeps its value: choosing
// tonight's run never clears the list.
void Runs(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::optional<std::vector<theater::Run>> runs;
  std::optional<std::string> tonight;
  auto saved = replaced(
      c, w, r, {"runs", "tonight"},
      [&](const base::Json& j) {
        if (j.contains("runs")) base::ReadField(j, "runs", runs.emplace());
        if (j.contains("tonight")) base::ReadField(j, "tonight", tonight.emplace());
      },
      [&](theater::Show& s) {
        if (runs) s.Runs = *runs;
        if (tonight) s.Tonight = *tonight;
      });
  if (!saved) return;
  admin::kit::WriteJSON(w, base::Json{{"show", *saved}});
}

// Not behind the rack lock: the checks are ticked during the pre-show.
void Check(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t rev = kNoRev;
  std::string run, check;
  bool on = false;
  if (!admin::kit::DecodeFields(w, r, {"run", "check", "on"}, [&](const base::Json& j) {
        rev = revOf(j);
        base::ReadField(j, "run", run);
        base::ReadField(j, "check", check);
        base::ReadField(j, "on", on);
      })) {
    return;
  }
  auto saved = c.Theater->Edit(rev, [&](theater::Show& s) {
    for (theater::Run& one : s.Runs) {
      if (one.ID != run) continue;
      one.Checks[check] = on;
      return base::Error{};
    }
    return base::NewError("that rehearsal or performance isn't on the list any more");
  });
  if (!saved) return Fail(w, saved.error());
  admin::kit::WriteJSON(w, base::Json{{"show", *saved}});
}

}  // namespace tovanel::theater::web
