#pragma once
// The Mic Check: every input of the line check walked one at a time, each
// with one line for whoever stands at it, listened for on the console's
// meters, and its preamp gain set toward a working level through the line
// check's auto gain once it answered; an input marked by ear; the setup and
// the console made to follow a plug that sits in another socket, recorded,
// and that swap undone.
//
//   base::Time since = eventplan::MeterMark(stage.get());  // the last meter report
//   auto rest = eventplan::MeterPeaks(stage.get());        // 52 dBFS levels, or none
//   check->Listen("Vox@A.1", 1, *rest, since);             // the session replaced
//   auto now = eventplan::MeterPeaksSince(stage.get(), since);  // reported since
//   auto v = check->Hear("Vox@A.1", *now);                 // heard, wrong or waiting
//   auto handed = eventplan::HandedPeak(-20, true);        // -14: speech aims at -18
//
// One listening session per web server: the composition root owns it and
// hands it to eventplan::Service, which walks the check with it
// (Service::Listen, Hear, Confirm, SwapInputs ...). Its lock is private and
// guards only the session; nothing else is taken under it, and no public
// method may be called with it held.
//
// A session judges only the meter reports that came in after it began:
// the reader holds each peak for 3 s, longer than the walk waits before it
// listens for the next input, so a held peak would let the input before it,
// or a plug moved a moment ago, answer for the mic now listened to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/listen.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::eventplan {

// A speech mic's peak aims here (dBFS); every other input at the line
// check's own -12.
inline constexpr double kSpeechTarget = -18;
// A peak below this (dBFS) is too quiet to set a gain from.
inline constexpr double kTooQuiet = -60;
// The highest peak handed to auto gain (dBFS).
inline constexpr double kMaxHanded = 6;
// Meters in the console's order: channels 1-40, aux 1-8, mains 1-4.
inline constexpr size_t kCheckMeters = 52;

// The one line for the person at an input: word is the speech mic's word
// (lav, handheld) for a speech input. role says the input's person is a
// role word ("Officiant", "Pastor"): "the officiant's lav"; a name stays as
// written ("Mia Torres's mic").
std::string CheckPrompt(const stage::soundcheck::LineItem& item, bool speech, std::string_view word, bool role);

// The peak handed to auto gain for a measured one, so that the line
// check's -12 dBFS target lands a speech mic at -18; never above +6.
double HandedPeak(double measured, bool speech);

// Per meter the larger of its held peak and its input level; none without
// a stage service, a meter reader or live meters. A strip the reader has
// no report of reads -144.
std::optional<std::vector<double>> MeterPeaks(const stage::Service* stage);

// The time of the meter reader's last report: what a listen starting now
// counts from. Zero without a reader or before its first report.
base::Time MeterMark(const stage::Service* stage);

// Per meter the highest input level of the reports after since that the
// reader still holds (its last 3 s), -144 where none came; none as
// MeterPeaks.
std::optional<std::vector<double>> MeterPeaksSince(const stage::Service* stage, base::Time since);

// The listening session of one web server.
class MicCheck {
 public:
  // Listening on the input id at channel, its resting levels rest, counting
  // the meter reports after since (MeterMark); replaces the session there
  // was, for whatever input.
  void Listen(std::string id, int channel, std::vector<double> rest, base::Time since = {}) EXCLUDES(mu_);
  // Nothing when not listening to id; else the verdict on peaks (levels
  // reported since listening began), which raise the session's running
  // maxima.
  std::optional<eventplan::Verdict> Hear(std::string_view id, const std::vector<double>& peaks) EXCLUDES(mu_);

  struct Listening {
    int Channel = 0;
    base::Time Since{};  // the reports after this count
  };
  // The channel listened to and since when, when listening to id.
  std::optional<Listening> Listened(std::string_view id) const EXCLUDES(mu_);
  // The highest peak at the listened channel that a hear saw since
  // listening began, when listening to id; none before the first hear.
  std::optional<double> Measured(std::string_view id) const EXCLUDES(mu_);
  // Ends the session.
  void Stop() EXCLUDES(mu_);

 private:
  struct Session {
    std::string ID{};
    int Channel = 0;
    base::Time Since{};
    std::vector<double> Base{};  // the resting levels when listening began
    std::vector<double> Peak{};  // per meter the highest a hear saw since; empty before the first
  };
  mutable base::Mutex mu_;
  std::optional<Session> session_ GUARDED_BY(mu_);
};

// ---- The walk over the stage ----

// One input of the walk: the line check's item, whether it is a speech
// mic, and its line.
struct CheckItem {
  stage::soundcheck::LineItem Line{};
  bool Speech = false;
  std::string Prompt{};
};
void to_json(base::Json& j, const CheckItem& v);

struct CheckList {
  stage::soundcheck::LineCheck Check{};
  std::vector<CheckItem> List{};

  // The last item with id (a socket may carry two of one name).
  const CheckItem* Find(std::string_view id) const;
};

// The last swap of the band file in use still in place, with whether the
// journal undid its console change since; none else.
struct SwapShown {
  eventplan::Swap Swap{};
  bool ConsoleUndone = false;
};

struct Heard {
  eventplan::Verdict Verdict{};
  bool Meters = false;              // false: waiting, without live meters
  std::optional<double> LevelDB{};  // the listened channel's level since listening began
  // For "wrong": the strip heard instead, as the console names it.
  struct Strip {
    int Channel = 0;
    std::string Label{};
    std::string Source{};
  };
  std::optional<Strip> HeardOn{};
};

struct Confirmed {
  std::string Name{};                // the input's name
  std::optional<double> Measured{};  // the session's peak, none for another input's session
  std::string Message{};
  std::string Warning{};                      // why no gain was set, "" when none
  std::optional<stage::soundcheck::GainResult> Result{};  // when auto gain answered
};

// A swap made or previewed.
struct Swapped {
  std::string Name{};  // the input checked
  std::string Words{};
  Sockets After{};  // the new sockets
  // Not for a preview:
  std::optional<assistant::Entry> Entry{};
  std::optional<eventplan::Swap> Recorded{};  // none when the store didn't keep it
  std::vector<std::string> Warnings{};
  size_t Changes = 0;
  // What the console change left unsure, the swap made all the same.
  std::string Warning{};
};
// A swap whose console change failed after it was planned: the re-patch as
// it was planned (base::Is sees through to Err).
struct SwapNotApplied {
  base::Error Err{};
  stage::patch::ConsolePlan Plan{};
  std::string Message() const { return Err.Message(); }
};

// A swap undone.
struct SwapUndo {
  std::optional<assistant::Entry> Entry{};
  std::vector<std::string> Warnings{};
  // What the re-patch left unsure, the undo made all the same.
  std::string Warning{};
};
// The old sockets' write failed after the console's undo (Entry).
struct SwapPortsFailed {
  base::Error Err{};
  std::optional<assistant::Entry> Entry{};
  std::string Message() const { return Err.Message(); }
};

}  // namespace tovanel::eventplan
