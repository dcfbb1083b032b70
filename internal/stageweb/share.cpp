// Sharing the band in use by code: a copy without anybody's contact
// details, with the channel strips its channels have on the console now,
// sent to the cloud service, which gives a code the venue imports it with.
// The codes made here are kept (band-shares.json, 0600) so that only they
// can be taken back. A code is all a venue needs to fetch the band, so it
// never goes into a log line.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/band/strips.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/config/config.h"
#include "internal/stage/service.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"
#include "internal/state/cache.h"

namespace tovanel::stageweb {

namespace {

// Limits each call to the cloud service, both making a share and taking one back. The request's
// own stop is passed along with it.
constexpr auto kShareWait = std::chrono::seconds(30);

// One share made here: its code (a secret), when it runs out, the band file.
struct KeptShare {
  std::string Code;
  base::Time Expires;
  // Compared as text with the service's current file, so a share belongs to the path the band had
  // when it was made.
  std::string File;
};

// Held from reading the kept shares to writing them back.
base::Mutex& KeptSharesLock() {
  // One lock for the whole process, made on first use, so two requests can't both read the old
  // list and lose each other's change.
  static base::Mutex mu;
  return mu;
}

// A missing file means no shares yet and gives an empty list. Any other read error, or content of
// another shape, is returned as an error, so callers stop before they write over a file they
// couldn't read.
base::Result<std::vector<KeptShare>> ReadKept(const std::string& path) {
  auto bytes = base::ReadFile(path, 1 << 20);
  if (!bytes) {
    if (base::IsNotExist(bytes.error())) return std::vector<KeptShare>{};
    return std::unexpected(bytes.error());
  }
  // With exceptions off, bad JSON gives a discarded value, which isn't an object and so fails the
  // same test as a wrong shape.
  auto j = base::Json::parse(*bytes, nullptr, false);
  if (!j.is_object() || !j.contains("shares") || !j["shares"].is_array()) {
    return std::unexpected(base::Errorf("{} isn't a list of band shares", path));
  }
  std::vector<KeptShare> out;
  for (const base::Json& s : j["shares"]) {
    if (!s.is_object()) continue;
    KeptShare k;
    base::ReadField(s, "code", k.Code);
    base::ReadField(s, "expires", k.Expires);
    base::ReadField(s, "file", k.File);
    // An entry without a code is left out, and so is gone from the file after the next write.
    if (!k.Code.empty()) out.push_back(std::move(k));
  }
  return out;
}

// Replaces the whole file, so the list must come from a read under the same hold of
// KeptSharesLock.
base::Error WriteKept(const std::string& path, const std::vector<KeptShare>& shares) {
  base::Json list = base::Json::array();
  for (const KeptShare& k : shares) {
    list.push_back(base::Json{{"code", k.Code}, {"expires", k.Expires.UTC().FormatRFC3339()}, {"file", k.File}});
  }
  return base::WriteFileAtomic(path, base::Json{{"shares", std::move(list)}}.dump(2) + "\n", 0600);
}

// The newest share of the band file that hasn't run out, or null.
base::Json CurrentShare(const std::vector<KeptShare>& shares, const std::string& file, base::Time now) {
  const KeptShare* best = nullptr;
  for (const KeptShare& k : shares) {
    // A share is over at the very moment it expires: with an expiry of 12:00:00 it no longer
    // counts at 12:00:00.
    if (k.File != file || !now.Before(k.Expires)) continue;
    // Newest means the latest expiry; of two that expire together the one earlier in the list
    // stays.
    if (!best || best->Expires.Before(k.Expires)) best = &k;
  }
  if (!best) return nullptr;
  return base::Json{{"code", best->Code}, {"expires", best->Expires.UTC().FormatRFC3339()}};
}

// Null stands for not connected, be it no Cloud function, no client from it or a client without a
// URL. Callers need only this one test.
std::shared_ptr<cloud::Client> ShareClient(const Pages& p) {
  std::shared_ptr<cloud::Client> c = p.Cloud ? p.Cloud() : nullptr;
  return c && !c->URL.empty() ? c : nullptr;
}

std::string ShareNote() {
  return fmt::format("Sharing by code needs Tovanel connected to {0}: register this mixer under Settings → Cloud.",
                     config::kCloudHost);
}

base::Time ShareNow(const Pages& p) { return base::ClockOr(p.clock).Now(); }

// A cached value as the strips file keeps it: numbers and texts; switches
// as 1 and 0; anything else none.
base::Json StripValue(const osc::Value& v) {
  // The lambda names its return type because the branches give different types, and visit needs
  // the same one for each.
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        // Types are matched exactly, so a switch is caught here and becomes 1 or 0 rather than
        // JSON's true or false.
        if constexpr (std::is_same_v<T, bool>) {
          return x ? 1 : 0;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          // Widening a float shows its real value: 0.1 held as a float is kept as
          // 0.10000000149011612.
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          return nullptr;
        }
      },
      v);
}

// The channel strips of the band's channels as the state cache has them;
// none without a cache.
std::optional<band::Strips> LiveStrips(const Pages& p, const Web& web, stage::Service& svc,
                                       const band::File& file) {
  // The cache given to the pages comes first, then the assistant's.
  std::shared_ptr<state::Cache> cache = web.State;
  if (!cache && svc.Assistant) cache = svc.Assistant->Cache;
  if (!cache) return std::nullopt;
  std::string console;
  // The pages' console names the strips if it answers; otherwise the service's does, and with
  // neither the name stays empty.
  if (auto c = p.Console ? p.Console() : std::nullopt) {
    console = c->Identity;
  } else if (svc.Console) {
    console = svc.Console().first;
  }
  // StripsOf asks for a channel's values through this callback. Values that StripValue turns into
  // null are left out, not kept as nulls.
  return band::StripsOf(file, std::move(console), [&](int64_t ch) {
    std::vector<std::pair<std::string, base::Json>> out;
    for (const state::Entry& e : cache->Query(fmt::format("/ch/{}", ch), "", 100000)) {
      base::Json v = StripValue(e.Value);
      if (!v.is_null()) out.emplace_back(e.Path, std::move(v));
    }
    return out;
  });
}

// The kept share is looked up even without a cloud connection, so current can hold a code while
// share is false and share_note says why.
void ShareView(const Pages& p, const Web&, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  base::Json out{{"share", ShareClient(p) != nullptr}, {"current", nullptr}};
  if (!out["share"].get<bool>()) out["share_note"] = ShareNote();
  if (!p.BandShares.empty()) {
    base::MutexLock lock(KeptSharesLock());
    auto kept = ReadKept(p.BandShares);
    // An unreadable list is reported rather than shown as having no current share.
    if (!kept) return admin::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    out["current"] = CurrentShare(*kept, svc->File(), ShareNow(p));
  }
  admin::WriteJSON(w, out);
}

// Checks the connection and the data folder before anything is sent, since a code that can't be
// kept couldn't be taken back here. Then it loads the band, uploads it and adds the new code to
// the kept list.
void ShareMake(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  // The body must decode, but nothing in it is used. Without a service the 404 is already written,
  // and the short circuit keeps DecodeWith from running after it.
  if (!svc || !admin::DecodeWith(w, r, [](const base::Json&) {})) return;
  std::shared_ptr<cloud::Client> client = ShareClient(p);
  if (!client) return admin::WriteJSONStatus(w, 503, base::Json{{"error", ShareNote()}});
  if (p.BandShares.empty()) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", "sharing needs a data folder to keep its codes in"}});
  }
  auto file = svc->Load();
  if (!file) return admin::WriteJSONStatus(w, 422, base::Json{{"error", file.error().Message()}});
  // Must run before YAML(), so that the text sent is made from the band as ShareFile leaves it.
  band::ShareFile(*file);
  auto yaml = file->YAML();
  if (!yaml) return admin::WriteJSONStatus(w, 422, base::Json{{"error", yaml.error().Message()}});
  cloud::BandShareUpload up{.BandYAML = std::move(*yaml), .Strips = {}};
  std::optional<band::Strips> strips = LiveStrips(p, web, *svc, *file);
  // Without a cache the strips stay an empty text and the band is shared all the same.
  if (strips) up.Strips = base::Json(*strips).dump();
  // The lock isn't held here: the call may take up to 30 seconds, and other requests for the kept
  // shares would wait that long.
  auto made = client->ShareBand(base::Context(r.Stop()).WithTimeout(kShareWait), up);
  if (!made) return admin::WriteJSONStatus(w, 422, base::Json{{"error", made.error().Message()}});
  // Taken after the upload, so a share that ran out meanwhile is dropped below.
  const base::Time now = ShareNow(p);
  {
    base::MutexLock lock(KeptSharesLock());
    auto kept = ReadKept(p.BandShares);
    if (!kept) return admin::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    // Each new share clears out the expired ones of all band files, not just this one's.
    std::erase_if(*kept, [&](const KeptShare& k) { return !now.Before(k.Expires); });
    kept->push_back({.Code = made->Code, .Expires = made->Expires, .File = svc->File()});
    if (base::Error err = WriteKept(p.BandShares, *kept)) {
      return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
    }
  }
  base::LoggerOr(web.Log).Info("admin: band shared by code",
                               {{"band", file->Band},
                                {"channels", static_cast<int64_t>(strips ? strips->Channels.size() : 0)},
                                {"expires", made->Expires.UTC().FormatRFC3339()},
                                {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"code", made->Code}, {"expires", made->Expires.UTC().FormatRFC3339()}});
}

// Finds the code among the kept ones, has the cloud service take it back, then drops it from the
// file. The answer's current is what is left for the band file in use.
void ShareRevoke(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string sent;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc || !admin::DecodeWith(w, r, [&](const base::Json& j) {
        // A missing code, or one that isn't a string, leaves sent empty and ends in the refusal
        // below.
        if (auto it = j.find("code"); it != j.end() && it->is_string()) sent = it->get<std::string>();
      })) {
    return;
  }
  std::shared_ptr<cloud::Client> client = ShareClient(p);
  if (!client) return admin::WriteJSONStatus(w, 503, base::Json{{"error", ShareNote()}});
  // Lookup and the cloud call use the code as ShareCode returns it; a text it doesn't accept
  // becomes empty. The refusal quotes what was sent instead.
  const std::string code = cloud::ShareCode(sent).value_or("");
  auto refuse = [&] {
    admin::WriteJSONStatus(w, 422, base::Json{{"error", fmt::format("{} isn't a share this Tovanel made",
                                                                    base::Quote(sent))}});
  };
  if (code.empty() || p.BandShares.empty()) return refuse();
  {
    // This hold covers the lookup only and ends before the cloud call.
    base::MutexLock lock(KeptSharesLock());
    auto kept = ReadKept(p.BandShares);
    if (!kept) return admin::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    if (std::none_of(kept->begin(), kept->end(), [&](const KeptShare& k) { return k.Code == code; })) {
      return refuse();
    }
  }
  // The cloud goes first: if it fails, the code stays in the file and taking it back can be tried
  // again.
  if (base::Error err = client->RevokeBandShare(base::Context(r.Stop()).WithTimeout(kShareWait), code)) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::Json current;
  {
    base::MutexLock lock(KeptSharesLock());
    // Read again, because another request may have added or removed shares during the cloud call;
    // writing the earlier list back would undo that.
    auto kept = ReadKept(p.BandShares);
    if (!kept) return admin::WriteJSONStatus(w, 422, base::Json{{"error", kept.error().Message()}});
    std::erase_if(*kept, [&](const KeptShare& k) { return k.Code == code; });
    if (base::Error err = WriteKept(p.BandShares, *kept)) {
      return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
    }
    // May be another share of the same band file that is still running, or null.
    current = CurrentShare(*kept, svc->File(), ShareNow(p));
  }
  base::LoggerOr(web.Log).Info("admin: band share taken back", {{"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"current", std::move(current)}});
}

}  // namespace

void RouteShare(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar reg(pages, web, t);
  reg.On("GET /api/share", ShareView);
  reg.On("POST /api/share", ShareMake);
  reg.On("POST /api/share/revoke", ShareRevoke);
}

}  // namespace tovanel::stageweb
