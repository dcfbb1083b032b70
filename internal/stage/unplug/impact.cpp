// How every main, matrix and personal monitor mix hears the inputs a plan
// touches, after the plan against before the unplug.

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/unplug/unplug.h"
#include "internal/stage/unplug/unplug_internal.h"

namespace tovanel::stage::unplug {

void to_json(base::Json& j, const ImpactLine& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MixImpact& v) { base::ToJSON(j, v); }

namespace {

// A number the console or a path spells; 0 for anything else, an oversized
// number included.
int64_t impactNumber(std::string_view text) {
  base::Result<int64_t> n = base::ParseInt(text);
  return n ? *n : 0;
}

// A socket source ("A.12") as group and number.
std::pair<std::string, int64_t> splitSource(std::string_view source) {
  // Splits at the first dot. Without one the whole text is the group and the number is 0, so "OFF"
  // comes back as OFF and 0.
  const size_t dot = source.find('.');
  if (dot == std::string_view::npos) return {std::string(source), 0};
  return {std::string(source.substr(0, dot)), impactNumber(source.substr(dot + 1))};
}

// True only for a group, a dot and nothing but digits after it: "A.12" passes, while "OFF", ".12",
// "A." and "A.7-8" don't.
bool socketForm(std::string_view source) {
  const size_t dot = source.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= source.size()) return false;
  return std::all_of(source.begin() + static_cast<std::ptrdiff_t>(dot) + 1, source.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "Silent" and "off" are different: no level means the input doesn't reach the mix at all, while
// -144 or below is a live input turned fully down.
std::string levelWords(const std::optional<double>& db) {
  if (!db) return "silent";
  if (*db <= -144) return "off (-\u221e)";
  return fmt::format("{:+.1f} dB", *db);
}

// A planned change laid over the values; one the model holds no value for
// is left out.
std::optional<assistant::Value> impactValue(const osc::Value& v) {
  assistant::Value out = ModelValue(v);
  if (std::holds_alternative<std::monostate>(out)) return std::nullopt;
  return out;
}

// A missing map means the strip had no live input on that side; a map without a given mix means
// the strip is live but has no level there. The two read the same once they go through levelIn.
struct ImpactRow {
  std::string who;
  std::optional<std::map<std::string, double>> before;
  std::optional<std::map<std::string, double>> aftr;
};

std::optional<double> levelIn(const std::optional<std::map<std::string, double>>& levels, const std::string& mix) {
  if (!levels) return std::nullopt;
  auto it = levels->find(mix);
  if (it == levels->end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::map<std::string, double>> stripLevel(const assistant::Model& model, std::string_view path,
                                                        const Liveness& live) {
  // The level in a mix is the strip's own level there plus the gain of the socket it listens to:
  // -6 dB with a gain of 20 gives +14. A socket with no stored gain counts as 0. Nothing is
  // returned for an unknown strip, one without a source or one whose socket isn't live.
  const assistant::Strip* s = model.StripAt(path);
  if (!s || s->Source.empty()) return std::nullopt;
  const auto [group, n] = splitSource(s->Source);
  if (!live(group, n)) return std::nullopt;
  const double gain = NumberAt(*model.Values, fmt::format("/io/in/{}/{}/g", group, n)).value_or(0);
  std::map<std::string, double> out;
  for (const auto& [mix, db] : model.LevelsAt(*s)) out[mix] = db + gain;
  return out;
}

Liveness chainLive(std::string_view port, const std::vector<ShiftBox>& boxes) {
  // The port and boxes are captured by copy, so the returned function stays valid after the
  // caller's are gone. On the port itself a number is live only inside some box's First to Last,
  // both included, so an empty chain makes all its sockets dead. The chain says nothing about
  // other groups, which count as live unless empty or OFF.
  return [port = std::string(port), boxes](std::string_view group, int64_t n) {
    if (group == port) {
      return std::any_of(boxes.begin(), boxes.end(), [n](const ShiftBox& b) { return b.First <= n && n <= b.Last; });
    }
    return !group.empty() && group != "OFF";
  };
}

std::vector<MixImpact> levelImpact(const assistant::Values& values, const std::vector<assistant::SetRequest>& changes,
                                   const UnplugNamer& nm, const Shift& sh) {
  // Collects the strips whose source or gain the changes affect, then compares the values as they
  // are against a copy with the changes laid over them. Each side is judged by its own chain, so a
  // strip still patched to a socket that has gone falls silent.
  std::set<std::string> touched;
  const std::string gainAt = "/io/in/" + sh.Port + "/";
  for (const assistant::SetRequest& c : changes) {
    if ((base::HasPrefix(c.Path, "/ch/") || base::HasPrefix(c.Path, "/aux/")) &&
        c.Path.find("/in/conn/") != std::string::npos) {
      // "/ch/5/in/conn/grp" comes down to the strip "/ch/5"; the set keeps a strip once even when
      // both its group and its number change.
      const auto seg = pathSegments(c.Path);
      touched.insert(fmt::format("/{}/{}", seg[0], seg[1]));
      continue;
    }
    if (!base::HasPrefix(c.Path, gainAt) || !base::HasSuffix(c.Path, "/g")) continue;
    const auto seg = pathSegments(c.Path);
    if (seg.size() < 4) continue;
    base::Result<int64_t> socket = base::ParseInt(seg[3]);
    if (!socket) continue;
    // A gain request names a socket, not a strip, so the strips that listen to it have to be
    // looked up. Alternate inputs and outputs are passed over, as only a strip's main input is
    // compared.
    for (const SourcePath& p : sourcePaths()) {
      if (base::HasSuffix(p.strip, ":alt") || base::HasPrefix(p.strip, "/io/")) continue;
      if (values.Str(p.grp) != sh.Port) continue;
      const std::optional<int64_t> k = intOf(values, p.in);
      if (!k) continue;
      auto moved = sh.in.find(*k);
      // The values still hold the old patch while the request names the new socket. With 9 moving
      // to 1, a change to "/io/in/A/1/g" touches a strip on 1 and also one still on 9.
      if (*k == *socket || (moved != sh.in.end() && moved->second == *socket)) touched.insert(p.strip);
    }
  }
  assistant::Values after = values;
  for (const assistant::SetRequest& c : changes) {
    if (std::optional<assistant::Value> v = impactValue(c.Value)) after.Set(c.Path, std::move(*v));
  }
  return impactBetween(values, chainLive(sh.Port, sh.Before), after, chainLive(sh.Port, sh.After),
                       std::vector<std::string>(touched.begin(), touched.end()), nm, nullptr, "before the unplug");
}

std::vector<MixImpact> impactBetween(const assistant::Values& before, const Liveness& liveBefore,
                                     const assistant::Values& after, const Liveness& liveAfter,
                                     const std::vector<std::string>& strips, const UnplugNamer& nm,
                                     const std::map<std::string, std::string>* names, std::string_view than) {
  // Works in three steps: a row per strip with its levels on both sides, the list of mixes those
  // rows reach, then a line per strip in each mix with a summary. Both models are built from full
  // sets of values, so the two sides are worked out in the same way.
  const assistant::Model mb = assistant::Build(before);
  const assistant::Model ma = assistant::Build(after);
  std::vector<std::string> order = strips;
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return pathLessStage(a, b); });

  std::vector<ImpactRow> rows;
  for (const std::string& path : order) {
    const assistant::Strip* s = mb.StripAt(path);
    // A strip the earlier model doesn't have gets no row, even if the later one has it.
    if (!s) continue;
    ImpactRow row;
    row.who = uStrip(path);
    // The source is named as it was before the change, since afterwards the strip may be switched
    // off. A non-empty entry in names overrides this.
    if (socketForm(s->Source)) row.who = fmt::format("{} ({})", nm.source(s->Source, path), uStrip(path));
    if (names) {
      if (auto it = names->find(path); it != names->end() && !it->second.empty()) row.who = it->second;
    }
    row.before = stripLevel(mb, path, liveBefore);
    row.aftr = stripLevel(ma, path, liveAfter);
    rows.push_back(std::move(row));
  }

  std::vector<std::string> mixes;
  {
    // Mixes are gathered from both sides, so one that loses all its inputs is still listed, and so
    // is one that only gains them.
    std::set<std::string> seen;
    auto take = [&](const std::optional<std::map<std::string, double>>& levels) {
      if (!levels) return;
      for (const auto& [mix, _] : *levels) seen.insert(mix);
    };
    for (const ImpactRow& r : rows) {
      take(r.before);
      take(r.aftr);
    }
    for (const std::string& mix : seen) {
      auto owner = nm.owner.find(mix);
      // Mains and matrices are kept regardless; any other mix only if it has a named owner, which
      // is what makes it somebody's personal mix.
      if (base::HasPrefix(mix, "/main/") || base::HasPrefix(mix, "/mtx/") ||
          (owner != nm.owner.end() && !owner->second.empty())) {
        mixes.push_back(mix);
      }
    }
    std::stable_sort(mixes.begin(), mixes.end(),
                     [](const std::string& a, const std::string& b) { return pathLessStage(a, b); });
  }

  std::vector<MixImpact> out;
  for (const std::string& mix : mixes) {
    MixImpact mi{.Mix = nm.mixName(mix), .Path = mix};
    int silent = 0, unchanged = 0;
    for (const ImpactRow& r : rows) {
      const std::optional<double> b = levelIn(r.before, mix), a = levelIn(r.aftr, mix);
      if (!b && !a) continue;
      ImpactLine line{.Who = r.who, .Before = levelWords(b), .After = levelWords(a)};
      // An input heard only afterwards has no earlier level to subtract, so it gets no Delta but
      // still counts as louder.
      if (!b) {
        line.Words = "new here";
        mi.Louder = true;
      } else if (!a) {
        line.Words = "silent: nothing's plugged in for it";
        ++silent;
      } else {
        // Rounded to tenths before comparing, so the words and the verdict agree: a change of 0.04
        // dB becomes 0.0 and counts as unchanged. The limits of 0.05 lie halfway between 0.0 and
        // 0.1, which keeps tiny floating-point errors from deciding the case.
        const double d = std::round((*a - *b) * 10) / 10;
        line.Delta = d;
        if (d > 0.05) {
          line.Words = fmt::format("{:+.1f} dB louder than {}", d, than);
          mi.Louder = true;
        } else if (d < -0.05) {
          line.Words = fmt::format("{:.1f} dB quieter than {}", d, than);
        } else {
          line.Words = "back as it was: 0.0 dB";
          ++unchanged;
        }
      }
      mi.Lines.push_back(std::move(line));
    }
    if (mi.Lines.empty()) continue;
    std::vector<std::string> phrases;
    // Only silent and unchanged inputs are counted in the summary. New, louder and quieter ones
    // appear in their own lines, and the first two also turn the verdict.
    if (silent > 0) {
      phrases.push_back(
          fmt::format("{} input{} {} silent", silent, silent == 1 ? "" : "s", silent == 1 ? "stays" : "stay"));
    }
    if (unchanged > 0) {
      phrases.push_back(fmt::format("{} come{} back as {}, 0.0 dB", unchanged, unchanged == 1 ? "s" : "",
                                    unchanged == 1 ? "it was" : "they were"));
    }
    const std::string verdict =
        (mi.Louder ? "something ends louder than " : "nothing gets louder than ") + std::string(than);
    std::string joined;
    for (const std::string& p : phrases) joined += (joined.empty() ? "" : ", ") + p;
    // One silent input and nothing louder gives "1 input stays silent: nothing gets louder than
    // before the unplug"; with nothing to count, the verdict stands alone.
    mi.Words = joined.empty() ? verdict : joined + ": " + verdict;
    out.push_back(std::move(mi));
  }
  return out;
}

bool pathLessStage(std::string_view a, std::string_view b) {
  const auto sa = pathSegments(a), sb = pathSegments(b);
  // Paths of the same kind compare by number, so "/ch/2" comes before "/ch/10", which plain text
  // order would reverse. Different kinds, and equal numbers, fall back to text order; a second
  // part that isn't a number counts as 0.
  if (sa.size() >= 2 && sb.size() >= 2 && sa[0] == sb[0]) {
    const int64_t na = impactNumber(sa[1]), nb = impactNumber(sb[1]);
    if (na != nb) return na < nb;
  }
  return a < b;
}

}  // namespace tovanel::stage::unplug
