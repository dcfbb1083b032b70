// Reading values: numbers, texts and switches.

#include "internal/assistant/values.h"

#include <cmath>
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
