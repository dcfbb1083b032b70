// What changed: the change log folded per parameter, with who made it, and
// the differences between snapshots; the labels and path order of both.

#include "internal/assistant/history.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/internal.h"
#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"
#include "internal/state/sort.h"

namespace tovanel::assistant {

namespace {

// Folds the cache's change log to one entry per parameter, and compares a snapshot with another
// one or with the console's present values. ParseSince turns a text into the sequence number that
// Changes and ChangesBy start from; the latest they return serves as the next since. Both lists
// take their labels from labeler, leave out what state::Same calls equal, and are cut by limited
// at the very end, so that More counts real differences. Diff also sorts by naturalLess, while
// folded changes stay in the order of their first log entry.
constexpr int kDefaultLimit = 200;

constexpr std::string_view kDroppedNote =
    "older changes were dropped from the log: this starts at the oldest kept; use a snapshot and diff for longer "
    "spans";

// A decimal integer as Go's Atoi reads one: an optional sign, digits, nothing
// else, within 64 bits.
std::optional<int64_t> integerOf(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is stripped here; the digit check after it
  // keeps "+-5" from being read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The model's reading of a cached value, for the words of a change.
Value modelValue(const osc::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (auto n = state::Number(v); n && !std::holds_alternative<std::string>(v)) return *n;
  return std::monostate{};
}

// Keeps the first limit entries (0 or less: 200); the number dropped.
int limited(std::vector<ParamChange>& list, int limit) {
  size_t n = static_cast<size_t>(limit > 0 ? limit : kDefaultLimit);
  if (list.size() <= n) return 0;
  int more = static_cast<int>(list.size() - n);
  list.resize(n);
  return more;
}

base::Json paramJSON(const ParamChange& c) {
  base::Json j = base::Json::object();
  j["path"] = c.Path;
  if (!c.Label.empty()) j["label"] = c.Label;
  if (!c.Words.empty()) j["words"] = c.Words;
  j["before"] = valueJSON(c.Before);
  if (!c.BeforeDisplay.empty()) j["before_display"] = c.BeforeDisplay;
  j["after"] = valueJSON(c.After);
  if (!c.AfterDisplay.empty()) j["after_display"] = c.AfterDisplay;
  if (c.Steps != 0) j["steps"] = c.Steps;
  if (!c.Time.IsZero()) j["time"] = c.Time.FormatRFC3339Nano();
  if (!c.Source.empty()) j["source"] = c.Source;
  return j;
}

base::Json paramsJSON(const std::vector<ParamChange>& list) {
  base::Json a = base::Json::array();
  for (const auto& c : list) a.push_back(paramJSON(c));
  return a;
}

}  // namespace

// Compares part by part between slashes, numerically where both parts are integers: "/ch/2/fdr"
// comes before "/ch/10/fdr" because 2 < 10. It is not a strict weak order: 2 < 10 by number, but
// 10 < 1a and 1a < 2 by bytes, so lists are sorted with state::SortGuarded.
bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, k = 0;
  for (;;) {
    // The position passes the size only once the last part is used up, so the path that ends first
    // is the smaller: "/ch/10" before "/ch/10/fdr".
    bool a_end = i > a.size(), b_end = k > b.size();
    if (a_end || b_end) return a_end && !b_end;
    size_t ai = a.find('/', i), bk = b.find('/', k);
    if (ai == std::string_view::npos) ai = a.size();
    if (bk == std::string_view::npos) bk = b.size();
    std::string_view x = a.substr(i, ai - i), y = b.substr(k, bk - k);
    if (x != y) {
      auto nx = integerOf(x), ny = integerOf(y);
      if (nx && ny) return *nx < *ny;
      return x < y;
    }
    i = ai + 1;
    k = bk + 1;
  }
}

// ---- Since ----

base::Result<int64_t> ParseSince(const state::Cache& cache, std::string_view text, base::Time now) {
  std::string_view s = base::TrimSpace(text);
  if (s.empty()) return 0;
  if (auto n = integerOf(s)) return *n;
  if (auto d = base::ParseDuration(s)) {
    base::Duration size = *d;
    // The sign is dropped, so "-30m" and "30m" mean the same. The smallest 64-bit count has no
    // positive counterpart, and negating it would overflow, hence the largest duration instead.
    if (size.count() < 0) {
      size = size.count() == std::numeric_limits<int64_t>::min() ? base::Duration::max() : -size;
    }
    return cache.SeqAt(now.Add(-size));
  }
  if (auto t = base::ParseRFC3339(s)) return cache.SeqAt(*t);
  return std::unexpected(base::Errorf(
      "since {}: give a number from latest, a duration such as 30m, or a time such as 2026-09-25T16:00:00-07:00",
      base::Quote(s)));
}

// ---- Changes ----

std::string Service::sourceOf(const state::Change& c) const {
  // "assistant" is whoever this service writes as; a write by another user carries that name, and
  // one without a user counts as the desk's.
  if (c.Source == state::kSourceWrite) {
    if (c.User == user()) return "assistant";
    if (!c.User.empty()) return c.User;
  }
  return "desk";
}

// "desk" here covers other users as well, since it keeps everything the assistant did not make; a
// who other than these two words filters nothing.
ChangesResult Service::Changes(int64_t since, std::string_view prefix, std::string_view who, int limit) const {
  return ChangesBy(
      since, prefix,
      [who](std::string_view maker) {
        if (who == "desk") return maker != "assistant";
        if (who == "assistant") return maker == "assistant";
        return true;
      },
      limit);
}

ChangesResult Service::ChangesBy(int64_t since, std::string_view prefix,
                                 const std::function<bool(std::string_view maker)>& keep, int limit) const {
  ChangesResult out;
  out.Since = since;
  if (!Cache) return out;
  // The caller's limit counts folded parameters, not log entries, so it is not passed on here but
  // applied after the fold.
  state::ChangeList log = Cache->Changes(since, prefix, 0);
  out.Latest = log.Seq;
  if (!log.Complete) out.Note = std::string(kDroppedNote);

  std::vector<ParamChange> entries;
  // The keys point into the paths held by log, which stays unchanged; entries may reallocate as it
  // grows, which is also why an index is stored and not a pointer.
  std::unordered_map<std::string_view, size_t> at;
  for (const auto& c : log.Changes) {
    std::string maker = sourceOf(c);
    if (!keep(maker)) continue;
    auto [it, fresh] = at.try_emplace(c.Path, entries.size());
    if (fresh) {
      // Before is taken once, from the first change kept, and the lines below overwrite After with
      // later ones: 0 to -5, then -5 to -7 gives 0 to -7 in 2 steps.
      entries.push_back(ParamChange{.Path = c.Path, .Before = c.Before, .BeforeDisplay = c.BeforeDisplay});
    }
    ParamChange& e = entries[it->second];
    e.After = c.After;
    e.AfterDisplay = c.AfterDisplay;
    e.Time = c.Time;
    ++e.Steps;
    if (e.Source.empty() || e.Source == maker) {
      e.Source = maker;
    } else if (e.Source.find(maker) == std::string::npos) {
      e.Source += ", " + maker;
    }
  }

  auto model = SharedModel()->Shared();
  auto label = labeler(model);
  std::vector<ParamChange> kept;
  kept.reserve(entries.size());
  for (auto& e : entries) {
    if (e.AfterDisplay.empty()) {
      // The cached display fits only while the cache still holds the logged After value; a later
      // value's text would be wrong here.
      if (auto v = Cache->Get(e.Path); v && !v->Display.empty() && state::Same(v->Value, "", e.After, "")) {
        e.AfterDisplay = v->Display;
      }
    }
    // Done after the display is filled in, because the comparison takes both texts too. A fader at
    // -10 moved to 0 and back is only counted.
    if (state::Same(e.Before, e.BeforeDisplay, e.After, e.AfterDisplay)) {
      ++out.Reverted;
      continue;
    }
    e.Label = label(e.Path);
    e.Words = model->StripChangeWords("", e.Path, modelValue(e.Before), modelValue(e.After));
    kept.push_back(std::move(e));
  }
  out.More = limited(kept, limit);
  out.Changes = std::move(kept);
  return out;
}

// ---- Labels ----

std::function<std::string(std::string_view)> Service::labeler(std::shared_ptr<const assistant::Model> m) const {
  // The returned function owns a share of the model and of the cache, so it may outlive the
  // service.
  return [m = std::move(m), cache = Cache](std::string_view path) -> std::string {
    std::string_view p = path;
    if (!p.empty() && p[0] == '/') p.remove_prefix(1);
    size_t s1 = p.find('/');
    if (s1 == std::string_view::npos) return std::string();
    std::string_view first = p.substr(0, s1);
    std::string_view rest_all = p.substr(s1 + 1);
    size_t s2 = rest_all.find('/');
    std::string_view second = rest_all.substr(0, s2);
    std::string rest;
    if (s2 != std::string_view::npos) rest = " " + std::string(rest_all.substr(s2 + 1));
    std::string key = fmt::format("/{}/{}", first, second);
    if (const Strip* st = m->StripAt(key)) return st->Label + rest;
    if (first == "fx") {
      std::string out = "FX" + std::string(second);
      if (cache) {
        if (auto v = cache->Get(key + "/mdl")) out += " " + console::DefaultText(v->Value);
      }
      return out + rest;
    }
    return std::string();
  };
}

std::function<std::string(std::string_view)> Service::Labeler() const {
  return labeler(SharedModel()->Shared());
}

// ---- Differences ----

base::Result<DiffResult> Service::Diff(std::string_view from, std::string_view to, std::string_view prefix,
                                       int limit) const {
  DiffResult out;
  auto a = LoadSnapshot(from);
  if (!a) return std::unexpected(a.error());
  out.From = fmt::format("{} ({})", a->Name, a->Time.FormatRFC3339());

  Snapshot now;
  const Snapshot* b = &now;
  std::optional<Snapshot> other;
  if (to.empty()) {
    out.To = "now";
    if (Cache) {
      Cache->Each([&now](const std::string& path, const state::Value& v) {
        // Snapshots leave out paths with a $, so listing them here would count them as added.
        if (path.find('$') != std::string::npos) return;
        now.Values.emplace(path, SnapshotValue{v.Value, v.Display});
      });
    }
  } else {
    auto loaded = LoadSnapshot(to);
    if (!loaded) return std::unexpected(loaded.error());
    other = std::move(*loaded);
    b = &*other;
    out.To = fmt::format("{} ({})", b->Name, b->Time.FormatRFC3339());
  }

  std::string_view pre = prefix;
  while (!pre.empty() && pre.back() == '/') pre.remove_suffix(1);
  // Matches whole parts: "/ch/1" covers itself and "/ch/1/fdr" but not "/ch/10/fdr".
  auto under = [pre](std::string_view path) {
    if (pre.empty() || path == pre) return true;
    return path.size() > pre.size() && base::HasPrefix(path, pre) && path[pre.size()] == '/';
  };

  auto label = labeler(SharedModel()->Shared());
  std::vector<ParamChange> entries;
  // Both sides are in byte order: one walk over the two.
  auto x = a->Values.cbegin();
  auto y = b->Values.cbegin();
  while (x != a->Values.end() || y != b->Values.end()) {
    // The smaller key, or the one left when the other side has ended, exists on one side only;
    // advancing just that side keeps the walk aligned.
    if (y == b->Values.end() || (x != a->Values.end() && x->first < y->first)) {
      if (under(x->first)) ++out.Removed;
      ++x;
      continue;
    }
    if (x == a->Values.end() || y->first < x->first) {
      if (under(y->first)) ++out.Added;
      ++y;
      continue;
    }
    const auto& [path, va] = *x;
    const SnapshotValue& vb = y->second;
    // A loaded snapshot may itself hold $ paths, so they are skipped here too. Values that differ
    // but show the same text, such as -10 and -10.02 both displayed as -10.0, are not listed.
    if (under(path) && path.find('$') == std::string::npos && !state::Same(va.V, va.D, vb.V, vb.D)) {
      entries.push_back(ParamChange{.Path = path,
                                    .Label = label(path),
                                    .Before = va.V,
                                    .BeforeDisplay = va.D,
                                    .After = vb.V,
                                    .AfterDisplay = vb.D});
    }
    ++x;
    ++y;
  }
  // The walk gives byte order, with "/ch/10" ahead of "/ch/2". Sorting comes before the cut so
  // that the entries kept are the first in natural order.
  state::SortGuarded(entries, [](const ParamChange& l, const ParamChange& r) { return naturalLess(l.Path, r.Path); });
  out.More = limited(entries, limit);
  out.Changes = std::move(entries);
  return out;
}

// ---- JSON ----

void to_json(base::Json& j, const ParamChange& c) { j = paramJSON(c); }

// The JSON library finds these overloads through the argument's namespace, so they must stay in
// it.
void to_json(base::Json& j, const ChangesResult& r) {
  j = base::Json::object();
  j["since"] = r.Since;
  j["latest"] = r.Latest;
  j["changes"] = paramsJSON(r.Changes);
  if (r.Reverted != 0) j["reverted"] = r.Reverted;
  if (r.More != 0) j["more"] = r.More;
  if (!r.Note.empty()) j["note"] = r.Note;
}

void to_json(base::Json& j, const DiffResult& r) {
  j = base::Json::object();
  j["from"] = r.From;
  j["to"] = r.To;
  j["changes"] = paramsJSON(r.Changes);
  if (r.Added != 0) j["added"] = r.Added;
  if (r.Removed != 0) j["removed"] = r.Removed;
  if (r.More != 0) j["more"] = r.More;
}

void to_json(base::Json& j, const SnapshotInfo& s) {
  j = base::Json::object();
  j["name"] = s.Name;
  j["time"] = s.Time.FormatRFC3339Nano();
  if (!s.Note.empty()) j["note"] = s.Note;
  j["values"] = s.Values;
}

}  // namespace tovanel::assistant
