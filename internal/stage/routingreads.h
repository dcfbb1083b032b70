#pragma once
// What the last plan that reads the console's routing (a lead, the rooms, a
// shutdown) found in the live cache, kept by the stage service so that the
// next such plan reads again only the strips whose values moved since: a
// lead's GO then pays for what changed, not for the 2,900 values of every
// strip. Go Live's touchedModel fills and reads it.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/base/sync.h"

namespace tovanel::state {
class Cache;
}

namespace tovanel::stage {

class RoutingReads {
 public:
  struct Held {
    std::weak_ptr<const state::Cache> Cache;  // the cache they were read from
    uint64_t Mark = 0;                // its move mark when they were read
    std::vector<std::string> Touch;   // the strips the read began with
    bool Matrices = false;            // whether the sends to the matrices were read
    // Every value read, at the cache's values as of Mark; a value that a
    // later read no longer asks for (a send switched off) stays, kept up to
    // date, so that nothing has to be taken out of the table.
    std::shared_ptr<const assistant::Values> Values;
    size_t Laid = 0;  // values laid over Values' table since it was last one table
    std::vector<std::string> Strips;  // every strip and input socket read, in the order read
    std::set<std::string, std::less<>> Read;  // the same, to look up
    // What the last plan read beyond the routing, by prefix, as of Mark.
    std::map<std::string, std::shared_ptr<const assistant::Values>, std::less<>> Under;
    // The last plan's model: Values with ModelLaid's paths laid over them
    // (its prefixes' values and the values before it was given).
    std::shared_ptr<const assistant::Model> Model;
    std::vector<std::string> ModelLaid;
  };

  // Holds the reads for a plan, from taking the last one out to keeping
  // its own.
  class SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(RoutingReads& r) ACQUIRE(r.mu_) : lock_(r.mu_) {}
    ~Hold() RELEASE() {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    base::MutexLock lock_;
  };

  // The last plan's reads: reached only under a Hold, so the next plan
  // takes them out and moves what it keeps into its own, never copying the
  // tables.
  std::shared_ptr<Held>& Last() REQUIRES(mu_) { return last_; }

 private:
  base::Mutex mu_;
  std::shared_ptr<Held> last_ GUARDED_BY(mu_);
};

}  // namespace tovanel::stage
