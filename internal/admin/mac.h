#pragma once
// The engine's side of the Mac menu-bar app: the app's self-check report, the
// one setting the app owns here (house music from the Mac, kept in
// "mac.json" in the data directory) and the view the app shows in its menu
// (GET /api/mac). A request comes from the app when it carries the app key
// of this run in "X-Tovanel-App", from a loopback address, on a path under
// "/api/mac".

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::admin {

// A report stays fresh this long after it arrived.
inline constexpr base::Duration kMacFresh = std::chrono::seconds(180);
// A report keeps at most this many checks.
inline constexpr size_t kMaxMacChecks = 20;
// The largest report body.
inline constexpr size_t kMaxMacReport = 1 << 20;

// One check of the app's self-check.
struct MacCheck {
  std::string ID{};        // id
  std::string Title{};     // title
  std::string State{};     // state: "ok", "info", "warning" or "problem"
  std::string Message{};   // message
  std::string Headline{};  // headline, left out when empty
  std::string Tip{};       // tip, left out when empty
  std::string Fix{};       // fix, left out when empty

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    return base::Fields(Field("id", &MacCheck::ID, ""), Field("title", &MacCheck::Title, ""),
                        Field("state", &MacCheck::State, ""), Field("message", &MacCheck::Message, ""),
                        Field("headline", &MacCheck::Headline, kOmitEmpty, ""),
                        Field("tip", &MacCheck::Tip, kOmitEmpty, ""), Field("fix", &MacCheck::Fix, kOmitEmpty, ""));
  }
};
void to_json(base::Json& j, const MacCheck& c);
void from_json(const base::Json& j, MacCheck& c);

// The app's self-check report.
struct MacReport {
  std::string Mac{};     // mac
  std::string App{};     // app
  std::string Engine{};  // engine
  std::vector<MacCheck> Checks{};  // checks
  base::Time Received{};  // received: set by the engine when it arrives

  static constexpr auto Fields() {
    using base::Field;
    return base::Fields(Field("mac", &MacReport::Mac, ""), Field("app", &MacReport::App, ""),
                        Field("engine", &MacReport::Engine, ""), Field("checks", &MacReport::Checks, ""),
                        Field("received", &MacReport::Received, ""));
  }
};
void to_json(base::Json& j, const MacReport& r);
void from_json(const base::Json& j, MacReport& r);

// The ids of the report's checks in "warning" or "problem", in report order,
// joined by ","; "" for no report.
std::string AttentionIDs(const MacReport* r);

// The app's words for the edition: setup_page, band_files and main_room.
std::map<std::string, std::string> MacWords(std::string_view edition);

}  // namespace tovanel::admin
