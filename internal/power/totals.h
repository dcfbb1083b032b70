#pragma once
// Circuit totals: how loaded each circuit of a plan is, what one change
// would fix a circuit that is over, and an automatic split of the loads over
// circuits. All pure: they read their inputs and answer new values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/record.h"
#include "internal/power/library.h"
#include "internal/power/plan.h"

namespace tovanel::power {

// One thing of the show that plugs in.
struct Load {
  std::string Key{};  // its identity: the plan's assign, skip and count use it
  std::string Name{};
  std::string Who{};
  std::string Class{};  // lighting stands apart; anything else counts with audio
  std::string Kind{};
  double TypicalW = 0;
  double PeakW = 0;
  std::string From{};
  std::string Label{};
  double X = 0;  // metres across the stage, positive toward stage left
  double Y = 0;
  std::string Where{};
  std::vector<std::string> Notes{};
  bool Bus = false;  // powered over a bus: no outlet, not counted
  bool Ask = false;  // the figure should be confirmed
  std::string Rig{};
  bool Room = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &Load::Key, "the load's identity"),
                        base::Field("name", &Load::Name, "what it is called"),
                        base::Field("who", &Load::Who, base::kOmitEmpty, "whose it is"),
                        base::Field("class", &Load::Class, "its library entry's class"),
                        base::Field("kind", &Load::Kind, base::kOmitEmpty, "the library entry it draws like"),
                        base::Field("typical_w", &Load::TypicalW, "typical draw, watts"),
                        base::Field("peak_w", &Load::PeakW, "greatest draw, watts"),
                        base::Field("from", &Load::From, "how the figure was found"),
                        base::Field("label", &Load::Label, "the same in words"),
                        base::Field("x_m", &Load::X, "metres across"), base::Field("y_m", &Load::Y, "metres deep"),
                        base::Field("where", &Load::Where, base::kOmitEmpty, "where it is"),
                        base::Field("notes", &Load::Notes, base::kOmitEmpty, "advice on warm-up and surge"),
                        base::Field("bus", &Load::Bus, base::kOmitEmpty, "bus-powered"),
                        base::Field("ask", &Load::Ask, base::kOmitEmpty, "the figure is unconfirmed"),
                        base::Field("rig", &Load::Rig, base::kOmitEmpty, "what a lighting rig carries"),
                        base::Field("room", &Load::Room, base::kOmitEmpty, "the room's gear"));
  }
};

struct Suggestion {
  std::string Text{};
  std::string Move{};  // the key of the load to move
  std::string To{};    // the circuit to move it to; empty: ask the venue

  static constexpr auto Fields() {
    return base::Fields(base::Field("text", &Suggestion::Text, "the sentence shown"),
                        base::Field("move", &Suggestion::Move, "the load to move"),
                        base::Field("to", &Suggestion::To, base::kOmitEmpty, "the circuit to move it to"));
  }
};

struct CircuitTotal {
  power::Circuit Circuit{};
  double TypicalW = 0;
  double PeakW = 0;
  double TypicalA = 0;
  double PeakA = 0;
  double LimitA = 0;
  std::string Status{};  // empty, comfortable, full or over
  std::string Words{};
  std::string Comparable{};
  std::vector<Load> Loads{};
  std::optional<Suggestion> Suggest{};
  bool Mixed = false;  // audio and lighting on one circuit
};

struct Board {
  power::Region Region{};
  std::vector<CircuitTotal> Circuits{};
  std::vector<Load> Unassigned{};
  std::vector<Load> Bus{};
  std::vector<Load> Skipped{};
  double TypicalW = 0;
  double PeakW = 0;
  double TypicalA = 0;
  double PeakA = 0;
  int64_t Ask = 0;
};

// Watts to amps at the given volts, to 0.1 A; 0 without volts.
double Amps(double watts, double volts);
// What a circuit carries for a whole show: 80 % of its breaker.
double Limit(double breaker);
std::string StatusOf(double typical_a, double peak_a, double breaker);
std::string StatusWords(std::string_view status);

// The breaker a circuit counts with: a hand-edited file can hold one the
// plan's check would refuse (a 0 would divide by zero), so outside 5–63 A
// it is the region's default.
int64_t CountedBreaker(int64_t breaker, const Region& region);

Board Totals(const std::vector<Load>& loads, const Plan& plan, const Region& region);
// The loads spread over circuits from stage left to stage right, lighting
// apart from audio. The given plan is not changed.
Plan Split(const std::vector<Load>& loads, const Plan& plan, const Region& region);

// A name as people say it mid-sentence: "Keyboard amp" gives "keyboard amp",
// "DJ setup" stays.
std::string LowerFirst(std::string_view text);

}  // namespace tovanel::power
