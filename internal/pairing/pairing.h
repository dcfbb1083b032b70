#pragma once
// Phone pairing, phones.json: one-time codes a phone scans to sign in with
// the controls of one role, and the phone sessions they start.
//
//   pairing::Store s;
//   s.File = dataDir + "/phones.json";
//   auto code = s.NewFor("volunteer", {}, "Sam", "Ana");     // scan within 15 minutes
//   auto sess = s.Claim(code->Code, token, "192.168.1.30");   // once
//   auto again = s.Check(token, "192.168.1.30");              // every request
//   std::vector<cloud::Link> links = s.Links();               // what the relay lets through
//
// Only the SHA-256 of a session's token is stored. One lock (mu_) guards the
// document and the file for each whole operation; the file is written at mode
// 0600 and read on first use and again whenever it was replaced on disk. A
// file that cannot be read is never written over: every operation fails (or
// finds nothing) until it is repaired. CodePrefix runs with the lock held and
// must not call back into the store.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cloud/cloud.h"

namespace tovanel::policy {
class Policy;
class Role;
}  // namespace tovanel::policy

namespace tovanel::pairing {

inline const base::Error ErrGone =
    base::NewError("this phone isn't connected any more: scan a new code on the mixer");
inline const base::Error ErrUsed = base::NewError("this code was already used: ask for a new one on the mixer");
inline const base::Error ErrEnded =
    base::NewError("this code has ended or isn't right: ask for a new one on the mixer");
// The cause of the refusal of a code for a coming day, whose text names the
// day ("this code works on Saturday, October 4: open it again then").
inline const base::Error ErrNotYet = base::NewError("this code isn't open yet");

// One phone role as the pages offer it.
struct RoleInfo {
  std::string ID{};     // `id`
  std::string Label{};  // `label`
  std::string Can{};    // `can`
  std::string Live{};   // `live`: what it can change live, filled at start
  bool Room = false;    // `room`

  bool operator==(const RoleInfo&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &RoleInfo::ID, ""), base::Field("label", &RoleInfo::Label, ""),
                        base::Field("can", &RoleInfo::Can, ""), base::Field("live", &RoleInfo::Live, ""),
                        base::Field("room", &RoleInfo::Room, ""));
  }
};
void to_json(base::Json& j, const RoleInfo& v);
void from_json(const base::Json& j, RoleInfo& v);

// The phone roles, in the order the pages show them: readonly, band,
// volunteer, operator.
std::vector<RoleInfo> Roles();

// The phone policy, compiled once: the built-in observer and operator,
// phone-volunteer and phone-band. Its roles (and MixRoles') ask no lock
// guard: a phone changes the console through the assistant, which checks
// the locks itself before any role judges.
std::shared_ptr<const policy::Policy> PhonePolicy();

// The roles made for band phones, one per set of mixes, kept for as long as
// this lives (the run's phones own one). Safe from every thread.
class MixRoles {
 public:
  // A role that may change only the sends into the given buses ("/bus/3")
  // or matrices ("/mtx/2"), made once per set of paths; without any such
  // path the phone policy's phone-band.
  std::shared_ptr<const policy::Role> For(std::span<const std::string> mixes) EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::map<std::string, std::shared_ptr<const policy::Role>> byMixes_ GUARDED_BY(mu_);  // by their send names
};

// The next 04:00 local time after t, but never more than 12 hours after it;
// from t in that night's last hour, the next night's end, again no more
// than 12 hours after t (handoff::EndOfNight, for every link and code).
base::Time EndOfNight(base::Time t);

// A one-time code.
struct Code {
  std::string Code{};     // `code`
  std::string Role{};     // `role`
  base::Time Until{};     // `until`: when the phone's access ends; zero: the end of the night it is used
  base::Time Expires{};   // `expires`: when it can no longer be scanned
  base::Time From{};      // `from`: the day it opens; zero unless made for a day
  std::string For{};      // `for`: the person it is for
  std::string By{};       // `by`: who made it
  base::Time Created{};   // `created`
  base::Time Used{};      // `used`, zero while waiting
  base::Time Revoked{};   // `revoked`, zero while not taken back

  bool operator==(const pairing::Code&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using C = pairing::Code;
    return base::Fields(base::Field("code", &C::Code, ""), base::Field("role", &C::Role, ""),
                        base::Field("until", &C::Until, o, ""), base::Field("expires", &C::Expires, ""),
                        base::Field("from", &C::From, o, ""), base::Field("for", &C::For, o, ""),
                        base::Field("by", &C::By, o, ""), base::Field("created", &C::Created, ""),
                        base::Field("used", &C::Used, o, ""), base::Field("revoked", &C::Revoked, o, ""));
  }
};
void to_json(base::Json& j, const Code& v);
void from_json(const base::Json& j, Code& v);

// A paired phone.
struct Session {
  std::string ID{};       // `id`: 12 characters
  std::string Hash{};     // `hash`: SHA-256 of the phone's token, in hex
  std::string Name{};     // `name`; may be empty
  std::string Role{};     // `role`
  std::string For{};      // `for`: whose monitor mix a band phone changes
  base::Time Created{};   // `created`
  base::Time Expires{};   // `expires`
  base::Time LastSeen{};  // `last_seen`
  std::string Addr{};     // `addr`: the client address last seen
  base::Time Revoked{};   // `revoked`, zero while connected

  bool operator==(const Session&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &Session::ID, ""), base::Field("hash", &Session::Hash, ""),
                        base::Field("name", &Session::Name, o, ""), base::Field("role", &Session::Role, ""),
                        base::Field("for", &Session::For, o, ""), base::Field("created", &Session::Created, ""),
                        base::Field("expires", &Session::Expires, ""),
                        base::Field("last_seen", &Session::LastSeen, ""), base::Field("addr", &Session::Addr, o, ""),
                        base::Field("revoked", &Session::Revoked, o, ""));
  }
};
void to_json(base::Json& j, const Session& v);
void from_json(const base::Json& j, Session& v);

struct Waiting {
  std::vector<Code> Codes;        // waiting to be scanned, newest first
  std::vector<Session> Sessions;  // connected, newest first
};

class Store {
 public:
  std::string File;                         // path of phones.json
  std::function<std::string()> CodePrefix;  // in front of each new code; may be unset
  base::Clock* clock = nullptr;             // the system clock when null
  // Run after each change of the waiting codes (NewFor, NewForDay, Claim,
  // Revoke, RevokeAll), with the lock released; may be unset.
  std::function<void()> Changed;

  // The connected session of the token, its last sight refreshed (written
  // at most once a minute); ErrGone otherwise.
  base::Result<Session> Check(std::string_view token, std::string_view addr) EXCLUDES(mu_);
  // The code as it stands, changing nothing: ErrUsed, ErrEnded (unknown,
  // taken back, or past its 15 minutes) or ErrNotYet before its day.
  base::Result<Code> Peek(std::string_view code) EXCLUDES(mu_);
  // Uses the code once: a new session of its role for the phone's token
  // (32 to 128 characters, not in use).
  base::Result<Session> Claim(std::string_view code, std::string_view token, std::string_view addr) EXCLUDES(mu_);
  // Names a connected session (30 characters at most).
  base::Result<Session> SetName(std::string_view id, std::string_view name) EXCLUDES(mu_);
  // A code for the role, scanned within 15 minutes; until zero: the phone's
  // access ends at the end of the night.
  base::Result<Code> NewFor(std::string_view role, base::Time until, std::string_view by, std::string_view for_name)
      EXCLUDES(mu_);
  // A code that opens at day (a day's start, local time) and can be used
  // once during that day.
  base::Result<Code> NewForDay(std::string_view role, base::Time day, std::string_view by,
                               std::string_view for_name) EXCLUDES(mu_);
  // Ends the connected session or waiting code with that id (a code's id is
  // the code); whether there was one.
  std::pair<bool, base::Error> Revoke(std::string_view id) EXCLUDES(mu_);
  // Ends every connected session and waiting code; the sessions' ids, sorted.
  std::pair<std::vector<std::string>, base::Error> RevokeAll() EXCLUDES(mu_);
  Waiting Active() EXCLUDES(mu_);
  // The claim pages of the waiting codes, each until it can't be scanned.
  std::vector<cloud::Link> Links() EXCLUDES(mu_);

 private:
  struct Doc {
    std::map<std::string, pairing::Code> Codes;  // by code
    std::map<std::string, Session> Sessions;     // by id
  };

  base::Error load() REQUIRES(mu_);
  base::Error write() REQUIRES(mu_);
  base::Time now();
  base::Result<pairing::Code> peek(std::string_view code, base::Time at) REQUIRES(mu_);
  base::Result<pairing::Code> newCode(pairing::Code c, base::Time at) REQUIRES(mu_);
  size_t waiting(base::Time at) const REQUIRES(mu_);

  base::Mutex mu_;
  Doc data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  base::FileVersion seen_ GUARDED_BY(mu_);
};

}  // namespace tovanel::pairing
