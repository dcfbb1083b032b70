#pragma once
// The engine's side of the Mac menu-bar app: the app's self-check report, the
// one setting the app owns here (house music from the Mac, kept in
// "mac.json" in the data directory) and the view the app shows in its menu
// (GET /api/mac). A request comes from the app when it carries the app key
// of this run in "X-Tovanel-App", from a loopback address, on a path under
// "/api/mac". The app's link (MacLink) is one per run, the live server's,
// which every planning show's follows; its routes are internal/mac/web's.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"

namespace tovanel::mac {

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

// Whether the request comes from the Mac app: key is this run's app key
// (none: never), the request is on "/api/mac" or below it (not
// "/api/macros"), from a loopback address, and carries the key.
bool FromMacApp(const httpd::Request& r, std::string_view key);

// The Mac app's link: its key, its state file, the house-music plan's
// words, and the state the app set and reported.
class MacLink {
 public:
  std::string AppKey;  // TOVANEL_APP_KEY: the Mac app's key for this run; "" when none. Secret.
  std::string File;    // the Mac app's state file, "mac.json" in the data directory
  // The console's set-up for house music from the Mac: the USB inputs the
  // Mac's sound arrives on in words ("USB 1–2") and whether nothing is left
  // to change. Unset or failing: the Mac view leaves both out.
  struct HouseState {
    std::string USBWords;
    bool Ready = false;
  };
  std::function<base::Result<HouseState>()> House;
  // What the app's menu words from the engine's own, each set by the
  // composition root: the edition (unset: "standard"), and the console's
  // and the phones' reach as the pages read them (unset: null).
  std::function<std::string()> Edition;
  std::function<base::Json()> ConsoleReach;
  std::function<base::Json()> PhoneReach;
  base::Clock* clock = nullptr;  // nullptr: the system clock

  // FromMacApp with this run's key.
  bool FromApp(const httpd::Request& r) const;
  // The Mac app's view, without the house-music plan's fields.
  base::Json MacNow() EXCLUDES(mu_);
  // Records whether house music comes from the Mac and writes the state file.
  base::Error SetMacHouse(bool on) EXCLUDES(mu_);
  // Keeps the report in place of the last: its first kMaxMacChecks checks
  // with an id and a known state, received now. The ids of the checks that
  // want attention before and after.
  std::pair<std::string, std::string> Receive(MacReport rep) EXCLUDES(mu_);

 private:
  // Reads the state file into house_ once; a missing or unreadable file
  // leaves the flag off and is not read again.
  void loadLocked() REQUIRES(mu_);
  base::Error writeLocked() REQUIRES(mu_);

  // Held while the state file is read or written.
  base::Mutex mu_;
  bool loaded_ GUARDED_BY(mu_) = false;  // the state file has been read (once per process)
  bool house_ GUARDED_BY(mu_) = false;   // house music comes from the Mac
  std::optional<MacReport> report_ GUARDED_BY(mu_);
};

}  // namespace tovanel::mac
