/*
 * Maps short ids to wording, numbers and presets, and holds the word sets that names can be tested
 * against. The fixed tables are function-local statics: each is built on the first call, safely
 * across threads, and handed out by const reference for the rest of the run. Being const, they
 * can't grow by a lookup, so a caller has to handle a key that isn't there. Several tables share
 * their keys, so a new id in one may need a row in another. RunTables differs: its tables are set
 * once at run time, through atomic pointers, and read as empty until then.
 */
#include "internal/stage/words.h"

#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::stage {

namespace {

// The words of a list kept as one text, split at blanks.
WordSet Split(std::string_view text) {
  // Only the blank separates words; a tab or a line break would become part of one. Runs of blanks
  // and blanks at either end add nothing, so an empty word can't come from here.
  WordSet out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // At trailing blanks i has reached the end and j equals it, so there is no word to add.
    if (j > i) out.emplace(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// A run-time table: nothing until its one Set, then the whole table.
template <class V>
const Table<V>& onceGet(const std::atomic<const Table<V>*>& table) {
  // Static because a reference to it is returned; there is one for each value type V.
  static const Table<V> kEmpty;
  // Acquire pairs with the release in onceSet, so a reader that sees the pointer also sees the
  // finished table behind it.
  const Table<V>* t = table.load(std::memory_order_acquire);
  return t != nullptr ? *t : kEmpty;
}

// Takes the table by value and publishes it only if none was set before. The first caller wins,
// and a later one gets false and changes nothing, so references already handed out stay good.
template <class V>
bool onceSet(std::atomic<const Table<V>*>& table, Table<V> v) {
  auto* made = new Table<V>(std::move(v));
  // The exchange succeeds only while the pointer is still null.
  const Table<V>* expected = nullptr;
  if (!table.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    // The table was never published, so no reader can hold it.
    delete made;
    return false;
  }
  return true;  // kept until the tables end
}

}  // namespace

// The JSON library finds this by argument-dependent lookup, so it has to stay in CarveBand's own
// namespace and outside the unnamed ones around it.
void to_json(base::Json& j, const CarveBand& v) { base::ToJSON(j, v); }

namespace {

// One edge of a carve band: whole hertz below 1 kHz, else kilohertz with one
// decimal and no ".0" (2000 gives 2, 1500 gives 1.5).
std::string carveFrequencyWords(double hz) {
  if (hz < 1000) return fmt::format("{:.0f}", hz);
  std::string k = fmt::format("{:.1f}", hz / 1000);
  // Trims the rounded text, not the number: 1960 Hz becomes "2.0" and then "2".
  if (k.ends_with(".0")) k.resize(k.size() - 2);
  return k;
}

}  // namespace

// The geometric mean, which lies midway between the edges in octaves, rounded to a whole hertz.
// For 2000 to 4000 that is the root of 8000000, 2828.
double CarveBand::Hz() const { return std::round(std::sqrt(Lo * Hi)); }

// Centre over width, to two decimals, using the centre already rounded by Hz. For 2000 to 4000:
// 2828 / 2000 = 1.41; for 80 to 250: 141 / 170 = 0.83.
double CarveBand::Q() const {
  const double width = Hi - Lo;
  // An empty or reversed band gives 0 rather than a division by zero or a negative Q.
  if (width <= 0) return 0;
  return std::round(Hz() / width * 100) / 100;
}

// Writes the unit once when both edges share it: "2–4 kHz", "80–250 Hz". A band across 1 kHz names
// both, as in "500 Hz–2 kHz". The limit of 1000 has to match the one in carveFrequencyWords, or a
// number would get the wrong unit. An upper edge of exactly 1000 counts as kilohertz, so the
// cello's band reads "300 Hz–1 kHz".
std::string CarveBand::Words() const {
  const std::string lo = carveFrequencyWords(Lo);
  const std::string hi = carveFrequencyWords(Hi);
  if (Lo >= 1000) return lo + "\u2013" + hi + " kHz";
  if (Hi < 1000) return lo + "\u2013" + hi + " Hz";
  return lo + " Hz\u2013" + hi + " kHz";
}

// ---- Keyword maps ----

const Table<CarveBand>& CarveBands() {
  // Each row is key, then name, low edge and high edge in hertz. The name equals the key except
  // for upright and bass-pedals, which carry the name bass.
  static const Table<CarveBand> t = {
      {"vocal", {"vocal", 2000, 4000}},
      {"speech", {"speech", 2000, 4000}},
      {"choir", {"choir", 2000, 4000}},
      {"guitar", {"guitar", 1000, 3000}},
      {"banjo", {"banjo", 1000, 3000}},
      {"mandolin", {"mandolin", 1000, 3000}},
      {"dobro", {"dobro", 1000, 3000}},
      {"keys", {"keys", 500, 2000}},
      {"accordion", {"accordion", 500, 2000}},
      {"vibraphone", {"vibraphone", 500, 2000}},
      {"bass", {"bass", 80, 250}},
      {"upright", {"bass", 80, 250}},
      {"bass-pedals", {"bass", 80, 250}},
      {"tuba", {"tuba", 80, 250}},
      {"drums", {"drums", 2000, 5000}},
      {"percussion", {"percussion", 2000, 5000}},
      {"sax", {"sax", 500, 2000}},
      {"trumpet", {"trumpet", 1000, 3000}},
      {"trombone", {"trombone", 500, 1500}},
      {"violin", {"violin", 2000, 5000}},
      {"viola", {"viola", 1000, 3000}},
      {"cello", {"cello", 300, 1000}},
      {"flute", {"flute", 1000, 3000}},
      {"whistle", {"whistle", 1000, 3000}},
      {"harmonica", {"harmonica", 1000, 3000}},
  };
  return t;
}

const Table<std::string>& SourceTypeLabels() {
  static const Table<std::string> t = {
      {"vocal", "Singer's mic"}, {"speech", "Speech mic"}, {"instrument", "Instrument"}, {"playback", "Playback"},
      {"computer", "Computer"},  {"talkback", "Talkback"}, {"ambient", "Room mic"},      {"other", "Something else"},
  };
  return t;
}

const Table<PAKind>& PAKinds() {
  // The two flags are positional, in the order of PAKind's members. No row sets both.
  static const Table<PAKind> t = {
      {"main-pole", {false, true}},  {"column-pa", {false, true}},   {"powered-speaker", {false, true}},
      {"sub", {false, false}},       {"sub-pole", {false, false}},   {"main-flown", {false, false}},
      {"line-array", {false, false}}, {"fill", {false, true}},       {"front-fill", {false, true}},
      {"amp-rack", {true, false}},   {"amp", {true, false}},
  };
  return t;
}

const Table<std::string>& HookupItemWords() {
  static const Table<std::string> t = {
      {"vocal-mic", "vocal mic"},        {"instrument-mic", "mic"}, {"di", "DI box"},
      {"keyboard", "DI box (or line out)"}, {"e-drum", "line outs"}, {"modeler", "line outs"},
      {"playback", "interface output"},  {"room-mic", "room mic"},
  };
  return t;
}

const Table<std::pair<std::string, std::string>>& AESSocketNames() {
  // The order within a pair matters: the first and second socket name are told apart by position
  // alone.
  static const Table<std::pair<std::string, std::string>> t = {
      {"SD16", {"top", "2nd"}},    {"SD8", {"top", "2nd"}},    {"S16", {"left", "right"}},
      {"S32", {"left", "right"}}, {"DL32", {"left", "right"}},
  };
  return t;
}

const Table<std::string>& MixKindLabels() {
  // RoomKindLabels repeats five of these keys with the same labels, except that its stream reads
  // just "Livestream".
  static const Table<std::string> t = {
      {"house", "House PA"}, {"iem", "In-ears"}, {"wedge", "Wedge"},
      {"headphones", "Headphones"}, {"room", "Room"}, {"stream", "Livestream or recording"},
      {"group", "Group"}, {"fx", "Effects"}, {"unknown", "Not sure"},
  };
  return t;
}

const WordSet& TitleWords() {
  // Written in lower case and without full stops.
  static const WordSet t = Split("pastor rev reverend dr mr mrs ms father fr elder deacon minister");
  return t;
}

const Table<std::string>& OutputSectionTitles() {
  // Has the same seven keys as OutputSectionNotes; a section added to one needs its row in the
  // other.
  static const Table<std::string> t = {
      {"house", "House PA"}, {"monitors", "Monitors"}, {"rooms", "Rooms"}, {"recording", "Recording and stream"},
      {"other", "Other"},    {"free", "Free sockets"}, {"loose", "Not on any stage box"},
  };
  return t;
}

const Table<std::string>& OutputSectionNotes() {
  static const Table<std::string> t = {
      {"house", "The main speakers, fills and subs."},
      {"monitors", "In-ears, wedges and headphones on stage and at the desk."},
      {"rooms", "Sound for other rooms: the cry room, the lobby, the choir."},
      {"recording", "Recorders, the computer on USB, the stream."},
      {"other", "Everything else the console sends out."},
      {"free", "Sockets that carry nothing yet."},
      {"loose", "Sent to an AES50 port where no stage box is connected, so they go nowhere now."},
  };
  return t;
}

const WordSet& InputGroups() {
  // Not the same list as IOGroupWords: PLAY, USR and OSC have no word there, and REC has a word
  // there but is no input group here.
  static const WordSet t = Split("LCL AUX A B C SC USB CRD MOD PLAY AES USR OSC");
  return t;
}

const Table<std::string>& InstrumentWords() {
  // Can't be read backwards: lead-vocal and backing-vocal both give "vocal".
  static const Table<std::string> t = {
      {"kick", "kick"},
      {"snare", "snare"},
      {"hihat", "hi-hat"},
      {"toms", "toms"},
      {"cymbals", "cymbals"},
      {"drums", "drums"},
      {"percussion", "percussion"},
      {"bass", "bass"},
      {"electric-guitar", "electric guitar"},
      {"acoustic-guitar", "acoustic guitar"},
      {"keys", "keys"},
      {"piano", "piano"},
      {"organ", "organ"},
      {"strings", "strings"},
      {"horns", "horns"},
      {"lead-vocal", "vocal"},
      {"backing-vocal", "vocal"},
      {"choir", "choir"},
      {"speech", "mic"},
      {"playback", "backing tracks"},
      {"computer", "computer"},
      {"ambient", "room mic"},
  };
  return t;
}

const Table<std::string>& Abbreviations() {
  // One short form may become two words, as "ag" does, and two may share a word, as "vox" and
  // "voc" do.
  static const Table<std::string> t = {
      {"gtr", "guitar"},          {"vox", "vocal"},           {"voc", "vocal"},  {"bgv", "backing vocals"},
      {"kbd", "keyboard"},        {"ag", "acoustic guitar"},  {"eg", "electric guitar"},
      {"trk", "track"},           {"pno", "piano"},           {"drum", "drums"}, {"perc", "percussion"},
      {"tb", "talkback"},
  };
  return t;
}

const Table<band::Rig>& RigPresets() {
  // Has the same five keys as RigTitles. The fixture id in each preset is a key of FixtureWords,
  // which gives its wording.
  static const Table<band::Rig> t = {
      {"tbar-stand", {"led-par", 4, false}},     {"tripod-pair", {"led-par", 4, false}},
      {"front-truss", {"led-par", 6, false}},    {"goalpost-truss", {"led-par", 4, false}},
      {"uplight-row", {"led-par", 4, false}},
  };
  return t;
}

const Table<FixtureWord>& FixtureWords() {
  // Singular, then plural, spelled out because the plural isn't always an added "s": "wash" gives
  // "washes".
  static const Table<FixtureWord> t = {
      {"led-par", {"par", "pars"}},          {"led-bar", {"bar", "bars"}},
      {"moving-spot", {"spot", "spots"}},    {"moving-wash", {"wash", "washes"}},
      {"followspot", {"followspot", "followspots"}},
  };
  return t;
}

const Table<MicCurve>& MicCurves() {
  // A curve's values are told apart by position alone, 24 in each written-out row. Adding or
  // dropping one in the middle would shift all that follow to another point. The two keys with a
  // default MicCurve have no shape of their own written here.
  static const Table<MicCurve> t = {
      {"measurement", MicCurve{}},
      {"sm57", {-8, -6, -4.5, -3.5, -2.5, -1.5, -1, -0.5, 0, 0, 0, 0, 0, 0.5, 1, 1.5, 2.5, 3.5, 4, 5, 5, 3, 1, -2}},
      {"sm58", {-9, -7, -5, -3.5, -2.5, -1.5, -1, 0, 0, 0, 0, 0, 0, 0.5, 1, 2, 3, 4, 4.5, 4, 3, 1.5, -1, -4}},
      {"other", MicCurve{}},
  };
  return t;
}

const Table<std::string>& IOGroupWords() {
  static const Table<std::string> t = {
      {"LCL", "Local"}, {"AUX", "Aux"}, {"A", "AES50 A"}, {"B", "AES50 B"}, {"C", "AES50 C"}, {"SC", "StageConnect"},
      {"AES", "AES"},   {"USB", "USB"}, {"CRD", "Card"},  {"REC", "Recorder"}, {"MOD", "Module"},
  };
  return t;
}

// ---- Word tables ----

const Table<std::string>& AssignExplain() {
  // The adjacent literals of the floorplan text join into one string, so the blank that ends the
  // first piece is needed.
  static const Table<std::string> t = {
      {"floorplan",
       "Each input goes to the stage box for stage inputs nearest its player on the floorplan with a free socket, "
       "wireless receivers together (on a box for receivers when there is one), stereo pairs side by side."},
      {"band", "There's no floorplan here, so inputs fill the band file's stage boxes in order, then the WING's own inputs."},
      {"console", "There's no floorplan or stage box, so inputs fill the WING's own inputs in order."},
  };
  return t;
}

const Table<std::string>& CableLabels() {
  static const Table<std::string> t = {
      {"xlr", "XLR"}, {"speaker", "speaker cable"}, {"cat", "AES50 Cat 5e"}, {"ultranet", "Ultranet Cat 5e"},
      {"power", "power cord"},
  };
  return t;
}

const Table<std::string>& FOHFeedLabels() {
  static const Table<std::string> t = {
      {"split", "Mic split"}, {"direct", "Direct out"}, {"stem", "Stem"}, {"mix", "Stereo mix"}};
  return t;
}

const Table<std::string>& PAFeedLabels() {
  static const Table<std::string> t = {{"left", "Left"},   {"right", "Right"},  {"sub", "Subs"},
                                       {"fill", "Fills"},  {"delay", "Delays"}, {"mono", "Mono"}};
  return t;
}

const Table<std::string>& MonitorSuffix() {
  // The first of two steps: iem gives IEM here, and MixSuffixWords turns IEM into "in-ears". For
  // these three kinds the result equals what MonitorKindWords gives directly, so the three tables
  // have to change together.
  static const Table<std::string> t = {{"iem", "IEM"}, {"wedge", "WEDGE"}, {"headphones", "PHONES"}};
  return t;
}

const Table<std::string>& MixSuffixWords() {
  // MIX is a suffix that no monitor kind in MonitorSuffix produces.
  static const Table<std::string> t = {
      {"IEM", "in-ears"}, {"WEDGE", "wedge"}, {"PHONES", "headphones"}, {"MIX", "mix"}};
  return t;
}

const Table<std::string>& MonitorKindWords() {
  static const Table<std::string> t = {{"iem", "in-ears"}, {"wedge", "wedge"}, {"headphones", "headphones"}};
  return t;
}

const Table<std::string>& GroupTitles() {
  static const Table<std::string> t = {{"music", "Music"}, {"talking", "Talking"}, {"master", "Master"}};
  return t;
}

const Table<std::string>& GroupBusNames() {
  // The master group has a title in GroupTitles but no bus name here.
  static const Table<std::string> t = {{"music", "MUSIC"}, {"talking", "TALKING"}};
  return t;
}

const Table<std::string>& BoxSwitchPanel() {
  // S32 and DL32 have socket names in AESSocketNames but no panel here, so a lookup for them finds
  // nothing.
  static const Table<std::string> t = {{"SD16", "side"}, {"SD8", "side"}, {"S16", "front"}};
  return t;
}

const Table<std::string>& PAMicWords() {
  // Both the short and the long form of lavalier are accepted and give the same word.
  static const Table<std::string> t = {
      {"lav", "lavalier"}, {"lavalier", "lavalier"}, {"headset", "headset"}, {"handheld", "handheld mic"}};
  return t;
}

const Table<std::string>& RigTitles() {
  static const Table<std::string> t = {{"tbar-stand", "T-bar"},
                                       {"tripod-pair", "Tripod stands"},
                                       {"front-truss", "Front truss"},
                                       {"goalpost-truss", "Goalpost truss"},
                                       {"uplight-row", "Uplights"}};
  return t;
}

const Table<std::string>& RoomPartTitles() {
  static const Table<std::string> t = {
      {"speech", "Speech"}, {"band", "Band"}, {"music", "Music"}, {"main", "Main mix"}};
  return t;
}

const Table<std::string>& RecordFeedKinds() {
  // Its four keys are the members of RecordGroups; a group added there needs a kind here.
  static const Table<std::string> t = {
      {"USB", "recording"}, {"CRD", "recording"}, {"REC", "recording"}, {"MOD", "stream"}};
  return t;
}

const Table<std::string>& FeedWords() {
  static const Table<std::string> t = {{"ch", "channel"}, {"aux", "aux"}, {"bus", "bus"}, {"main", "main"}};
  return t;
}

const Table<std::string>& RoomKindLabels() {
  static const Table<std::string> t = {
      {"room", "Room"}, {"house", "House PA"}, {"iem", "In-ears"}, {"wedge", "Wedge"}, {"stream", "Livestream"}};
  return t;
}

// ---- Sets ----

const WordSet& UltranetKinds() {
  // Lower-case ids, while SCBoxOutputs writes its DN4816-O key in capitals.
  static const WordSet t = Split("p16-d dn4816-o");
  return t;
}

const WordSet& MicKinds() {
  static const WordSet t = Split("vocal-mic instrument-mic room-mic");
  return t;
}

const WordSet& RecordGroups() {
  static const WordSet t = Split("USB CRD REC MOD");
  return t;
}

const WordSet& OutputSections() {
  // Built by a lambda so that the set can be extended before it becomes const. The free and loose
  // sections have titles and notes above but are not members.
  static const WordSet t = [] {
    WordSet s = Split("house monitors rooms recording other");
    s.emplace("");
    return s;
  }();
  return t;
}

const WordSet& DynamicMics() {
  // The same two ids that have a written-out curve in MicCurves.
  static const WordSet t = Split("sm57 sm58");
  return t;
}

const WordSet& StereoWords() {
  // Of these, lr alone is not in NonNameWords as well.
  static const WordSet t = Split("m s st l r lr mono stereo");
  return t;
}

const WordSet& NonNameWords() {
  // The pieces join into one text before Split sees it, so each piece but the last must end with a
  // blank; without it "hs" and "headset" would become one word.
  static const WordSet t = Split(
      "vox voc vocal vocals mic mics gtr guitar ag eg ac acoustic electric bass keys key piano pno hh lav hs "
      "headset handheld wl wireless di l r st m iem iems ears ear wedge wedges mon monitor monitors phones "
      "headphones mix in pack bp s spk sm58 beta floor wdg hp cans stereo mono lead bgv");
  return t;
}

const WordSet& MoreNonNameWords() {
  // The same joining rule holds here, also across the comment: "pastors" needs its blank before
  // "merch".
  static const WordSet t = Split(
      "cue cues table pulpit lectern podium walk around walkaround choir room talkback tb talk back computer "
      "laptop propresenter pro presenter pres video stream livestream tracks track trk click playback spotify "
      "music ambient amb crowd audience organ drum drums kit kick kik snare snr tom toms hat hihat oh ohd "
      "overhead overheads ride crash cajon perc violin fiddle cello sax trumpet horn flute synth synths rhodes "
      "aux usb bt bluetooth phone ipad zoom mac pc pa house main mains spare stage band praise worship team "
      "front left right center centre hall hallway lobby cry nursery foyer narthex fellowship overflow kitchen "
      "office classroom green gym entry patio outside vestibule parlor library chancel fill sub subs sanctuary "
      "the all rec record recording live loft media desk booth fx verb reverb delay plate group grp dca matrix "
      "mtx bus out output input speech announce announcements speaker speakers guest camera cam web broadcast "
      "cluster kids youth chapel balcony tv dvd cd ipod grand upright keyboard pad pads bgm walkin noise test "
      "tone osc return returns one two three four a b c and of for to church service pastors "
      // The everyday rooms' words: a room named so is nobody's mix.
      "merch catering backstage bar vip dressing");
  return t;
}

// ---- Other fixed values ----

const std::vector<SCSwitch>& SCSwitches() {
  // A vector, so the switches and the positions of each keep the order written here.
  static const std::vector<SCSwitch> t = {
      {"sync", {"SLAVE", "ULTRANET", "MASTER"}},
      {"mode", {"INDIVIDUAL", "SHARED"}},
      {"config", {"0x16", "16x16", "16x0"}},
  };
  return t;
}

const Table<int64_t>& SCBoxOutputs() {
  static const Table<int64_t> t = {{"DN4816-O", 16}};
  return t;
}

const Table<std::function<double(double)>>& TargetCurves() {
  // The natural curve meets 0 at 1 kHz without a step: 2000 Hz gives -1 and 8000 Hz gives -3. Its
  // test for 1000 and below also keeps zero and negative frequencies away from the logarithm.
  static const Table<std::function<double(double)>> t = {
      // Falls one dB per octave above 1 kHz.
      {"natural", [](double hz) { return hz <= 1000 ? 0.0 : -std::log2(hz / 1000); }},
      {"flat", [](double) { return 0.0; }},
  };
  return t;
}

const std::vector<std::string>& TechInputs() {
  // Gives LCL.1 to LCL.8 and then AUX.1 to AUX.8, sixteen names in that order.
  static const std::vector<std::string> t = [] {
    std::vector<std::string> v;
    for (int i = 1; i <= 8; ++i) v.push_back(fmt::format("LCL.{}", i));
    for (int i = 1; i <= 8; ++i) v.push_back(fmt::format("AUX.{}", i));
    return v;
  }();
  return t;
}

const Table<int>& DefaultTypeOrder() {
  // Gives each default source type its place in sourcetypes::Defaults, counted from 0, so
  // reordering that list changes the order here. It is read once, on the first call.
  static const Table<int> t = [] {
    Table<int> order;
    int i = 0;
    for (const auto& type : sourcetypes::Defaults()) order.emplace(type.ID, i++);
    return order;
  }();
  return t;
}

const Table<TemplateFader>& TemplateFaders() {
  static const Table<TemplateFader> t = {
      {"drum-smash", {"DRUM.SMASH", -12}},
      {"kick-snare-smash", {"KS.SMASH", -12}},
      {"horn-section", {"HORNS", 0}},
      {"vocal-reverb", {"VOX.VERB", -6}},
  };
  return t;
}

// ---- Tables filled at run time ----

RunTables::~RunTables() {
  delete names_.load();
  delete sizes_.load();
  delete fx_.load();
}

// Before the table is set this refers to the shared empty one, so a reference kept from then never
// shows the later table; call again to see it.
const Table<std::string>& RunTables::GearNames() const { return onceGet(names_); }
const Table<band::GearSize>& RunTables::GearSizes() const { return onceGet(sizes_); }
bool RunTables::SetGear(Table<std::string> names, Table<band::GearSize> sizes) {
  // Both sets run before the results are combined, so the sizes are tried even when the names were
  // already set. The two are published one after the other, and a reader in between can see names
  // without sizes.
  const bool a = onceSet(names_, std::move(names));
  const bool b = onceSet(sizes_, std::move(sizes));
  return a && b;
}
const Table<std::string>& RunTables::FXModelWords() const { return onceGet(fx_); }
bool RunTables::SetFXModelWords(Table<std::string> words) { return onceSet(fx_, std::move(words)); }

}  // namespace tovanel::stage
