#pragma once
// The stores that belong to the engine as a whole rather than to one
// console: built once per run, right after the live console's core, and
// handed to the live web server and to every planning session, so a phone
// paired while a show is planned stays paired live and a source type edited
// in one place is the same everywhere.
//
//   app::Shared shared = app::BuildShared(cfg, data_dir, core->Stage != nullptr, log);
//   app::UseShared(shared, *core, &web);          // the live core and the web side's capabilities
//   if (shared.Sync) services.push_back(app::LibrarySyncService(shared.Sync, log));
//
// Every store reads its file on first use; only a cloud-backed library reads
// its cache ("library.json") while it is built.

#include <memory>
#include <string>

#include "internal/app/runner.h"
#include "internal/base/log.h"
#include "internal/config/config.h"

namespace tovanel::band {
class Cache;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::library {
class Cloud;
class Registry;
}  // namespace tovanel::library
namespace tovanel::pairing {
class Store;
}
namespace tovanel::proxyenv {
class Proxies;
}
namespace tovanel::sourcetypes {
class Store;
}
namespace tovanel::texting {
class Mock;
}

namespace tovanel::app {

struct Core;
struct Web;

struct Shared {
  std::shared_ptr<handoff::Store> Handoffs;        // handoffs.json
  std::shared_ptr<pairing::Store> Pairings;        // phones.json
  std::shared_ptr<library::Registry> Library;      // library-submissions.json (and library.json)
  std::shared_ptr<texting::Mock> Texter;           // texts-outbox.jsonl
  std::shared_ptr<sourcetypes::Store> SourceTypes;  // source-types.json, always there
  // The parsed band files every core's stage service reads through (and the
  // plans and scene steps that read through those), always there.
  std::shared_ptr<band::Cache> BandCache;
  // The library's sync with the cloud service, for the run to serve; none
  // with the built-in library.
  std::shared_ptr<library::Cloud> Sync;
  // Why there is no library when it couldn't be built, for its routes to say.
  std::string LibraryDown;
};

// The run's shared stores in data_dir. Without a stage service (stage
// false) only the source types are made. cloud.url a cloud link: the library
// synced with the cloud service, else the built-in one; a library that
// can't be built is logged as "talent library unavailable" and left out.
// The library's requests follow proxies (none: the environment).
Shared BuildShared(const config::Config& cfg, const std::string& data_dir, bool stage,
                   const std::shared_ptr<base::Logger>& log, std::shared_ptr<const proxyenv::Proxies> proxies = {});

// Puts the shared stores where a core's stage service, its pages and the
// web side's capabilities (may be null: a planning show's core, whose
// server shares the live one's) look for them.
void UseShared(const Shared& shared, Core& core, const Web* web);

// The library kept in step with the cloud service until the run stops, its
// reports in the run's log.
Service LibrarySyncService(std::shared_ptr<library::Cloud> lib, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::app
