#pragma once
// The stage package's fixed vocabulary: keyword maps (carve bands, labels,
// PA kinds, mic curves...), word tables and sets, a few other fixed values,
// and the tables other parts fill once at start (RunTables, one the
// start-up code hands each service).
//
// Every table is built once, on first use, and read without a lock by any
// thread afterwards. A key that is not in a table reads as nothing: callers
// use find() and decide what that means (CarveBands falls back to
// kDefaultCarveBand, PAKinds' missing kind is not part of the PA...).
//
//   auto it = stage::CarveBands().find(kind);
//   const stage::CarveBand& band = it != stage::CarveBands().end() ? it->second : stage::kDefaultCarveBand;

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/colors.h"
#include "internal/band/file.h"
#include "internal/base/record.h"

namespace tovanel::stage {

template <class V>
using Table = std::map<std::string, V, std::less<>>;
using WordSet = std::set<std::string, std::less<>>;

// ---- Keyword maps ----

// The EQ band to dip in the others to make room for an instrument kind.
struct CarveBand {
  std::string Kind{};
  double Lo = 0;  // Hz
  double Hi = 0;  // Hz

  // The centre: the geometric mean of the edges, whole hertz.
  double Hz() const;
  // The centre over the width, two decimals.
  double Q() const;
  // "2–4 kHz", "80–250 Hz", "500 Hz–1.5 kHz".
  std::string Words() const;

  bool operator==(const CarveBand&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &CarveBand::Kind, "the instrument kind carved for"),
                        base::Field("lo_hz", &CarveBand::Lo, "lower edge in Hz"),
                        base::Field("hi_hz", &CarveBand::Hi, "upper edge in Hz"));
  }
};
void to_json(base::Json& j, const CarveBand& v);

// The band of a kind that is not a key of CarveBands.
inline const CarveBand kDefaultCarveBand{"other", 1000, 3000};

// Instrument kind to its carve band (25 entries).
const Table<CarveBand>& CarveBands();
// Discovered source type to its label (8).
const Table<std::string>& SourceTypeLabels();

// A floorplan PA item: an amplifier for passive speakers, or a speaker with
// its own amplifier; neither is a passive speaker.
struct PAKind {
  bool Amp = false;
  bool Powered = false;
  bool operator==(const PAKind&) const = default;
};
// Floorplan PA item kinds (11); a kind that is not a key is not PA.
const Table<PAKind>& PAKinds();
// Hookup item kind to its words on the hookup sheet (8).
const Table<std::string>& HookupItemWords();
// Stage box model to the names of its first and second AES50 socket (5).
const Table<std::pair<std::string, std::string>>& AESSocketNames();
// Kind of a discovered mix to its label (9).
const Table<std::string>& MixKindLabels();
// Words that open a speaker's name, lower case (12).
const WordSet& TitleWords();
// The outputs page's sections: their titles and notes (7 each).
const Table<std::string>& OutputSectionTitles();
const Table<std::string>& OutputSectionNotes();
// The console's input source groups (13): an output patched from one
// carries an input straight out.
const WordSet& InputGroups();
// Source type id to the plain word for it (22).
const Table<std::string>& InstrumentWords();
// Strip-name abbreviation to its plain words (12).
const Table<std::string>& Abbreviations();
// Lighting rig kind to its default fixtures (5).
const Table<band::Rig>& RigPresets();

struct FixtureWord {
  std::string Singular{};
  std::string Plural{};
  bool operator==(const FixtureWord&) const = default;
};
// Fixture kind to its word (5).
const Table<FixtureWord>& FixtureWords();

// The room tuner's 24 third-octave bands, Hz.
inline constexpr std::array<double, 24> kTunerBands = {63,   80,   100,  125,  160,  200,  250,  315,
                                                       400,  500,  630,  800,  1000, 1250, 1600, 2000,
                                                       2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500};
using MicCurve = std::array<double, 24>;
// Measurement mic type to its response, dB per tuner band (4).
const Table<MicCurve>& MicCurves();
// Console I/O group to its plain name (11; none for PLAY, USR, OSC).
const Table<std::string>& IOGroupWords();

// ---- Word tables ----

// Explanations and labels.
const Table<std::string>& AssignExplain();
const Table<std::string>& CableLabels();
const Table<std::string>& FOHFeedLabels();
const Table<std::string>& PAFeedLabels();
const Table<std::string>& MonitorSuffix();
const Table<std::string>& MixSuffixWords();
const Table<std::string>& MonitorKindWords();
const Table<std::string>& GroupTitles();
const Table<std::string>& GroupBusNames();
const Table<std::string>& BoxSwitchPanel();
const Table<std::string>& PAMicWords();
const Table<std::string>& RigTitles();
const Table<std::string>& RoomPartTitles();
const Table<std::string>& RecordFeedKinds();
const Table<std::string>& FeedWords();
const Table<std::string>& RoomKindLabels();

// Sets.
const WordSet& UltranetKinds();
const WordSet& MicKinds();
const WordSet& RecordGroups();
const WordSet& OutputSections();  // the empty string included: it clears where an output goes
const WordSet& DynamicMics();
const WordSet& StereoWords();
// Words of strip and mix names that are never a person's name (57), and
// words of places and things (184); lower case.
const WordSet& NonNameWords();
const WordSet& MoreNonNameWords();

// ---- Other fixed values ----

// A StageConnect box's switches and the settings each takes, in order.
struct SCSwitch {
  std::string Name{};
  std::vector<std::string> Settings{};
};
const std::vector<SCSwitch>& SCSwitches();
// Outputs of a StageConnect box model.
const Table<int64_t>& SCBoxOutputs();
// Room-tuning target curves by name: frequency in Hz to target dB.
const Table<std::function<double(double)>>& TargetCurves();
// The console's own inputs offered for the tech's headphone mix: LCL.1 to
// LCL.8, then AUX.1 to AUX.8.
const std::vector<std::string>& TechInputs();
// The console's 18 colour names in palette order.
inline constexpr const std::array<std::string_view, band::kConsoleColorCount>& kColorNames = band::kConsoleColorNames;
// Shipped source type id to its place (from 0) in sourcetypes::Defaults.
const Table<int>& DefaultTypeOrder();

// The fader level a routing template's bus starts at.
struct TemplateFader {
  std::string Bus{};
  double FaderDB = 0;
};
// Routing template id to its bus and fader level (4).
const Table<TemplateFader>& TemplateFaders();

// ---- Tables filled at run time ----

// Tables set once and read by any thread without a lock afterwards: readers
// see nothing or the whole table. Kept by the service (Service::Tables).
class RunTables {
 public:
  RunTables() = default;
  ~RunTables();
  RunTables(const RunTables&) = delete;
  RunTables& operator=(const RunTables&) = delete;

  // Floorplan gear kind to its display name and to its size; empty until the
  // web API sets them, once, from the gear catalogue it serves. Later calls
  // change nothing and return false.
  const Table<std::string>& GearNames() const;
  const Table<band::GearSize>& GearSizes() const;
  bool SetGear(Table<std::string> names, Table<band::GearSize> sizes);
  // Words for the console's effect models; set once by the routing code.
  const Table<std::string>& FXModelWords() const;
  bool SetFXModelWords(Table<std::string> words);

 private:
  std::atomic<const Table<std::string>*> names_{nullptr};
  std::atomic<const Table<band::GearSize>*> sizes_{nullptr};
  std::atomic<const Table<std::string>*> fx_{nullptr};
};

}  // namespace tovanel::stage
