#pragma once
// The records that cross the feedback guard's edge: the findings report the
// Mac app's detector posts for one channel, and the state of a guided
// ring-out, which is both the live view the ring-out pages read and the
// result the guard keeps per channel in feedback.json.
//
//   auto report = feedback::DecodeReport(body);   // a fraction in "at" is refused
//   if (!report) return BadRequest("invalid JSON: " + report.error().Message());
//   guard->Accept(*report);
//
// Durations travel as whole numbers of nanoseconds; a key that is missing
// reads as zero or empty. This header is light: the JSON library stays in
// records.cpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::feedback {

// One thing the detector found on a channel.
struct Finding {
  double Hz = 0;          // the ring's frequency
  double Level = 0;       // its level in dB
  double Growth = 0;      // how fast it grows, dB per second
  double Confidence = 0;  // 0 to 1: how sure the detector is that it is feedback
  // The detector's time of the finding, in nanoseconds: only part of the
  // finding's identity.
  int64_t At = 0;
  std::string Kind{};    // empty for a ring; "approach" for a mic coming close to a speaker
  double Coherence = 0;  // weighed when one ring is heard on two mics
  int64_t Onset = 0;     // when the ring began by the detector, nanoseconds; identity only

  friend bool operator==(const Finding&, const Finding&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("hz", &Finding::Hz, "frequency of the ring, Hz"),
                        base::Field("level_db", &Finding::Level, "its level, dB"),
                        base::Field("growth_db_s", &Finding::Growth, "how fast it grows, dB per second"),
                        base::Field("confidence", &Finding::Confidence, "0 to 1: how sure the detector is"),
                        base::Field("at", &Finding::At, "the detector's time of the finding, nanoseconds"),
                        base::Field("kind", &Finding::Kind, base::kOmitEmpty, "empty for a ring, or \"approach\""),
                        base::Field("coherence", &Finding::Coherence, base::kOmitEmpty, "how coherent the ring is"),
                        base::Field("onset", &Finding::Onset, base::kOmitEmpty, "when the ring began, nanoseconds"));
  }
};

// The findings of one channel, in the detector's order.
struct Report {
  int64_t Ch = 0;
  std::vector<Finding> Findings{};

  friend bool operator==(const Report&, const Report&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &Report::Ch, "console channel number"),
                        base::Field("findings", &Report::Findings, "what the detector found on it"));
  }
};

// One listening spot of a ring-out.
struct RingSpot {
  std::string Name{};
  double X = 0;  // the spot's place on the floorplan, as the caller gives it
  double Y = 0;
  bool OnPlan = false;  // marked on the floorplan
  bool Done = false;    // measured
  bool Rang = false;    // the mic rang while this spot was measured
  double Hz = 0;        // the ringing frequency, to 0.1 Hz
  // How far above the start the mic went: the raise it rang at, or the
  // highest raise reached without a ring.
  double Margin = 0;

  friend bool operator==(const RingSpot&, const RingSpot&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &RingSpot::Name, "the spot's name"),
                        base::Field("x", &RingSpot::X, base::kOmitEmpty, "place on the floorplan, first coordinate"),
                        base::Field("y", &RingSpot::Y, base::kOmitEmpty, "place on the floorplan, second coordinate"),
                        base::Field("on_plan", &RingSpot::OnPlan, base::kOmitEmpty, "marked on the floorplan"),
                        base::Field("done", &RingSpot::Done, base::kOmitEmpty, "the spot has been measured"),
                        base::Field("rang", &RingSpot::Rang, base::kOmitEmpty, "the mic rang here"),
                        base::Field("hz", &RingSpot::Hz, base::kOmitEmpty, "the ringing frequency, Hz"),
                        base::Field("margin_db", &RingSpot::Margin, base::kOmitEmpty, "how far above the start, dB"));
  }
};

// A guided ring-out: its live view, and the result kept per channel.
struct RingOutState {
  std::string ID{};  // the start in Unix nanoseconds, base 36
  int64_t Ch = 0;
  std::string Name{};        // the channel's label
  std::string Target{};      // empty for the mains, else "/mtx/1" to "/mtx/8"
  std::string TargetName{};  // the monitor mix's name as the caller gave it
  std::vector<RingSpot> Spots{};
  int64_t Current = 0;  // the spot measured next, from 0
  double StartDB = 0;   // the level (fader or send) when the run began
  double FaderDB = 0;   // the level now
  double RaiseDB = 0;   // how far above the start it is now
  double CapDB = 0;     // the most a spot is raised
  bool Raising = false;
  bool Muted = false;
  std::string Heard{};  // the last spot's outcome in words
  std::string Error{};  // why raising stopped or cannot start
  base::Time Started{};
  bool Finished = false;

  // The lowest margin of the spots that rang (+inf when none did), and
  // whether any did; a spot done without a ring doesn't count.
  std::pair<double, bool> Least() const;

  friend bool operator==(const RingOutState&, const RingOutState&) = default;
  static constexpr auto Fields() {
    using R = RingOutState;
    return base::Fields(base::Field("id", &R::ID, "the start time in Unix nanoseconds, base 36"),
                        base::Field("ch", &R::Ch, "console channel of the mic"),
                        base::Field("name", &R::Name, "the channel's label"),
                        base::Field("target", &R::Target, base::kOmitEmpty, "the monitor mix's matrix path"),
                        base::Field("target_name", &R::TargetName, base::kOmitEmpty, "the monitor mix's name"),
                        base::Field("spots", &R::Spots, "the listening spots in order"),
                        base::Field("current", &R::Current, "index of the spot measured next"),
                        base::Field("start_db", &R::StartDB, "the level when the run began, dB"),
                        base::Field("fader_db", &R::FaderDB, "the level now, dB"),
                        base::Field("raise_db", &R::RaiseDB, "how far above the start now, dB"),
                        base::Field("cap_db", &R::CapDB, "the most a spot is raised, dB"),
                        base::Field("raising", &R::Raising, "a spot is being raised now"),
                        base::Field("muted", &R::Muted, "the mic is muted"),
                        base::Field("heard", &R::Heard, base::kOmitEmpty, "the last spot's outcome"),
                        base::Field("error", &R::Error, base::kOmitEmpty, "why raising stopped or cannot start"),
                        base::Field("started", &R::Started, "when the run began"),
                        base::Field("finished", &R::Finished, base::kOmitEmpty, "the run has finished"));
  }
};

void to_json(base::Json& j, const Finding& v);
void from_json(const base::Json& j, Finding& v);
void to_json(base::Json& j, const Report& v);
void from_json(const base::Json& j, Report& v);
void to_json(base::Json& j, const RingSpot& v);
void from_json(const base::Json& j, RingSpot& v);
void to_json(base::Json& j, const RingOutState& v);
void from_json(const base::Json& j, RingOutState& v);

// Reads one findings report as the detector posts it (at most max_bytes of
// it when not zero). A number with a fraction in a duration, or a value of
// the wrong kind anywhere, refuses the whole report.
base::Result<Report> DecodeReport(std::string_view text, size_t max_bytes = 0);

}  // namespace tovanel::feedback
