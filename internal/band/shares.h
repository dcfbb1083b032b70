#pragma once
// The band shares made here by code (band-shares.json, 0600): only a code
// kept here can be taken back. A code is all a venue needs to fetch the
// band, so none goes into a log line or an error.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::band {

// One share made here: its code (a secret), when it runs out, the band file.
struct KeptShare {
  std::string Code;
  base::Time Expires;
  std::string File;
};

class ShareStore {
 public:
  explicit ShareStore(std::string file) : File(std::move(file)) {}
  ShareStore(const ShareStore&) = delete;
  ShareStore& operator=(const ShareStore&) = delete;

  const std::string File;

  // The newest share of the band file that hasn't run out at now; Code
  // empty when there is none.
  base::Result<KeptShare> Current(std::string_view file, base::Time now) EXCLUDES(mu_);
  // Keeps a share just made, dropping the ones that ran out by now.
  base::Error Add(KeptShare s, base::Time now) EXCLUDES(mu_);
  // Whether the code is one made here.
  base::Result<bool> Has(std::string_view code) EXCLUDES(mu_);
  // Forgets the code; the newest share of the band file left after it.
  base::Result<KeptShare> Remove(std::string_view code, std::string_view file, base::Time now) EXCLUDES(mu_);

 private:
  base::Error load() REQUIRES(mu_);
  base::Error write() REQUIRES(mu_);
  KeptShare current(std::string_view file, base::Time now) const REQUIRES(mu_);

  base::Mutex mu_;
  std::vector<KeptShare> data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  base::FileVersion seen_ GUARDED_BY(mu_);
};

}  // namespace tovanel::band
