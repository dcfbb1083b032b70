// The comparison of a backup with the state cache: the cache answers for
// the console, so a comparison never waits on it, and a value within the
// cache's own tolerance of the stored one is no difference.

#include "internal/console/backup_compare.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/console/backups.h"
#include "internal/state/cache.h"

namespace tovanel::console {

namespace {

// The words the pages and the changeover's house step show for what is
// missing; the console tools' routes answer them as they are.
constexpr std::string_view kNeedsBackups = "console backups need the assistant (on by default)";
constexpr std::string_view kNeedsCache = "comparing needs the state cache (on by default)";

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The whole decimal number a path part begins with (an optional sign, then
// digits): its sign and its digits without leading zeros; none when the part
// does not begin with one.
struct LeadingNumber {
  bool negative = false;
  std::string_view digits;
};
std::optional<LeadingNumber> LeadingNumberOf(std::string_view part) {
  LeadingNumber n;
  size_t i = 0;
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) n.negative = part[i++] == '-';
  size_t start = i;
  while (i < part.size() && part[i] >= '0' && part[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  while (start + 1 < i && part[start] == '0') ++start;
  n.digits = part.substr(start, i - start);
  if (n.digits == "0") n.negative = false;
  return n;
}

// <0, 0 or >0 as a is below, equal to or above b.
int CompareNumbers(const LeadingNumber& a, const LeadingNumber& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int mag = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                : a.digits.compare(b.digits);
  return a.negative ? -mag : mag;
}

osc::Value StoredAny(const std::variant<double, std::string>& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  return std::get<std::string>(v);
}

bool IsNumber(const osc::Value& v) {
  return std::holds_alternative<float>(v) || std::holds_alternative<double>(v) || std::holds_alternative<int32_t>(v) ||
         std::holds_alternative<int64_t>(v);
}

// state::Same, with the common case first: a value that is still exactly
// what was stored has the same text form, and needs none written.
bool Unchanged(const osc::Value& stored, const state::Value& now) {
  if (stored == now.Value) return true;
  return state::Same(stored, osc::ValueText(stored), now.Value, now.Display);
}

base::Json ValueJSON(const osc::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<int64_t>(&v)) return *l;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (std::holds_alternative<std::nullptr_t>(v)) return nullptr;
  return osc::ValueText(v);
}

}  // namespace

std::string StripOf(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> parts = SplitPath(path);
  size_t keep = parts[0] == "io" && parts.size() > 3 ? 4 : 2;
  if (parts.size() <= keep) keep = parts.size() - 1;
  std::string out = "/";
  for (size_t i = 0; i < keep; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool PathLess(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = SplitPath(a), pb = SplitPath(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    auto na = LeadingNumberOf(pa[i]), nb = LeadingNumberOf(pb[i]);
    if (na && nb) {
      if (int c = CompareNumbers(*na, *nb); c != 0) return c < 0;
    }
    return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

osc::Value RestoreValue(const std::variant<double, std::string>& stored, const osc::Value* current) {
  const osc::Value any = StoredAny(stored);
  if (current && IsNumber(*current)) {
    if (auto n = state::Number(any)) return *n;
  }
  if (std::holds_alternative<double>(stored)) return any;
  return osc::ValueText(any);
}

void to_json(base::Json& j, const Difference& d) {
  j = base::Json{{"path", d.Path}, {"strip", d.Strip}, {"label", d.Label}};
  if (const double* n = std::get_if<double>(&d.Backup)) {
    j["backup"] = *n;
  } else {
    j["backup"] = std::get<std::string>(d.Backup);
  }
  j["now"] = d.NowDisplay.empty() ? ValueJSON(d.Now) : base::Json(d.NowDisplay);
}

base::Result<Comparison> Differences(Backups* store, const state::Cache* cache, std::string_view id,
                                     const Labeler& label) {
  if (!store) return std::unexpected(base::NewError(std::string(kNeedsBackups)));
  if (!cache) return std::unexpected(base::NewError(std::string(kNeedsCache)));
  auto backup = store->Load(id);
  if (!backup) return std::unexpected(backup.error());
  Comparison c;
  c.Name = backup->Name;
  for (auto& [path, stored] : backup->Values()) {
    // The console's status entries are not settings.
    if (path.find("/$") != std::string::npos) continue;
    std::optional<state::Value> now = cache->Get(path);
    if (!now) continue;
    ++c.Compared;
    if (Unchanged(StoredAny(stored), *now)) continue;
    c.Differences.push_back(Difference{.Path = path,
                                       .Strip = StripOf(path),
                                       .Label = label ? label(path) : std::string(),
                                       .Backup = std::move(stored),
                                       .Now = std::move(now->Value),
                                       .NowDisplay = std::move(now->Display)});
  }
  std::stable_sort(c.Differences.begin(), c.Differences.end(),
                   [](const Difference& a, const Difference& b) { return PathLess(a.Path, b.Path); });
  return c;
}

}  // namespace tovanel::console
