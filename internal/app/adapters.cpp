#include "internal/app/adapters.h"

#include <cstdlib>
#include <filesystem>

#include "internal/base/platform.h"
#include "internal/claude/client.h"
#include "internal/claude/reader.h"
#include "internal/eventplan/store.h"
#include "internal/serviceplan/store.h"
#include "internal/semver/semver.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/serviceplan/contacts.h"
#include "internal/telemetry/client.h"
#include "internal/telemetry/errors.h"
#include "internal/updates/helper.h"
#include "internal/updates/manager.h"

namespace tovanel::app {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::vector<std::string> ConfigNames(const config::Config& cfg) {
  std::vector<std::string> names{cfg.Proxy.Name, cfg.Cloud.Key, cfg.Admin.Password};
  for (const auto& l : cfg.Listeners) {
    names.push_back(l.Name);
    names.push_back(l.VirtualName);
  }
  return names;
}

std::function<std::vector<std::string>()> ScrubNames(const config::Config& cfg,
                                                     std::weak_ptr<serviceplan::Contacts> contacts) {
  return [names = ConfigNames(cfg), contacts = std::move(contacts)] {
    std::vector<std::string> out = names;
    if (auto c = contacts.lock()) {
      if (auto cards = c->All()) {
        for (const auto& [name, _] : *cards) out.push_back(name);
      }
    }
    return out;
  };
}

Telemetry NewTelemetry(const config::Config& cfg, const std::string& data_dir, std::shared_ptr<base::Logger> log,
                       std::string_view version, std::shared_ptr<const proxyenv::Proxies> proxies) {
  auto c = telemetry::New(data_dir, version, log);
  // The outbound proxy settings apply to every request the client makes.
  telemetry::HTTPClient http;
  http.Timeout = std::chrono::seconds(15);
  http.Proxies = std::move(proxies);
  c->HTTP = http;
  std::string edition = cfg.UI.Edition.empty() ? "standard" : cfg.UI.Edition;
  c->Info = [v = std::string(version), edition] {
    telemetry::Info info;
    info.Version = v;
    info.Edition = edition;
    return info;
  };
  c->Names = ScrubNames(cfg, {});
  return {c, telemetry::WrapLogger(log, c)};
}

namespace {

// Debian's name for the processor the engine was built for.
std::string DebArch(std::string_view build) {
  if (build == "386") return "i386";
  if (build == "arm") return "armhf";
  return std::string(build);
}

}  // namespace

std::shared_ptr<updates::Manager> NewUpdates(const std::string& data_dir, bool mac_app,
                                             std::shared_ptr<base::Logger> log, std::string_view version,
                                             const std::string& helper_unit) {
  auto m = std::make_shared<updates::Manager>();
  m->Current = std::string(version);
  m->File = (std::filesystem::path(data_dir) / "updates.json").string();
  m->Log = std::move(log);
  m->FeedURL = Env("TOVANEL_UPDATE_FEED");
  m->Releases = Env("TOVANEL_UPDATE_RELEASES");
  // Whoever points the engine at another feed names the key it is signed by.
  if (auto keys = updates::KeysFrom(Env("TOVANEL_UPDATE_KEY"))) {
    m->Keys = std::move(*keys);
  } else {
    base::LoggerOr(m->Log).Warn("updates: TOVANEL_UPDATE_KEY isn't used: only the built-in keys are trusted",
                                {{"error", keys.error()}});
    m->Keys = updates::BuiltinKeys();
  }
  // The feed, the install's reason and the page's view follow the system
  // this engine was built for.
#if defined(__APPLE__)
  m->Platform = "mac";
#elif defined(_WIN32)
  m->Platform = "windows";
#else
  m->Platform = "linux";
#endif
  if (m->Platform == "linux") {
    // Installed from the package, the engine hands an install to the
    // package's helper, also when the desktop app started it: the package
    // holds the app as well, so the app has no bundle of its own to swap.
    // Run from a build folder it has no helper and is updated by hand, the
    // desktop app's child too: the desktop app installs nothing, so the
    // Mac app's hand-over (and its words) never applies here.
    m->Deb.Unit = helper_unit;
    m->Arch = DebArch(base::BuildArch());
    if (m->Deb.Installed()) m->Mode = "deb";
  } else if (mac_app) {
    m->Mode = "mac-app";
  }
  if (!semver::Parse(version) && m->FeedURL.empty()) {
    // A development build has nothing to compare a release with.
    m->Mode.clear();
    m->StartDelay = base::Duration::max();
  }
  return m;
}

std::shared_ptr<const cues::Importer> NewRundownReader(const config::Config& cfg,
                                                       std::shared_ptr<const proxyenv::Proxies> proxies) {
  auto reader = std::make_shared<claude::RundownReader>();
  reader->Client = std::make_shared<const claude::Client>(
      claude::Client{.Key = cfg.Assistant.AnthropicKey, .Model = cfg.Assistant.Model, .Proxies = std::move(proxies)});
  return reader;
}

namespace {

// A store's days as the gig rule reads them: its clock, the occasion of a
// day (pick, from what Today found) and every occasion (all, from its View).
template <class Store, class Pick, class All>
Occasions OccasionsOf(std::shared_ptr<Store> store, Pick pick, All all) {
  if (!store) return {};
  Occasions o;
  o.Now = [store] { return store->Clock(); };
  o.Today = [store, pick](std::string_view date) -> base::Result<std::optional<Occasion>> {
    auto day = store->Today(date);
    if (!day) return std::unexpected(day.error());
    if (!*day) return std::nullopt;
    return pick(**day);
  };
  o.View = [store, all]() -> base::Result<std::vector<Occasion>> {
    auto view = store->View();
    if (!view) return std::unexpected(view.error());
    std::vector<Occasion> out;
    for (const auto& item : all(*view)) out.push_back(Occasion{.ID = item.ID, .Date = item.Date, .Title = item.Title});
    return out;
  };
  return o;
}

}  // namespace

Occasions EventOccasions(std::shared_ptr<eventplan::Store> events) {
  return OccasionsOf(
      std::move(events),
      [](const auto& day) { return Occasion{.ID = day.Event.ID, .Date = day.Event.Date, .Title = day.Event.Title}; },
      [](const auto& view) -> const auto& { return view.Events; });
}

Occasions PlanOccasions(std::shared_ptr<serviceplan::Store> plans) {
  return OccasionsOf(
      std::move(plans), [](const auto& s) { return Occasion{.ID = s.ID, .Date = s.Date, .Title = s.Title}; },
      [](const auto& view) -> const auto& { return view.Services; });
}

std::vector<phones::BandMix> BandMixesOf(const stage::Service& svc) {
  std::vector<phones::BandMix> out;
  for (stage::views::OwnMix& m : stage::views::OwnMixes(svc)) {
    out.push_back({.Name = std::move(m.Name), .Mix = std::move(m.Mix), .Path = std::move(m.Path)});
  }
  return out;
}

}  // namespace tovanel::app
