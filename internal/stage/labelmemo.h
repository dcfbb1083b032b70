#pragma once
// What a console label alone says, remembered by the label text: every view
// works out the same few dozen labels, several times over. The answer must
// depend on the label alone, so a remembered one is never stale. Labels are
// typed on the console, so the memo forgets all rather than grow without
// bound. Safe from any thread.
//
// A memo is kept by the service it serves (Service::State, where its answer
// type tells it from the other features' memos), found once per operation
// and handed to the loops that ask it:
//
//   auto& facts = svc.State<stage::LabelMemo<LabelFacts>>();
//   for (const auto& [path, s] : model.Strips)
//     LabelFacts f = facts.Of(s.Label, [&] { return factsOf(s.Label); });

#include <cstddef>
#include <string>
#include <unordered_map>

#include "internal/base/sync.h"

namespace tovanel::stage {

template <class T>
class LabelMemo {
 public:
  template <class Make>
  T Of(const std::string& label, Make&& make) EXCLUDES(mu_) {
    {
      base::MutexLock lock(mu_);
      if (auto it = seen_.find(label); it != seen_.end()) return it->second;
    }
    T made = make();
    base::MutexLock lock(mu_);
    if (seen_.size() >= kMax) seen_.clear();
    seen_.emplace(label, made);
    return made;
  }

 private:
  static constexpr size_t kMax = 4096;
  base::Mutex mu_;
  std::unordered_map<std::string, T> seen_ GUARDED_BY(mu_);
};

}  // namespace tovanel::stage
