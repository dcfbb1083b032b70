/*
 * Makes the stores one run shares and hands them to the parts that use them. The stage flag and
 * the cloud address decide which stores exist; their pointers are then copied into a core and, if
 * given, the web side, so these work on the same objects. A library that can't be built leaves a
 * reason text, and the other stores are still returned. A synced library also gets a service that
 * runs until the group stops.
 */
#include "internal/app/shared.h"

#include <filesystem>
#include <span>
#include <utility>

#include "internal/admin/cloud_link.h"
#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/app/web.h"
#include "internal/band/cache.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/view.h"
#include "internal/handoff/store.h"
#include "internal/library/cloud.h"
#include "internal/library/registry.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/service.h"
#include "internal/texting/texting.h"

namespace tovanel::app {

namespace {

// The name must stay relative: "/data" and "phones.json" give "/data/phones.json", but an absolute
// name would replace dir.
std::string SharedFile(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

}  // namespace

Shared BuildShared(const config::Config& cfg, const std::string& data_dir, bool stage,
                   const std::shared_ptr<base::Logger>& log, std::shared_ptr<const proxyenv::Proxies> proxies) {
  base::Logger& l = base::LoggerOr(log);
  Shared out;
  out.SourceTypes = std::make_shared<sourcetypes::Store>();
  out.SourceTypes->File = SharedFile(data_dir, "source-types.json");
  out.BandCache = std::make_shared<band::Cache>();
  // LibraryDown stays empty here, so a null library without a reason means none was wanted, not
  // that one failed.
  if (!stage) return out;

  out.Handoffs = std::make_shared<handoff::Store>();
  out.Handoffs->File = SharedFile(data_dir, "handoffs.json");
  out.Pairings = std::make_shared<pairing::Store>();
  out.Pairings->File = SharedFile(data_dir, "phones.json");
  // Texts for people's phones go to the outbox file; none leaves the machine.
  out.Texter = std::make_shared<texting::Mock>();
  out.Texter->File = SharedFile(data_dir, "texts-outbox.jsonl");

  const std::string submissions = SharedFile(data_dir, "library-submissions.json");
  const std::string base = cloud::BaseOf(cfg.Cloud.URL);
  if (!base.empty()) {
    auto cloud = library::NewCloud(base, cfg.Cloud.Key, SharedFile(data_dir, "library.json"), submissions);
    // A failed cloud library isn't replaced by the built-in one: Library and Sync both stay null.
    if (!cloud) {
      l.Warn("talent library unavailable", {{"error", cloud.error()}});
      out.LibraryDown = "the talent library isn't started: " + cloud.error().Message();
      return out;
    }
    (*cloud)->Proxies = std::move(proxies);
    out.Library = *cloud;
    // The same object as Library, under the type LibrarySyncService takes.
    out.Sync = *cloud;
    return out;
  }
  auto local = library::NewMock(submissions);
  if (!local) {
    l.Warn("talent library unavailable", {{"error", local.error()}});
    out.LibraryDown = "the talent library isn't started: " + local.error().Message();
    return out;
  }
  out.Library = *local;
  return out;
}

void UseShared(const Shared& shared, Core& core, const Web* web) {
  if (core.Stage) {
    core.Stage->SourceTypes = shared.SourceTypes;
    // Without a shared cache the service keeps whatever cache it already has.
    if (shared.BandCache) core.Stage->BandCache = shared.BandCache;
  }
  if (core.StagePages) {
    core.StagePages->Library = shared.Library;
    core.StagePages->LibraryDown = shared.LibraryDown;
    core.StagePages->Texter = shared.Texter;
  }
  if (web) {
    web->Phones->Pairings = shared.Pairings;
    web->Cloud->Pairings = shared.Pairings;
    web->Cloud->Handoffs = shared.Handoffs;
  }
}

// Both pointers must be set, as they are used unchecked. EndsWhenDone stays false, so if Run
// returned before the stop, RunAll would end the group with "talent library ended on its own".
Service LibrarySyncService(std::shared_ptr<library::Cloud> lib, std::shared_ptr<base::Logger> log) {
  return Service{"talent library", [lib = std::move(lib), log = std::move(log)](std::stop_token st) {
                   lib->Run(st, [&log](base::Level level, std::string_view msg, std::span<const base::Attr> attrs) {
                     log->LogAttrs(level, msg, attrs);
                   });
                   return base::Error{};
                 }};
}

}  // namespace tovanel::app
