/*
 * Turns a library entry into a band file on disk, and a band file back into an entry. On the way
 * out, Install checks the id, settles the path and stops if something is there; only then does
 * BandFile choose the players and build the file, which is written as YAML. On the way back,
 * FromBandFile maps roles to instrument ids, gathers the playback tracks and leaves out musicians
 * who only run playback.
 */
#include "internal/library/bandfile.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/library/lineup.h"
#include "internal/library/tables.h"

namespace tovanel::library {

namespace {

// An id that can only ever name one folder inside the bands folder.
bool PlainID(std::string_view id) {
  static const re2::RE2 kPlain("[A-Za-z0-9-]+");
  // FullMatch ties the pattern to the whole id, so a dot or a slash anywhere fails it, and so does
  // an empty id.
  return re2::RE2::FullMatch(id, kPlain);
}

// A role as an instrument id: trimmed, each blank a "-", lower case, then
// through the aliases.
std::string RoleID(std::string_view role) {
  std::string_view trimmed = base::TrimSpaceUnicode(role);
  std::string dashed;
  for (size_t i = 0; i < trimmed.size();) {
    base::Rune r = base::DecodeRune(trimmed.substr(i));
    // A rune of 0xFFFD with length 1 stands for a byte that isn't valid UTF-8; it is copied
    // through unchanged, never taken for a blank.
    if (!(r.r == 0xFFFD && r.len == 1) && base::IsSpace(r.r)) {
      dashed += '-';
    } else {
      dashed.append(trimmed.substr(i, r.len));
    }
    i += r.len;
  }
  std::string id = base::ToLowerUnicode(dashed);
  // " Electric Guitar " arrives here as "electric-guitar" and leaves as "guitar"; an id without an
  // alias is returned as it stands.
  if (auto it = Aliases().find(id); it != Aliases().end()) return it->second;
  return id;
}

void CollectTracks(const std::vector<band::Source>& sources, std::vector<Track>& out) {
  for (const auto& s : sources) {
    if (s.Kind != "playback") continue;
    size_t dot = s.Name.find('.');
    // Only the part up to the first dot goes: "PB.stems" gives "STEMS", while "cue" has no dot and
    // is kept whole.
    std::string name = dot == std::string::npos ? s.Name : s.Name.substr(dot + 1);
    out.push_back(Track{base::ToUpperUnicode(name), s.Stereo, s.InEarsOnly()});
  }
}

bool PlaybackOperator(const band::Musician& m) {
  // all_of is true for an empty list, so a musician without sources has to be ruled out first or
  // they would be dropped as an operator.
  if (m.Sources.empty() || !m.Sings.empty()) return false;
  return std::all_of(m.Sources.begin(), m.Sources.end(), [](const band::Source& s) { return s.Kind == "playback"; });
}

}  // namespace

std::string FromLibraryNote(const Entry& e) {
  return fmt::format("From the talent library: {}, {} lineup ({}).", e.Band, e.Lineup, e.Genre);
}

Built BandFile(const Entry& e, const Options& opts) {
  if (e.Members.empty()) return Built{std::nullopt, base::NewError("a band needs members")};
  auto players = Players(e, opts);
  if (!players) return Built{std::nullopt, players.error()};
  BuildOptions build;
  build.Notes = {FromLibraryNote(e), std::string(kStartingPointNote)};
  return Build(e.Band, *players, build);
}

std::string InstallName(const Entry& e, const Options& opts) {
  std::string name = e.ID;
  if (opts.Drums == Drums::kStereo &&
      std::any_of(e.Members.begin(), e.Members.end(), [](const Member& m) { return Family(m.Main()) == "drums"; })) {
    name += "-drums-lr";
  }
  const auto seats = std::count_if(e.Members.begin(), e.Members.end(), [](const Member& m) { return m.Panelist; });
  // A limit that covers every seat changes nothing, so it adds no suffix: with four seats, 2 gives
  // "-2-panelists" and 4 gives none.
  if (opts.Panelists > 0 && opts.Panelists < seats) name += fmt::format("-{}-panelists", opts.Panelists);
  return name + ".yaml";
}

Installed Install(const Entry& e, const std::string& dir, const Options& opts) {
  // A synced catalogue's ids come from the network: only a plain one may
  // become a folder name.
  if (!PlainID(e.ID)) {
    return Installed{"", false,
                     base::Errorf("{} isn't a library id: use letters, digits and dashes", base::Quote(e.ID))};
  }
  auto path = base::JoinInside(dir, e.ID + "/" + InstallName(e, opts));
  if (!path) return Installed{"", false, path.error()};
  struct stat st {};
  // This comes before the build, so a second install succeeds without looking at the options
  // beyond the file name.
  if (::stat(path->c_str(), &st) == 0) return Installed{*path, true, {}};

  Built built = BandFile(e, opts);
  if (built.Err) return Installed{"", false, built.Err};
  auto yaml = built.File->YAML();
  if (!yaml) return Installed{"", false, yaml.error()};
  // The folder is made only once the YAML is ready, so a failed build leaves nothing on disk.
  if (base::Error err = base::EnsureDir(dir + "/" + e.ID, 0750)) return Installed{"", false, err};
  if (base::Error err = base::WriteFileAtomic(*path, *yaml, 0640)) return Installed{*path, false, err};
  return Installed{*path, false, {}};
}

Entry FromBandFile(const band::File& f) {
  Entry e;
  e.ID = Slug(f.Band);
  e.Band = f.Band;
  e.Lineup = f.Updated;
  if (f.Playback) CollectTracks(f.Playback->Sources, e.Playback);
  for (const auto& m : f.Musicians) {
    // Tracks are taken before the operator check, so someone left out as a member still gives
    // theirs.
    CollectTracks(m.Sources, e.Playback);
    if (PlaybackOperator(m)) continue;
    Member member;
    member.Name = m.Name;
    std::string id = RoleID(m.Role);
    if (!id.empty() && id != "vocals" && id != "vocal" && id != "singer") member.Plays.push_back(id);
    if (m.Sings == "lead" || m.Sings == "trades-lead") {
      member.Plays.push_back("lead-vocal");
    } else if (m.Sings == "backing") {
      member.Plays.push_back("vocals");
    } else if (member.Plays.empty()) {
      // With no instrument and no known singing part the musician is offered as a lead singer, so
      // no member ends up with an empty Plays.
      member.Plays.push_back("lead-vocal");
    }
    if (m.Voice == "female") member.Voice = "female";
    e.Members.push_back(std::move(member));
  }
  return e;
}

}  // namespace tovanel::library
