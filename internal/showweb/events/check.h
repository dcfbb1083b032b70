#pragma once
// The Mic Check: every input of the line check walked one at a time, each
// with one line for whoever stands at it, listened for on the console's
// meters, and its preamp gain set toward a working level through the line
// check's auto gain once it answered.
//
//   base::Time since = showweb::MeterMark(stage.get());  // the last meter report
//   auto rest = showweb::MeterPeaks(stage.get());        // 52 dBFS levels, or none
//   check->Listen("Vox@A.1", 1, *rest, since);           // the session replaced
//   auto now = showweb::MeterPeaksSince(stage.get(), since);  // reported since
//   auto v = check->Hear("Vox@A.1", *now);               // heard, wrong or waiting
//   auto handed = showweb::HandedPeak(-20, true);        // -14: speech aims at -18
//
// One listening session per web server: its route group owns it, and the
// session goes with the group. Its lock guards only the session; nothing
// else is taken under it.
//
// A session judges only the meter reports that came in after it began:
// the reader holds each peak for 3 s, longer than the walk waits before it
// listens for the next input, so a held peak would let the input before it,
// or a plug moved a moment ago, answer for the mic now listened to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/eventplan/listen.h"

namespace tovanel::stage {
class Service;
struct LineItem;
}  // namespace tovanel::stage

namespace tovanel::showweb {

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
// (lav, handheld) for a speech input.
std::string CheckPrompt(const stage::LineItem& item, bool speech, std::string_view word);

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

}  // namespace tovanel::showweb
