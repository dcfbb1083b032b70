// The console lint: ten rules over one model, in a fixed order, sorted by
// severity at the end.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/analysis.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

int severityRank(std::string_view severity) {
  if (severity == "warning") return 1;
  if (severity == "info") return 2;
  return 0;
}

std::vector<std::string> pathsOf(std::initializer_list<std::string_view> paths) {
  std::vector<std::string> out;
  for (auto p : paths) out.emplace_back(p);
  return out;
}

std::string joinLabels(const std::vector<const Strip*>& strips) {
  std::string out;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (i > 0) out += ", ";
    out += strips[i]->Label;
  }
  return out;
}

// One run over one model, which must outlive it since only a reference is kept. Run moves the
// findings out, so a Linter serves a single call. The order in which the rules are called is the
// order that equal severities keep.
class Linter {
 public:
  explicit Linter(const Model& m) : m_(m), c_(m) {}

  std::vector<Finding> Run() {
    for (const auto& path : m_.Order) {
      const Strip& s = *m_.StripAt(path);
      if (isInput(s)) {
        // An input whose source is off gets noSource in place of the two routing rules, so a dead
        // channel isn't also reported as summed twice. heavyCompressor tests the source again
        // itself.
        if (!sourceOff(s)) {
          doublePath(s);
          bypassedGroup(s);
        } else {
          noSource(s);
        }
        inheritedName(s);
        heavyCompressor(s);
      } else if (s.Kind == "bus") {
        unroutedBus(s);
        faderAboveUnity(s);
      } else if (s.Kind == "dca") {
        faderAboveUnity(s);
      } else if (s.Kind == "main") {
        mainFarBelowUnity(s);
      }
    }
    stemMissing();
    // Built without add, which always fills Paths: an empty list would be written as [], not as
    // this rule's null.
    if (std::string lead = leadBoost(m_); !lead.empty()) {
      out_.push_back(Finding{"lead-boost", "info", std::nullopt, std::move(lead)});
    }
    SortFindings(out_);
    return std::move(out_);
  }

 private:
  void add(std::string rule, std::string severity, std::vector<std::string> paths, std::string message) {
    out_.push_back(Finding{std::move(rule), std::move(severity), std::move(paths), std::move(message)});
  }

  const std::vector<const Strip*>& feeders(const Strip& s) {
    // fresh tells whether the path is new, so a strip with no feeders is remembered too and not
    // searched again. Entries of a std::map stay put, so a reference handed out earlier holds
    // while later calls add more.
    auto [it, fresh] = feeders_.try_emplace(s.Path);
    if (fresh) it->second = m_.Feeders(s.Path);
    return it->second;
  }

  // Pairs each direct main with each bus send and asks whether that bus leads to the same main.
  // Vox on main 1 and bus 1, with bus 1 going through bus 2 to main 1, gives the way Vocals, Band,
  // PA.
  void doublePath(const Strip& s) {
    for (const auto& main : s.Mains) {
      for (const auto& send : s.Sends) {
        if (!base::HasPrefix(send.To, "/bus/")) continue;
        auto way = m_.Reaches(send.To, main.To);
        if (!way) continue;
        std::string through;
        for (size_t i = 0; i < way->size(); ++i) {
          if (i > 0) through += " \u2192 ";
          through += (*way)[i];
        }
        add("double-path", "problem", pathsOf({s.Path, send.To}),
            fmt::format("{} goes to {} directly and again through {}, so it's summed twice", s.Label, main.ToLabel,
                        through));
      }
    }
  }

  void bypassedGroup(const Strip& s) {
    // Without a direct main nothing is bypassed, and the message below reads Mains[0].
    if (s.Mains.empty()) return;
    for (const auto& send : s.Sends) {
      if (!base::HasPrefix(send.To, "/bus/") || c_.ReachesAnyMain(send.To)) continue;
      // A send before the fader, or into someone's in-ears, a wedge or a
      // bus heard from a socket of its own, feeds a mix: no group skipped.
      const Strip* bus = m_.StripAt(send.To);
      if (send.Mode == "PRE" || bus == nullptr || MonitorBus(m_, *bus) || c_.PatchedOut(*bus)) continue;
      add("bypassed-group", "problem", pathsOf({s.Path, send.To}),
          fmt::format("{} goes to {} directly, but its {} bus doesn't reach any main: the bus's processing and DCA "
                      "are bypassed",
                      s.Label, s.Mains[0].ToLabel, send.ToLabel));
    }
  }

  void noSource(const Strip& s) {
    if (s.Mains.empty() && s.Sends.empty()) return;
    // Only a strip with a name of its own rates a warning: Kick gives a warning, an unnamed ch3 an
    // info.
    add("no-source", s.Name.empty() ? "info" : "warning", pathsOf({s.Path}),
        fmt::format("{} has no input source (OFF) but still sends to {}", s.Label, routeLabels(s)));
  }

  void inheritedName(const Strip& s) {
    if (!s.Name.empty() || s.SourceName.empty() || (s.Mains.empty() && s.Sends.empty())) return;
    add("inherited-name", "info", pathsOf({s.Path}),
        fmt::format("{} {} has no name of its own; it shows the input's name ({}), so repatching renames it",
                    KindName(s.Kind), s.Num, s.SourceName));
  }

  void heavyCompressor(const Strip& s) {
    if (!base::HasPrefix(s.Dynamics, "LA ") || sourceOff(s) || !c_.ReachesAnyMain(s.Path)) return;
    auto peak = m_.Values->Num(s.Path + "/dyn/peak");
    // The limit is inclusive: 70 is reported, 69.5 is not. The negated test also turns away a NaN.
    if (!peak || !(*peak >= 70)) return;
    add("heavy-compressor", "warning", pathsOf({s.Path}),
        fmt::format("{}'s leveler is at peak reduction {:.0f}: heavy compression with makeup gain raises the level "
                    "between phrases; on a microphone that costs feedback margin and fights feedback cuts. Aim for "
                    "3-6 dB of reduction",
                    s.Label, *peak));
  }

  void unroutedBus(const Strip& s) {
    const auto& from = feeders(s);
    // A bus that nothing feeds is left alone. One send of any kind, a matrix included, or an
    // output patch is enough to count as routed.
    if (from.empty() || !s.Mains.empty() || !s.Sends.empty() || c_.PatchedOut(s)) return;
    add("unrouted-bus", "problem", pathsOf({s.Path}),
        fmt::format("{} is fed by {} but goes to no main, bus, matrix or output, so it's silent", s.Label,
                    joinLabels(from)));
  }

  void faderAboveUnity(const Strip& s) {
    // Strictly above: +3.0 dB passes, +3.1 dB is reported. A DCA is judged by its fader alone,
    // while a bus also needs a feeder, since an unfed bus has nothing to boost.
    if (!(s.Fader > 3.0)) return;
    if (s.Kind == "bus" && feeders(s).empty()) return;
    add("fader-above-unity", "warning", pathsOf({s.Path}),
        fmt::format("{}'s fader is at {:+.1f} dB: boosts in the middle of the chain leave no room to push and "
                    "usually mean a level set too low elsewhere",
                    s.Label, s.Fader));
  }

  void mainFarBelowUnity(const Strip& s) {
    // Exactly -20.0 dB passes, -20.5 dB is reported. A muted or unfed main is skipped, as its
    // fader then says nothing about the speakers.
    if (s.Muted || !(s.Fader < -20.0) || feeders(s).empty()) return;
    add("main-far-below-unity", "warning", pathsOf({s.Path}),
        fmt::format("{}'s fader is at {:.1f} dB: the speakers are probably turned up too far. Set them so this "
                    "fader lives near 0 dB",
                    s.Label, s.Fader));
  }

  // Compares the mains in ordered pairs, so a stem missing from either side is found. With buses 1
  // and 2 on mains 1 and 2, and bus 3 on main 1 alone, the pair (1, 2) has both at 2 and bus 3
  // missing; the pair (2, 1) has nothing missing.
  void stemMissing() {
    std::vector<const Strip*> used;
    for (int n = 1; n <= 4; ++n) {
      const Strip* main = m_.StripAt(fmt::format("/main/{}", n));
      if (main != nullptr && !feeders(*main).empty()) used.push_back(main);
    }
    // The main-assigned buses in console order, so one console always gives
    // its findings in one order.
    std::vector<const Strip*> stems;
    for (const auto& path : m_.Order) {
      const Strip& s = *m_.StripAt(path);
      if (s.Kind == "bus" && !s.Mains.empty() && !s.Muted) stems.push_back(&s);
    }
    for (const Strip* a : used) {
      for (const Strip* b : used) {
        if (a == b) continue;
        int both = 0;
        std::vector<const Strip*> missing;
        for (const Strip* bus : stems) {
          bool to_a = hasMain(*bus, a->Path), to_b = hasMain(*bus, b->Path);
          if (to_a && to_b) ++both;
          if (to_a && !to_b) missing.push_back(bus);
        }
        // One shared stem is too little to expect the same mix on both mains. The count must be
        // complete before the findings quote it.
        if (both < 2) continue;
        for (const Strip* bus : missing) {
          add("stem-missing", "warning", pathsOf({bus->Path, b->Path}),
              fmt::format("{} feeds {} but not {}, while {} other stems feed both", bus->Label, a->Label, b->Label,
                          both));
        }
      }
    }
  }

  const Model& m_;
  Analysis c_;
  std::map<std::string, std::vector<const Strip*>, std::less<>> feeders_;
  std::vector<Finding> out_;
};

}  // namespace

void SortFindings(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return severityRank(a.Severity) < severityRank(b.Severity);
  });
}

bool isInput(const Strip& s) { return s.Kind == "ch" || s.Kind == "aux"; }

// A prefix test, so a connector number after OFF makes no difference.
bool sourceOff(const Strip& s) { return base::HasPrefix(s.Source, "OFF"); }

std::vector<const Strip*> inputsOf(const std::vector<const Strip*>& strips) {
  std::vector<const Strip*> out;
  for (const Strip* s : strips) {
    if (isInput(*s)) out.push_back(s);
  }
  return out;
}

// Strips are compared by Path, not by pointer. An empty a is a subset of anything, which is why
// leadBoost turns away an empty lead first.
bool subset(const std::vector<const Strip*>& a, const std::vector<const Strip*>& b) {
  return std::all_of(a.begin(), a.end(), [&](const Strip* x) {
    return std::any_of(b.begin(), b.end(), [&](const Strip* y) { return y->Path == x->Path; });
  });
}

std::string routeLabels(const Strip& s) {
  std::string out;
  for (const auto* list : {&s.Mains, &s.Sends}) {
    for (const auto& r : *list) {
      if (!out.empty()) out += ", ";
      out += r.ToLabel;
    }
  }
  return out;
}

bool hasMain(const Strip& s, std::string_view main) {
  return std::any_of(s.Mains.begin(), s.Mains.end(), [&](const Route& r) { return r.To == main; });
}

// Looks for a bus whose inputs are some, but not all, of another bus's inputs; buses and inputs
// run in step by index. If Anna, Ben and Cleo feed Vocals and Ben alone feeds Lead, Lead is the
// boost. The first pair found wins, and an empty string means none.
std::string leadBoost(const Model& m) {
  std::vector<const Strip*> buses;
  std::vector<std::vector<const Strip*>> inputs;
  for (const auto& path : m.Order) {
    const Strip& s = *m.StripAt(path);
    // Someone's in-ears hear the singers too: no boost of a lead.
    if (s.Kind != "bus" || MonitorBus(m, s)) continue;
    buses.push_back(&s);
    inputs.push_back(inputsOf(m.Feeders(s.Path)));
  }
  for (size_t b = 0; b < buses.size(); ++b) {
    const auto& singers = inputs[b];
    if (singers.size() < 2) continue;
    for (size_t c = 0; c < buses.size(); ++c) {
      if (c == b) continue;
      const auto& lead = inputs[c];
      // The lead must be strictly smaller: two buses with the same inputs are subsets of each
      // other, and neither is a boost.
      if (lead.empty() || lead.size() >= singers.size() || !subset(lead, singers)) continue;
      return fmt::format("lead boost: every singer goes to {}, and the designated lead (now {}) is doubled into {}",
                         buses[b]->Label, joinLabels(lead), buses[c]->Label);
    }
  }
  return "";
}

bool MonitorBus(const Model& m, const Strip& bus) {
  // Compiled once, on the first call. A word counts only between non-letters or the ends of the
  // label: Harmony doesn't match through its mon, while IEM2 does, as a digit ends the word.
  static const re2::RE2 words(
      "(?i)(^|[^a-z])(iem|iems|in-?ears?|ears|wedge|wedges|wdg|mon|mons|monitor|monitors|phones|headphones|cans)"
      "([^a-z]|$)");
  if (bus.Kind != "bus") return false;
  if (re2::RE2::PartialMatch(bus.Label, words)) return true;
  // Without a telling name, each send into the bus must be PRE, and the first other mode settles
  // it as a group. any stays false when no send arrives, so an unfed bus is no monitor mix either.
  bool any = false;
  for (const Strip* from : m.Feeders(bus.Path)) {
    for (const Route& r : from->Sends) {
      if (r.To != bus.Path) continue;
      if (r.Mode != "PRE") return false;
      any = true;
    }
  }
  return any;
}

std::vector<Finding> Model::Lint() const { return Linter(*this).Run(); }

}  // namespace tovanel::assistant
