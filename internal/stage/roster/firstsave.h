#pragma once
// First connect, saving: the user's corrections of a discovery, the band
// file made from it, and the save that writes that file with its venue and
// stage boxes. Also the other roads to a band file: the band files found on
// disk, a draft from the console and the band builder.
//
//   stage::roster::DiscoverSave edits = ...;                   // from the page
//   auto [saved, err] = stage::roster::SaveDiscovery(svc, bands_dir, previous, edits);
//   if (err) return fail(422, err.Message());          // saved may hold what was done
//
// Nothing here writes to the console. New band files are written through a
// temporary file and renamed into place, and a new name is taken with no
// replace, so two saves (or two drafts) at once each get a file of their
// own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/library/player.h"
#include "internal/stage/errors.h"  // ErrBandExists
#include "internal/stage/roster/discover.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// ---- Corrections ----

struct DiscSourceEdit {
  std::string Key{};
  std::string Type{};
  std::string Person{};
  bool Nobody = false;
  bool Skip = false;

  bool operator==(const DiscSourceEdit&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using E = DiscSourceEdit;
    return base::Fields(base::Field("key", &E::Key, "the discovered source's key"),
                        base::Field("type", &E::Type, o, "the new type; empty keeps it"),
                        base::Field("person", &E::Person, o, "whose it is; blank keeps it"),
                        base::Field("nobody", &E::Nobody, o, "nobody's yet"),
                        base::Field("skip", &E::Skip, o, "leave it out"));
  }
};

struct DiscMixEdit {
  std::string Path{};
  std::string Type{};
  std::string Owner{};

  bool operator==(const DiscMixEdit&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &DiscMixEdit::Path, "the mix's console path"),
                        base::Field("type", &DiscMixEdit::Type, o, "the new type; empty keeps it"),
                        base::Field("owner", &DiscMixEdit::Owner, o, "whose monitor mix; empty: nobody's"));
  }
};

struct DiscBoxEdit {
  std::string Port{};
  int64_t Chain = 0;
  std::string Model{};
  bool Skip = false;

  bool operator==(const DiscBoxEdit&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("port", &DiscBoxEdit::Port, "A, B or C"),
                        base::Field("chain", &DiscBoxEdit::Chain, "place in the chain, 1 next to the console"),
                        base::Field("model", &DiscBoxEdit::Model, o, "the box's model"),
                        base::Field("skip", &DiscBoxEdit::Skip, o, "leave the box out"));
  }
};

// What the user changed on the first-connect page.
struct DiscoverSave {
  std::string Band{};
  std::string Venue{};
  std::vector<DiscSourceEdit> Sources{};
  std::vector<DiscMixEdit> Mixes{};
  std::vector<DiscBoxEdit> Boxes{};
  std::vector<DiscBoxEdit> Plan{};
  std::map<std::string, std::string> Rename{};
  bool OurColors = false;
  std::string Token{};

  bool operator==(const DiscoverSave&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = DiscoverSave;
    return base::Fields(base::Field("band", &S::Band, "the band's name; blank keeps the proposal's"),
                        base::Field("venue", &S::Venue, "the venue's name; blank keeps the proposal's"),
                        base::Field("sources", &S::Sources, "source corrections"),
                        base::Field("mixes", &S::Mixes, "mix corrections"),
                        base::Field("boxes", &S::Boxes, "corrections of the boxes the console reports"),
                        base::Field("plan", &S::Plan, o, "boxes to plan on empty ports"),
                        base::Field("rename", &S::Rename, o, "a person's name as read to the name to use"),
                        base::Field("our_colors", &S::OurColors, o, "colour the channels by what they are"),
                        base::Field("token", &S::Token, "the reading's token, as GET /api/discover gave it"));
  }
};

void to_json(base::Json& j, const DiscSourceEdit& v);
void from_json(const base::Json& j, DiscSourceEdit& v);
void to_json(base::Json& j, const DiscMixEdit& v);
void from_json(const base::Json& j, DiscMixEdit& v);
void to_json(base::Json& j, const DiscBoxEdit& v);
void from_json(const base::Json& j, DiscBoxEdit& v);
void to_json(base::Json& j, const DiscoverSave& v);
void from_json(const base::Json& j, DiscoverSave& v);

// The fixed word lists, in the order the refusals list them.
const std::vector<std::string>& DiscSourceTypes();
const std::vector<std::string>& BoxModels();
bool isMonitorType(std::string_view type);
bool validMixType(std::string_view type);

// Applies the corrections to a fresh discovery, in place. The first refusal
// stops it; what came before has changed d (a fresh reading the caller
// throws away on an error).
base::Error ApplyCorrections(Discovery& d, const DiscoverSave& edits);

// ---- The band file from a discovery ----

inline constexpr std::string_view kNobodysSources = "Sources without a person";

// The band file of a corrected discovery: an error (and no file) when it
// has no player; else the file and its validation's error.
std::pair<std::optional<band::File>, base::Error> BandFileOf(const Discovery& d, const assistant::Model& model);

// Placeholder places by a person's name in lower case.
std::map<std::string, band::Position> plotSpots(const std::vector<DiscPerson>& people, double width, double depth,
                                                const std::vector<DiscSource>& sources);
int plotRow(const DiscPerson& person, const std::vector<DiscSource>& sources);
void bandKind(band::Source& s, const DiscSource& d);
std::string roleOf(const DiscSource& d);
band::Venue& ensureVenue(band::File& f);

// ---- The save ----

struct PersonRole {
  std::string Name{};
  std::string Role{};
  bool operator==(const PersonRole&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &PersonRole::Name, "the person as the band file spells it"),
                        base::Field("role", &PersonRole::Role, "the suggested role"));
  }
};

struct DiscoverSaved {
  std::string File{};
  std::string Venue{};
  std::vector<std::string> Lines{};
  int64_t People = 0;
  int64_t Sources = 0;
  std::vector<PersonRole> Roles{};

  bool operator==(const DiscoverSaved&) const = default;
  static constexpr auto Fields() {
    using S = DiscoverSaved;
    return base::Fields(base::Field("file", &S::File, "the band file written"),
                        base::Field("venue", &S::Venue, "the venue as the venue list spells it"),
                        base::Field("lines", &S::Lines, "the summary"),
                        base::Field("people", &S::People, "persons in the band file"),
                        base::Field("sources", &S::Sources, "sources in the band file"),
                        base::Field("roles", &S::Roles, base::kOmitEmpty, "a suggested role per person"));
  }
};
void to_json(base::Json& j, const PersonRole& v);
void to_json(base::Json& j, const DiscoverSaved& v);

// Reads the console afresh, applies the corrections, writes the band file
// into bands_dir and adds the venue with its boxes. previous: the band file
// an earlier save for this console wrote, which may be replaced. The edits
// carry the token of the reading they were made on: another reading's (or
// none) is refused with ErrStale, nothing written. No record on an error
// before the file is written; the record so far with an error of the venue
// steps.
std::pair<std::optional<DiscoverSaved>, base::Error> SaveDiscovery(const Service& svc, const std::string& bands_dir,
                                                                   const std::string& previous,
                                                                   const DiscoverSave& edits);

std::vector<PersonRole> SuggestRoles(const band::File& f, bool church,
                                     const std::map<std::string, std::string>& kinds);
std::string suggestRole(bool church, const band::Musician& m);
std::string lowerWords(std::string_view text);
// The band's folder and file name: lower case, runs of other characters
// than a-z and 0-9 made "-", "-" trimmed; "" when nothing is left.
std::string folderName(std::string_view name);

// Writes a new band file <dir>/<name>/<name>.yaml, else with "-2", "-3"...
// added to folder and file, and answers its path. A name is taken only by
// creating it with no replace (the whole content appears at once, never
// half written), so writers at the same time each get their own; the path
// previous alone is replaced, through a temporary file renamed over it.
// Folders are made 0750, the file 0640.
base::Result<std::string> writeNewBandFile(const std::string& dir, std::string_view name, std::string_view bytes,
                                           const std::string& previous);
// Creates path with bytes (0640) unless something is there: the content
// goes to a temporary file first and is linked into place. False when the
// path was taken.
base::Result<bool> createNew(const std::string& path, std::string_view bytes);

// ---- Band files on disk, drafts and the band builder ----

struct Candidate {
  std::string Path{};
  std::string Band{};
  int64_t Musicians = 0;
  bool Current = false;
  base::Time Saved{};
  std::string Error{};  // a band file that doesn't load: its first problem

  bool operator==(const Candidate&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &Candidate::Path, "the file as found"),
                        base::Field("band", &Candidate::Band, "the band's name"),
                        base::Field("musicians", &Candidate::Musicians, "players in it"),
                        base::Field("current", &Candidate::Current, o, "the band file in use"),
                        base::Field("saved", &Candidate::Saved, o, "modified, UTC"),
                        base::Field("error", &Candidate::Error, o, "why it doesn't load"));
  }
};
void to_json(base::Json& j, const Candidate& v);

// The largest file Candidates reads.
inline constexpr int64_t kMaxCandidateBytes = 4 << 20;

// Band files up to three folders below each root, sorted by band name then
// path, each once however the roots reach it, its path cleaned ("./bands/x"
// is "bands/x"). Only regular files of at most 4 MiB on the root's own file
// system are read. Never fails.
std::vector<Candidate> Candidates(const Service& svc, const std::vector<std::string>& roots);
// Candidates, and besides them the band files that don't load (a file that
// decodes as a band file, or holds a top-level "musicians"), each with its
// first problem in Error and the band's name when it has one.
std::vector<Candidate> BandFiles(const Service& svc, const std::vector<std::string>& roots);

// A band file from what the console holds now, written new into
// <bands>/<folder>/<folder>.yaml; never over an existing file.
base::Result<std::string> Draft(const Service& svc, std::string_view name, const std::string& bands_dir);

struct BuildRequest {
  std::string Band{};
  std::vector<library::Player> Players{};
  std::string Inputs{};
  bool Replace = false;
  std::vector<std::string> Routing{};
};
void from_json(const base::Json& j, BuildRequest& v);

struct Built {
  band::File File{};
  std::string Path{};
  int64_t Channels = 0;
  int64_t Inputs = 0;
  bool Exists = false;
};
void to_json(base::Json& j, const Built& v);

// The band builder: built from the players, treated, coloured, with the
// routing templates; written unless a preview. A band that exists without
// Replace answers the result with an error wrapping ErrBandExists.
std::pair<std::optional<Built>, base::Error> Build(const Service& svc, BuildRequest req, const std::string& bands_dir,
                                                   bool preview);

// One built-in routing template: a bus to add to the band's mix plan and
// patterns to add to the boost's solos.
struct Template {
  std::string ID{};
  std::string Label{};
  std::string What{};
  std::optional<band::Bus> Bus{};
  std::vector<std::string> Solos{};
  std::string Guide{};  // the built-in guide page that explains it
};

// The four routing templates, in the order the routing page offers them.
const std::vector<Template>& RoutingTemplates();
// The template with exactly this id, or nullptr.
const Template* RoutingTemplate(std::string_view id);

// Adds a routing template's bus (and for the horn section the boost's
// solos) to the file. A bus the band has already (by name, any case) is
// refused before anything changes.
base::Error applyTemplate(band::File& f, std::string_view id);

}  // namespace tovanel::stage::roster
