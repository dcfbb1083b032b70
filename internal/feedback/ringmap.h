#pragma once
// The ring map of one microphone: how much gain is left before feedback at
// each listening spot, and which frequencies would ring first. Measured
// spots (the level the mic picks up per band while a known noise plays)
// give estimated rings; guided ring-outs give measured ones, which take the
// place of an estimate at their spot. From the map come up to two shallow
// notches to place ahead of a show (Engine::Preempt) and a short watch list
// for the Mac app's detector.
//
//   feedback::RingMap m = feedback::MakeRingMap(spots, ring_outs, {.PreampGain = 20, .PathGain = -10});
//   auto notches = feedback::PreemptiveNotches(m, 6, 2);
//   auto [action, err] = guard->Preempt(ctx, ch, notches);
//   guard->SetWatch(ch, feedback::WatchList(m, 6, 3));
//
// All of it is pure: nothing here reads the console or keeps state. A band
// or ring-out whose frequency is not a positive finite number is left out,
// since no octave can be measured from it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::feedback {

// One listening spot, measured with a known noise playing.
struct SpotMeasure {
  std::string Spot{};
  double X = 0;  // the spot's place on the floorplan
  double Y = 0;
  std::vector<double> Bands{};  // centre frequencies, Hz
  std::vector<double> Level{};  // the mic's level per band, dB
  std::vector<double> Floor{};  // the level per band with the room quiet, dB; may be shorter or empty
  double MicGain = 0;           // the mic's gain while measured, dB
  double NoiseDB = 0;           // the noise played, dB over all bands

  static constexpr auto Fields() {
    using S = SpotMeasure;
    return base::Fields(base::Field("spot", &S::Spot, "the spot's name"),
                        base::Field("x", &S::X, base::kOmitEmpty, "place on the floorplan, first coordinate"),
                        base::Field("y", &S::Y, base::kOmitEmpty, "place on the floorplan, second coordinate"),
                        base::Field("bands", &S::Bands, "centre frequencies of the bands, Hz"),
                        base::Field("level", &S::Level, "the mic's level per band, dB"),
                        base::Field("floor", &S::Floor, base::kOmitEmpty, "the quiet room's level per band, dB"),
                        base::Field("mic_gain", &S::MicGain, "the mic's gain while measured, dB"),
                        base::Field("noise_db", &S::NoiseDB, "the noise played, dB"));
  }
};

// One ring-out result: the operating gain at which the mic rang at a spot.
struct RingOut {
  std::string Spot{};
  double Hz = 0;
  double Gain = 0;  // on the scale of PreampGain + PathGain

  static constexpr auto Fields() {
    return base::Fields(base::Field("spot", &RingOut::Spot, "the spot's name"),
                        base::Field("hz", &RingOut::Hz, "the frequency that rang, Hz"),
                        base::Field("gain_db", &RingOut::Gain, "the operating gain it rang at, dB"));
  }
};

// One frequency that would ring at one spot.
struct Ring {
  double Hz = 0;
  // How far the gain may rise before it rings (an estimate less the
  // headroom); below 0 it rings already.
  double Margin = 0;
  std::string Spot{};
  bool Measured = false;  // from a ring-out, not estimated

  friend bool operator==(const Ring&, const Ring&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("hz", &Ring::Hz, "frequency, Hz"),
                        base::Field("margin_db", &Ring::Margin, "gain left before it rings, dB"),
                        base::Field("spot", &Ring::Spot, "the spot's name"),
                        base::Field("measured", &Ring::Measured, base::kOmitEmpty, "from a ring-out"));
  }
};

// One spot of the map.
struct SpotRing {
  std::string Spot{};
  double X = 0;
  double Y = 0;
  double Margin = 0;          // its lowest ring's; 0 with none
  std::vector<Ring> First{};  // its lowest rings, lowest first

  static constexpr auto Fields() {
    return base::Fields(base::Field("spot", &SpotRing::Spot, "the spot's name"),
                        base::Field("x", &SpotRing::X, base::kOmitEmpty, "place on the floorplan, first coordinate"),
                        base::Field("y", &SpotRing::Y, base::kOmitEmpty, "place on the floorplan, second coordinate"),
                        base::Field("margin_db", &SpotRing::Margin, "its lowest margin, dB"),
                        base::Field("first", &SpotRing::First, "its lowest rings, lowest first"));
  }
};

struct RingMap {
  std::vector<SpotRing> Spots{};  // in the order first met
  std::vector<Ring> Worst{};      // the lowest ring per sixth-octave band, lowest first
  double Margin = 0;              // the lowest of all; 0 with no ring

  static constexpr auto Fields() {
    return base::Fields(base::Field("spots", &RingMap::Spots, "the spots in the order first met"),
                        base::Field("worst", &RingMap::Worst, "the lowest ring per sixth-octave band"),
                        base::Field("margin_db", &RingMap::Margin, "the lowest margin of all, dB"));
  }
};

// One suggested notch.
struct Preemptive {
  double Hz = 0;
  double Depth = 0;  // dB, negative: -3 or -6
  Ring Why{};        // the ring it answers

  static constexpr auto Fields() {
    return base::Fields(base::Field("hz", &Preemptive::Hz, "frequency, Hz"),
                        base::Field("depth_db", &Preemptive::Depth, "how deep, dB"),
                        base::Field("why", &Preemptive::Why, "the ring it answers"));
  }
};

// A zero field takes its default.
struct RingMapOptions {
  double PreampGain = 0;                     // the channel's preamp gain at its operating point
  double PathGain = 0;                       // the rest of its gain toward the main; only the sum counts
  std::function<double(double hz)> Curve{};  // a correction added to every estimate; none: 0 dB
  double Headroom = 0;                       // 6 dB, added to every estimate
  double BandOffset = 0;                     // -10·log10(30) dB: the noise in one band from the whole
  double MinAboveFloor = 0;                  // 10 dB: a band must stand this far above its floor
  int PerSpot = 0;                           // 3: the lowest rings each spot keeps
};

RingMap MakeRingMap(const std::vector<SpotMeasure>& spots, const std::vector<RingOut>& ring_outs,
                    RingMapOptions opts = {});
// Up to most notches for the rings under want_db, a third of an octave apart.
std::vector<Preemptive> PreemptiveNotches(const RingMap& m, double want_db, int most);
// Up to most frequencies under want_db + 3 dB, a third of an octave apart;
// empty when none.
std::vector<double> WatchList(const RingMap& m, double want_db, int most);

void to_json(base::Json& j, const SpotMeasure& v);
void from_json(const base::Json& j, SpotMeasure& v);
void to_json(base::Json& j, const RingOut& v);
void from_json(const base::Json& j, RingOut& v);
void to_json(base::Json& j, const Ring& v);
void from_json(const base::Json& j, Ring& v);
void to_json(base::Json& j, const SpotRing& v);
void to_json(base::Json& j, const RingMap& v);
void to_json(base::Json& j, const Preemptive& v);
void from_json(const base::Json& j, Preemptive& v);

}  // namespace tovanel::feedback
