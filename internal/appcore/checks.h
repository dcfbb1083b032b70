#pragma once
// The self check's records: one Check per row (how it stands, its words, its
// fix buttons) and the report the engine is sent, POST /api/mac/report.
//
//   Check c = Check::Make("engine", "Engine", CheckState::kOK, "", "Tovanel 0.4.8 is running.", "");
//   c.summary;   // "OK": an empty summary of a good row says so
//   c.headline;  // the message, when no headline is given
//   Report r = Report::Make("FOH laptop", "0.4.8", "0.4.8", {c});
//   std::string body = *base::MarshalJSON(ReportJSON(r));
//
// JSON keys are the field names; an optional field without a value is left
// out; states and actions are written as their texts and must be one of
// them when read. Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::appcore {

// Ordered by rank: ok < info < warning < problem.
enum class CheckState { kOK, kInfo, kWarning, kProblem };

std::string_view CheckStateText(CheckState s);  // "ok", "info", "warning", "problem"
std::optional<CheckState> CheckStateFromText(std::string_view text);
// warning and problem.
inline bool NeedsAttention(CheckState s) { return s >= CheckState::kWarning; }

enum class FixAction {
  kUseSpeakers,
  kMoveAlerts,
  kHouseFromMac,
  kOpenSoundSettings,
  kSetUpHouse,
  kStopOldEngine,
  kRestartEngine,
  kOpenMicSettings,
  kOpenPhoneSettings,
  kFindConsole,
};

std::string_view FixActionText(FixAction a);  // the action's name: "useSpeakers", ...
std::optional<FixAction> FixActionFromText(std::string_view text);

struct Fix {
  std::string title{};
  FixAction action = FixAction::kRestartEngine;
  friend bool operator==(const Fix&, const Fix&) = default;
};

struct Check {
  std::string id{};  // "sound", "engine", "console", "phones", "usb" or "mic"
  std::string title{};
  CheckState state = CheckState::kOK;
  std::string summary{};
  std::string message{};
  std::string headline{};
  std::optional<std::string> tip{};
  std::vector<Fix> fixes{};

  // A check as a row makes it: an empty summary becomes "OK" for an ok row
  // and the message otherwise; an empty headline becomes the message.
  static Check Make(std::string id, std::string title, CheckState state, std::string summary, std::string message,
                    std::string headline, std::optional<std::string> tip = std::nullopt, std::vector<Fix> fixes = {});

  friend bool operator==(const Check&, const Check&) = default;
};

struct ReportItem {
  std::string id{};
  std::string title{};
  CheckState state = CheckState::kOK;
  std::string message{};
  std::string headline{};
  std::optional<std::string> tip{};
  std::optional<std::string> fix{};  // the first button's words
  friend bool operator==(const ReportItem&, const ReportItem&) = default;
};

struct Report {
  std::string mac{};
  std::string app{};
  std::string engine{};
  std::vector<ReportItem> checks{};

  // One item per check, in order; a check's summary and its fixes' actions
  // stay behind.
  static Report Make(std::string mac, std::string app, std::string engine, const std::vector<Check>& checks);

  friend bool operator==(const Report&, const Report&) = default;
};

base::Json FixJSON(const Fix& f);
base::Json CheckJSON(const Check& c);
base::Json ReportItemJSON(const ReportItem& i);
base::Json ReportJSON(const Report& r);

// Decoding needs every key that is not optional; read as it stands (no
// summary or headline filled in).
base::Result<Fix> FixFromJSON(const base::Json& j);
base::Result<Check> CheckFromJSON(const base::Json& j);
base::Result<ReportItem> ReportItemFromJSON(const base::Json& j);
base::Result<Report> ReportFromJSON(const base::Json& j);

}  // namespace tovanel::appcore
