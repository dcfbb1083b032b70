#pragma once
// The people store, people.json: each player's mobile number and their
// twelve-hour mix links, which open the player's own monitor mix on a phone.
//
//   stage::People p;
//   p.File = dataDir + "/people.json";
//   p.SetPhone("The Example Band", "Nora", "+4712345678");
//   auto [link, err] = p.Link(svc.File(), "Nora");      // the live one, or a new one
//   auto l = p.Lookup(token);                           // ErrLinkExpired once gone
//   p.Seen(token);                                      // written at most once a minute
//
// Numbers hang under the slug of the band's name, links under the band
// file's path: a link belongs to one band file. Player names are compared
// without regard to case.
//
// One lock (mu_) guards the document and the file for each whole operation
// (Renew is two). The file is written at mode 0600 and read on first use and
// again whenever it was replaced on disk since it was last read or written.
// TokenPrefix and Routed run with the lock held and must not call back into
// the store.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/stage/errors.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage {

struct MixLink {
  std::string Token{};    // `token`
  std::string Band{};     // `band`: the band file's path
  std::string Player{};   // `player`: as given when made
  base::Time Created{};   // `created`: full precision, UTC
  base::Time Expires{};   // `expires`: created + 12 h
  base::Time LastText{};  // `last_text`: always written; zero until texted
  base::Time Opened{};    // `opened`, omitted while zero
  base::Time LastSeen{};  // `last_seen`, omitted while zero
  std::string Holder{};   // `holder`, omitted while empty; 40 bytes at most

  bool operator==(const MixLink&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("token", &MixLink::Token, ""), base::Field("band", &MixLink::Band, ""),
                        base::Field("player", &MixLink::Player, ""), base::Field("created", &MixLink::Created, ""),
                        base::Field("expires", &MixLink::Expires, ""), base::Field("last_text", &MixLink::LastText, ""),
                        base::Field("opened", &MixLink::Opened, o, ""),
                        base::Field("last_seen", &MixLink::LastSeen, o, ""),
                        base::Field("holder", &MixLink::Holder, o, ""));
  }
};

void to_json(base::Json& j, const MixLink& v);
void from_json(const base::Json& j, MixLink& v);

class People {
 public:
  std::string File;                          // path of people.json
  std::function<std::string()> TokenPrefix;  // in front of each new token (the rig id and "-"); may be unset
  // Whether phones still reach a link by its token (the cloud relay routes
  // it); a live link it doesn't is made anew when asked for. Unset: every
  // live link is kept.
  std::function<bool(std::string_view token)> Routed;
  base::Clock* clock = nullptr;              // the system clock when null
  // Run after each Link and Revoke (so Renew too), with the lock released;
  // may be unset.
  std::function<void()> Changed;

  // The stored number, or "".
  std::string Phone(std::string_view band, std::string_view player) EXCLUDES(mu_);
  // Stores the number; an empty number removes the player's entry.
  base::Error SetPhone(std::string_view band, std::string_view player, std::string_view number) EXCLUDES(mu_);
  // Moves the number and this band file's links from one name to another.
  base::Error Rename(std::string_view band, std::string_view band_file, std::string_view from, std::string_view to)
      EXCLUDES(mu_);
  // The player's live link of the band file, else a new one (written). A new
  // link stays in memory also when only the write failed.
  std::pair<MixLink, base::Error> Link(std::string_view band_file, std::string_view player) EXCLUDES(mu_);
  // Revoke, then Link.
  std::pair<MixLink, base::Error> Renew(std::string_view band_file, std::string_view player) EXCLUDES(mu_);
  // Records a text message sent with the link; failures are ignored.
  void Texted(std::string_view token) EXCLUDES(mu_);
  // Records a visit, at most one write a minute per link; failures are ignored.
  void Seen(std::string_view token) EXCLUDES(mu_);
  // Sets who holds the link (trimmed, 40 bytes at most); ErrLinkExpired for
  // a token not in the store.
  base::Error SetHolder(std::string_view token, std::string_view holder) EXCLUDES(mu_);
  // The live link of the token; ErrLinkExpired when gone or never made.
  base::Result<MixLink> Lookup(std::string_view token) EXCLUDES(mu_);
  // Every live link, by token.
  std::vector<MixLink> Valid() EXCLUDES(mu_);
  // The player's live link of the band file.
  std::pair<MixLink, bool> Active(std::string_view band_file, std::string_view player) EXCLUDES(mu_);
  // Deletes the player's links of the band file (player empty: every link
  // of it); always writes.
  base::Error Revoke(std::string_view band_file, std::string_view player) EXCLUDES(mu_);

 private:
  struct Doc {
    std::map<std::string, std::map<std::string, std::string>> Phones;  // band slug → lower-cased player → number
    std::map<std::string, MixLink> Links;                              // token → link
  };

  base::Error load() REQUIRES(mu_);
  base::Error write() REQUIRES(mu_);
  base::Time now();
  const MixLink* live(std::string_view band_file, std::string_view player, base::Time at) const REQUIRES(mu_);

  base::Mutex mu_;
  Doc data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  FileVersion seen_ GUARDED_BY(mu_);
};

}  // namespace tovanel::stage
