#pragma once
// Problem reports from testers: a note, the engine's version and platform,
// and the recent log, cleaned of personal data, shown as a preview and sent
// only once the tester said yes.
//
//   auto preview = betareport::BuildFrom(note, recent);        // never fails
//   preview.Consent = true;                                    // the tester's OK
//   if (auto err = betareport::Send(stop, {.Timeout = 30s}, base_url, device_token, preview)) ...
//
// The recent log is the one the engine's logger fills, which the start-up
// code hands in. Nothing here keeps state: any thread, any number at once.

#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/telemetry/post.h"

namespace tovanel::betareport {

inline constexpr int kLogLines = 300;
inline constexpr size_t kNoteChars = 2000;
inline constexpr size_t kLogBytes = 30000;

struct Report {
  std::string Note;     // note
  std::string Version;  // version
  std::string OS;       // os: "linux amd64"
  std::string Log;      // log
  bool Consent = false;  // consent

  // The JSON object, keys in this order, every one written.
  std::string JSON() const;
};

void to_json(base::Json& j, const Report& r);
void from_json(const base::Json& j, Report& r);

// The preview of a report with note: the last 300 lines of the recent log,
// cleaned; consent false.
Report BuildFrom(std::string_view note, const base::RecentLog& recent);

// Sends an approved report, cleaned again, to base_url + "/api/beta/report"
// with the device token as its bearer token. The address must be HTTPS, or
// plain HTTP to this machine, before anything leaves. Errors:
//   "nothing was sent: a report needs your OK first"
//   "register this mixer on Tovanel Cloud to send beta reports"
//   "say what went wrong"
//   the address check's error, or the request's when it cannot be made
//   "Tovanel Cloud didn't answer: <cause>"
//   the service's own "error" text, else "Tovanel Cloud answered <status line>"
base::Error Send(std::stop_token stop, const telemetry::HTTPClient& http, std::string_view base_url,
                 std::string_view device_token, const Report& report);

namespace detail {
Report Clean(const Report& r);
}  // namespace detail

}  // namespace tovanel::betareport
