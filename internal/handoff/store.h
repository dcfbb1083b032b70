#pragma once
// The handoff link store, handoffs.json: the links handed to people's
// phones and the notices sent through them.
//
//   handoff::Store s;
//   s.File = dataDir + "/handoffs.json";
//   s.TokenPrefix = [&] { return srv.LinkTokenPrefix(); };
//   auto [link, err] = s.Create(l, pin);
//   auto got = s.Lookup(token);          // ErrEnded: unknown, taken back or past its end
//   auto [ok, wait] = s.Allow(token);    // one tap a second, five held
//
// One lock (mu_) guards the document, the file and the tap limiters for each
// whole operation. The file is written at mode 0600 (it holds live tokens and
// phone numbers) and read on first use and again whenever it was replaced on
// disk. A file that cannot be read is never written over: every operation
// fails (or finds nothing) until it is repaired. TokenPrefix runs with the
// lock held and must not call back into the store.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/handoff/handoff.h"

namespace tovanel::ratelimit {
class Limiter;
}

namespace tovanel::handoff {

// One error for a token that is unknown, taken back or past its end.
inline const base::Error ErrEnded = base::NewError("this link has expired or been taken back: ask for a new one");
inline const base::Error ErrNoNotice = base::NewError("no such notice");

class Store {
 public:
  std::string File;                          // path of handoffs.json
  std::function<std::string()> TokenPrefix;  // in front of each new token; may be unset
  base::Clock* clock = nullptr;              // the system clock when null
  // Run after each Create and Revoke, with the lock released (the cloud
  // relay tells the service of the links at once); may be unset.
  std::function<void()> Changed;

  // Makes the link (see the refusals in store.cpp); the stored link, or the
  // refusal or the save's error with nothing changed: a link whose save
  // failed is not made, and the links it would have ended stay open.
  std::pair<Link, base::Error> Create(Link l, std::string_view pin) EXCLUDES(mu_);
  // The link, valid or not; false for an unknown token or an unreadable file.
  std::pair<Link, bool> Get(std::string_view token) EXCLUDES(mu_);
  // The most recently made "show" link, valid or not.
  std::pair<Link, bool> Last() EXCLUDES(mu_);
  // The links of the kind ("" for every kind) valid now, newest first.
  std::vector<Link> Active(std::string_view kind) EXCLUDES(mu_);
  // The file's read trouble (Unreadable), or none: the lists above are
  // empty while it can't be read, which is not the same as no link.
  base::Error Readable() EXCLUDES(mu_);
  // The valid link; ErrEnded, or the file's read error as a FileTrouble.
  base::Result<Link> Lookup(std::string_view token) EXCLUDES(mu_);
  // Takes the link back (a second time keeps the first time); ErrEnded for
  // an unknown token. When only the save failed, the link comes back with
  // the save's error and is taken back all the same: it stops working at
  // once, and the file is written again at each use until a save goes
  // through (a restart before then reads it back as live).
  std::pair<Link, base::Error> Revoke(std::string_view token) EXCLUDES(mu_);
  // Whether a tap of the link may go ahead now, and otherwise how long until
  // one may: one a second, five held, in memory only.
  std::pair<bool, base::Duration> Allow(std::string_view token) EXCLUDES(mu_);

  // Adds a notice for a person; link: the token of the link whose tap
  // raised it ("" for none).
  base::Error Notify(std::string_view for_name, std::string_view kind, std::string_view text,
                     std::string_view from, std::string_view link = {}) EXCLUDES(mu_);
  // The notices of the last 12 hours, dismissed ones too, newest first; a
  // link's only while that link is valid: they go when it is taken back.
  // The copies carry no token.
  std::vector<Notice> Recent(size_t max) EXCLUDES(mu_);
  // The person's undismissed notices of the last 12 hours (name without
  // regard to case), newest first, five at most; the copies carry no token.
  std::vector<Notice> Notices(std::string_view for_name) EXCLUDES(mu_);
  // Marks the person's notice dismissed; ErrNoNotice otherwise.
  base::Error Dismiss(std::string_view for_name, int64_t id) EXCLUDES(mu_);

  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  struct Doc {
    std::map<std::string, Link> Links;  // by token
    std::vector<Notice> Notices;
  };

  base::Error load() REQUIRES(mu_);
  base::Error write() REQUIRES(mu_);
  base::Time now();
  base::Error checkLabel(const Link& l, base::Time at) const REQUIRES(mu_);

  base::Mutex mu_;
  Doc data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  bool unsaved_ GUARDED_BY(mu_) = false;  // memory holds a take back the file lacks
  base::FileVersion seen_ GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<ratelimit::Limiter>, std::less<>> taps_ GUARDED_BY(mu_);
};

// The store's trouble with handoffs.json itself, apart from a refusal of
// what was asked: its message is said to people as it is, and the system's
// own words (Raw) are for the log. Is and As see through it to the cause,
// so a full disk is still found.
struct FileTrouble {
  bool Reading = false;  // the file couldn't be read, so no link can be checked
  std::string Words;
  std::string Raw;
  std::string Message() const { return Words; }
};

// Whether err is the file's trouble in reading it: a link asked for then is
// neither found nor missing.
bool Unreadable(const base::Error& err);
// The system's words behind err for the log (err's message when it isn't
// the file's trouble).
std::string RawCause(const base::Error& err);

// Who a take back that the store kept in memory but couldn't save is told
// to: the engineer who took back their own link, or a person who took back
// a link that another opened.
enum class TakenBackBy { kEngineer, kOther };

// The warning of a take back whose save failed (err, from Revoke): the link
// has stopped, a restart before the next save opens it again until it
// expires, and what to do. Freeing space is the way back only from a full
// disk.
std::string TakeBackNotSaved(const base::Error& err, const Link& l, TakenBackBy by);

}  // namespace tovanel::handoff
