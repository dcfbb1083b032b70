// How the boxes on one AES50 port shift when some leave or join, and the
// strip inputs a socket can be patched to.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/plain.h"
#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {

// These overloads sit in the types' own namespace so that the JSON library's argument-dependent
// lookup finds them.
void to_json(base::Json& j, const ShiftBox& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const BoxMove& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Shift& v) { base::ToJSON(j, v); }

namespace {

// The last output number a box may be mapped to. An output that would land past it gets no mapping
// and reads as 0 in the result.
constexpr int64_t kShiftPortChannels = 48;

// Case is ignored, so a list saying "sd8" matches one saying "SD8". Both the search for gone boxes
// and the later pairing use this test, so they agree on what counts as the same model.
bool sameModels(const ShiftBox& a, const ShiftBox& b) { return base::EqualFoldUnicode(a.Model, b.Model); }

// A label that only says where the box sits (A2 on port A), which the box
// loses when it moves; a plan name travels with it.
bool bareLabel(std::string_view label, std::string_view port) {
  // A label equal to the port is refused here because all_of is true for an empty range, which
  // would make "A" on port A pass as a place.
  if (port.empty() || !base::HasPrefix(label, port) || label.size() == port.size()) return false;
  return std::all_of(label.begin() + static_cast<std::ptrdiff_t>(port.size()), label.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// n choose k, stopping once it passes limit.
int64_t setsUpTo(int64_t n, int64_t k, int64_t limit) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  int64_t c = 1;
  for (int64_t i = 1; i <= k; ++i) {
    // The division is exact, because c times the new factor is i times the next binomial. For 5
    // choose 2 it goes 1, 4, 10. Stopping at the limit also keeps the product far from overflow.
    c = c * (n - k + i) / i;
    if (c > limit) return limit + 1;
  }
  return c;
}

// Every set of k positions of n in lexicographic order.
std::vector<std::vector<size_t>> goneSets(size_t n, size_t k) {
  std::vector<std::vector<size_t>> out;
  // Needs k <= n. With k = 0 it yields one empty set, which planShift relies on when both lists
  // are equally long: "nothing left" is then tested like any other explanation.
  std::vector<size_t> pick(k);
  for (size_t i = 0; i < k; ++i) pick[i] = i;
  while (true) {
    out.push_back(pick);
    // Finds the rightmost position that can still grow, then restarts the ones after it just above
    // it. For n = 3, k = 2 this gives {0,1}, {0,2}, {1,2}.
    size_t i = k;
    while (i > 0 && pick[i - 1] == n - k + i - 1) --i;
    if (i == 0) break;
    ++pick[i - 1];
    for (size_t j = i; j < k; ++j) pick[j] = pick[j - 1] + 1;
  }
  return out;
}

patch::ChainBox asChainBox(const ShiftBox& b) { return patch::ChainBox{.Label = b.Label, .Model = b.Model}; }

}  // namespace

std::vector<ShiftBox> shiftBoxes(std::string_view port, const std::vector<std::string>& devices,
                                 const std::vector<floor::DropPoint>& drops, const std::vector<band::StageBox>& boxes) {
  // The port report carries its devices as one comma-separated string, so the list is joined
  // before the chains are built.
  patch::PortReport report{.Known = true};
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) report.Device += ',';
    report.Device += devices[i];
  }
  const auto [from, chains] = patch::buildChains(drops, boxes, {{std::string(port), report}});
  std::vector<ShiftBox> out;
  for (const patch::AES50Chain& c : chains) {
    if (c.Port != port) continue;
    for (const patch::ChainBox& b : c.Boxes) {
      // Other states are skipped so that the result holds the boxes the device list accounts for,
      // planned or not.
      if (b.State != "on" && b.State != "extra") continue;
      out.push_back(ShiftBox{.Port = std::string(port),
                             .Label = b.Planned.empty() ? b.Label : b.Planned,
                             .Model = b.Model,
                             .Place = b.Chain,
                             .First = b.First,
                             .Last = b.Last,
                             .OutFirst = b.OutFirst,
                             .OutLast = b.OutLast,
                             .Ultranet = b.Ultranet,
                             .Where = b.Where,
                             .Drop = b.Drop});
    }
  }
  return out;
}

// Finds which boxes left, pairs the rest with what is there now, and derives the input and output
// maps from those pairs. Gone boxes come from trying sets of the missing size, or from
// patch::matchChain when that can't explain the change.
base::Result<Shift> planShift(std::string_view port, const std::vector<std::string>& before,
                              const std::vector<std::string>& after, const std::vector<floor::DropPoint>& drops,
                              const std::vector<band::StageBox>& boxes, const std::vector<std::string>& gone) {
  Shift sh;
  sh.Port = std::string(port);
  sh.Before = shiftBoxes(port, before, drops, boxes);
  // Built without the plan, so these boxes carry no plan name, drop or chosen output block. Those
  // are copied over from the paired box in Before.
  const std::vector<ShiftBox> now = shiftBoxes(port, after, {}, {});
  const size_t nb = sh.Before.size(), nn = now.size();

  // The sets of boxes whose leaving explains what the console sees now.
  std::vector<std::vector<size_t>> fits;
  // More boxes than before can't be explained by boxes leaving, and nb - nn would wrap as an
  // unsigned value, so this case goes straight to the alignment.
  bool aligned = nn > nb;
  if (!aligned) {
    const size_t k = nb - nn;
    if (setsUpTo(static_cast<int64_t>(nb), static_cast<int64_t>(k), kMaxGoneSets) > kMaxGoneSets) {
      aligned = true;
    } else {
      for (std::vector<size_t>& set : goneSets(nb, k)) {
        std::vector<const ShiftBox*> left;
        for (size_t i = 0; i < nb; ++i) {
          // The binary search works because goneSets yields its positions in ascending order.
          if (!std::binary_search(set.begin(), set.end(), i)) left.push_back(&sh.Before[i]);
        }
        bool fit = left.size() == nn;
        for (size_t i = 0; fit && i < nn; ++i) fit = sameModels(*left[i], now[i]);
        if (fit) fits.push_back(std::move(set));
      }
      aligned = fits.empty();
    }
  }

  std::vector<bool> isGone(nb, false);
  // On this path the caller's pick isn't consulted and Choices stays empty. A box replaced by
  // another model ends up here: the counts are equal, but the empty set doesn't fit.
  if (aligned) {
    std::vector<patch::ChainBox> planned, seen;
    for (const ShiftBox& b : sh.Before) planned.push_back(asChainBox(b));
    for (const ShiftBox& b : now) seen.push_back(asChainBox(b));
    std::vector<bool> paired(nb, false);
    // The results are indexes into the planned list; a negative one stands for no partner and is
    // skipped.
    for (int i : patch::matchChain(planned, seen)) {
      if (i >= 0) paired[static_cast<size_t>(i)] = true;
    }
    for (size_t i = 0; i < nb; ++i) isGone[i] = !paired[i];
  } else {
    auto labelsOf = [&](const std::vector<size_t>& set) {
      std::vector<std::string> labels;
      for (size_t i : set) labels.push_back(sh.Before[i].Label);
      return labels;
    };
    if (fits.size() > 1) {
      for (const auto& set : fits) sh.Choices.push_back(labelsOf(set));
    }
    // The sets are in lexicographic order, so the default is the one whose gone boxes sit furthest
    // along the chain. Of two SD16s with one left, {A1} and {A2} both fit and A2 is taken.
    const std::vector<size_t>* chosen = gone.empty() ? &fits.back() : nullptr;
    for (size_t i = fits.size(); !chosen && i-- > 0;) {
      // The pick must list the labels in chain order, since the vectors are compared element by
      // element.
      if (labelsOf(fits[i]) == gone) chosen = &fits[i];
    }
    if (!chosen) {
      return std::unexpected(base::Errorf("{} isn't what the console sees gone from AES50 {}", patch::listWords(gone), port));
    }
    for (size_t i : *chosen) isGone[i] = true;
  }

  // Each remaining box's partner now, by model in chain order.
  std::vector<std::optional<size_t>> partner(nb);
  std::vector<bool> taken(nn, false);
  // The cursor only moves forward, so pairs never cross and no current box is used twice. A box
  // that finds no match is left without a partner.
  size_t cursor = 0;
  for (size_t i = 0; i < nb; ++i) {
    if (isGone[i]) continue;
    while (cursor < nn && !sameModels(sh.Before[i], now[cursor])) ++cursor;
    if (cursor >= nn) continue;
    partner[i] = cursor;
    taken[cursor] = true;
    ++cursor;
  }

  for (size_t i = 0; i < nb; ++i) {
    const ShiftBox& b = sh.Before[i];
    // Tests the partner, not isGone, so a box that was kept above but found no match is reported
    // as gone too.
    if (!partner[i]) {
      sh.Gone.push_back(b);
      for (int64_t c = b.First; c <= b.Last; ++c) sh.in[c] = 0;
      continue;
    }
    ShiftBox a = now[*partner[i]];
    a.Where = b.Where;
    a.Drop = b.Drop;
    // The output block chosen for the box stays with it.
    if (!band::OutBlocks(a.Model).empty()) {
      a.OutFirst = b.OutFirst;
      a.OutLast = b.OutLast;
    }
    if (!bareLabel(b.Label, port)) a.Label = b.Label;
    // The offset inside the box is kept: a box moving from 25–32 to 9–16 maps 25 to 9 and 32 to
    // 16.
    for (int64_t c = b.First; c <= b.Last; ++c) sh.in[c] = c - b.First + a.First;
    // Compared after the output block has been carried over, so a kept block doesn't count as a
    // change. It must also come before a is moved into After.
    if (b.Place != a.Place || b.First != a.First || b.OutFirst != a.OutFirst) sh.Moves.push_back({b, a});
    sh.After.push_back(std::move(a));
  }
  for (size_t j = 0; j < nn; ++j) {
    if (taken[j]) continue;
    sh.After.push_back(now[j]);
    sh.New.push_back(now[j]);
  }
  // Remaining boxes were added before new ones, so a new box at place 1 would otherwise come after
  // an old one at place 2.
  std::stable_sort(sh.After.begin(), sh.After.end(),
                   [](const ShiftBox& x, const ShiftBox& y) { return x.Place < y.Place; });

  std::map<int64_t, int64_t> moved;
  for (size_t i = 0; i < nb; ++i) {
    if (!partner[i]) continue;
    const ShiftBox& b = sh.Before[i];
    // A fresh copy, as the earlier one went into After. The same block rule is applied again so
    // that this map agrees with the outputs listed there.
    ShiftBox p = now[*partner[i]];
    if (!band::OutBlocks(p.Model).empty()) {
      p.OutFirst = b.OutFirst;
      p.OutLast = b.OutLast;
    }
    for (int64_t o = b.OutFirst; o <= b.OutLast; ++o) {
      const int64_t n = o - b.OutFirst + p.OutFirst;
      if (n > kShiftPortChannels) continue;
      // An output that keeps its number wins over one moving onto it.
      if (!moved.contains(o) || n == o) moved[o] = n;
    }
  }
  // Overwrites what the box ranges gave for 33–48, so it has to run before sh.out is filled from
  // the map.
  auto anyUltranet = [](const std::vector<ShiftBox>& bs) {
    return std::any_of(bs.begin(), bs.end(), [](const ShiftBox& b) { return b.Ultranet; });
  };
  const bool ultranetBefore = anyUltranet(sh.Before);
  // The personal-monitor outputs stay where they are while some box carries
  // them on.
  if (ultranetBefore && anyUltranet(sh.After)) {
    for (int64_t o = 33; o <= kShiftPortChannels; ++o) moved[o] = o;
  }
  auto movedTo = [&](int64_t o) {
    auto it = moved.find(o);
    return it == moved.end() ? int64_t{0} : it->second;
  };
  // Gone boxes are walked as well, so their outputs get an entry. It reads 0 unless a remaining
  // box carries the same number on.
  for (const ShiftBox& b : sh.Before) {
    for (int64_t o = b.OutFirst; o <= b.OutLast; ++o) sh.out[o] = movedTo(o);
  }
  if (ultranetBefore) {
    for (int64_t o = 33; o <= kShiftPortChannels; ++o) sh.out[o] = movedTo(o);
  }
  return sh;
}

const std::vector<SourcePath>& sourcePaths() {
  // Built once on the first call, so the returned reference stays valid. The order fixes the
  // indexes: 80 channel entries, then 16 for the auxes from index 80, then 56 user signals from
  // index 96.
  static const std::vector<SourcePath> paths = [] {
    std::vector<SourcePath> out;
    auto strip = [&](const std::string& s) {
      out.push_back({s, s + "/in/conn/grp", s + "/in/conn/in"});
      out.push_back({s + ":alt", s + "/in/conn/altgrp", s + "/in/conn/altin"});
    };
    for (int n = 1; n <= 40; ++n) strip(fmt::format("/ch/{}", n));
    for (int n = 1; n <= 8; ++n) strip(fmt::format("/aux/{}", n));
    for (int n = 1; n <= 56; ++n) {
      const std::string s = fmt::format("/io/in/USR/{}", n);
      out.push_back({s, s + "/user/grp", s + "/user/in"});
    }
    return out;
  }();
  return paths;
}

std::optional<int64_t> intOf(const assistant::Values& values, std::string_view path) {
  if (!values.Find(path)) return std::nullopt;
  if (std::optional<double> n = NumberAt(values, path)) {
    const double r = std::round(*n);  // halves away from zero
    // Beyond int64 a console number is no number: never a wrapped value.
    if (std::isfinite(r) && r > -9.2e18 && r < 9.2e18) return static_cast<int64_t>(r);
  }
  base::Result<int64_t> parsed = base::ParseInt(base::TrimSpace(values.Str(path)));
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace tovanel::stage::unplug
