// The talent library's routes: the catalogue with this engine's
// submissions, a line-up put on stage, a saved band file offered to the
// library, and a line-up's players for the band builder.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/band/file.h"
#include "internal/base/log.h"
#include "internal/httpd/path.h"
#include "internal/library/bandfile.h"
#include "internal/library/entry.h"
#include "internal/library/lineup.h"
#include "internal/library/options.h"
#include "internal/library/registry.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::roster::web {

namespace {

// The fallback text of LibraryOr404, used while LibraryDown gives no reason of its own.
constexpr std::string_view kNoLibrary = "the talent library needs the assistant (assistant.journal in the config)";
// In bytes, not characters. Submit cuts a longer note to this length and doesn't refuse it.
constexpr size_t kMaxNote = 500;

// Null means the 404 is already written, so a caller must return at once and write nothing more.
// The pointer is borrowed: the Context keeps the registry.
library::Registry* LibraryOr404(const Context& p, httpd::ResponseWriter& w) {
  if (!p.Library) {
    admin::kit::WriteJSONStatus(w, 404,
                           base::Json{{"error", p.LibraryDown.empty() ? std::string(kNoLibrary) : p.LibraryDown}});
  }
  return p.Library.get();
}

// Returns nothing, so a handler can answer and leave in one statement: return Error(w, 422, err).
void Error(httpd::ResponseWriter& w, int status, const base::Error& err) {
  admin::kit::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}});
}

// A missing key, a value that isn't text and a body that isn't an object all give an empty string,
// not an error. With {"file": 5}, Submit goes on with an empty file name and leaves the verdict to
// ListedBand.
std::string TextAt(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

void ListLibrary(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  library::Registry* lib = LibraryOr404(p, w);
  if (!lib) return;
  auto bands = lib->List();
  if (!bands) return Error(w, 502, bands.error());
  base::Json subs = base::Json::array();
  // Only the catalogue is essential: when the submissions can't be had, the page still gets its
  // bands, with an empty list beside them.
  if (auto got = lib->Submissions()) {
    for (const library::Receipt& r : *got) subs.push_back(r);
  }
  base::Json list = base::Json::array();
  for (const library::Summary& s : *bands) list.push_back(s);
  admin::kit::WriteJSON(w, base::Json{{"source", lib->Source()}, {"bands", std::move(list)}, {"submissions", std::move(subs)}});
}

// Everything that can refuse the request comes before Install, and Install comes before UseBand,
// which needs the path it gives. The log line and the ok answer come only after both have
// succeeded.
void UseLineup(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  library::Registry* lib = LibraryOr404(p, w);
  // The order matters: without a library the 404 is already written, and ShowMode, which writes
  // its own refusal, must not add a second answer.
  if (!lib || stage::web::ShowMode(p.Stage.get(), w)) return;
  Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  std::string id, drums;
  int64_t panelists = 0;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadNeeded(j, "id", id, "choose a line-up from the talent library");
            base::ReadField(j, "drums", drums);
            // Optional and lenient, unlike id: "3" or 2.5 isn't an integer, so it leaves panelists
            // at 0 and the request goes on.
            if (auto it = j.find("panelists"); it != j.end() && it->is_number_integer()) panelists = it->get<int64_t>();
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto parsed = library::ParseDrums(drums);
  if (!parsed) return Error(w, 400, parsed.error());
  auto entry = lib->Get(id);
  // An id the library doesn't know is the request's mistake (404); any other failure to get the
  // entry is reported as the library's (502).
  if (!entry) return Error(w, base::Is(entry.error(), library::ErrNotFound) ? 404 : 502, entry.error());
  library::Options opts;
  opts.Drums = *parsed;
  opts.Panelists = static_cast<int>(panelists);
  library::Installed in = library::Install(*entry, BandsDir(HomeOf(p)), opts);
  if (in.Err) return Error(w, 422, in.Err);
  // The true asks for the inputs to be assigned to the nearest boxes as well; what came of it goes
  // back to the page as "assigned".
  auto [assigned, err] = UseBand(p, *svc, in.Path, true);
  if (err) return Error(w, 422, err);
  base::LoggerOr(p.Log).Info("admin: band from the library", {{"band", entry->Band},
                                                              {"file", in.Path},
                                                              {"drums", std::string(library::DrumsName(*parsed))},
                                                              {"existing", in.Existed},
                                                              {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                 {"file", in.Path},
                                 {"existed", in.Existed},
                                 {"band", entry->Band},
                                 {"assigned", assigned}});
}

// Takes a band file through ListedBand, then band::Load, then the library's entry form. It leaves
// the stage as it is, so show mode isn't asked about, but the service is still needed to tell
// which files are listed.
void Submit(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  library::Registry* lib = LibraryOr404(p, w);
  if (!lib) return;
  Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  std::string file, note;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            file = TextAt(j, "file");
            note = TextAt(j, "note");
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  // Only a band file this engine lists may be sent: never any path a
  // request names.
  if (base::Error why = ListedBand(HomeOf(p), *svc, file)) {
    return admin::kit::WriteJSONStatus(w, why == ErrNotListedBand ? 404 : 422, base::Json{{"error", why.Message()}});
  }
  band::Parsed loaded = band::Load(file);
  // A load can also end with neither an error nor a file; this check keeps the dereferences of
  // loaded.file below valid.
  if (loaded.err || !loaded.file) return Error(w, 422, loaded.err ? loaded.err : base::NewError("no band file"));
  if (note.size() > kMaxNote) note.resize(kMaxNote);
  library::Submission sub{.Entry = library::FromBandFile(*loaded.file), .File = file, .Note = note, .By = "admin"};
  auto receipt = lib->Submit(sub);
  if (!receipt) return Error(w, 422, receipt.error());
  base::LoggerOr(p.Log).Info("admin: band file submitted to the library",
                             {{"band", loaded.file->Band}, {"file", file}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"receipt", *receipt}});
}

// Works out a line-up's players from the query alone: nothing is installed or put on stage, so
// neither the stage service nor show mode is asked for.
void Roster(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  library::Registry* lib = LibraryOr404(p, w);
  if (!lib) return;
  auto entry = lib->Get(r.Query("id"));
  if (!entry) return Error(w, 404, entry.error());
  auto drums = library::ParseDrums(r.Query("drums"));
  if (!drums) return Error(w, 400, drums.error());
  library::Options opts;
  opts.Drums = *drums;
  const auto query = httpd::ParseQuery(r.RawQuery);
  // Gathers each value of a repeated key, in the order ParseQuery lists them:
  // tracks=keys&tracks=bass gives two entries, and an absent key gives an empty list.
  auto all = [&](std::string_view key) {
    std::vector<std::string> out;
    for (const auto& [k, v] : query) {
      if (k == key) out.push_back(v);
    }
    return out;
  };
  opts.Tracks = all("tracks");
  opts.Out = all("out");
  // Only "1" turns it on; click=true counts as off.
  opts.Click = r.Query("click") == "1";
  for (const std::string& s : all("stand")) {
    // Splits at the first colon, so "ann:bob:2" maps ann to "bob:2". When a member is named twice,
    // the later alternate replaces the earlier.
    const auto colon = s.find(':');
    if (colon == std::string::npos) {
      return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "stand is member:alternate"}});
    }
    opts.Stand[s.substr(0, colon)] = s.substr(colon + 1);
  }
  auto players = library::Players(*entry, opts);
  if (!players) return Error(w, 400, players.error());
  base::Json list = base::Json::array();
  for (const library::Player& pl : *players) list.push_back(pl);
  // The page gets null, not an empty value, for a line-up without routing.
  base::Json routing = nullptr;
  if (!entry->Routing.empty()) routing = entry->Routing;
  admin::kit::WriteJSON(w, base::Json{{"band", entry->Band}, {"players", std::move(list)}, {"routing", routing}});
}

}  // namespace

// Who may call is stated only here, by each route's mark; the handlers themselves check the
// library, the stage and show mode, not the caller.
void RouteLibrary(Handlers& on) {
  on("GET /api/library", mark::kAnyPhone, ListLibrary);
  on("POST /api/library/use", mark::kOperator, UseLineup);
  on("POST /api/library/submit", mark::kNone, Submit);
  on("GET /api/library/roster", mark::kAnyPhone, Roster);
}

}  // namespace tovanel::stage::roster::web
