#pragma once
// For tests and benchmarks: the value map of a simulated console, as the
// state cache holds its values after a full read (a whole-number display
// text stands for the value, other replies give their last argument, a
// bare text is a text).

#include <cstdint>
#include <string>
#include <variant>

#include "internal/assistant/values.h"
#include "internal/osc/osc.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::assistant {

inline Value SimValue(const osc::Value& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return *s;
  if (const auto* f = std::get_if<float>(&a)) return static_cast<double>(*f);
  if (const auto* i = std::get_if<int32_t>(&a)) return static_cast<double>(*i);
  return std::monostate{};
}

inline Values SimValues(const wingsim::Snapshot& snap) {
  Values out;
  out.Reserve(snap.Leaves.size());
  for (const auto& [path, reply] : snap.Leaves) {
    osc::Message m = reply.Message(path);
    if (auto n = wing::SettableInt(m)) {
      out.Set(path, static_cast<double>(*n));
    } else if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) {
      out.Set(path, SimValue(m.Args.back()));
    } else if (!m.Args.empty()) {
      out.Set(path, SimValue(m.Args[0]));
    }
  }
  return out;
}

}  // namespace tovanel::assistant
