#pragma once
// The Mic Check: every input of the line check walked one at a time, each
// with one line for whoever stands at it, listened for on the console's
// meters, and its preamp gain set toward a working level through the line
// check's auto gain once it answered.
//
//   auto peaks = showweb::MeterPeaks(stage.get());   // 52 dBFS levels, or none
//   check->Listen("Vox@A.1", 1, *peaks);               // the session replaced
//   auto v = check->Hear("Vox@A.1", *peaks);           // heard, wrong or waiting
//   auto handed = showweb::HandedPeak(-20, true);      // -14: speech aims at -18
//
// One listening session per web server: its route group owns it, and the
// session goes with the group. Its lock guards only the session; nothing
// else is taken under it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/sync.h"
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

// The listening session of one web server.
class MicCheck {
 public:
  // Listening on the input id at channel from peaks (at rest) on; replaces
  // the session there was, for whatever input.
  void Listen(std::string id, int channel, std::vector<double> rest) EXCLUDES(mu_);
  // Nothing when not listening to id; else the verdict on peaks, which
  // raise the session's running maxima.
  std::optional<eventplan::Verdict> Hear(std::string_view id, const std::vector<double>& peaks) EXCLUDES(mu_);
  // The channel listened to, when listening to id.
  std::optional<int> Channel(std::string_view id) const EXCLUDES(mu_);
  // The highest peak at the listened channel since listening began, when
  // listening to id.
  std::optional<double> Measured(std::string_view id) const EXCLUDES(mu_);
  // Ends the session.
  void Stop() EXCLUDES(mu_);

 private:
  struct Session {
    std::string ID{};
    int Channel = 0;
    std::vector<double> Base{};  // the resting levels when listening began
    std::vector<double> Peak{};  // per meter the highest seen since
  };
  mutable base::Mutex mu_;
  std::optional<Session> session_ GUARDED_BY(mu_);
};

}  // namespace tovanel::showweb
