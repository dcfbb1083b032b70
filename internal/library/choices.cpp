/*
 * Turns the id a player picks, with the setup that goes with it, into the inputs the part needs,
 * and builds the pick list itself. Sources copies an instrument's inputs from the library tables
 * and names and routes them. SourcesFor starts from that result and applies the setup: a DJ and
 * playback tracks get their inputs rebuilt, while some single-input instruments can switch between
 * mono and stereo. Choices runs the same Sources lookup to word and count each row, so the list
 * follows the tables. The JSON functions write a part and its setup as one flat object.
 */
#include "internal/library/choices.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/tables.h"

namespace tovanel::library {

namespace {

// One row of the pick list. The id is also the key Choices looks up: a row without an instrument
// drops out of the list without an error. Two ids are special: vocals isn't looked up, and
// drums-lr is looked up as drums.
struct ChoiceRow {
  const char* id;
  const char* label;
  const char* player;
  bool common;
};

// The list a player picks from, in the order it is shown.
constexpr ChoiceRow kChoiceRows[] = {
    {"vocals", "Singer", "Singer", true},
    {"acoustic-guitar", "Acoustic guitar", "Acoustic guitarist", true},
    {"guitar", "Electric guitar", "Guitarist", true},
    {"bass", "Bass", "Bassist", true},
    {"keys", "Keyboard", "Keyboard player", true},
    {"piano", "Piano", "Pianist", true},
    {"organ", "Organ", "Organist", true},
    {"drums", "Drums (mics)", "Drummer", true},
    {"drums-lr", "Drums (stereo L/R)", "Drummer", true},
    {"percussion", "Percussion", "Percussionist", true},
    {"dj", "DJ", "DJ", true},
    {"tracks", "Playback tracks", "Tracks", true},
    {"sax", "Sax", "Saxophonist", false},
    {"trumpet", "Trumpet", "Trumpeter", false},
    {"trombone", "Trombone", "Trombonist", false},
    {"fiddle", "Fiddle", "Fiddler", false},
    {"violin", "Violin", "Violinist", false},
    {"cello", "Cello", "Cellist", false},
    {"upright-bass", "Upright bass", "Bassist", false},
    {"banjo", "Banjo", "Banjo player", false},
    {"mandolin", "Mandolin", "Mandolin player", false},
    {"dobro", "Dobro", "Dobro player", false},
    {"accordion", "Accordion", "Accordionist", false},
    {"harmonica", "Harmonica", "Harmonica player", false},
    {"flute", "Flute", "Flautist", false},
    {"tin-whistle", "Tin whistle", "Whistle player", false},
    {"vibraphone", "Vibraphone", "Vibraphonist", false},
    {"tuba", "Tuba", "Tuba player", false},
    {"viola", "Viola", "Violist", false},
    {"bass-pedals", "Bass pedals (Taurus style)", "Bass pedal player", false},
    {"sample-pad", "Sample pads / triggers", "Sample pad player", false},
    {"handheld-mic", "Handheld mic (speech)", "Host", false},
    {"lectern-mic", "Lectern mic", "Speaker", false},
    {"table-mic", "Table mic (panelist)", "Panelist", false},
    {"headset-mic", "Headset mic", "Presenter", false},
    {"lav-mic", "Lavalier mic", "Presenter", false},
    {"program", "Program audio (laptop, video)", "Program", false},
    {"computer", "Computer (slides, videos, walk-in music)", "Computer", false},
    {"acoustic-piano", "Grand or upright piano (miked)", "Pianist", false},
    {"choir-mic", "Choir mics (a pair)", "Choir", false},
    {"room-mic", "Room mic (stream ambience)", "Room mic", false},
    {"talkback", "Talkback mic (to monitors only)", "Talkback", false},
    {"area-mic", "Area mic (over the chorus)", "Chorus", false},
    {"float-mic", "Float mic (stage lip)", "Float mic", false},
    {"sfx", "Sound effects (SFX) playback", "SFX", false},
};

// The drum kit taken as one stereo line.
band::Source StereoDrumPair() {
  // No bus is set here, because Sources gives it the drum group. It is one source with Stereo set,
  // so it counts as a single channel.
  band::Source s;
  s.Name = "Drums L/R";
  s.Kind = "e-drum";
  s.Connector = "trs";
  s.Stereo = true;
  s.Notes = "stereo L/R from the kit: an electronic kit's outputs or a drum submix";
  return s;
}

bool Contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Changes the list Sources made, in place: the mixer out or the decks first, then the extras.
// After an error the list may be half changed, so the caller has to drop it.
base::Error ExpandDJ(std::string_view short_name, const Setup& setup, std::vector<band::Source>& sources) {
  if (setup.Decks < 0 || setup.Decks > 2) {
    return base::Errorf("a DJ has the mixer out, 1 or 2 decks, not {}", setup.Decks);
  }
  // Zero, the value when nothing is chosen, means the DJ's own mixer feeds the desk; the table's
  // input stays and only its note changes.
  if (setup.Decks == 0) {
    if (!sources.empty()) sources.front().Notes = "the DJ mixer's main out, L/R";
  } else {
    // Decks replace the mixer out instead of adding to it. With short name X and 2 decks the list
    // becomes X.DECK1 and X.DECK2, both stereo.
    sources.clear();
    for (int n = 1; n <= setup.Decks; ++n) {
      band::Source deck;
      deck.Name = fmt::format("{}.DECK{}", short_name, n);
      deck.Kind = "di";
      deck.Connector = "trs";
      deck.Stereo = true;
      deck.Buses = {"DJ"};
      deck.Notes = fmt::format("deck {}, L/R", n);
      sources.push_back(std::move(deck));
    }
  }
  // Walks the table rather than the player's picks, so extras come out in table order and one
  // picked twice is added once.
  for (const auto& extra : DJExtras()) {
    if (!Contains(setup.Extras, extra.Key)) continue;
    // A copy, because the name and bus change while the table entry has to stay as it is for the
    // next DJ.
    band::Source s = extra.Src;
    s.Name = fmt::format("{}.{}", short_name, s.Name);
    s.Buses = {"DJ"};
    sources.push_back(std::move(s));
  }
  // The loop above passes over a word it doesn't know, so this second pass is what turns a
  // misspelt extra into an error.
  for (const auto& e : setup.Extras) {
    bool known = std::any_of(DJExtras().begin(), DJExtras().end(), [&](const DJExtra& x) { return x.Key == e; });
    if (!known) return base::Errorf("a DJ extra is mic, sampler or laptop, not {}", base::Quote(e));
  }
  return {};
}

// Replaces the table's playback inputs with one input for each track, numbered by the outputs it
// uses.
base::Error ExpandTracks(std::string_view short_name, const Setup& setup, std::vector<band::Source>& sources) {
  auto tracks = TracksFor(setup);
  if (!tracks) return tracks.error();
  // Cleared only once the tracks are known to be valid, so a refused setup leaves the list as it
  // was.
  sources.clear();
  // Counts physical outputs, not tracks. CLICK and CUE in mono followed by a stereo BGV read
  // "output 1", "output 2" and "outputs 3–4".
  int output = 1;
  for (const auto& t : *tracks) {
    band::Source s;
    s.Name = fmt::format("{}.{}", short_name, t.Name);
    s.Kind = "playback";
    s.Connector = "trs";
    s.Stereo = t.Stereo;
    s.IEMOnly = t.IEMOnly;
    std::string words = t.Stereo ? fmt::format("outputs {}\u2013{}", output, output + 1) : fmt::format("output {}", output);
    output += t.Stereo ? 2 : 1;
    // In-ear tracks get a bus of their own, apart from TRACKS, so click and cue don't travel with
    // the music.
    if (t.IEMOnly) {
      s.Buses = {"CLICK.CUE"};
      s.Notes = "playback " + words + ": in-ears only, never the house";
    } else {
      s.Buses = {"TRACKS"};
      s.Notes = "playback " + words;
    }
    sources.push_back(std::move(s));
  }
  return {};
}

// A source's inputs in words, as the choice list shows them.
std::string SourceWord(const band::Source& s) {
  // Has to come before the plain instrument-mic case, which would call it just "mic". It returns
  // at once because "pair" already says two, so no "stereo" goes in front.
  if (s.Kind == "instrument-mic" && s.Mic == "condenser pair") return "condenser pair";
  std::string word;
  if (s.Kind == "vocal-mic" || s.Kind == "talkback") {
    word = s.Mic + " mic";
  } else if (s.Kind == "room-mic") {
    word = "room mic";
  } else if (s.Kind == "di" || s.Kind == "keyboard" || s.Kind == "modeler") {
    word = "DI";
  } else if (s.Kind == "instrument-mic") {
    word = "mic";
  } else if (s.Kind == "e-drum") {
    word = "line";
  }
  // A stereo keyboard reads "stereo DI", a mono one "DI".
  return s.Stereo ? "stereo " + word : word;
}

using base::Field, base::kOmitEmpty;

// Every key of a setup is left out when empty; a part carries them beside
// its id.
constexpr auto kSetupFields =
    base::Fields(Field("stereo", &Setup::Stereo, kOmitEmpty, ""), Field("decks", &Setup::Decks, kOmitEmpty, ""),
                 Field("extras", &Setup::Extras, kOmitEmpty, ""), Field("outputs", &Setup::Outputs, kOmitEmpty, ""),
                 Field("click_cue", &Setup::ClickCue, kOmitEmpty, ""), Field("tracks", &Setup::Tracks, kOmitEmpty, ""));

constexpr auto kPartFields = base::Fields(Field("id", &Part::ID, ""));

// The two stereo flags are left out when false, so a missing key stands for false.
constexpr auto kChoiceFields =
    base::Fields(Field("id", &Choice::ID, ""), Field("label", &Choice::Label, ""), Field("player", &Choice::Player, ""),
                 Field("detail", &Choice::Detail, ""), Field("channels", &Choice::Channels, ""),
                 Field("common", &Choice::Common, ""), Field("can_stereo", &Choice::CanStereo, kOmitEmpty, ""),
                 Field("stereo", &Choice::Stereo, kOmitEmpty, ""));

}  // namespace

// Works from a copy of the instrument's inputs, so renaming and routing them doesn't touch the
// shared table. An id without an instrument is an error.
base::Result<PartSources> Sources(std::string_view id, std::string_view short_name, int many_kits) {
  const bool stereo_kit = id == "drums-lr";
  // The stereo kit has no table entry of its own; it borrows the tier, family and group of drums,
  // and only its inputs differ.
  const Instrument* in = FindInstrument(stereo_kit ? std::string_view("drums") : id);
  if (in == nullptr) return std::unexpected(base::Errorf("{} isn't an instrument the library knows", base::Quote(id)));
  const bool drums = in->Family == "drums";
  std::vector<band::Source> templates = drums && stereo_kit ? std::vector<band::Source>{StereoDrumPair()} : in->Src;
  PartSources out;
  out.Tier = in->Tier;
  out.Sources.reserve(templates.size());
  for (auto& s : templates) {
    // These two get no bus at all, which keeps them out of the instrument's group; the other
    // inputs go to that group alone.
    if (s.Kind == "room-mic" || s.Kind == "talkback") {
      s.Buses.clear();
    } else {
      s.Buses = {in->Group};
    }
    // One drummer's kit reads as the table names it; with two kits each
    // kit's names carry its drummer's short name.
    if (!drums || many_kits > 0) s.Name = fmt::format("{}.{}", short_name, s.Name);
    out.Sources.push_back(std::move(s));
  }
  return out;
}

// Each special case returns early, so the mono or stereo choice further down never applies to a DJ
// or to tracks.
base::Result<PartSources> SourcesFor(std::string_view id, std::string_view short_name, const Setup& setup,
                                     int many_kits) {
  auto own = Sources(id, short_name, many_kits);
  if (!own) return own;
  if (id == "dj") {
    if (base::Error err = ExpandDJ(short_name, setup, own->Sources)) return std::unexpected(err);
    return own;
  }
  if (id == "tracks") {
    if (base::Error err = ExpandTracks(short_name, setup, own->Sources)) return std::unexpected(err);
    return own;
  }
  const auto& can = CanStereo();
  // Needs a choice made, an instrument that allows it and exactly one input. Otherwise the choice
  // is passed over without an error, and an unset one keeps the table's default.
  if (setup.Stereo.has_value() && can.find(id) != can.end() && own->Sources.size() == 1) {
    band::Source& s = own->Sources.front();
    s.Stereo = *setup.Stereo;
    // A guitar in stereo is no longer a miked amp but a rig's line outputs, so the kind changes
    // and phantom power goes off. In mono the table's kind stays.
    if (id == "guitar" && *setup.Stereo) {
      s.Kind = "modeler";
      s.Phantom = false;
      s.Notes = "stereo L/R outputs of a modeler or stereo rig";
    }
  }
  return own;
}

// A list of tracks wins: Outputs and ClickCue count only when there is none.
base::Result<std::vector<Track>> TracksFor(const Setup& setup) {
  if (setup.Tracks.empty()) return DefaultTracks(setup.Outputs, setup.ClickCue);
  // Copied because CheckTracks rewrites the names and the setup is const.
  std::vector<Track> tracks = setup.Tracks;
  if (base::Error err = CheckTracks(tracks)) return std::unexpected(err);
  return tracks;
}

base::Result<std::vector<Track>> DefaultTracks(int outputs, std::optional<bool> click_cue) {
  // Zero means not given and becomes 2; a negative number is refused below.
  int n = outputs == 0 ? 2 : outputs;
  if (n < 1 || n > kMaxPlaybackOutputs) {
    return std::unexpected(
        base::Errorf("playback tracks have 1 to {} outputs, not {}", kMaxPlaybackOutputs, outputs));
  }
  std::vector<Track> tracks;
  int first = 1;
  // Click and cue take the first two outputs, so they need a third to leave room for music; unset
  // counts as yes. Four outputs give CLICK, CUE, TRK1 and TRK2, while two give TRK1 and TRK2
  // whatever click_cue says.
  if (n >= 3 && click_cue.value_or(true)) {
    tracks.push_back(Track{"CLICK", false, true});
    tracks.push_back(Track{"CUE", false, true});
    first = 3;
  }
  for (int i = first; i <= n; ++i) tracks.push_back(Track{fmt::format("TRK{}", i - first + 1), false, false});
  return tracks;
}

// Tidies the names in place as well as checking them, so the caller's list changes, and on an
// error the tracks already seen stay changed.
base::Error CheckTracks(std::vector<Track>& tracks) {
  if (tracks.empty()) return base::NewError("playback needs at least one track");
  std::set<std::string, std::less<>> seen;
  int outputs = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    Track& t = tracks[i];
    // Done before the pattern and the duplicate check, so " click " and "CLICK" count as the same
    // name.
    t.Name = base::ToUpperUnicode(base::TrimSpaceUnicode(t.Name));
    if (!re2::RE2::FullMatch(t.Name, ShortNamePattern())) {
      return base::Errorf("track {}: name it with up to 8 letters or digits, like CLICK or BGV", i + 1);
    }
    if (!seen.insert(t.Name).second) return base::Errorf("two tracks are called {}", t.Name);
    outputs += t.Stereo ? 2 : 1;
  }
  // Checked after the loop so that the message can give the full need: three stereo tracks and a
  // mono one make 7 outputs.
  if (outputs > kMaxPlaybackOutputs) {
    return base::Errorf("those tracks need {} outputs; playback has {} at most: combine some into one track", outputs,
                        kMaxPlaybackOutputs);
  }
  return {};
}

std::vector<Choice> Choices() {
  std::vector<Choice> list;
  list.reserve(std::size(kChoiceRows));
  const auto& can = CanStereo();
  for (const auto& row : kChoiceRows) {
    Choice c{row.id, row.label, row.player, "", 0, row.common, false, false};
    // Filled in by hand without asking Sources; the input a singer gets is the one VocalSource
    // describes.
    if (c.ID == "vocals") {
      c.Channels = 1;
      c.Detail = "vocal mic";
      list.push_back(std::move(c));
      continue;
    }
    // The short name is a filler: the names are thrown away, and only the number and kind of
    // inputs are used.
    auto own = Sources(c.ID, "X", 0);
    if (!own) continue;
    const auto& src = own->Sources;
    c.Channels = static_cast<int>(src.size());
    if (auto it = can.find(c.ID); it != can.end()) {
      c.CanStereo = true;
      c.Stereo = it->second;
    }
    if (c.ID == "dj") {
      c.Detail = "mixer out or 1\u20132 decks, extras";
    } else if (c.ID == "tracks") {
      // Two is what DefaultTracks gives when no outputs are chosen. The range in the words below
      // is typed out, so it has to be changed along with kMaxPlaybackOutputs.
      c.Channels = 2;
      c.Detail = "1\u20138 outputs, click and cue";
    } else if (c.CanStereo && !src.empty()) {
      // Worded from a mono copy, or a stereo default would read "stereo DI, mono or stereo".
      band::Source mono = src.front();
      mono.Stereo = false;
      c.Detail = SourceWord(mono) + ", mono or stereo";
    } else if (src.size() == 1) {
      c.Detail = SourceWord(src.front()) + ", 1 channel";
    } else {
      c.Detail = fmt::format("{} channels", src.size());
    }
    list.push_back(std::move(c));
  }
  return list;
}

void to_json(base::Json& j, const Setup& v) { base::ToJSONWith(j, v, kSetupFields); }
void from_json(const base::Json& j, Setup& v) { base::FromJSONWith(j, v, kSetupFields); }

// The id goes in first, then the setup's keys are added to the same object: a DJ with two decks is
// {"id": "dj", "decks": 2}.
void to_json(base::Json& j, const Part& v) {
  base::ToJSONWith(j, v, kPartFields);
  base::AppendJSONWith(j, v.Setup, kSetupFields);
}

// Both passes read the same flat object, each taking its own keys.
void from_json(const base::Json& j, Part& v) {
  base::FromJSONWith(j, v, kPartFields);
  base::FromJSONWith(j, v.Setup, kSetupFields);
}

// Both ways of taking a kit are one role, so a drummer stays a drummer whichever inputs were
// picked.
std::string Role(std::string_view id) { return id == "drums-lr" ? std::string("drums") : std::string(id); }

// A singer's microphone, built here rather than from the instrument table; prefix X gives the name
// X.VOX.
band::Source VocalSource(std::string_view prefix) {
  band::Source s;
  s.Name = std::string(prefix) + ".VOX";
  s.Kind = "vocal-mic";
  s.Mic = "SM58";
  s.Connector = "xlr";
  s.Stand = "boom";
  s.Buses = {"VOX.BGV"};
  return s;
}

void to_json(base::Json& j, const Choice& v) { base::ToJSONWith(j, v, kChoiceFields); }
void from_json(const base::Json& j, Choice& v) { base::FromJSONWith(j, v, kChoiceFields); }

}  // namespace tovanel::library
