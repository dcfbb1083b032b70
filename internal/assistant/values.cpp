// Reading values: numbers, texts and switches.

#include "internal/assistant/values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "internal/assistant/internal.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional point and fraction (at least one
// digit), optional exponent. base::ParseFloat alone would also take "inf",
// "nan" and hexadecimal, which console texts never mean.
bool decimalSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> decimal(std::string_view s) {
  if (!decimalSyntax(s)) return std::nullopt;
  auto v = base::ParseFloat(s, 64);  // refuses values out of range
  if (!v) return std::nullopt;
  return *v;
}

std::optional<double> textNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s == "-oo") return kFloorDB;
  if (size_t k = s.find('k'); k != std::string_view::npos) {
    std::string joined;
    joined.reserve(s.size());
    joined.append(s.substr(0, k)).append(".").append(s.substr(k + 1));
    if (auto v = decimal(joined)) return *v * 1000;
  }
  return decimal(s);
}

}  // namespace

std::optional<double> NumberOf(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return textNumber(*s);
  return std::nullopt;
}

std::string TextOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return base::FormatFloat(*d, 'f');
  return std::string();
}

namespace {

// The hash of a path, eight bytes at a time. Inline and several times
// cheaper than std::hash, which matters at 3,000 look-ups a Build; home()
// spreads its bits over the index.
size_t hashOf(std::string_view path) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = path.size() * kMul;
  const char* p = path.data();
  size_t n = path.size();
  auto mix = [&](uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w);
  }
  return h;
}

// Spreads a hash over the index (Fibonacci hashing), so that paths that
// differ only at the end still land far apart.
size_t home(size_t hash, size_t mask) { return (hash * 0x9E3779B97F4A7C15ull >> 32) & mask; }

bool inputName(std::string_view path) {
  return base::HasPrefix(path, "/io/in/") && base::HasSuffix(path, "/name");
}

bool outputGroup(std::string_view path) {
  return base::HasPrefix(path, "/io/out/") && base::HasSuffix(path, "/grp");
}

}  // namespace

Values::Values(std::initializer_list<Entry> init) {
  Reserve(init.size());
  for (const auto& [path, v] : init) Set(path, v);
}

Values Values::Over(std::shared_ptr<const Values> below) {
  if (!below) return Values();
  if (below->below_) return *below;  // the same table, the layer's few values copied
  Values v;
  v.below_ = std::move(below);
  return v;
}

void Values::Reserve(size_t n) {
  entries_.reserve(n);
  grow(n * 2);
}

void Values::grow(size_t min_slots) {
  size_t size = 16;
  while (size < min_slots) size *= 2;
  if (size <= slots_.size()) return;
  slots_.assign(size, Slot{});
  size_t mask = size - 1;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    size_t h = hashOf(entries_[i].first);
    size_t at = home(h, mask);
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<uint32_t>(h >> 32), i + 1};
  }
}

// In line: Build's 3,000 reads a model come through here, one or two each.
inline size_t Values::lookup(std::string_view path, size_t hash) const {
  if (slots_.empty()) return kNone;
  size_t mask = slots_.size() - 1;
  auto high = static_cast<uint32_t>(hash >> 32);
  for (size_t at = home(hash, mask);; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.entry == 0) return kNone;
    if (s.hash == high && entries_[s.entry - 1].first == path) return s.entry - 1;
  }
}

void Values::index(size_t hash, uint32_t entry) {
  if ((size_t{entry} + 1) * 2 > slots_.size()) grow((size_t{entry} + 1) * 2);
  size_t mask = slots_.size() - 1;
  size_t at = home(hash, mask);
  while (slots_[at].entry != 0) at = (at + 1) & mask;
  slots_[at] = Slot{static_cast<uint32_t>(hash >> 32), entry + 1};
}

void Values::addName(std::vector<uint32_t> Values::*list, bool& own, uint32_t place) {
  if (below_ && !own) {
    this->*list = (*below_).*list;
    own = true;
  }
  (this->*list).push_back(place);
}

void Values::Set(std::string path, Value v) {
  size_t h = hashOf(path);
  if (size_t i = lookup(path, h); i != kNone) {
    entries_[i].second = std::move(v);
    return;
  }
  auto entry = static_cast<uint32_t>(entries_.size());
  auto place = entry;
  if (below_) {
    if (size_t at = below_->lookup(path, h); at != kNone) {
      // The table's path keeps its place; only its value is laid over.
      const std::pair<uint32_t, uint32_t> over{static_cast<uint32_t>(at), entry};
      replaced_.insert(std::lower_bound(replaced_.begin(), replaced_.end(), over), over);
      index(h, entry);
      entries_.emplace_back(std::move(path), std::move(v));
      return;
    }
    place = static_cast<uint32_t>(below_->entries_.size() + added_.size());
    added_.push_back(entry);
  }
  index(h, entry);
  if (inputName(path)) addName(&Values::input_names_, own_inputs_, place);
  if (outputGroup(path)) addName(&Values::output_groups_, own_outputs_, place);
  if (base::HasSuffix(path, "ins/ins")) addName(&Values::inserts_, own_inserts_, place);
  entries_.emplace_back(std::move(path), std::move(v));
}

const Value* Values::Find(std::string_view path) const {
  // An empty table (a strip no plan read) answers without hashing.
  if (slots_.empty() && !below_) return nullptr;
  const size_t h = hashOf(path);
  if (size_t i = lookup(path, h); i != kNone) return &entries_[i].second;
  return below_ ? below_->Find(path) : nullptr;
}

const Values::Entry& Values::At(size_t place) const {
  if (!below_) return entries_[place];
  const size_t n = below_->entries_.size();
  if (place >= n) return entries_[added_[place - n]];
  if (!replaced_.empty()) {
    const std::pair<uint32_t, uint32_t> key{static_cast<uint32_t>(place), 0};
    auto it = std::lower_bound(replaced_.begin(), replaced_.end(), key);
    if (it != replaced_.end() && it->first == place) return entries_[it->second];
  }
  return below_->entries_[place];
}

std::optional<double> Values::Num(std::string_view path) const {
  const Value* v = Find(path);
  return v == nullptr ? std::nullopt : NumberOf(*v);
}

std::string Values::Str(std::string_view path) const {
  const Value* v = Find(path);
  return v == nullptr ? std::string() : TextOf(*v);
}

bool Values::On(std::string_view path) const {
  auto n = Num(path);
  return n && *n != 0;
}

double DBSum(std::span<const double> levels) {
  double sum = 0;
  for (double l : levels) sum += std::pow(10.0, l / 20);
  if (sum == 0) return kFloorDB;
  return 20 * std::log10(sum);
}

}  // namespace tovanel::assistant
