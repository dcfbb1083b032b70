#include "internal/pairing/cutoff.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tovanel::pairing {

namespace {

// "Ana's phone", "Ana's phone and Bo's phone", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// A level as the pages write it: whole dB, a minus sign for below zero.
std::string Level(double db) {
  const long n = std::lround(db);
  return n < 0 ? "\u2212" + std::to_string(-n) + " dB" : std::to_string(n) + " dB";
}

}  // namespace

std::vector<std::string> CutOff::Words() const {
  std::vector<std::string> out;
  if (!Phones.empty()) out.push_back("Cut off while Tovanel restarts: " + Listed(Phones) + ".");
  if (!Handoffs.empty()) {
    out.push_back("Handed off now: " + Listed(Handoffs) + ". Their buttons stop until Tovanel is back.");
  }
  if (Mains.Passing) {
    out.push_back("Sound is passing Main " + std::to_string(Mains.Main) + " now (" + Level(Mains.DB) + ").");
  }
  return out;
}

void to_json(base::Json& j, const CutOff& c) {
  j = base::Json{{"phones", c.Phones},
                 {"handoffs", c.Handoffs},
                 {"mains",
                  {{"main", c.Mains.Main}, {"db", c.Mains.DB}, {"passing", c.Mains.Passing}, {"known", c.Mains.Known}}},
                 {"words", c.Words()}};
}

}  // namespace tovanel::pairing
