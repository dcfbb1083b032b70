#pragma once
// The phones on the engine: link phones by the short memory of their pages'
// visits, paired phones by the requests and streams they hold open (their
// stream record, their buckets, each relayed phone's one meter stream), the
// pairing codes as the pages show them, and the gate every paired phone's
// request comes in through (the web server's admin::PhoneGate,
// admin/phone_gate.h) reads. One per run, the live server's, which every
// planning show's follows.
//
//   phones->PhoneSeen(token, name);                  // for the phone links' warning
//   auto release = phones->OnePhoneMeterStream(session, cancel);
//   base::Json code = phones->ViewCode(c, links->PhoneBase());
//
// The tracker's lock and the stream record's lock are taken one after the
// other, never together, and the pairing store is read after both; nothing
// is cancelled while either is held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/marks.h"
#include "internal/pairing/cutoff.h"

namespace tovanel::auth {
struct Throttle;
}
namespace tovanel::cloud {
class ClientView;
}
namespace tovanel::pairing {
class Store;
struct Code;
class MixRoles;
}  // namespace tovanel::pairing
namespace tovanel::policy {
class Role;
}
namespace tovanel::ratelimit {
class Limiter;
}

namespace tovanel::phones {

// One client connected now, as the pages name it for people ("Ana's
// phone"): a link phone by its link's token, a paired phone by its pairing
// session, an app's session on a relay listener by listener and id.
struct Connected {
  std::string Words{};
  std::string Listener{};
  uint64_t ID = 0;
  std::string Pairing{};
  std::string Token{};

  friend bool operator==(const Connected&, const Connected&) = default;
};

// The words for a phone: the trimmed name and "'s phone" ("' phone" after a
// lower-case "s"), or fallback when the name is blank.
std::string PhoneWords(std::string_view name, std::string_view fallback);

// A band member's own monitor mix on a bus or matrix: whose (as the band
// file names them), the mix's name, and its console path ("/bus/3"), which
// pages never see.
struct BandMix {
  std::string Name{};
  std::string Mix{};
  std::string Path{};

  friend bool operator==(const BandMix&, const BandMix&) = default;
};
// The paths and names of the mixes of the person (trimmed, case ignored).
std::pair<std::vector<std::string>, std::vector<std::string>> MixesOf(const std::vector<BandMix>& mixes,
                                                                      std::string_view name);
// Why a band member's phone for that person would change nothing.
std::string NoMixWords(std::string_view name);

// A phone seen by the phone pages: when, and its trimmed name.
struct SeenPhone {
  base::Time At{};
  std::string Name{};
};

class Phones {
 public:
  Phones();

  // Set before serving.
  std::shared_ptr<pairing::Store> Pairings;  // the run's pairings (phones.json); absent without a stage service
  // The band members' own monitor mixes (who has one is the stage's
  // answer), in the stage view's order, the sound tech's last; unset: none (no stage service).
  std::function<std::vector<BandMix>()> BandMixes;
  std::shared_ptr<const cloud::ClientView> Cloud;  // the mixer's name a claim shows; may be absent
  // A claim's failed tries count here, at the mixer and at the rig's own
  // address: the run's throttle of pairing claims, or one of its own until
  // the start-up code gives it.
  std::shared_ptr<auth::Throttle> Tries;
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;  // nullptr: the system clock
  // What else a restart would cut off, for CutOffNow: the people holding a
  // hand-off link valid now ("Val (volunteer)"), and whether sound passes
  // the mains. Unset: none, and not known.
  std::function<std::vector<std::string>()> Handoffs;
  std::function<pairing::MainsNow()> Mains;
  // The marks of the route a call reaches on the live server's table, by
  // which a phone's page learns what its role may call (GET /api/pair/me
  // with call=, answered in "may"), so it offers nothing its gate refuses.
  // Unset: no call is offered.
  std::function<httpd::Marks(std::string_view method, std::string_view path)> RouteMarks;

  // ---- Phones seen ----

  // Notes that the phone under key was seen now, with its trimmed name when
  // not blank; phones not seen for an hour are dropped. An empty key does
  // nothing.
  void PhoneSeen(std::string_view key, std::string_view name) EXCLUDES(seen_mu_);
  // The phones seen within the last hour, by key.
  std::map<std::string, SeenPhone> PhonesSeen() EXCLUDES(seen_mu_);
  // The phones connected now (link phones seen within 120 s, paired phones
  // holding a stream), sorted by their words; their number; and a link
  // phone forgotten at once.
  std::vector<Connected> PhonesNow() EXCLUDES(seen_mu_, streams_.mu);
  int PhonesConnected() EXCLUDES(seen_mu_, streams_.mu);
  void ForgetPhone(std::string_view key) EXCLUDES(seen_mu_);
  // Who a restart would cut off now: the phones connected (PhonesNow's
  // words), the hand-offs and the mains.
  pairing::CutOff CutOffNow() EXCLUDES(seen_mu_, streams_.mu);

  // ---- Paired phones ----

  // Makes cancel the phone session's one meter stream, cancelling the
  // phone's previous one; answers the release, which drops the registration
  // only while it is still this stream's.
  std::function<void()> OnePhoneMeterStream(const std::string& session, std::function<void()> cancel)
      EXCLUDES(streams_.mu);
  // Registers a request of the phone: its stop is then also the phone's
  // cut-off; the answer ends the registration.
  std::function<void()> TrackPhone(httpd::Request& r, const std::string& session) EXCLUDES(streams_.mu);
  // Cuts the phone off: everything it has open ends, its bucket goes.
  void EndPhone(const std::string& session) EXCLUDES(streams_.mu);
  // The requests and streams the phone has open now.
  int PhoneStreams(const std::string& session) EXCLUDES(streams_.mu);
  // The phone's bucket: 20 requests a second, 40 at once.
  std::shared_ptr<ratelimit::Limiter> PhoneLimiter(const std::string& session) EXCLUDES(streams_.mu);
  // The band members' mixes now (BandMixes; none when unset).
  std::vector<BandMix> BandMixesNow() const;
  // The role of a band phone that changes the given mixes
  // (pairing::MixRoles::For), made once per set for these phones.
  std::shared_ptr<const policy::Role> MixRole(std::span<const std::string> mixes) const;

  // ---- Pairing codes ----

  // A code as the pages show it: code, role, role_label, expires, until,
  // from (a day's code only) and url (while there is a phone base: "" for
  // none).
  base::Json ViewCode(const pairing::Code& c, std::string_view base) const;

 private:
  // The paired phones holding a request or stream open now.
  std::set<std::string> streamingPhones() EXCLUDES(streams_.mu);

  base::Mutex seen_mu_;
  std::map<std::string, SeenPhone> seen_ GUARDED_BY(seen_mu_);

  // The stream record of paired phones, by session id: their open requests
  // and streams (registration number to its cancel), their buckets, and
  // each relayed phone's one meter stream. Registrations of both kinds draw
  // from one counter.
  struct PhoneStream {
    uint64_t Number = 0;
    std::function<void()> Cancel;
  };
  struct PhoneTrack {
    base::Mutex mu;
    uint64_t n GUARDED_BY(mu) = 0;
    std::unordered_map<std::string, std::map<uint64_t, std::function<void()>>> open GUARDED_BY(mu);
    std::unordered_map<std::string, std::shared_ptr<ratelimit::Limiter>> limiter GUARDED_BY(mu);
    std::unordered_map<std::string, PhoneStream> meters GUARDED_BY(mu);
  };
  PhoneTrack streams_;

  const std::shared_ptr<pairing::MixRoles> mix_roles_;
};

// A phone role's label from the pairing role list; the id itself for a
// role the list lacks.
std::string PhoneRoleLabel(std::string_view id);

}  // namespace tovanel::phones
