#pragma once
// Handoff links: what a person's phone may do for one night (or, for a
// room's page, until taken back), and the notices that reach a band member's
// mix page.
//
//   handoff::Link l{.Kind = "usher", .Name = "Ana", .Grant = {.Mutes = {{.Path = "/ch/3/mute"}}}};
//   auto [made, err] = store.Create(l, "1234");     // token, expiry, PIN hash
//   auto got = store.Lookup(token);                 // ErrEnded once gone
//   if (!got->CheckPIN(typed)) ...
//   auto next = level.Next(present_db, +1);         // within Base ± 6 dB
//
// The records are stored as JSON under the keys named beside each field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::handoff {

// One handed-off level and the window a link may move it in.
// A fader all the way down (−∞).
inline constexpr double kLevelOff = -144;

struct Level {
  std::string Path{};   // `path`
  std::string Label{};  // `label`
  double Base = 0;      // `base`: dB when the link was made
  double Step = 0;      // `step`: dB per tap (1 when 0 or less)

  bool operator==(const Level&) const = default;

  double Max() const { return Base + 6; }
  double Min() const { return Base - 6; }
  // The value one tap up (dir > 0) or down from present, within Min..Max
  // and rounded to 0.1 dB; ErrAsFarAsItGoes when present is already within
  // 0.05 dB of the limit in that direction. Up from off (kLevelOff) is
  // Base itself: the level chosen for the link, not the window's bottom.
  base::Result<double> Next(double present, int dir) const;
  // Whether present is the fader off, where Next up goes to Base.
  static bool Off(double present);

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Level::Path, ""), base::Field("label", &Level::Label, ""),
                        base::Field("base", &Level::Base, ""), base::Field("step", &Level::Step, ""));
  }
};
void to_json(base::Json& j, const Level& v);
void from_json(const base::Json& j, Level& v);

inline const base::Error ErrAsFarAsItGoes = base::NewError("that's as far as it goes from here");
// The refusal of a link's announcement while the announcement mic is only
// guessed: the festival's engine gives it, the link's page answers it.
inline const base::Error ErrNoAnnounceMic = base::NewError("the announcement mic isn't set up yet: ask the sound tech");
// A link's announcement whose plan reaches past the announcement mic and
// the music (the festival's engine wraps it with the console path); the
// link's page answers it in ErrAnnounceReach's own words, with no path.
inline const base::Error ErrAnnounceReach = base::NewError(
    "this announcement would change more than the announcement mic and the music, so nothing changed: ask the "
    "sound tech to check the announcement mics");

struct Mute {
  std::string Path{};       // `path`
  std::string Label{};      // `label`
  bool UnmuteOnly = false;  // `unmute_only`: may only turn the sound on
  bool MuteOnly = false;    // `mute_only`: may only turn it off

  bool operator==(const Mute&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Mute::Path, ""), base::Field("label", &Mute::Label, ""),
                        base::Field("unmute_only", &Mute::UnmuteOnly, ""),
                        base::Field("mute_only", &Mute::MuteOnly, ""));
  }
};
void to_json(base::Json& j, const Mute& v);
void from_json(const base::Json& j, Mute& v);

// One group of a volunteer mix: its own levels and the members it moves.
struct GroupGrant {
  std::string Key{};             // `key`
  std::string Label{};           // `label`
  std::vector<Level> Levels{};   // `levels`
  std::vector<Level> Members{};  // `members`, left out when empty

  bool operator==(const GroupGrant&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &GroupGrant::Key, ""), base::Field("label", &GroupGrant::Label, ""),
                        base::Field("levels", &GroupGrant::Levels, ""),
                        base::Field("members", &GroupGrant::Members, base::kOmitEmpty, ""));
  }
};
void to_json(base::Json& j, const GroupGrant& v);
void from_json(const base::Json& j, GroupGrant& v);

// What a link may do; every key is left out when empty.
struct Grant {
  bool Cues = false;                  // `cues`
  bool Scenes = false;                // `scenes`
  bool Timeline = false;              // `timeline`
  std::vector<Level> Levels{};        // `levels`
  std::vector<Mute> Mutes{};          // `mutes`
  std::string Feedback{};             // `feedback`: the main fader Feedback! turns down
  std::vector<std::string> Mics{};    // `mics`: mute paths
  std::vector<std::string> Balance{};  // `balance`: fader paths
  bool Announce = false;              // `announce`
  bool OnStage = false;               // `on_stage`
  std::vector<std::string> Parts{};   // `parts`: room mix paths
  std::vector<GroupGrant> Groups{};   // `groups`
  std::string Mix{};                  // `mix`: the volunteer mix's path
  bool Carve = false;                 // `carve`

  bool operator==(const Grant&) const = default;

  // Whether the grant allows nothing at all.
  bool Empty() const;
  // path is one of Balance and at least 2 of Balance are paths of Levels.
  bool InBalance(std::string_view path) const;
  // path is one of Parts.
  bool Part(std::string_view path) const;
  // Every non-empty path named by levels, mutes, Feedback, the groups'
  // levels and members, and Mics; sorted, each once.
  std::vector<std::string> Paths() const;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("cues", &Grant::Cues, o, ""), base::Field("scenes", &Grant::Scenes, o, ""),
        base::Field("timeline", &Grant::Timeline, o, ""), base::Field("levels", &Grant::Levels, o, ""),
        base::Field("mutes", &Grant::Mutes, o, ""), base::Field("feedback", &Grant::Feedback, o, ""),
        base::Field("mics", &Grant::Mics, o, ""), base::Field("balance", &Grant::Balance, o, ""),
        base::Field("announce", &Grant::Announce, o, ""), base::Field("on_stage", &Grant::OnStage, o, ""),
        base::Field("parts", &Grant::Parts, o, ""), base::Field("groups", &Grant::Groups, o, ""),
        base::Field("mix", &Grant::Mix, o, ""), base::Field("carve", &Grant::Carve, o, ""));
  }
};
void to_json(base::Json& j, const Grant& v);
void from_json(const base::Json& j, Grant& v);

// The kinds of link, in the order the store knows them.
inline constexpr std::string_view kKinds[] = {"mix", "cues", "room", "show", "stage", "usher", "helper", "stream"};

struct Link {
  std::string Token{};      // `token`
  std::string Kind{};       // `kind`: one of kKinds
  std::string Name{};       // `name`: the person's
  std::string Phone{};      // `phone`
  std::string Notify{};     // `notify`: the band member told of calls and alarms
  std::string Room{};       // `room`
  std::string Space{};      // `space`
  handoff::Grant Grant{};   // `grant`
  std::string PIN{};        // `pin`: the salted hash; "" for none
  base::Time Created{};     // `created`
  base::Time Expires{};     // `expires`: zero for none
  base::Time Revoked{};     // `revoked`, left out while zero
  std::string CreatedBy{};  // `created_by`: the creating request's address
  std::string By{};         // `by`: who made it, as the server logs them
  std::string Replaces{};   // `replaces`: the token of the link this one replaces

  bool operator==(const Link&) const = default;

  // The person's label, the actor of every journal entry made through the
  // link: "Ana (usher)", "Hall page".
  std::string Actor() const;
  // True without a PIN, else when typed hashes to the stored PIN (constant
  // time).
  bool CheckPIN(std::string_view typed) const;
  // A volunteer-mix link made before the groups were buses.
  bool Retired() const;
  // Not revoked, and no expiry or one after now.
  bool Valid(base::Time now) const;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("token", &Link::Token, ""), base::Field("kind", &Link::Kind, ""),
        base::Field("name", &Link::Name, ""), base::Field("phone", &Link::Phone, o, ""),
        base::Field("notify", &Link::Notify, o, ""), base::Field("room", &Link::Room, o, ""),
        base::Field("space", &Link::Space, o, ""), base::Field("grant", &Link::Grant, ""),
        base::Field("pin", &Link::PIN, o, ""), base::Field("created", &Link::Created, ""),
        base::Field("expires", &Link::Expires, ""), base::Field("revoked", &Link::Revoked, o, ""),
        base::Field("created_by", &Link::CreatedBy, o, ""), base::Field("by", &Link::By, o, ""),
        base::Field("replaces", &Link::Replaces, o, ""));
  }
};
void to_json(base::Json& j, const Link& v);
void from_json(const base::Json& j, Link& v);

// A word for a band member's mix page ("Ana called you to the stage").
struct Notice {
  int64_t ID = 0;         // `id`
  std::string For{};      // `for`
  std::string Kind{};     // `kind`
  std::string Text{};     // `text`
  std::string From{};     // `from`
  base::Time At{};        // `at`
  bool Dismissed = false;  // `dismissed`, left out while false
  // `link`: the token of the link whose tap raised it, left out when none;
  // kept in the store's file only, never in a copy the store hands out.
  std::string Link{};

  bool operator==(const Notice&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Notice::ID, ""), base::Field("for", &Notice::For, ""),
                        base::Field("kind", &Notice::Kind, ""), base::Field("text", &Notice::Text, ""),
                        base::Field("from", &Notice::From, ""), base::Field("at", &Notice::At, ""),
                        base::Field("dismissed", &Notice::Dismissed, base::kOmitEmpty, ""),
                        base::Field("link", &Notice::Link, base::kOmitEmpty, ""));
  }
};
void to_json(base::Json& j, const Notice& v);
void from_json(const base::Json& j, Notice& v);

// The end of the night for what is made at now, every link and code that
// lasts the night: the next 04:00 in now's zone (today's when now is
// before it), but no later than 12 hours after now; from now in that
// night's last hour, the next night's end, again no later than 12 hours
// after now.
base::Time EndOfNight(base::Time now);

// The stored form of a PIN: a random salt and the SHA-256 of salt and PIN.
base::Result<std::string> HashPIN(std::string_view pin);

}  // namespace tovanel::handoff
