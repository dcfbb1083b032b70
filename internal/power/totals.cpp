/*
 * Works out how loaded each circuit of a plan is, and can spread loads over circuits by itself.
 * Totals sorts the loads into skipped, bus-powered, unassigned and per-circuit lists, adds up each
 * circuit, and in a second pass has suggestFor find a way out for those that are over. Split
 * builds a new plan instead, walking the stage from left to right and opening a circuit when the
 * current one has enough. Both judge breakers through CountedBreaker, so an out-of-range value in
 * a plan can't upset the sums.
 */
#include "internal/power/totals.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::power {

namespace {

// Keeps a load that sits right on a limit from being pushed past it by floating-point error in
// products such as 0.8 * breaker.
constexpr double kAmpTolerance = 1e-9;

std::string totalsLoadName(const Load& l) {
  if (!l.Who.empty()) return l.Who + "'s " + LowerFirst(l.Name);
  return "the " + LowerFirst(l.Name);
}

bool totalsHas(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Watts are added first and turned into amps once, so rounding to 0.1 A doesn't build up load by
// load. The loads are moved into the result last, after the loop has read them.
CircuitTotal totalOf(const Circuit& c, std::vector<Load> loads, const Region& region) {
  CircuitTotal t;
  t.Circuit = c;
  const auto breaker = static_cast<double>(CountedBreaker(c.Breaker, region));
  t.LimitA = Limit(breaker);
  bool audio = false;
  bool lighting = false;
  for (const Load& l : loads) {
    t.TypicalW += l.TypicalW;
    t.PeakW += l.PeakW;
    audio = audio || l.Class == "audio";
    lighting = lighting || l.Class == "lighting";
  }
  const auto volts = static_cast<double>(region.Volts);
  t.TypicalA = Amps(t.TypicalW, volts);
  t.PeakA = Amps(t.PeakW, volts);
  t.Status = StatusOf(t.TypicalA, t.PeakA, breaker);
  t.Words = StatusWords(t.Status);
  t.Comparable = Comparable(t.TypicalW);
  t.Mixed = audio && lighting;
  t.Loads = std::move(loads);
  return t;
}

// Lighting goes only onto a lighting circuit or one for anything; an audio
// circuit takes everything else.
bool totalsAccepts(std::string_view use, std::string_view cls) {
  return use.empty() || use == cls || (use == "audio" && cls != "lighting");
}

// Looks for the smallest load that can leave circuit i and fit elsewhere. It expects a circuit
// that is over, which therefore has at least one load; sorted.back() relies on that.
Suggestion suggestFor(const Board& board, size_t i, const Region& region) {
  const CircuitTotal& over = board.Circuits[i];
  const auto volts = static_cast<double>(region.Volts);
  const auto breakerOf = [&](const CircuitTotal& c) {
    return static_cast<double>(CountedBreaker(c.Circuit.Breaker, region));
  };
  std::vector<Load> sorted = over.Loads;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Load& a, const Load& b) { return a.TypicalW < b.TypicalW; });
  // The smallest load whose leaving would be enough but which no other circuit can take. It is
  // used only when no larger load finds a place either.
  std::optional<Suggestion> held;
  for (const Load& l : sorted) {
    if (StatusOf(Amps(over.TypicalW - l.TypicalW, volts), Amps(over.PeakW - l.PeakW, volts), breakerOf(over)) ==
        "over") {
      continue;
    }
    const CircuitTotal* best = nullptr;
    for (size_t j = 0; j < board.Circuits.size(); ++j) {
      const CircuitTotal& c = board.Circuits[j];
      if (j == i || !totalsAccepts(c.Circuit.Use, l.Class)) continue;
      // The target is judged as if the load were already on it. It may become "full", but not
      // "over", or the advice would just move the problem.
      if (StatusOf(Amps(c.TypicalW + l.TypicalW, volts), Amps(c.PeakW + l.PeakW, volts), breakerOf(c)) == "over")
        continue;
      if (best == nullptr) {
        best = &c;
        continue;
      }
      // A circuit kept for the load's own class beats one that isn't; between equals the one with
      // the lower typical draw wins, and on a tie the earlier one stays.
      const bool own = c.Circuit.Use == l.Class;
      const bool best_own = best->Circuit.Use == l.Class;
      if ((own && !best_own) || (own == best_own && c.TypicalW < best->TypicalW)) best = &c;
    }
    if (best != nullptr) {
      return {fmt::format("Move {} to {}.", totalsLoadName(l), best->Circuit.Name), l.Key, best->Circuit.ID};
    }
    if (!held)
      held = Suggestion{fmt::format("Ask the venue for another circuit for {}.", totalsLoadName(l)), l.Key, ""};
  }
  // Past this point no single load is enough to bring the circuit down, so the one with the
  // highest typical draw is named.
  if (held) return *held;
  const Load& biggest = sorted.back();
  return {fmt::format("Ask the venue for another circuit, and move {} to it.", totalsLoadName(biggest)), biggest.Key,
          ""};
}

}  // namespace

double Amps(double watts, double volts) {
  if (volts <= 0) return 0;
  // For example 228 W at 230 V is 0.991 A, which becomes 1.0.
  return RoundHalfAway(watts / volts * 10) / 10;
}

double Limit(double breaker) { return 0.8 * breaker; }

// On a 15 A breaker, "over" starts above 12 A typical or 15 A peak, and "full" above 9 A typical
// or 12 A peak. The stricter test must come first, as a circuit that is over also passes the one
// for "full".
std::string StatusOf(double typical_a, double peak_a, double breaker) {
  if (typical_a <= 0 && peak_a <= 0) return "empty";
  if (typical_a > 0.8 * breaker + kAmpTolerance || peak_a > breaker + kAmpTolerance) return "over";
  if (typical_a > 0.6 * breaker + kAmpTolerance || peak_a > 0.8 * breaker + kAmpTolerance) return "full";
  return "comfortable";
}

std::string StatusWords(std::string_view status) {
  if (status == "full") return "Getting full";
  if (status == "over") return "Over: move something";
  if (status == "empty") return "Nothing on it yet";
  return "Comfortable";
}

int64_t CountedBreaker(int64_t breaker, const Region& region) {
  return breaker < 5 || breaker > 63 ? region.Default : breaker;
}

std::string LowerFirst(std::string_view text) {
  std::string out(text);
  // The second letter must be lower case, which leaves abbreviations alone; a text that starts
  // with a non-ASCII letter is also left as it is.
  if (out.size() >= 2 && out[0] >= 'A' && out[0] <= 'Z' && out[1] >= 'a' && out[1] <= 'z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

Board Totals(const std::vector<Load>& loads, const Plan& plan, const Region& region) {
  Board b;
  b.Region = region;
  std::vector<std::vector<Load>> on(plan.Circuits.size());
  for (const Load& l : loads) {
    // Skip is tested before Bus, so a skipped bus-powered load is listed as skipped. Neither kind
    // reaches the sums or the Ask count below.
    if (totalsHas(plan.Skip, l.Key)) {
      b.Skipped.push_back(l);
      continue;
    }
    if (l.Bus) {
      b.Bus.push_back(l);
      continue;
    }
    if (l.Ask) ++b.Ask;
    // The board's sums take in unassigned loads too, so they can exceed the sum of the circuits.
    b.TypicalW += l.TypicalW;
    b.PeakW += l.PeakW;
    auto a = plan.Assign.find(l.Key);
    auto c = a == plan.Assign.end() ? plan.Circuits.end()
                                    : std::find_if(plan.Circuits.begin(), plan.Circuits.end(),
                                                   [&](const Circuit& c) { return c.ID == a->second; });
    // A load with no assignment, or with one to an id the plan doesn't hold, ends up here instead
    // of being lost.
    if (c == plan.Circuits.end()) {
      b.Unassigned.push_back(l);
    } else {
      on[static_cast<size_t>(c - plan.Circuits.begin())].push_back(l);
    }
  }
  const auto volts = static_cast<double>(region.Volts);
  b.TypicalA = Amps(b.TypicalW, volts);
  b.PeakA = Amps(b.PeakW, volts);
  for (size_t i = 0; i < plan.Circuits.size(); ++i)
    b.Circuits.push_back(totalOf(plan.Circuits[i], std::move(on[i]), region));
  // A separate pass, because suggestFor compares a circuit with the totals of all the others.
  for (size_t i = 0; i < b.Circuits.size(); ++i) {
    if (b.Circuits[i].Status == "over") b.Circuits[i].Suggest = suggestFor(b, i, region);
  }
  return b;
}

namespace {

// Takes the first free letter, ignoring case: with "circuit a" present the answer is "Circuit B".
// The loop ends because the list of names is finite.
std::string splitNextLetter(const std::vector<Circuit>& circuits) {
  for (size_t n = 0;; ++n) {
    const std::string name = "Circuit " + letter(n);
    if (std::none_of(circuits.begin(), circuits.end(),
                     [&](const Circuit& c) { return base::EqualFold(c.Name, name); })) {
      return name;
    }
  }
}

// Needs at least one load, since it divides by their number. A mean within 1 m of the middle, 1
// included, is center stage.
std::string splitArea(const std::vector<const Load*>& loads) {
  double sum = 0;
  for (const Load* l : loads) sum += l->X;
  const double mean = sum / static_cast<double>(loads.size());
  if (mean > 1) return "Stage left";
  if (mean < -1) return "Stage right";
  return "Center stage";
}

// The first circuit not yet used that is kept for this group, else the first
// one for anything.
Circuit* splitFirstFree(Plan& plan, const std::set<std::string>& used, std::string_view group) {
  Circuit* open = nullptr;
  for (Circuit& c : plan.Circuits) {
    if (used.contains(c.ID)) continue;
    if (c.Use == group) return &c;
    if (c.Use.empty() && open == nullptr) open = &c;
  }
  return open;
}

}  // namespace

// Earlier assignments are not carried over; each load is placed anew. CircuitsLastID is, so new
// circuits don't reuse the id of a removed one.
Plan Split(const std::vector<Load>& loads, const Plan& plan, const Region& region) {
  Plan out;
  out.Circuits = plan.Circuits;
  out.Skip = plan.Skip;
  out.Count = plan.Count;
  out.CircuitsLastID = plan.CircuitsLastID;
  std::vector<const Load*> audio;
  std::vector<const Load*> lighting;
  for (const Load& l : loads) {
    if (l.Bus || totalsHas(plan.Skip, l.Key)) continue;
    (l.Class == "lighting" ? lighting : audio).push_back(&l);
  }
  const auto volts = static_cast<double>(region.Volts);
  std::set<std::string> used;
  // Audio goes first and so has first pick of the circuits open to anything.
  for (auto [group, name] :
       {std::pair{&audio, std::string_view("audio")}, std::pair{&lighting, std::string_view("lighting")}}) {
    if (group->empty()) continue;
    std::stable_sort(group->begin(), group->end(), [](const Load* a, const Load* b) { return a->X > b->X; });
    double total_t = 0;
    double total_p = 0;
    for (const Load* l : *group) {
      total_t += l->TypicalW;
      total_p += l->PeakW;
    }
    const Circuit* first = splitFirstFree(out, used, name);
    const auto b = static_cast<double>(CountedBreaker(first != nullptr ? first->Breaker : region.Default, region));
    // Aims for 60 % of the breaker in typical draw and 100 % in peak. Eight loads of 300 W typical
    // and 600 W peak on 15 A at 120 V give ceil(2400 / 1080) = 3 and ceil(4800 / 1800) = 3, so n
    // is 3 and share 800 W. The count is kept between 1 and the number of loads.
    double n = std::max(std::ceil(total_t / (0.6 * b * volts)), std::ceil(total_p / (b * volts)));
    n = std::max(1.0, std::min(n, static_cast<double>(group->size())));
    const double share = total_t / n;
    double left = n;
    // The current circuit is held by id: adding circuits moves the list.
    std::string current;
    std::vector<const Load*> on;
    double t = 0;
    double p = 0;
    const auto settle = [&] {
      if (current.empty()) return;
      for (Circuit& c : out.Circuits) {
        if (c.ID == current && c.Where.empty()) c.Where = splitArea(on);
      }
    };
    bool full = false;
    for (const Load* l : *group) {
      // With a share of 800 W the current circuit takes up to 920 W, so loads of 300 W go three,
      // three and two. Once the planned number of circuits is open (left at 0), only the peak and
      // 60 % limits open another. The t > 0 and p > 0 tests let a load that is too big by itself
      // stay on an empty circuit.
      const bool need = current.empty() || (left > 0 && t + l->TypicalW > 1.15 * share && t > 0) ||
                        (p + l->PeakW > b * volts && p > 0) || (Amps(t + l->TypicalW, volts) > 0.6 * b && t > 0);
      if (need) {
        // Names the area of the circuit being left, and must run before on is cleared below.
        settle();
        Circuit* next = splitFirstFree(out, used, name);
        if (next == nullptr && out.Circuits.size() < kMaxCircuits) {
          Circuit c{out.newID(), splitNextLetter(out.Circuits), "", region.Default, std::string(name)};
          out.Circuits.push_back(c);
          next = &out.Circuits.back();
        }
        // With no free circuit and the plan at its most, the rest of this group stays unassigned;
        // the other group still gets its turn.
        if (next == nullptr) {
          full = true;
          current.clear();
          break;
        }
        if (next->Use.empty()) next->Use = std::string(name);
        used.insert(next->ID);
        current = next->ID;
        left -= 1;
        t = 0;
        p = 0;
        on.clear();
      }
      out.Assign[l->Key] = current;
      on.push_back(l);
      t += l->TypicalW;
      p += l->PeakW;
    }
    // The last circuit has no successor to settle it, so it is done here. After a full stop it was
    // already settled.
    if (!full) settle();
  }
  return out;
}

}  // namespace tovanel::power
