/*
 * Splits one balance change between the targets of a set and its other members, and holds the
 * helpers that put levels into words and paths into keys. PlanBalance works only on its arguments:
 * it checks them, takes back earlier movement of the others, moves the targets as far as their
 * room allows, and gives the remainder to the others in the opposite direction. Unrounded levels
 * are kept in a list parallel to the members, and the reported moves are rounded from it near the
 * end. A shared bus, if asked for, is appended after the members' moves.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/plain.h"

namespace tovanel::stage::levels {

void to_json(base::Json& j, const BalanceMove& v) { base::ToJSON(j, v); }

// Text after the digits is ignored, so "/ch/12/fdr" after "/ch/" gives 12. A missing prefix, no
// digits, a minus sign or a number too large for int all give -1, which no accepted path can
// return.
int numberAfter(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return -1;
  path.remove_prefix(prefix.size());
  int n = 0;
  auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), n);
  if (ec != std::errc() || end == path.data() || n < 0) return -1;
  return n;
}

// Rounds before testing for silence, so the word and the number are chosen from the same value.
std::string fmtDB(double db) {
  const double r = tenth(db);
  if (r <= kSilentDB) return "-oo";
  return fmt::format("{:+.1f} dB", r);
}

std::string fmtAmount(double db) { return fmt::format("{:.1f} dB", tenth(std::fabs(db))); }

std::string fmtSigned(double db) { return fmt::format("{:+.1f} dB", tenth(db)); }

std::string fmtRoomDB(double db) {
  if (db <= kSilentDB) return "off (-\u221e)";
  return fmt::format("{:+.1f} dB", tenth(db));
}

std::string fmtLevel(double db, bool muted) { return muted ? fmtRoomDB(db) + ", muted" : fmtRoomDB(db); }

// Sorts a copy, so the same paths in another order give the same key and the caller's list keeps
// its order. Duplicates stay in the key, and an empty list leaves just the mix and the bar.
std::string setKey(std::string_view mix, const std::vector<std::string>& paths) {
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  std::string key(mix);
  key += '|';
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) key += ',';
    key += sorted[i];
  }
  return key;
}

base::Result<BalancePlan> PlanBalance(const std::vector<BalanceMember>& members, double delta, double ceiling,
                                      double floor, bool keepLoudness, bool holdTarget,
                                      const std::optional<BalanceMember>& common, double commonCeiling) {
  if (floor >= ceiling) {
    return std::unexpected(
        base::Errorf("the floor ({}) must be below the ceiling ({})", fmtDB(floor), fmtDB(ceiling)));
  }
  // A member's own limits can only narrow the shared window, never widen it.
  auto hi = [&](const BalanceMember& m) { return m.Max && *m.Max < ceiling ? *m.Max : ceiling; };
  auto lo = [&](const BalanceMember& m) { return m.Min && *m.Min > floor ? *m.Min : floor; };

  std::vector<size_t> targets, others;
  for (size_t i = 0; i < members.size(); ++i) {
    const BalanceMember& m = members[i];
    if (m.Target) {
      // A held target is not moved, so being locked or off only matters when holdTarget is false.
      if (!holdTarget && !m.Locked.empty()) {
        return std::unexpected(base::Errorf("{} is locked, so it can't be moved ({})", m.Label, m.Locked));
      }
      if (!holdTarget && m.Level <= kSilentDB) {
        return std::unexpected(base::Errorf("{} is off: bring it up first", m.Label));
      }
      // Locked or silent members that aren't targets join neither list. They keep their level but
      // still get a move entry, so the result lines up with the input.
      targets.push_back(i);
    } else if (m.Locked.empty() && m.Level > kSilentDB) {
      others.push_back(i);
    }
  }
  if (targets.empty()) return std::unexpected(base::NewError("choose which member to promote"));

  const bool up = delta >= 0;
  const double sign = up ? 1 : -1;
  // Everything after this works on the rounded size: a delta of 0.04 becomes 0 and moves nothing.
  const double amount = tenth(std::fabs(delta));
  std::vector<double> planned;
  planned.reserve(members.size());
  for (const auto& m : members) planned.push_back(m.Level);
  BalancePlan out;

  // The others first step back toward where they stood before.
  double reclaim = 0;
  // The emptiness test matters because all_of is true for an empty list; without it a lone target
  // would have the whole amount reclaimed and stay put.
  const bool all_baselines =
      !others.empty() && std::all_of(others.begin(), others.end(), [&](size_t o) { return members[o].Baseline; });
  if (all_baselines) {
    reclaim = amount;
    for (size_t o : others) {
      const BalanceMember& m = members[o];
      // The other with the least to give back sets the step for all of them, and one already past
      // its baseline brings it to 0. Raising by 3 with the others at -8 and baselines at -10
      // reclaims 2, leaving 1 for the target.
      reclaim = std::min(reclaim, std::max(0.0, (m.Level - *m.Baseline) * sign));
    }
    reclaim = tenth(reclaim);
  }

  // The targets' room: only a strictly smaller one changes the sentence.
  double headroom = std::numeric_limits<double>::infinity();
  std::string binding;
  for (size_t t : targets) {
    const BalanceMember& m = members[t];
    if (holdTarget) {
      headroom = 0;
      break;
    }
    if (up) {
      if (double room = hi(m) - m.Level; room < headroom) {
        headroom = room;
        binding = fmt::format("{} is at its ceiling ({})", m.Label, fmtDB(hi(m)));
      }
      if (m.Peak) {
        // The meter peak may rise to -3 dBFS. A peak of -2 gives a room of -1, which the clamp
        // below turns into no move at all.
        if (double room = -3 - *m.Peak; room < headroom) {
          headroom = room;
          binding = fmt::format("{}'s meter is near clipping (peaks about {:.0f} dBFS)", m.Label, *m.Peak);
        }
      }
    } else if (double room = m.Level - lo(m); room < headroom) {
      headroom = room;
      binding = fmt::format("{} is at the floor ({})", m.Label, fmtDB(lo(m)));
    }
  }
  // All targets share one move, set by the tightest of them. From 4.5 with a ceiling of 6, a
  // request for 3 moves 1.5 and leaves 1.5 for the others.
  const double move = tenth(std::max(0.0, std::min(amount - reclaim, headroom)));
  for (size_t t : targets) planned[t] = members[t].Level + sign * move;

  const double rest = tenth(amount - reclaim - move);
  const double others_move = reclaim + rest;
  if (rest > 0 && !others.empty() && !holdTarget) {
    out.Notes.push_back(up ? fmt::format("{}, so the others go down {} instead", binding, fmtAmount(rest))
                           : fmt::format("{}, so the others come up {} instead", binding, fmtAmount(rest)));
  }

  std::vector<std::string> notes(members.size());
  std::vector<std::string> stuck;
  bool own_limits = false;
  for (size_t o : others) {
    const BalanceMember& m = members[o];
    // One narrower window among the others, on either side, is enough to change the wording, since
    // the shared floor or ceiling may then not be what stopped a member.
    own_limits = own_limits || lo(m) != floor || hi(m) != ceiling;
    if (up) {
      const double limit = lo(m);
      if (m.Level <= limit) {
        if (others_move > 0) notes[o] = "at the floor";
      } else if (m.Level - others_move < limit) {
        planned[o] = limit;
        notes[o] = "stopped at the floor";
      } else {
        planned[o] = m.Level - others_move;
      }
    } else {
      const double limit = hi(m);
      if (m.Level >= limit) {
        if (others_move > 0) notes[o] = "at the ceiling";
      } else if (m.Level + others_move > limit) {
        planned[o] = limit;
        notes[o] = "stopped at the ceiling";
      } else {
        planned[o] = m.Level + others_move;
      }
    }
    if (!notes[o].empty()) stuck.push_back(m.Label);
  }
  if (!stuck.empty()) {
    std::string phrase;
    if (own_limits) {
      phrase = up ? "any lower from here" : "any higher from here";
    } else {
      phrase = up ? "past the floor (" + fmtDB(floor) + ")" : "past the ceiling (" + fmtDB(ceiling) + ")";
    }
    out.Notes.push_back(fmt::format("{} can't go {}", JoinAnd(stuck), phrase));
  }

  if (others.empty()) {
    out.Achieved = tenth(sign * move);
    if (move == 0 && amount > 0 && !holdTarget) {
      out.Notes.push_back(binding + ", and there's nothing else in the set to move");
    }
  } else {
    bool first = true;
    for (size_t o : others) {
      // The gap is how far the target moved relative to this member. The smallest gap is reported,
      // so a single stuck member lowers the result: 1.5 up against a member that stays gives 1.5,
      // even if another one gives 3.
      const double gap = tenth(sign * move - (planned[o] - members[o].Level));
      if (first || gap * sign < out.Achieved * sign) out.Achieved = gap;
      first = false;
    }
  }
  // The margin of half a tenth keeps floating-point noise from reading as a shortfall.
  if (amount > 0 && std::fabs(out.Achieved) < amount - 0.05) {
    out.Notes.push_back(
        fmt::format("the balance moves {} of the {} asked", fmtAmount(out.Achieved), fmtAmount(amount)));
  }

  for (size_t i = 0; i < members.size(); ++i) {
    const BalanceMember& m = members[i];
    BalanceMove mv{.Path = m.Path, .Label = m.Label, .Target = m.Target};
    mv.Before = tenth(m.Level);
    mv.After = tenth(planned[i]);
    mv.Note = notes[i];
    if (!m.Locked.empty()) {
      mv.Note = "locked";
    } else if (m.Level <= kSilentDB) {
      mv.Note = "off";
      mv.Before = mv.After = kSilentDB;
    }
    // Taken from the rounded ends, so the three numbers shown always add up.
    mv.Delta = tenth(mv.After - mv.Before);
    out.Moves.push_back(std::move(mv));
  }

  if (keepLoudness && !others.empty() && others_move > 0) {
    if (!common) {
      out.Notes.push_back("keep loudness: the set doesn't share a bus, so nothing else moves");
    } else if (!common->Locked.empty()) {
      out.Notes.push_back(fmt::format("keep loudness: {} is locked ({})", common->Label, common->Locked));
    } else {
      BalanceMove mv{.Path = common->Path, .Label = common->Label, .Common = true};
      // The bus goes the opposite way to the others. With others down 1.5 and the bus up 1.5 they
      // net to no change, while a target raised 1.5 gains the full 3.
      double level = common->Level + sign * others_move;
      if (level > commonCeiling) {
        // A bus already above its ceiling stays where it is instead of being pulled down.
        level = std::max(common->Level, commonCeiling);
        out.Notes.push_back(fmt::format("keep loudness: {} stops at {}", common->Label, fmtDB(commonCeiling)));
        mv.Note = "at its ceiling";
      }
      level = std::max(level, kSilentDB);
      mv.Before = tenth(common->Level);
      mv.After = tenth(level);
      mv.Delta = tenth(mv.After - mv.Before);
      out.Moves.push_back(std::move(mv));
    }
  }
  return out;
}

}  // namespace tovanel::stage::levels
