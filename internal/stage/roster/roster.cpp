/*
 * Holds the rules for changing who plays in a band file and what they plug in: naming, prefixes,
 * singing and lead, boost, stage positions, source checks and the references that must follow a
 * rename. Most functions take the band::File and either answer a question about it or change it in
 * place and report what changed, so the caller decides when to save. Order matters between some of
 * them: a musician's new singing has to be set before followLead and boostVocals run, and
 * fohRefsTo must resolve its references before the names change, with followFOH rewriting them
 * afterwards. The JSON functions at the end turn requests into these types and results back into
 * answers.
 */
#include "internal/stage/roster/roster.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/patterns.h"
#include "internal/stage/roster/roster_internal.h"

namespace tovanel::stage::roster {

namespace {

// Trading lead counts as singing lead here, although checkSings doesn't accept it as an answer.
bool SingsLead(std::string_view sings) { return sings == "lead" || sings == "trades-lead"; }

// The text before the first point, and whether there is a point.
std::pair<std::string_view, bool> PrefixOf(std::string_view name) {
  // Ana.VOX gives Ana and true. A name that begins with a point gives an empty prefix and true, so
  // callers that need a real prefix also test for empty.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, false};
  return {name.substr(0, dot), true};
}

// The name starts with the prefix and a point, in any case, and goes on.
bool StartsWithPrefix(std::string_view name, std::string_view prefix) {
  // The length test comes first so that reading the character at prefix.size() stays inside the
  // name.
  if (name.size() <= prefix.size()) return false;
  if (name[prefix.size()] != '.') return false;
  return base::EqualFoldUnicode(name.substr(0, prefix.size()), prefix);
}

// Only the length of from is used, so the caller must have matched it with StartsWithPrefix first.
// The point stays in the tail: ana.VOX from Ana to Bo becomes Bo.VOX.
std::string Swapped(std::string_view name, std::string_view from, std::string_view to) {
  return std::string(to) + std::string(name.substr(from.size()));
}

// The words of a text at Unicode white space.
std::vector<std::string_view> Words(std::string_view s) {
  // The words are views into s, so they last only as long as the text behind it.
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const base::Rune r = base::DecodeRune(s.substr(i));
    // At least one byte is passed each time, so the loop moves on even if a decode reports no
    // length.
    const size_t n = std::max<size_t>(1, r.len);
    if (base::IsSpace(r.r)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A socket name's group and range, or none.
struct Range {
  std::string Group;
  int64_t First = 0, Last = 0;
};
// Without a second number Last equals First, a range of one socket. A number that can't be parsed
// makes the whole name unreadable, and portsOverlap then compares plain text.
std::optional<Range> ReadRange(std::string_view name) {
  std::string group, first, last;
  if (!re2::RE2::FullMatch(name, Patterns().SocketRefPattern, &group, &first, &last)) return std::nullopt;
  auto a = base::ParseInt(first);
  if (!a) return std::nullopt;
  Range r{.Group = group, .First = *a, .Last = *a};
  if (!last.empty()) {
    auto b = base::ParseInt(last);
    if (!b) return std::nullopt;
    r.Last = *b;
  }
  return r;
}

}  // namespace

// The pointers lead into the file's own lists, so adding or removing sources can leave them
// dangling. Musicians come first in file order, then the playback rig.
std::vector<const band::Source*> playerSources(const band::File& f) {
  std::vector<const band::Source*> out;
  for (const band::Musician& m : f.Musicians) {
    for (const band::Source& s : m.Sources) out.push_back(&s);
  }
  if (f.Playback) {
    for (const band::Source& s : f.Playback->Sources) out.push_back(&s);
  }
  return out;
}

// Adds the venue's microphones to the players' sources, so that checks for a free name, channel or
// port see those as well.
std::vector<const band::Source*> bandSources(const band::File& f) {
  std::vector<const band::Source*> out = playerSources(f);
  if (f.Venue) {
    if (f.Venue->RoomMic) out.push_back(&f.Venue->RoomMic->Source);
    if (f.Venue->Talkback && f.Venue->Talkback->Source) out.push_back(&*f.Venue->Talkback->Source);
    if (f.Venue->MDMic) out.push_back(&f.Venue->MDMic->Source);
  }
  return out;
}

// Sings, Voice and Lead count as soon as they are set, even to an empty string, because clearing
// one is a change too. BoostBus isn't tested: boostVocals fills it only along with Boosted or
// Unboosted.
bool Edited::Changed() const {
  return !Was.empty() || !Renames.empty() || !Added.empty() || !Removed.empty() || Sings || Voice || !Monitor.empty() ||
         !Mix.empty() || Lead || !Boosted.empty() || !Unboosted.empty();
}

// ---- Shared rules ----

base::Error checkSings(std::string_view sings, std::string_view voice) {
  if (sings != "" && sings != "lead" && sings != "backing" && sings != "speaking") {
    return base::NewError(
        fmt::format("their mic is for lead, backing, speaking or nothing, not {}", base::Quote(sings)));
  }
  if (voice != "" && voice != "male" && voice != "female" && voice != "middle") {
    return base::NewError(
        fmt::format("voice should be female (higher), middle, male (lower) or empty, not {}", base::Quote(voice)));
  }
  return {};
}

// Makes a prefix from a full name: a quoted nickname wins, otherwise the first word is used, and a
// closing number is kept. Robert "Bob" Smith gives Bob, and Sax 2 gives Sax2. Points are dropped
// because a prefix ends at the first point in a name.
std::string shortName(std::string_view name) {
  static const re2::RE2 kNick("\"([^\"]+)\"");
  std::string nick;
  std::string_view text = name;
  if (re2::RE2::PartialMatch(name, kNick, &nick)) text = nick;
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return "Player";
  std::string out;
  for (char c : words.front()) {
    if (c != '.' && c != ',') out.push_back(c);
  }
  if (words.size() > 1 && AllDigits(words.back())) out += words.back();
  return out;
}

// Playback is never given out as it stands, since that name also stands for the rig. Numbering
// starts at 2: a second Ana becomes Ana 2, the next Ana 3.
std::string uniqueName(const band::File& file, std::string_view name) {
  auto taken = [&](std::string_view n) {
    if (base::EqualFoldUnicode(n, "playback")) return true;
    return findMusician(file, n) >= 0;
  };
  if (!taken(name)) return std::string(name);
  for (int i = 2;; ++i) {
    std::string next = fmt::format("{} {}", name, i);
    if (!taken(next)) return next;
  }
}

// Compares in any case and returns the first match, or -1 for nobody; check for that before using
// the result as an index.
int findMusician(const band::File& file, std::string_view name) {
  for (size_t i = 0; i < file.Musicians.size(); ++i) {
    if (base::EqualFoldUnicode(file.Musicians[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string wedgeName(std::string_view name) { return std::string(name) + "'s wedge"; }

bool isPlaybackOwner(std::string_view name) {
  const std::string n = base::ToLowerUnicode(base::TrimSpaceUnicode(name));
  return n == "playback" || base::HasPrefix(n, "playback (");
}

// The voice only matters for a vocal mic whose musician has one set. Any other source, or one
// without a musician, gets the plain treatment of its type.
std::vector<band::Setting> vocalTreatment(const sourcetypes::Set& types, const band::Musician* musician,
                                          const band::Source& source) {
  const sourcetypes::Type& t = types.For(musician, source);
  if (source.Kind == kVocalMic && musician != nullptr && !musician->Voice.empty()) {
    return t.ForVoice(musician->Voice).Treatment.Settings();
  }
  return t.Treatment.Settings();
}

void withTreatments(const sourcetypes::Set& types, std::vector<band::Source>& sources, const band::Musician& musician) {
  for (band::Source& s : sources) {
    // Settings already present are left alone; only a source with none gets its type's treatment.
    if (s.Settings.empty()) s.Settings = vocalTreatment(types, &musician, s);
  }
}

// Joins the settings as name=value; in list order, so the same settings in another order give a
// different key.
std::string settingsKey(const std::vector<band::Setting>& settings) {
  std::string out;
  for (const band::Setting& s : settings) {
    const base::Json& v = s.To.Get();
    out += s.Set;
    out += '=';
    // A number is one number however it was stored (100 and 100.0 alike),
    // so a treatment read back from the band file keeps its key.
    if (v.is_string()) {
      out += v.get<std::string>();
    } else if (v.is_number()) {
      out += base::FormatFloat(v.get<double>(), 'g');
    } else {
      out += v.dump();
    }
    out += ';';
  }
  return out;
}

// A mic that is only for speaking feeds no buses. The source is taken by value, so the caller's
// copy keeps its list.
band::Source mouthMic(band::Source source, std::string_view sings) {
  if (sings == "speaking") source.Buses.clear();
  return source;
}

// The player's name must be the one the file still uses, as gear is found by player/source. Gear
// matches in any case, but buses and solos need the exact spelling. What goes is noted in undo
// when one is given; null just removes.
void forget(band::File& file, std::string_view player, std::string_view source, Forgotten* undo) {
  const std::string input = fmt::format("{}/{}", player, source);
  std::erase_if(file.Equipment, [&](const band::Equipment& e) {
    if (!base::EqualFoldUnicode(e.Input, input)) return false;
    if (undo) undo->Gear.push_back(e);
    return true;
  });
  if (!file.Mix) return;
  // A bus that loses its last source stays in the list, empty.
  for (band::Bus& b : file.Mix->Buses) {
    std::erase_if(b.Sources, [&](const std::string& s) {
      if (s != source) return false;
      if (undo) undo->Buses.emplace_back(b.Name, s);
      return true;
    });
  }
  if (file.Mix->Boost) {
    std::erase_if(file.Mix->Boost->Solos, [&](const std::string& s) {
      if (s != source) return false;
      if (undo) undo->Solos.push_back(s);
      return true;
    });
  }
}

// ---- Renames ----

std::string playerPrefix(const band::Musician& m) {
  // The monitor mix is asked first, then the first source with a dotted name, and only then the
  // musician's name. A Guitarist with mix Gtr.IEM therefore gets Gtr, even if the first source is
  // plain Guitar.
  if (m.Monitor) {
    auto [prefix, dotted] = PrefixOf(m.Monitor->Mix);
    if (dotted && !prefix.empty()) return std::string(prefix);
  }
  for (const band::Source& s : m.Sources) {
    auto [prefix, dotted] = PrefixOf(s.Name);
    if (dotted && !prefix.empty()) return std::string(prefix);
  }
  return shortName(m.Name);
}

// Renames the musician's sources that carry the old prefix, then makes buses, solos and the
// monitor mix follow. Returns the old and new names in pairs, the monitor mix included, which
// followFOH can use for the front-of-house references. Gear inputs are not touched here.
std::vector<Renamed> renamePrefix(band::File& file, size_t index, std::string_view from, std::string_view to) {
  std::set<std::string> taken;
  const std::vector<band::Source>& own = file.Musicians[index].Sources;
  for (const band::Source* s : bandSources(file)) {
    // std::less orders pointers into different lists reliably, which a plain < does not promise.
    const std::less<const band::Source*> before;
    // The musician's sources lie side by side in memory, so an address inside that block marks one
    // of their own. Those are left out of the taken names; otherwise a change of case alone, ana
    // to Ana, would clash with itself.
    const bool mine = !own.empty() && !before(s, own.data()) && before(s, own.data() + own.size());
    if (!mine) taken.insert(base::ToLowerUnicode(s->Name));
  }

  std::vector<Renamed> out;
  std::map<std::string, std::string> renamed;  // old name in lower case → new name
  band::Musician& m = file.Musicians[index];
  for (band::Source& s : m.Sources) {
    if (!StartsWithPrefix(s.Name, from)) continue;
    const std::string swapped = Swapped(s.Name, from, to);
    std::string name = swapped;
    // If Bo.VOX is taken the mic becomes Bo.VOX2, then Bo.VOX3. Each chosen name joins the taken
    // ones, so two of the musician's sources can't be given the same new name.
    for (int n = 2; taken.contains(base::ToLowerUnicode(name)); ++n) name = swapped + std::to_string(n);
    taken.insert(base::ToLowerUnicode(name));
    // The pair has to be noted before s.Name is overwritten below, or the old name would be lost.
    out.push_back(Renamed{s.Name, name});
    renamed[base::ToLowerUnicode(s.Name)] = name;
    s.Name = name;
  }
  auto mapped = [&](const std::string& ref) -> std::string {
    if (auto it = renamed.find(base::ToLowerUnicode(ref)); it != renamed.end()) return it->second;
    // A pattern such as Ana.* names no single source, so it isn't in the map; its prefix is
    // swapped directly, giving Bo.*. Other references without an entry stay as they are.
    if (StartsWithPrefix(ref, from) && ref.find('*') != std::string::npos) return Swapped(ref, from, to);
    return ref;
  };
  if (file.Mix) {
    for (band::Bus& b : file.Mix->Buses) {
      for (std::string& ref : b.Sources) ref = mapped(ref);
    }
    if (file.Mix->Boost) {
      for (std::string& ref : file.Mix->Boost->Solos) ref = mapped(ref);
    }
  }
  if (m.Monitor && StartsWithPrefix(m.Monitor->Mix, from)) {
    std::string mix = uniqueMix(file, index, Swapped(m.Monitor->Mix, from, to));
    out.push_back(Renamed{m.Monitor->Mix, mix});
    file.Musicians[index].Monitor->Mix = std::move(mix);
  }
  return out;
}

// Only the other musicians' mixes count as taken, so a musician can keep their own. The number
// goes before the point to leave the ending intact: Gtr.IEM becomes Gtr2.IEM. Without a point it
// simply goes at the end.
std::string uniqueMix(const band::File& file, size_t index, std::string_view mix) {
  auto taken = [&](std::string_view name) {
    for (size_t i = 0; i < file.Musicians.size(); ++i) {
      const band::Musician& m = file.Musicians[i];
      if (i != index && m.Monitor && base::EqualFoldUnicode(m.Monitor->Mix, name)) return true;
    }
    return false;
  };
  if (!taken(mix)) return std::string(mix);
  const size_t dot = mix.find('.');
  const std::string_view base = mix.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : mix.substr(dot);
  for (int n = 2;; ++n) {
    std::string next = fmt::format("{}{}{}", base, n, rest);
    if (!taken(next)) return next;
  }
}

// ---- Vocal mics and the lead ----

bool portsOverlap(std::string_view a, std::string_view b) {
  const auto ra = ReadRange(a), rb = ReadRange(b);
  // Names that don't read as sockets overlap only when they are the same text, and two empty ports
  // never do.
  if (!ra || !rb) return !a.empty() && a == b;
  if (ra->Group != rb->Group) return false;
  // Two ranges meet when each starts no later than the other ends: 3-4 and 4 share socket 4, while
  // 1-2 and 3 fail because 3 is past 2.
  return ra->First <= rb->Last && rb->First <= ra->Last;
}

// Returns the first offered vocal mic that can come back without a clash, renamed to the present
// prefix: Ana.VOX under Bo is tried as Bo.VOX. A mic without name, channel or port is passed over.
// One shared name, channel or socket anywhere in the file, venue microphones included, rules it
// out.
std::optional<band::Source> restorable(const band::File& file, const std::vector<band::Source>& offered,
                                       std::string_view prefix) {
  for (const band::Source& o : offered) {
    if (o.Kind != kVocalMic || o.Name.empty() || o.Channel == 0 || o.Port.empty()) continue;
    band::Source mic = o;
    if (auto [head, dotted] = PrefixOf(mic.Name); dotted) {
      mic.Name = fmt::format("{}.{}", prefix, std::string_view(o.Name).substr(head.size() + 1));
    }
    const std::vector<const band::Source*> all = bandSources(file);
    const bool clash = std::any_of(all.begin(), all.end(), [&](const band::Source* s) {
      return base::EqualFoldUnicode(s->Name, mic.Name) || s->Channel == mic.Channel || portsOverlap(s->Port, mic.Port);
    });
    if (!clash) return mic;
  }
  return std::nullopt;
}

// Expects the musician's Sings to be up to date already. Returns the new lead when it moved, with
// an empty string for nobody, and nothing when it stays.
std::optional<std::string> followLead(band::File& file, size_t index) {
  if (!file.Mix || !file.Mix->Vocals) return std::nullopt;
  band::VocalMix& v = *file.Mix->Vocals;
  const int current = findMusician(file, v.Lead);
  const band::Musician& m = file.Musicians[index];
  std::optional<std::string> next;
  if (current == static_cast<int>(index) && !SingsLead(m.Sings)) {
    // The lead has stopped singing lead, so the first lead singer in file order takes over. If
    // there is none, the empty string stays and clears the lead.
    next = std::string();
    for (const band::Musician& o : file.Musicians) {
      if (SingsLead(o.Sings)) {
        next = o.Name;
        break;
      }
    }
  } else if (current != static_cast<int>(index) && SingsLead(m.Sings) &&
             (current < 0 || !SingsLead(file.Musicians[current].Sings))) {
    // A new lead singer takes the place only when it is vacant or its holder doesn't sing lead, so
    // a working lead is never displaced.
    next = m.Name;
  }
  if (!next || *next == v.Lead) return std::nullopt;
  v.Lead = *next;
  return next;
}

// Puts a lead singer's vocal mics on the boost bus and takes everyone else's off it, noting each
// mic that changed. It edits only the sources' own bus lists, not the sources listed under the
// mix's buses.
void boostVocals(band::File& file, band::Musician& m, Edited& out) {
  const std::string bus = file.BoostBus();
  if (bus.empty()) return;
  const bool lead = SingsLead(m.Sings);
  for (band::Source& s : m.Sources) {
    if (s.Kind != kVocalMic) continue;
    const bool on = std::any_of(s.Buses.begin(), s.Buses.end(),
                                [&](const std::string& b) { return base::EqualFoldUnicode(b, bus); });
    // A mic already on the bus in any spelling is left alone, so running this twice adds nothing.
    if (lead && !on) {
      s.Buses.insert(s.Buses.begin(), bus);
      out.Boosted.push_back(s.Name);
    } else if (!lead && on) {
      std::erase_if(s.Buses, [&](const std::string& b) { return base::EqualFoldUnicode(b, bus); });
      out.Unboosted.push_back(s.Name);
    }
  }
  if (!out.Boosted.empty() || !out.Unboosted.empty()) out.BoostBus = bus;
}

// ---- Places ----

std::pair<band::Position, bool> bestSpot(const band::File& file, int row) {
  // Tries places from the centre line outwards in half-metre steps, right and left in turn,
  // staying 1 m inside each edge: on an 8 m stage x runs to 3 and -3. Distance is measured to
  // everyone, other rows included. The first place with 2 m clear wins and returns true; failing
  // that, the roomiest one returns with false.
  const double y = file.Stage.RowY(row);
  std::vector<band::Position> taken;
  for (const band::Musician& m : file.Musicians) taken.push_back(m.Position);
  if (file.Playback) taken.push_back(file.Playback->Position);
  auto nearest = [&](double x) {
    double best = std::numeric_limits<double>::infinity();
    for (const band::Position& p : taken) best = std::min(best, std::hypot(p.XM - x, p.YM - y));
    return best;
  };
  // Starting below zero lets the first place tried become the best so far, even when someone
  // stands exactly there.
  double bestX = 0, bestD = -1;
  for (int step = 0; step * 0.5 <= file.Stage.WidthM / 2 - 1; ++step) {
    const double d = step * 0.5;
    for (double x : {d, -d}) {
      const double near = nearest(x);
      if (near >= 2.0) return {band::Position{.XM = x + 0.0, .YM = y, .Facing = 0, .Assumed = true}, true};
      // Only a strictly better distance replaces the best, so a tie goes to the place nearer the
      // centre.
      if (near > bestD) {
        bestD = near;
        bestX = x;
      }
    }
  }
  return {band::Position{.XM = bestX + 0.0, .YM = y, .Facing = 0, .Assumed = true}, false};
}

// Widens the stage in the file itself, 2 m at a time, until a place is free: 8, 10, 12 and so on
// up to 16. At that width the roomiest place is accepted even if it is closer than 2 m. A stage
// already wider is left as it is.
band::Position openSpot(band::File& file, int row) {
  constexpr double kWidest = 16;
  for (;;) {
    auto [spot, found] = bestSpot(file, row);
    if (found || file.Stage.WidthM >= kWidest) return spot;
    file.Stage.WidthM = std::min(file.Stage.WidthM + 2, kWidest);
  }
}

// ---- The band source editor ----

std::vector<std::string> Problems(const base::Error& err) {
  // Splits a message of several lines into one problem a line. Blank lines are dropped, and no
  // error gives an empty list.
  std::vector<std::string> out;
  if (!err) return out;
  const std::string text = err.Message();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = base::TrimSpaceUnicode(std::string_view(text).substr(start, end - start));
    // The 11 is the length of "band file: " and has to change with it.
    if (base::HasPrefix(line, "band file: ")) line.remove_prefix(11);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// Gives sources that come back from an edit without settings the stored values of the source with
// the same name. The name is trimmed before the search, which compares exactly, so a renamed
// source finds no match and stays without them.
void keepUnshown(std::vector<band::Source>& edited, const std::vector<band::Source>& stored) {
  for (band::Source& s : edited) {
    s.Name = std::string(base::TrimSpaceUnicode(s.Name));
    s.Port = base::ToUpperUnicode(base::TrimSpaceUnicode(s.Port));
    // Settings that were sent stand for the whole group: the reason, guide and levels are then not
    // filled in from the stored source either.
    if (!s.Settings.empty()) continue;
    for (const band::Source& was : stored) {
      if (was.Name != s.Name) continue;
      s.Settings = was.Settings;
      s.Why = was.Why;
      s.Guide = was.Guide;
      s.IEMDB = was.IEMDB;
      s.PreampDB = was.PreampDB;
      s.Wireless = was.Wireless;
      break;
    }
  }
}

// Gathers every problem instead of stopping at the first, so they can be shown together. Names are
// compared in any case, but only within this musician's own list.
std::vector<base::Error> sourceChecks(const band::Musician& m) {
  std::vector<base::Error> out;
  std::set<std::string> seen;
  for (size_t i = 0; i < m.Sources.size(); ++i) {
    const band::Source& s = m.Sources[i];
    if (s.Name.empty()) {
      out.push_back(base::NewError(fmt::format("{}: source {} needs a name", m.Name, i + 1)));
    } else if (!seen.insert(base::ToLowerUnicode(s.Name)).second) {
      out.push_back(base::NewError(fmt::format("{}: two sources are called {}", m.Name, s.Name)));
    }
    // Channel 0 passes, since it stands for no channel yet; restorable skips such a mic too.
    if (s.Channel > 40 || s.Channel < 0) {
      out.push_back(
          base::NewError(fmt::format("{} / {}: channel {}: the WING has channels 1 to 40", m.Name, s.Name, s.Channel)));
    }
    if (s.Stereo && !s.Port.empty() && s.Port.find('-') == std::string::npos) {
      out.push_back(
          base::NewError(fmt::format("{} / {}: a stereo source takes two ports, like LCL.3-4", m.Name, s.Name)));
    }
  }
  if (m.Monitor && m.Monitor->Type != "iem" && m.Monitor->Type != "wedge" && m.Monitor->Type != "headphones") {
    out.push_back(base::NewError(
        fmt::format("{}: monitor type is iem, wedge or headphones, not {}", m.Name, base::Quote(m.Monitor->Type))));
  }
  return out;
}

// ---- Front-of-house references ----

std::vector<std::string*> fohRefsTo(band::File& file, std::string_view player) {
  // Each reference is resolved by the names in the file now, so this must run before a rename. The
  // pointers lead into the stems and feeds, whose lists must not grow or shrink until followFOH
  // has used them.
  std::vector<std::string*> out;
  if (!file.FrontOfHouse) return out;
  auto take = [&](std::string& ref) {
    const band::FoundSource found = file.FindSource(ref);
    if (found.source != nullptr && found.owner == player) out.push_back(&ref);
  };
  for (band::Stem& s : file.FrontOfHouse->Stems) {
    for (std::string& ref : s.Sources) take(ref);
  }
  for (band::VenueFeed& f : file.FrontOfHouse->Feeds) {
    if (f.Kind == "split" || f.Kind == "direct") take(f.Source);
  }
  return out;
}

void followFOH(const std::vector<std::string*>& refs, std::string_view now, const std::vector<Renamed>& renamed) {
  auto mapped = [&](std::string_view name) {
    for (const Renamed& r : renamed) {
      if (r.From == name) return r.To;
    }
    return std::string(name);
  };
  for (std::string* ref : refs) {
    const size_t slash = ref->find('/');
    if (slash == std::string::npos) {
      *ref = mapped(*ref);
      continue;
    }
    // An empty now means the musician kept their name, so the owner part stays. A reference that
    // begins with the slash keeps its empty owner.
    const std::string owner = slash == 0 || now.empty() ? ref->substr(0, slash) : std::string(now);
    *ref = owner + "/" + mapped(std::string_view(*ref).substr(slash + 1));
  }
}

// ---- JSON ----

void to_json(base::Json& j, const AddedSource& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Renamed& v) { base::ToJSON(j, v); }

void to_json(base::Json& j, const Added& v) {
  j = base::Json::object();
  j["musician"] = v.Musician;
  j["new"] = v.New;
  if (!v.Monitor.empty()) j["monitor"] = v.Monitor;
  j["sources"] = v.Sources;
  j["position"] = v.Position;
  if (!v.BoostBus.empty()) j["boost_bus"] = v.BoostBus;
  if (v.Moved) j["moved"] = *v.Moved;
  if (!v.Conflicts.empty()) j["conflicts"] = v.Conflicts;
}

void to_json(base::Json& j, const PlayerEdit& v) {
  j = base::Json{
      {"musician", v.Musician}, {"name", v.Name}, {"sings", v.Sings}, {"voice", v.Voice}, {"monitor", v.Monitor}};
  if (!v.Restore.empty()) j["restore"] = v.Restore;
  if (v.PutBack) j["put_back"] = true;
}

void to_json(base::Json& j, const Edited& v) {
  j = base::Json::object();
  j["musician"] = v.Musician;
  if (!v.Was.empty()) j["was"] = v.Was;
  if (!v.Renames.empty()) j["renamed"] = v.Renames;
  if (!v.Added.empty()) j["added"] = v.Added;
  if (!v.Removed.empty()) j["removed"] = v.Removed;
  // The test is whether a value is set, not whether it is empty: an empty string goes out to say
  // that the singing, voice or lead was cleared.
  if (v.Sings) j["sings"] = *v.Sings;
  if (v.Voice) j["voice"] = *v.Voice;
  if (!v.Monitor.empty()) j["monitor"] = v.Monitor;
  if (!v.Mix.empty()) j["mix"] = v.Mix;
  if (v.Lead) j["lead"] = *v.Lead;
  if (!v.Boosted.empty()) j["boosted"] = v.Boosted;
  if (!v.Unboosted.empty()) j["unboosted"] = v.Unboosted;
  if (!v.BoostBus.empty()) j["boost_bus"] = v.BoostBus;
  j["undo"] = v.Undo;
}

void to_json(base::Json& j, const SourcesSaved& v) {
  // Starting from an empty array makes conflicts a list in the answer even when there are none.
  j = base::Json{{"problems", v.Problems}, {"conflicts", base::Json::array()}};
  for (const patch::SocketConflict& c : v.Conflicts) j["conflicts"].push_back(c);
}

void from_json(const base::Json& j, PlayerRequest& v) {
  base::ReadField(j, "name", v.Name);
  base::ReadNeeded(j, "instrument", v.Instrument, "choose an instrument");
  base::ReadField(j, "sings", v.Sings);
  base::ReadField(j, "voice", v.Voice);
  base::ReadField(j, "monitor", v.Monitor);
  // The setup's fields sit beside the others in the same object, so the whole object is read again
  // for them.
  if (j.is_object()) j.get_to(v.Setup);
}

void from_json(const base::Json& j, PlayerEdit& v) {
  base::ReadNeeded(j, "musician", v.Musician, "say which musician");
  // These flags tell a field sent empty, which asks for clearing, from one left out, as both leave
  // the same empty string behind.
  v.GaveName = j.contains("name");
  v.GaveSings = j.contains("sings");
  v.GaveVoice = j.contains("voice");
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "sings", v.Sings);
  base::ReadField(j, "voice", v.Voice);
  base::ReadField(j, "monitor", v.Monitor);
  base::ReadField(j, "restore", v.Restore);
  base::ReadField(j, "put_back", v.PutBack);
}

void from_json(const base::Json& j, SourcesEdit& v) {
  base::ReadNeeded(j, "musician", v.Musician, "say whose inputs these are");
  // Null clears what a person can clear here (the sources, the monitor);
  // a field left out is kept.
  base::ReadField(j, "sources", v.Sources);
  if (!v.Sources && j.contains("sources")) v.Sources.emplace();
  base::ReadField(j, "monitor", v.Monitor);
  if (!v.Monitor && j.contains("monitor")) v.Monitor.emplace();
  base::ReadField(j, "no_monitor", v.NoMonitor);
  base::ReadField(j, "moves", v.Moves);
}

}  // namespace tovanel::stage::roster
