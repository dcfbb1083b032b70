// The band file made from a corrected discovery: the console's strips give
// the sources exactly; who owns them, their kinds and roles, and where
// everyone stands (a placeholder) come from the discovery.

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string>

#include "internal/band/fromconsole.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patterns.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::roster {

namespace {

constexpr std::string_view kFirstNote =
    "Read from the console by Tovanel: the channels, sockets and mixes are the console's. Where everyone stands is "
    "a placeholder (assumed: true).";
// Returned when no musician comes out, even if playback or building mics were found.
constexpr std::string_view kNobodyToSave =
    "there's nobody to save: the console has no named channels in use yet. Name them on the console, or choose a "
    "band from the talent library";

bool Has(const re2::RE2& re, std::string_view s) { return re2::RE2::PartialMatch(s, re); }

}  // namespace

// Lays the discovered type over a source already filled from its strip. It sets the kind and, for
// some types, the source type, stand or notes, and leaves the other fields alone. "other" and
// unknown types end as instrument-mic.
void bandKind(band::Source& s, const DiscSource& d) {
  const auto& p = Patterns();
  const std::string& t = d.Type;
  if (t == "vocal") {
    s.Kind = "vocal-mic";
  } else if (t == "speech") {
    s.Kind = "vocal-mic";
    s.SourceType = "speech";
    static const re2::RE2 lectern("pulpit|lectern|podium");
    static const re2::RE2 lav("(^|[^a-z])(lav|lavalier)");
    static const re2::RE2 headset("headset|(^|[^a-z])hs([^a-z]|$)");
    // The three patterns above are lower case and have no case flag, so they need the lowered
    // name.
    const std::string name = base::ToLowerUnicode(d.Name);
    // The first match wins: "Podium table" gets a table stand, not a lectern.
    if (name.find("table") != std::string::npos) {
      s.Stand = "table";
    } else if (Has(lectern, name)) {
      s.Stand = "lectern";
    } else if (Has(lav, name)) {
      s.Notes = "lavalier";
    } else if (Has(headset, name)) {
      s.Notes = "headset";
    } else {
      s.Notes = "handheld";
    }
    // Table and lectern names set no note above, so the trim keeps a lone "wireless" from ending
    // in a space; a handheld becomes "wireless handheld".
    if (d.Wireless) s.Notes = std::string(base::TrimSpaceUnicode("wireless " + s.Notes));
  } else if (t == "ambient") {
    s.Kind = "room-mic";
  } else if (t == "computer") {
    s.Kind = "playback";
    s.Notes = "computer";
  } else if (t == "playback") {
    s.Kind = "playback";
  } else if (t == "talkback") {
    s.Kind = "talkback";
  } else if (t == "instrument") {
    static const re2::RE2 keys("(?i)organ|synth|keys|key|rhodes|b3");
    static const re2::RE2 di("(?i)bass|gtr|guitar|(^|[^a-z])di([^a-z]|$)");
    // Drums are tried first, then keys, then DI. "Synth Bass", unless a drum pattern takes it, is
    // therefore a keyboard and not a DI.
    if (Has(p.DrumChanPattern, d.Name) || Has(p.OverheadPattern, d.Name)) {
      s.Kind = "drum-mic";
    } else if (Has(keys, d.Name)) {
      s.Kind = "keyboard";
    } else if (Has(di, d.Name)) {
      s.Kind = "di";
    } else {
      s.Kind = "instrument-mic";
    }
  } else {
    s.Kind = "instrument-mic";
  }
  if (d.Wireless) s.Wireless = true;
}

// The name matters only for instruments. Bass is tested before guitar and keys, so "Bass Guitar"
// has the role bass unless a drum pattern matches first.
std::string roleOf(const DiscSource& d) {
  if (d.Type == "vocal") return "vocals";
  if (d.Type == "speech") return "speaker";
  if (d.Type != "instrument") return "other";
  const auto& p = Patterns();
  static const re2::RE2 bass("(?i)bass");
  if (Has(p.DrumChanPattern, d.Name) || Has(p.OverheadPattern, d.Name)) return "drums";
  if (Has(bass, d.Name)) return "bass";
  if (Has(p.GuitarChanPattern, d.Name)) return "guitar";
  if (Has(p.KeysChanPattern, d.Name)) return "keys";
  return "instrument";
}

// Creates the venue on first use, so a file in which no building mic is kept has none.
band::Venue& ensureVenue(band::File& f) {
  if (!f.Venue) f.Venue = band::Venue{};
  return *f.Venue;
}

// Gives the row from 0 to 3, the index plotSpots uses, or -1 for no place. A person's own sources
// decide, with instrument ahead of vocal and vocal ahead of speech: a singer who also plays goes
// in row 2, as does someone with no sources.
int plotRow(const DiscPerson& person, const std::vector<DiscSource>& sources) {
  const std::string& k = person.Kind;
  if (k == "venue" || k == "nobody" || k == "playback") return -1;
  if (k == "mic") return 0;
  if (k == "group") return Has(Patterns().ChoirPattern, person.Name) ? 3 : 2;
  int speech = 0, vocal = 0, instrument = 0;
  for (const DiscSource& s : sources) {
    if (!base::EqualFoldUnicode(s.Person, person.Name)) continue;
    if (s.Type == "speech") ++speech;
    if (s.Type == "vocal") ++vocal;
    if (s.Type == "instrument") ++instrument;
  }
  if (instrument > 0) return 2;
  if (vocal > 0) return 1;
  if (speech > 0) return 0;
  return 2;
}

// Spreads the people over up to four rows, centred on x = 0, with y growing from row 0 on. The
// result is keyed by lowered name, so callers must lower the name to look it up, and two people
// whose names differ only in case share one place.
std::map<std::string, band::Position> plotSpots(const std::vector<DiscPerson>& people, double width, double depth,
                                                const std::vector<DiscSource>& sources) {
  std::vector<std::string> rows[4];
  for (const DiscPerson& p : people) {
    const int r = plotRow(p, sources);
    if (r >= 0) rows[r].push_back(p.Name);
  }
  const double usable = std::max(2.0, width - 2);
  // At least 2 m is counted as usable, so a line holds two or more and the loop below always
  // advances. For a 16 m stage, 14 m is usable: floor(14 / 1.8) + 1 = 8 people a line.
  const size_t per_line = static_cast<size_t>(std::floor(usable / 1.8)) + 1;
  if (depth <= 0) depth = 9;
  const double gap = std::min(1.4, depth / 7);
  double y = std::min(1.0, 0.12 * depth);
  const double edge = width / 2 - 0.8;
  std::map<std::string, band::Position> out;
  for (const auto& row : rows) {
    if (row.empty()) continue;
    for (size_t start = 0, line = 0; start < row.size(); start += per_line, ++line) {
      const size_t n = std::min(per_line, row.size() - start);
      // A lone person would divide by zero, hence the special case. Eight people on 14 m stand
      // min(2.4, 14 / 7) = 2 m apart, from -7 to 7.
      const double spacing = n == 1 ? 2.4 : std::min(2.4, usable / static_cast<double>(n - 1));
      // Only a short odd line is shifted, by half a space, so its people don't stand straight
      // behind those in front. With ten people, the last two land at 0 and 2.4.
      const double offset = (line % 2 == 1 && n < per_line) ? spacing / 2 : 0;
      for (size_t j = 0; j < n; ++j) {
        double x = (static_cast<double>(j) - static_cast<double>(n - 1) / 2) * spacing + offset;
        x = std::clamp(x, -edge, edge);
        // y is held 0.8 m short of the depth, so on a 9 m stage lines past 8.2 all stay at 8.2.
        out[base::ToLowerUnicode(row[start + j])] =
            band::Position{.XM = Round1(x), .YM = Round1(std::min(y, depth - 0.8)), .Facing = 0, .Assumed = true};
      }
      y += gap;
    }
    // The extra space sets rows further apart than lines within a row. At 9 m deep the gap is
    // about 1.29, so after a one-line first row at 1.0 the next row starts at 2.8.
    y += 0.4 * gap;
  }
  return out;
}

// Returns no file only when there is nobody to save. A file that fails validation comes back
// together with its error, so callers must check the error even when they get a file.
std::pair<std::optional<band::File>, base::Error> BandFileOf(const Discovery& d, const assistant::Model& model) {
  band::File f;
  f.Band = firstNonBlank({d.Band, d.Venue, "Our setup"});
  f.Stage = band::Stage{.WidthM = 16, .DepthM = 9};
  f.Notes.push_back(std::string(kFirstNote));

  std::map<std::string, const assistant::Strip*> strips;
  for (const std::string& path : model.Order) {
    auto it = model.Strips.find(path);
    if (it == model.Strips.end()) continue;
    // Same form as DiscSource::Key, such as ch.5, which is how the sources are matched to strips
    // below. The pointers lead into model and are good only as long as it is.
    strips[fmt::format("{}.{}", it->second.Kind, it->second.Num)] = &it->second;
  }
  std::map<std::string, const DiscMix*> monitors;
  for (const DiscMix& m : d.Mixes) {
    if (m.Owner.empty() || !isMonitorType(m.Type)) continue;
    // emplace keeps the first entry, so an owner of several monitor mixes gets the earliest one in
    // d.Mixes.
    monitors.emplace(base::ToLowerUnicode(m.Owner), &m);
  }
  std::vector<DiscPerson> people = d.People;
  if (std::any_of(d.Sources.begin(), d.Sources.end(), [](const DiscSource& s) { return s.Person.empty(); })) {
    people.push_back(DiscPerson{.Name = std::string(kNobodysSources), .Kind = "nobody"});
  }
  const auto spots = plotSpots(people, f.Stage.WidthM, f.Stage.DepthM, d.Sources);

  for (const DiscPerson& person : people) {
    const bool nobody = person.Kind == "nobody";
    std::vector<band::Source> sources;
    std::string role;
    for (const DiscSource& ds : d.Sources) {
      if (nobody ? !ds.Person.empty() : !base::EqualFoldUnicode(ds.Person, person.Name)) continue;
      auto st = strips.find(ds.Key);
      // A source whose strip isn't in this model is left out.
      if (st == strips.end()) continue;
      band::Source s = band::SourceFromStrip(model, *st->second);
      s.Name = ds.Name;
      // This must follow SourceFromStrip, since it overwrites part of what the strip gave.
      bandKind(s, ds);
      if (ds.Color > 0 && !d.OurColors) s.ConsoleColor = band::ConsoleColor{.Color = ds.Color, .Lit = ds.Lit};
      sources.push_back(std::move(s));
      // The first source sets the role, with one exception: a later vocal turns a speaker into a
      // singer. An instrument followed by a vocal keeps the instrument's role.
      if (role.empty() || (role == "speaker" && ds.Type == "vocal")) role = roleOf(ds);
    }
    if (person.Kind == "playback") {
      if (sources.empty()) continue;
      band::Playback pb;
      // On the 16 by 9 stage this comes to x = 6.5 and y = 4.
      pb.Position = band::Position{.XM = std::max(1.0, f.Stage.WidthM / 2 - 1.5),
                                   .YM = std::min(4.0, f.Stage.DepthM - 1),
                                   .Facing = 0,
                                   .Assumed = true};
      pb.Sources = std::move(sources);
      f.Playback = std::move(pb);
      continue;
    }
    if (person.Kind == "venue") {
      for (band::Source& s : sources) {
        // Both flags are worked out again for each source because the branches below fill the
        // slots: the first talkback and the first room mic are kept, and later ones become notes.
        const bool talkback = !f.Venue || !f.Venue->Talkback;
        const bool room = !f.Venue || !f.Venue->RoomMic;
        if (s.Kind == "talkback" && talkback) {
          ensureVenue(f).Talkback = band::Talkback{.Switch = "mic", .Source = s};
        } else if (s.Kind == "room-mic" && room) {
          ensureVenue(f).RoomMic = band::RoomMic{.Use = "rta", .Installed = true, .Source = s};
        } else {
          f.Notes.push_back(fmt::format("{} ({}) is one of the building's mics, left out of the band file.", s.Name,
                                        s.Port));
        }
      }
      continue;
    }
    band::Musician m;
    m.Name = person.Name;
    m.Role = nobody ? "" : role;
    m.Sources = std::move(sources);
    if (nobody) m.NoMonitor = true;
    // This comes after the role from the sources, so a choir is "choir" whatever its mics say.
    if (person.Kind == "group" && Has(Patterns().ChoirPattern, person.Name)) m.Role = "choir";
    const std::string key = base::ToLowerUnicode(person.Name);
    if (auto sp = spots.find(key); sp != spots.end()) {
      m.Position = sp->second;
    } else {
      // plotSpots gives the "nobody" entry no place, so it lands here at the origin.
      m.Position = band::Position{.XM = 0, .YM = 0, .Facing = 0, .Assumed = true};
    }
    if (!nobody) {
      if (auto mon = monitors.find(key); mon != monitors.end()) {
        const DiscMix& mx = *mon->second;
        m.Monitor = band::Monitor{.Type = mx.Type,
                                  .Mix = mx.Name,
                                  .Path = mx.Path,
                                  .Output = band::OutputsFrom(model, base::ToUpper(mx.Kind), static_cast<int>(mx.Num))};
      } else {
        // Having no monitor is written down explicitly when the person owns no monitor mix.
        m.NoMonitor = true;
      }
    }
    f.Musicians.push_back(std::move(m));
  }

  for (const DiscBox& b : d.Boxes) {
    if (b.Skip) continue;
    f.StageBoxes.push_back(
        band::StageBox{.Name = b.Label, .Port = b.Port, .Chain = b.Chain, .Model = b.Model, .First = b.First,
                       .Last = b.Last});
  }
  if (f.Musicians.empty()) return {std::nullopt, base::NewError(std::string(kNobodyToSave))};
  // Validation has to run before the return moves f away.
  base::Error err = f.Validate();
  return {std::move(f), err};
}

}  // namespace tovanel::stage::roster
