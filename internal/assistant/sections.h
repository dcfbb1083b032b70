#pragma once
// Section locks: while one change reads a console section, writes it and
// reads it back, no other change of the change service touches that
// section, so every journal entry's before and after values are its own.
//
//   auto held = journal->Sections.Hold({"/ch/1/fdr", "/ch/1/eq/mdl"}, ctx.Stop);
//   if (!held) return held.error();          // base::ErrStopped
//   ... read, write, settle, read back ...   // held->Release() or its end lets go
//
// The key of a path is its section (/ch/1 for /ch/1/fdr, /ch/1/eq for
// /ch/1/eq/1g): a model change reshapes its whole section, so two changes
// of one section must not interleave. A path directly below the root is its
// own key. Hold takes every key of a change at once, or waits holding none,
// so two changes that share sections can never wait for each other.
//
// The locks live with the journal, which every copy of a service shares.
// Nothing is taken while the journal's own lock or the reversal lock is
// held: a reversal chooses its entry first and only then waits here.

#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::assistant {

class SectionLocks {
  using Keys = std::set<std::string, std::less<>>;

 public:
  // The keys one change holds until it is released or goes away.
  class Held {
   public:
    Held() = default;
    Held(Held&& o) noexcept : owner_(o.owner_), keys_(std::move(o.keys_)) { o.owner_ = nullptr; }
    Held& operator=(Held&& o) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Release(); }
    void Release();

   private:
    friend class SectionLocks;
    SectionLocks* owner_ = nullptr;
    // Where its keys stand among the held ones: let go without looking
    // them up again.
    std::vector<Keys::iterator> keys_;
  };

  // The section a path is kept in.
  static std::string KeyOf(std::string_view path);

  // Waits until no other change holds a key of the paths, then holds them
  // all; base::ErrStopped when stop comes first.
  base::Result<Held> Hold(const std::vector<std::string>& paths, std::stop_token stop) EXCLUDES(mu_);

 private:
  void release(const std::vector<Keys::iterator>& keys) EXCLUDES(mu_);

  base::Mutex mu_;
  base::CondVar freed_;
  Keys held_ GUARDED_BY(mu_);
};

}  // namespace tovanel::assistant
