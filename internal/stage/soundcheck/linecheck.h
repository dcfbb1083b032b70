#pragma once
// Load-in to soundcheck: the hookup checklist's ticks, the line check that
// walks every input channel by channel, auto gain that sets one preamp from
// a measured peak, and the soundcheck's view, gain fixes and show snapshot.
//
//   stage::soundcheck::Tick(svc, "Ana Vox@A.1", true, "Ana");          // checklist.cpp
//   auto lc = stage::soundcheck::LineCheckOf(svc);                     // linecheck.cpp
//   stage::soundcheck::MarkLine(svc, lc->Items[0].ID, "heard");
//   stage::soundcheck::StartAutoGain(svc, liveWhy, false);             // autogain.cpp
//   auto r = stage::soundcheck::AutoGain(svc, ctx, lc->Items[0].ID, -18.2);
//   auto [n, entry, err] = stage::soundcheck::UndoAutoGain(svc, ctx);  // every gain back, one entry
//   auto name = stage::soundcheck::SaveShow(svc, "");                  // soundcheck.cpp
//
// The three memories (checklist ticks, line-check marks, auto-gain runs)
// are the stage service's (Service::Soundcheck, memory.h), one lock each;
// none is taken while another is held, while the band file loads or while
// the console is written.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/memory.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage {
// A mark's and a check's JSON sit in the stage's namespace, where they are.
void to_json(base::Json& j, const Mark& v);
void to_json(base::Json& j, const Check& v);
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


// The level a gain is set for: a measured peak should land here (dBFS).
inline constexpr double kGainTarget = -12;
// The most keys one band file's checklist, or its line-check marks, keep.
inline constexpr size_t kMaxMarkKeys = 1000;
// Auto gain switches itself off after this long without a change.
inline constexpr base::Duration kAutoGainIdle = std::chrono::minutes(15);

// ---- The hookup checklist ----


// ---- The line check ----


struct AutoGainState {
  bool On = false;
  bool Live = false;  // on, and switched on while the show was live
  std::vector<GainChange> Changes{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("on", &AutoGainState::On, "auto gain is on"),
                        base::Field("live", &AutoGainState::Live, base::kOmitEmpty, "switched on while live"),
                        base::Field("changes", &AutoGainState::Changes, "the gains it changed"));
  }
};
void to_json(base::Json& j, const AutoGainState& v);

// One input of the line check.
struct LineItem {
  std::string ID{};    // name "@" socket
  std::string Name{};
  std::string Who{};   // the musician, "Playback" or "Venue mics"
  std::string Kind{};
  std::string Plug{};  // the physical plug in words
  std::string Port{};
  int64_t Channel = 0;
  std::string Hint{};  // what to play
  std::string GainPath{};
  std::optional<double> Gain{};
  bool Speech = false;
  bool Phantom = false;    // the band file wants 48 V
  bool PhantomOn = false;  // the console's 48 V is on
  bool Patched = false;
  int64_t BandChannel = 0;  // with a mismatch only
  std::string Mismatch{};
  stage::Mark Mark{};
};
void to_json(base::Json& j, const LineItem& v);
// The same object written as text, key for key: a page of many items goes
// without a tree per item.
void WriteJSON(base::JSONWriter& w, const LineItem& v);

struct LineCheck {
  std::string Band{};
  std::vector<LineItem> Items{};
  int64_t Heard = 0;
  int64_t GainSet = 0;
  int64_t Total = 0;
  double Target = kGainTarget;
  AutoGainState AutoGain{};
  // The band's inputs that no console channel carries (the console not set
  // up for the band yet): they have no item.
  int64_t OffConsole = 0;
};
void to_json(base::Json& j, const LineCheck& v);

// Changes one input's marks of the band file at path and stamps the time;
// a new id beyond kMaxMarkKeys is refused.
base::Error markInput(const Service& svc, const std::string& path, std::string_view id,
                      const std::function<void(Mark&)>& change);

// What to play into the source, of this type (its own, Set::For); level:
// "speaking level" or "preaching level". The source's name is read as
// whole words, less those of player's name (Tom's "Tom Gtr" is no tom); a
// mic someone sings or speaks into is no drum (SungInto).
std::string Hint(const band::Source& source, const sourcetypes::Type& type, std::string_view level,
                 std::string_view player = {});

// ---- Auto gain and gain fixes ----

// One input's gain from its measured peak.
struct GainResult {
  std::string Name{};
  double From = 0;
  double To = 0;
  double Peak = 0;
  bool Changed = false;
  bool Capped = false;
  std::string Message{};
  std::optional<assistant::Entry> Entry{};
  // What the console or the disk left unsure of the gain it took; empty
  // when confirmed and saved.
  std::string Warning{};
};
void to_json(base::Json& j, const GainResult& v);

// The step toward kGainTarget for a peak: whole half decibels, halves away
// from zero.
double GainStep(double peak);
// A step cut to +12 dB (capped true when it was), then the gain it gives,
// held to -3..60 dB.
struct GainMove {
  double Step = 0;
  bool Capped = false;
  double To = 0;
};
GainMove MoveGain(double gain, double step);

// One measured input handed in for a gain fix.
struct GainFix {
  std::string ID{};
  double Peak = 0;
};
void from_json(const base::Json& j, GainFix& v);

// ---- The soundcheck ----

struct Problem {
  int64_t Channel = 0;
  std::string Name{};
  std::string Who{};
  std::string Severity{};
  std::string Message{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("channel", &Problem::Channel, "the band channel"),
                        base::Field("name", &Problem::Name, "the source on it"),
                        base::Field("who", &Problem::Who, "the musician"),
                        base::Field("severity", &Problem::Severity, "problem or warning"),
                        base::Field("message", &Problem::Message, "the finding"));
  }
};
void to_json(base::Json& j, const Problem& v);

struct SoundcheckView {
  std::string Band{};
  std::vector<Problem> Problems{};
  std::vector<std::string> Players{};
  std::map<std::string, bool> Happy{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("band", &SoundcheckView::Band, "the band's name"),
                        base::Field("problems", &SoundcheckView::Problems, "findings on the band's channels"),
                        base::Field("players", &SoundcheckView::Players, "every musician"),
                        base::Field("happy", &SoundcheckView::Happy, "who said their mix is good"));
  }
};
void to_json(base::Json& j, const SoundcheckView& v);

// The snapshot name of a show: the band's slug, "-" and the local time as
// 2006-01-02-1504, its last 64 bytes, no leading "-", "." or "_".
std::string ShowName(std::string_view band, base::Time local);

// ---- Through the stage service ----

// Ticks (done) or unticks a checklist item of the band file in use.
base::Error Tick(const Service& svc, std::string_view key, bool done, std::string_view by);

// Forgets every tick of the band file in use, happy marks included.
void ResetChecklist(const Service& svc);

// A copy of the band file's ticks (path: as File gives it).
std::map<std::string, Check, std::less<>> checklist(const Service& svc, std::string_view path);

// Every input of the band file in use, channel by channel.
base::Result<soundcheck::LineCheck> LineCheckOf(const Service& svc);

// The line check of a band file the caller loaded, with each item's source
// in that file (nullptr for a venue mic, which the file holds elsewhere) and
// the source type it was classified as, for a page that shows more of each
// source beside its item without classifying it again.
struct TypedLineCheck {
  soundcheck::LineCheck Check{};
  sourcetypes::Set Types{};                        // the types the items' point into
  std::vector<const band::Source*> Sources{};      // one per item
  std::vector<const sourcetypes::Type*> Typed{};   // one per item
};
TypedLineCheck LineCheckOn(const Service& svc, const band::File& file, const assistant::Model& model);

// state: "heard", "skipped" or "reset".
base::Error MarkLine(const Service& svc, std::string_view id, std::string_view state);

void ResetLineCheck(const Service& svc);

// Sets one input's gain from its measured peak (dBFS).
base::Result<GainResult> AutoGain(const Service& svc, const assistant::Context& ctx, std::string_view id, double peak);

soundcheck::AutoGainState AutoGainStateOf(const Service& svc);

// liveWhy: the caller's live check, asked again before each gain; live:
// the user confirmed the start while the show was live.
base::Result<soundcheck::AutoGainState> StartAutoGain(const Service& svc, std::function<std::string()> liveWhy, bool live);

soundcheck::AutoGainState StopAutoGain(const Service& svc);

// Every gain auto gain changed back to where it was, as one write: made
// once the console took it, with what it left unsure, and forgotten by
// auto gain then.
std::tuple<int64_t, std::optional<assistant::Recorded>, base::Error> UndoAutoGain(const Service& svc,
                                                                                  const assistant::Context& ctx);

base::Result<SoundcheckView> Soundcheck(const Service& svc);

// The fixes that qualify, written as one change; no entry when none does.
// A change the console took is made, with what it left unsure.
std::tuple<std::vector<GainResult>, std::optional<assistant::Recorded>, base::Error> FixGains(
    const Service& svc, const assistant::Context& ctx, const std::vector<GainFix>& fixes);

// The console as a snapshot named after the band and the time; its name.
base::Result<std::string> SaveShow(const Service& svc, std::string_view note);

}  // namespace tovanel::stage::soundcheck
