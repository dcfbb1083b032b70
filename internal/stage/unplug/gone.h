#pragma once
// What a gone box had on the console, kept when its clean-up runs so its
// routing can be put back when it returns: the clean-up plan makes the
// records (unplug.h), the device store keeps them in devices.json
// (devices/store.h) and the restore reads them back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::stage::unplug {

// An output's source as it was: the group and its number.
struct GoneOut {
  std::string Grp{};  // `grp`
  double In = 0;      // `in`

  bool operator==(const GoneOut&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("grp", &GoneOut::Grp, ""), base::Field("in", &GoneOut::In, ""));
  }
};

// One gone box as the console had it, kept for a later restore. Maps are
// keyed by the socket number within the box, as decimal text.
struct GoneRecord {
  std::string Port{};                                                        // `port`
  std::string Label{};                                                       // `label`
  std::string Model{};                                                       // `model`
  int64_t Place = 0;                                                         // `place`
  int64_t First = 0;                                                         // `first`
  int64_t OutFirst = 0;                                                      // `out_first`, omitted when 0
  std::map<std::string, std::map<std::string, assistant::Value>> Sockets{};  // `sockets`: setting key → value
  std::map<std::string, GoneOut> Outs{};                                     // `outs`
  std::map<std::string, std::vector<std::string>> Feeds{};                   // `feeds`: strip paths
  std::map<std::string, std::string> Names{};                                // `names`: what was plugged in
  // `extra`, omitted when empty: kept as read and written back unchanged.
  std::map<std::string, std::map<std::string, GoneOut>> Extra{};

  bool operator==(const GoneRecord&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using R = GoneRecord;
    return base::Fields(base::Field("port", &R::Port, ""), base::Field("label", &R::Label, ""),
                        base::Field("model", &R::Model, ""), base::Field("place", &R::Place, ""),
                        base::Field("first", &R::First, ""), base::Field("out_first", &R::OutFirst, o, ""),
                        base::Field("sockets", &R::Sockets, ""), base::Field("outs", &R::Outs, ""),
                        base::Field("feeds", &R::Feeds, ""), base::Field("names", &R::Names, ""),
                        base::Field("extra", &R::Extra, o, ""));
  }
};

void to_json(base::Json& j, const GoneOut& v);
void from_json(const base::Json& j, GoneOut& v);
void to_json(base::Json& j, const GoneRecord& v);
void from_json(const base::Json& j, GoneRecord& v);

}  // namespace tovanel::stage::unplug
