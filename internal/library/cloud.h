#pragma once
// The synced registry: the built-in registry (Local) whose catalogue is
// replaced by the one the cloud service publishes, fetched at start and then
// once a day and kept in a cache file, and which also sends each submission
// to the service.
//
//   std::string base = cloud::BaseOf(cfg.Cloud.URL);        // "" = built-in registry
//   auto reg = library::NewCloud(base, cfg.Cloud.Key, dir + "/library.json",
//                                dir + "/library-submissions.json");
//   std::jthread sync([&](std::stop_token st) { (*reg)->Run(st, log_fn); });
//
// The service's two routes: GET <base>/api/library/all answers the
// catalogue ({"version", "entries"}); POST <base>/api/library/submit takes
// {"entry", "note"} with the token as a bearer. The token goes only over
// https or to this machine: to any other http address a submission stays
// here with a "kept here" status saying why.
//
// Lock: mu_ guards only the last sync's time, version and count, and is
// never held while calling Local (Sync hands over the catalogue first, so
// Source may for a moment show the previous sync's facts). Run is the only
// caller of Sync; the registry operations come from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/library/registry.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::library {

// The most of a catalogue answer that is read; a longer one is cut there
// (and then fails to decode).
inline constexpr size_t kMaxCatalogBytes = size_t{64} << 20;
inline constexpr base::Duration kRequestTimeout = std::chrono::seconds(60);
inline constexpr base::Duration kSyncEvery = std::chrono::hours(24);

// How Run reports: a level, a message and its attributes, as base::Logger
// takes them.
using LogFunc = std::function<void(base::Level, std::string_view, std::span<const base::Attr>)>;

class Cloud final : public Registry {
 public:
  Cloud(std::string base, std::string key, std::string cache, std::shared_ptr<Mock> local);

  const std::string Base;  // without a trailing "/"
  const std::string Key;   // secret: the bearer token of submissions
  // When set, asked for each submission's token in place of Key (an error
  // falls back to Key).
  std::function<base::Result<std::string>(std::stop_token)> Auth;
  const std::string Cache;  // the catalogue cache file; "" = none
  const std::shared_ptr<Mock> Local;
  base::Duration Timeout = kRequestTimeout;
  size_t MaxBody = kMaxCatalogBytes;
  // The engine's proxy choice; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
  // Stamps syncs and paces Run; nullptr: the system clock.
  base::Clock* clock = nullptr;

  // One fetch of the catalogue. Errors: a base that forms no request (as
  // is), "couldn't reach the library: ...", "the library answered 503
  // Service Unavailable", a read error (as is), "the library sent something
  // unreadable: ...", "the library came back empty: keeping the one here".
  // On any error the catalogue in use stays.
  base::Error Sync(std::stop_token stop) EXCLUDES(mu_);

  // Syncs now and then every kSyncEvery until stop, logging each result at
  // info level; a sync cut short by the stop logs nothing. Warns once first
  // when there is a key that submissions can't carry (KeyWithheld).
  void Run(std::stop_token stop, const LogFunc& log_fn) EXCLUDES(mu_);

  // Why a submission can't carry a token to Base (plain http to another
  // machine would show it to the network), or "" when it can.
  std::string KeyWithheld() const;

  base::Result<Entry> Get(std::string_view id) override { return Local->Get(id); }
  base::Result<std::vector<Summary>> List() override { return Local->List(); }
  base::Result<std::vector<Receipt>> Submissions() override { return Local->Submissions(); }
  std::string Source() override EXCLUDES(mu_);
  // Submits to Local, then sends the line-up to the service; when that
  // fails the receipt and the file get the status "kept here: couldn't send
  // it to <domain> (<why>)". Only Local's errors fail it.
  base::Result<Receipt> Submit(const Submission& s) override;

  // Submit with a stop for the upload.
  base::Result<Receipt> Submit(const Submission& s, std::stop_token stop);

 private:
  friend base::Result<std::shared_ptr<Cloud>> NewCloud(const std::string&, const std::string&, const std::string&,
                                                       const std::string&);
  // Takes the catalogue of a cache file when it reads and has entries, with
  // modified as the time of that sync (none: never synced).
  void TakeCache(std::string_view body, std::optional<base::Time> modified) EXCLUDES(mu_);
  base::Error Upload(const Submission& s, std::stop_token stop);

  mutable base::Mutex mu_;
  base::Time synced_ GUARDED_BY(mu_);
  bool ever_synced_ GUARDED_BY(mu_) = false;
  std::string version_ GUARDED_BY(mu_);
  int count_ GUARDED_BY(mu_) = 0;
};

// The synced registry at base with its key, cache file and submissions
// file, starting from the cache when it holds a catalogue (its time as the
// last sync), else from the built-in catalogue. NewMock's error ends it.
base::Result<std::shared_ptr<Cloud>> NewCloud(const std::string& base, const std::string& key, const std::string& cache,
                                              const std::string& submissions);

}  // namespace tovanel::library
