// Sharing the band in use by code: a copy without anybody's contact
// details, with the channel strips its channels have on the console now,
// sent to the cloud service, which gives a code the venue imports it with.
// The codes made here are kept (band::ShareStore) so that only they can be
// taken back. A code is all a venue needs to fetch the band, so it never
// goes into a log line.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/band/shares.h"
#include "internal/band/strips.h"
#include "internal/band/web/web.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/config/config.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"
#include "internal/state/cache.h"

namespace tovanel::band::web {

namespace {

// Serves the routes that show, make and take back a share code for the band. Two records are kept
// in step: the cloud service, reached through ShareClient, holds the shared band, and BandShares
// holds the codes made here. Making a share goes to the service first and then into the store.
// Taking one back checks the store, then asks the service, and removes the local record last.
// Handlers return right after writing an error, so a request gets one answer.
constexpr auto kShareWait = std::chrono::seconds(30);

// A share as the routes answer it: null when there is none.
base::Json ShareJSON(const band::KeptShare& k) {
  // The store gives back a share with an empty code when it has none for the file.
  if (k.Code.empty()) return nullptr;
  return base::Json{{"code", k.Code}, {"expires", k.Expires.UTC().FormatRFC3339()}};
}

std::shared_ptr<cloud::Client> ShareClient(const Context& p) {
  // Both the callback and the client it returns may be absent. A client without a URL counts as
  // not connected too, so callers only have to test for null.
  std::shared_ptr<cloud::Client> c = p.Cloud ? p.Cloud() : nullptr;
  return c && !c->URL.empty() ? c : nullptr;
}

std::string ShareNote() {
  return fmt::format("Sharing by code needs Tovanel connected to {0}: register this mixer under Settings → Cloud.",
                     config::kCloudHost);
}

// Goes through the context's clock, so that expiry is judged by the same clock in each handler.
base::Time ShareNow(const Context& p) { return base::ClockOr(p.clock).Now(); }

// A cached value as the strips file keeps it: numbers and texts; switches
// as 1 and 0; anything else none.
base::Json StripValue(const osc::Value& v) {
  // The types are compared exactly, so a bool can't slip into the integer branch. The declared
  // return type lets the branches return different things. Both integer widths become 64-bit and a
  // float is widened to double, so a float 0.1 is written as about 0.10000000149.
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return x ? 1 : 0;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          // Null tells LiveStrips to leave the path out.
          return nullptr;
        }
      },
      v);
}

// The channel strips of the band's channels as the state cache has them;
// none without a cache.
std::optional<band::Strips> LiveStrips(const Context& p, stage::Service& svc, const band::File& file) {
  // The context's own cache comes first; the stage assistant's is used only if that one is
  // missing.
  std::shared_ptr<state::Cache> cache = p.State;
  if (!cache && svc.Assistant) cache = svc.Assistant->Cache;
  if (!cache) return std::nullopt;
  std::string console;
  // An answer from the context's callback wins, and the stage service is asked only without one.
  // If neither can tell, the name stays empty.
  if (auto c = p.Console ? p.Console() : std::nullopt) {
    console = *c;
  } else if (svc.Console) {
    console = svc.Console().first;
  }
  return band::StripsOf(file, std::move(console), [&](int64_t ch) {
    std::vector<std::pair<std::string, base::Json>> out;
    // Reads what the cache already holds for the channel, so nothing is requested from the console
    // here. Channel 3 is looked up under /ch/3.
    for (const state::Entry& e : cache->Query(fmt::format("/ch/{}", ch), "", 100000)) {
      base::Json v = StripValue(e.Value);
      if (!v.is_null()) out.emplace_back(e.Path, std::move(v));
    }
    return out;
  });
}

void ShareView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  base::Json out{{"share", ShareClient(p) != nullptr}, {"current", nullptr}};
  // The note goes out only when sharing is unavailable, to explain why.
  if (!out["share"].get<bool>()) out["share_note"] = ShareNote();
  // Without a store, current stays null and the view still answers. The store is given the file
  // and the time, so it can pick the share that belongs to this band file now.
  if (p.BandShares) {
    auto kept = p.BandShares->Current(svc->File(), ShareNow(p));
    if (!kept) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    out["current"] = ShareJSON(*kept);
  }
  admin::kit::WriteJSON(w, out);
}

void ShareMake(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  // No field of the body is used, but it still has to decode.
  if (!svc || !admin::kit::DecodeWith(w, r, [](const base::Json&) {})) return;
  std::shared_ptr<cloud::Client> client = ShareClient(p);
  if (!client) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", ShareNote()}});
  // Checked before the upload: a code that can't be kept could not be taken back here, because
  // ShareRevoke refuses codes the store doesn't hold.
  if (!p.BandShares) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "sharing needs a data folder to keep its codes in"}});
  }
  auto file = svc->Load();
  if (!file) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", file.error().Message()}});
  // Changes the loaded copy in memory, not the saved file. It has to run before YAML(), or the
  // upload would carry the contact details.
  band::ShareFile(*file);
  auto yaml = file->YAML();
  if (!yaml) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", yaml.error().Message()}});
  cloud::BandShareUpload up{.BandYAML = std::move(*yaml), .Strips = {}};
  std::optional<band::Strips> strips = LiveStrips(p, *svc, *file);
  // Without a cache Strips stays an empty text, and the band is shared all the same.
  if (strips) up.Strips = base::Json(*strips).dump();
  // The call ends when the request is stopped or after 30 seconds, whichever comes first.
  auto made = client->ShareBand(base::Context(r.Stop()).WithTimeout(kShareWait), up);
  if (!made) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", made.error().Message()}});
  const base::Time now = ShareNow(p);
  // The file is kept with the code, so a later look-up can be made per band file.
  if (base::Error err = p.BandShares->Add({.Code = made->Code, .Expires = made->Expires, .File = svc->File()}, now)) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(p.Log).Info("admin: band shared by code",
                             {{"band", file->Band},
                              {"channels", static_cast<int64_t>(strips ? strips->Channels.size() : 0)},
                              {"expires", made->Expires.UTC().FormatRFC3339()},
                              {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"code", made->Code}, {"expires", made->Expires.UTC().FormatRFC3339()}});
}

void ShareRevoke(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string sent;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc || !admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // A missing code, or one that isn't a string, leaves sent empty and ends in the refusal
        // below.
        if (auto it = j.find("code"); it != j.end() && it->is_string()) sent = it->get<std::string>();
      })) {
    return;
  }
  std::shared_ptr<cloud::Client> client = ShareClient(p);
  if (!client) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", ShareNote()}});
  // The parsed form is what the store and the service are asked about, while the refusal quotes
  // the text as it was sent. Text that doesn't parse becomes an empty code.
  const std::string code = cloud::ShareCode(sent).value_or("");
  auto refuse = [&] {
    admin::kit::WriteJSONStatus(w, 422,
                           base::Json{{"error", fmt::format("{} isn't a share this Tovanel made", base::Quote(sent))}});
  };
  if (code.empty() || !p.BandShares) return refuse();
  {
    // Two different failures: the store couldn't be read, or it was read and doesn't know the
    // code.
    auto kept = p.BandShares->Has(code);
    if (!kept) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    if (!*kept) return refuse();
  }
  // The service goes first. If it fails, the code is still in the store and the request can be
  // repeated; removed locally first, the code would be refused on the next try.
  if (base::Error err = client->RevokeBandShare(base::Context(r.Stop()).WithTimeout(kShareWait), code)) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  // Remove returns the share that is current afterwards, so the page can refresh without a second
  // request.
  auto left = p.BandShares->Remove(code, svc->File(), ShareNow(p));
  if (!left) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", left.error().Message()}});
  base::Json current = ShareJSON(*left);
  base::LoggerOr(p.Log).Info("admin: band share taken back", {{"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"current", std::move(current)}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // The context is moved into the returned function, which can therefore run after Register has
  // ended.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/share", mark::kSecret, ShareView);
    on("POST /api/share", mark::kSecret, ShareMake);
    on("POST /api/share/revoke", mark::kOperator, ShareRevoke);
  };
}

}  // namespace tovanel::band::web
