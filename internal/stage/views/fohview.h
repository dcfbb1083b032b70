#pragma once
// The front-of-house view: how the band meets a venue's sound system. The
// mode the band's sound runs in and what it needs, the feeds to the venue
// with their words, the stems, the stereo mix, our main outputs, the asks,
// the contact, and the lists the page picks from (our sources, our output
// and input sockets, our PA gear, the buses that could carry a stem), with
// warnings and the gaps still open. stage::FrontOfHouse builds it from the
// band file, the console and the current floorplan; the venue sheet
// (VenueSheetOf) reads it.
//
//   auto view = stage::views::FrontOfHouse(svc);               // the page's record
//   auto ctx = stage::views::fohCtx(svc);                      // output sockets, once per request
//   ctx.words("A.3");                                   // "Stage left SD8 out 3"
//   auto sheet = stage::views::VenueSheet(svc, "host", "us");  // the paper for the venue's technician

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/file.h"
#include "internal/band/venuesheet.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/patch/outputs.h"

namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::views {


struct FOHMode {
  std::string ID{};  // venue, band or venue-pa
  std::string Title{};
  std::string Job{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &FOHMode::ID, "the mode's key"),
                        base::Field("title", &FOHMode::Title, "the mode in a few words"),
                        base::Field("job", &FOHMode::Job, "what the band does in this mode"));
  }
};

// What the chosen mode needs of the page.
struct FOHNeeds {
  bool Feeds = false;
  bool Mains = false;
  bool PA = false;
  bool MainsToVenue = false;

  bool operator==(const FOHNeeds&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("feeds", &FOHNeeds::Feeds, "venue channels"),
                        base::Field("mains", &FOHNeeds::Mains, "our main outputs"),
                        base::Field("pa", &FOHNeeds::PA, "our speakers on the stage plot"),
                        base::Field("mains_to_venue", &FOHNeeds::MainsToVenue, "our mains go into the venue's system"));
  }
};

// One feed to the venue: the band file's feed (its keys first) and its words.
struct FeedRow {
  int64_t Ch = 0;  // the venue's channel
  std::string Name{};
  std::string Kind{};    // split, direct, stem or mix
  std::string Source{};  // a FOHSource's ref
  std::string Stem{};
  std::string Side{};
  std::string Port{};
  int64_t SplitCh = 0;
  std::string Tap{};
  std::string Level{};
  std::string Notes{};
  std::string Carries{};  // what the feed carries
  std::string Socket{};   // where it leaves us, in words
  std::string What{};
  std::string LevelIs{};   // its level in words
  std::string TapWords{};  // where a direct out is taken
  bool Phantom = false;    // its source takes phantom power
  std::vector<std::string> Warn{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using R = FeedRow;
    return base::Fields(
        base::Field("ch", &R::Ch, "the venue's channel"), base::Field("name", &R::Name, "the channel's name"),
        base::Field("kind", &R::Kind, "split, direct, stem or mix"),
        base::Field("source", &R::Source, o, "the source's ref"), base::Field("stem", &R::Stem, o, "the stem"),
        base::Field("side", &R::Side, o, "left or right"), base::Field("port", &R::Port, o, "our output socket"),
        base::Field("split_ch", &R::SplitCh, o, "the channel on the split snake"),
        base::Field("tap", &R::Tap, o, "empty or processed"), base::Field("level", &R::Level, o, "mic or line"),
        base::Field("notes", &R::Notes, o, "notes"), base::Field("carries", &R::Carries, "what it carries"),
        base::Field("socket", &R::Socket, o, "where it leaves us"), base::Field("what", &R::What, o, "what it is"),
        base::Field("level_is", &R::LevelIs, "its level"),
        base::Field("tap_words", &R::TapWords, o, "where the direct out is taken"),
        base::Field("phantom", &R::Phantom, o, "its source takes phantom power"),
        base::Field("warn", &R::Warn, o, "what is wrong with it"));
  }
};

struct StemRow {
  std::string Name{};
  std::vector<std::string> Sources{};
  bool Stereo = false;
  std::string Bus{};
  std::string Group{};
  std::vector<std::string> What{};  // the sources' names
  std::string BusIs{};              // the bus in words
  bool Missing = false;             // its bus is gone or renamed

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using R = StemRow;
    return base::Fields(base::Field("name", &R::Name, "the stem's name"),
                        base::Field("sources", &R::Sources, "the refs of its sources"),
                        base::Field("stereo", &R::Stereo, o, "a stereo stem"),
                        base::Field("bus", &R::Bus, o, "the mix that carries it"),
                        base::Field("group", &R::Group, o, "the band's group bus used instead"),
                        base::Field("what", &R::What, "its sources' names"),
                        base::Field("bus_is", &R::BusIs, o, "its mix in words"),
                        base::Field("missing", &R::Missing, o, "its mix is gone or renamed"));
  }
};

struct MainRow {
  std::string Role{};
  std::string Port{};
  std::string Speaker{};
  std::string Notes{};
  std::string RoleWords{};
  std::string Socket{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using R = MainRow;
    return base::Fields(base::Field("role", &R::Role, "left, right, sub, fill, delay or mono"),
                        base::Field("port", &R::Port, o, "our socket"), base::Field("speaker", &R::Speaker, o, "the speaker"),
                        base::Field("notes", &R::Notes, o, "notes"), base::Field("role_words", &R::RoleWords, "the role"),
                        base::Field("socket", &R::Socket, o, "our socket in words"));
  }
};

// One of our sources that could go to the venue.
struct FOHSource {
  std::string Ref{};  // owner, "/", source name
  std::string Name{};
  std::string Who{};
  std::string Type{};
  bool Stereo = false;
  bool Phantom = false;
  std::optional<bool> PhantomOn{};  // our console's 48 V switch, when it reports one
  std::string Level{};              // "line" or ""
  std::string Port{};
  int64_t Channel = 0;
  int64_t Order = 0;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = FOHSource;
    return base::Fields(base::Field("ref", &S::Ref, "player, /, source"), base::Field("name", &S::Name, "in plain words"),
                        base::Field("who", &S::Who, "the player"), base::Field("type", &S::Type, "the source type"),
                        base::Field("stereo", &S::Stereo, o, "a stereo source"),
                        base::Field("phantom", &S::Phantom, o, "needs phantom power"),
                        base::Field("phantom_on", &S::PhantomOn, o, "our console's phantom switch"),
                        base::Field("level", &S::Level, "line, or empty"), base::Field("port", &S::Port, o, "its socket"),
                        base::Field("channel", &S::Channel, o, "its console channel"),
                        base::Field("order", &S::Order, "the sort key"));
  }
};

struct SocketChoice {
  std::string Port{};
  std::string Words{};
  std::string Used{};
  bool Venue = false;

  bool operator==(const SocketChoice&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using C = SocketChoice;
    return base::Fields(base::Field("port", &C::Port, "the socket"), base::Field("words", &C::Words, "in words"),
                        base::Field("used", &C::Used, o, "what it carries now"),
                        base::Field("venue", &C::Venue, o, "a venue channel or main uses it"));
  }
};

struct SocketGroup {
  std::string Title{};
  std::vector<SocketChoice> Sockets{};

  bool operator==(const SocketGroup&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("title", &SocketGroup::Title, "the box or console"),
                        base::Field("sockets", &SocketGroup::Sockets, "its output sockets"));
  }
};

struct PAGear {
  std::string Name{};
  std::string What{};
  int64_t Power = 0;  // outlets

  bool operator==(const PAGear&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &PAGear::Name, "the gear"), base::Field("what", &PAGear::What, "its kind"),
                        base::Field("power", &PAGear::Power, base::kOmitEmpty, "outlets"));
  }
};

struct GroupChoice {
  std::string Path{};
  std::string Name{};

  bool operator==(const GroupChoice&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &GroupChoice::Path, "the bus"),
                        base::Field("name", &GroupChoice::Name, "its console name"));
  }
};

struct FOHGap {
  std::string Text{};
  std::string Fix{};  // the page card that fixes it

  bool operator==(const FOHGap&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("text", &FOHGap::Text, "what is missing"),
                        base::Field("fix", &FOHGap::Fix, base::kOmitEmpty, "feeds, mains, pa or asks"));
  }
};

struct FOHView {
  std::string Band{};
  std::string Runs{};
  std::vector<FOHMode> Modes{};
  FOHNeeds Needs{};
  std::optional<band::Split> Split{};
  std::vector<FeedRow> Feeds{};
  std::vector<StemRow> Stems{};
  std::optional<band::VenueMix> Mix{};
  std::vector<MainRow> Mains{};
  band::VenueNeeds Asks{};
  std::optional<band::AdvanceContact> Contact{};
  std::vector<FOHSource> Sources{};
  std::vector<SocketGroup> Sockets{};
  std::vector<SocketChoice> Inputs{};
  std::vector<PAGear> PA{};
  std::vector<GroupChoice> Groups{};
  std::string StageConnect{};
  std::vector<std::string> Warnings{};
  std::vector<FOHGap> Gaps{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using V = FOHView;
    return base::Fields(
        base::Field("band", &V::Band, "the band"), base::Field("runs", &V::Runs, "venue, band or venue-pa"),
        base::Field("modes", &V::Modes, "the three modes"), base::Field("needs", &V::Needs, "what the mode needs"),
        base::Field("split", &V::Split, o, "the split snake"), base::Field("feeds", &V::Feeds, "venue channels"),
        base::Field("stems", &V::Stems, "stems"), base::Field("mix", &V::Mix, o, "the venue's stereo mix"),
        base::Field("mains", &V::Mains, "our main outputs"), base::Field("asks", &V::Asks, "what we ask of the venue"),
        base::Field("contact", &V::Contact, o, "the advance contact"), base::Field("sources", &V::Sources, "our sources"),
        base::Field("sockets", &V::Sockets, "our output sockets"), base::Field("inputs", &V::Inputs, "our input sockets"),
        base::Field("pa", &V::PA, "our PA gear"), base::Field("groups", &V::Groups, "buses that could carry a stem"),
        base::Field("stage_connect", &V::StageConnect, o, "StageConnect output boxes"),
        base::Field("warnings", &V::Warnings, "for the whole view"), base::Field("gaps", &V::Gaps, "what is missing"));
  }
};

void to_json(base::Json& j, const FOHMode& v);
void to_json(base::Json& j, const FOHNeeds& v);
void to_json(base::Json& j, const FeedRow& v);
void to_json(base::Json& j, const StemRow& v);
void to_json(base::Json& j, const MainRow& v);
void to_json(base::Json& j, const FOHSource& v);
void to_json(base::Json& j, const SocketChoice& v);
void to_json(base::Json& j, const SocketGroup& v);
void to_json(base::Json& j, const PAGear& v);
void to_json(base::Json& j, const GroupChoice& v);
void to_json(base::Json& j, const FOHGap& v);
void to_json(base::Json& j, const FOHView& v);

// ---- Our sources ----

// Sources of the band file that could go to the venue, sorted by type
// (built-in types in their order, every other type after them).
std::vector<FOHSource> fohSources(const band::File& file, const sourcetypes::Set& types,
                                  const assistant::Values& values);
// The source set of the service (its store's, else the built-in types).
std::vector<FOHSource> fohSources(const Service& svc, const band::File& file, const assistant::Values& values);
// Marked phantom, or a condenser by its mic's name (never a line-level kind).
bool needsPhantom(const band::Source& source);
// "A.3-4" gives A, 3; found false for anything but capitals, a point and a
// number (with an optional "-" and a second number).
struct PortAt {
  std::string Group{};
  int64_t N = 0;
  bool Found = false;
  bool operator==(const PortAt&) const = default;
};
PortAt firstPort(std::string_view port);
// The socket that carries side ("right": the number plus one).
PortAt sidePort(std::string_view port, std::string_view side);

// ---- Our output sockets ----

// A StageConnect output box: its place on the line and the channels it plays.
struct SCBox {
  int64_t Place = 0;
  int64_t First = 0;
  int64_t Outs = 16;
  bool operator==(const SCBox&) const = default;
};
// switches: per place ("1", "2"...) switch name to setting, as the floorplan keeps them.
std::vector<SCBox> scOutBoxes(const assistant::Values& values,
                              const std::map<std::string, std::map<std::string, std::string>>& switches);
std::string scWords(const std::vector<SCBox>& boxes, int64_t channel);

// Every output socket with the StageConnect boxes, for one request.
struct FOHCtx {
  patch::OutCtx oc{};
  std::vector<patch::OutSocket> socks{};
  std::vector<SCBox> sc{};
  std::map<std::string, patch::OutSocket, std::less<>> byPort{};

  // "" for anything but exactly one socket.
  std::string words(std::string_view port) const;
  // venue: sockets a venue channel or main uses.
  std::vector<SocketGroup> sockets(const std::set<std::string, std::less<>>& venue) const;
  // The sockets that carry nothing, but for the taken ones, in group order.
  std::vector<std::string> freeSockets(const std::set<std::string, std::less<>>& taken) const;
};
FOHCtx fohCtx(const Service& svc);
// Pieces of fohCtx for a caller that has them.
FOHCtx fohCtxOf(patch::OutCtx oc, std::vector<patch::OutSocket> socks,
                const std::map<std::string, std::map<std::string, std::string>>& switches);

// ---- Words ----

// The split's name trimmed; "Split snake" when none.
std::string splitName(const std::optional<band::Split>& split);
// "VEN " and the stem's name upper-cased, as a console name.
std::string stemBusName(std::string_view stem);
// A main output's role in words: "Left", "Subs"; "" for a role not listed.
std::string roleWords(std::string_view role);
// "a, b and c".
std::string joinWords(const std::vector<std::string>& words);
// Buses 1 to 16 that could carry a stem: named, fed, no monitor mix, no
// effects return or click, not one of ours for a stem.
std::vector<GroupChoice> fohGroups(const assistant::Model& model, const std::set<std::string, std::less<>>& monitors);
// What is still missing.
std::vector<FOHGap> fohGaps(const FOHView& view, const band::File& file);

// The sheet for the venue's own technician from the band file and the
// front-of-house view. place: the word for the house side ("venue" when
// empty); us: the word for the act ("the band" when empty).
band::VenueSheet VenueSheetOf(const band::File& file, const FOHView& view, std::string_view place,
                              std::string_view us);

// ---- Built from and kept through the stage service ----

// How the band meets the venue's sound system, built afresh from the band
// file, the console and the current floorplan. Error: Load's only.
base::Result<FOHView> FrontOfHouse(const Service& svc);

// The venue sheet in the edition's words (place: "venue" or "host"; us:
// "the band" or "us"). Error: Load's only.
base::Result<band::VenueSheet> VenueSheet(const Service& svc, std::string_view place, std::string_view us);

struct SuggestedFeeds {
  std::vector<band::VenueFeed> Feeds{};
  std::vector<band::Stem> Stems{};  // only for "stem"
};

// Venue channels of one kind ("split", "direct", "stem" or "mix") from
// our sources, with free sockets filled in. Nothing is saved.
base::Result<SuggestedFeeds> SuggestFeeds(const Service& svc, std::string_view kind);

// Checks and tidies the set-up and keeps it in the band file (removing
// the section when nothing is left), under the band file's edit lock.
base::Error SaveFrontOfHouse(const Service& svc, band::FrontOfHouse foh);
// The version of the stored set-up (of null without one) that a page's
// save sends back; read it before the view, so a save in between makes the
// page's save stale.
std::string FrontOfHouseVersion(const Service& svc);
// SaveFrontOfHouse of the whole set-up read at version (Service::SaveListAt):
// a set-up changed since is refused as stale (ErrStale), nothing written.
base::Error SaveFrontOfHouseAt(const Service& svc, band::FrontOfHouse foh, const std::optional<std::string>& version);

}  // namespace tovanel::stage::views
