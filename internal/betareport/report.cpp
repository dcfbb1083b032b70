/*
 * Turns a tester's note and the recent log into a Report, and posts that report as JSON once it is
 * approved. BuildFrom fills the report and runs it through detail::Clean to make the preview. The
 * caller then sets Consent and hands the report to Send. Send checks consent, token, address and
 * note in that order, and posts only when all four pass. Refusals and failures come back as a
 * base::Error, and an empty one means the service answered 200.
 */
#include "internal/betareport/report.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "internal/base/json.h"
#include "internal/base/platform.h"
#include "internal/base/text.h"
#include "internal/telemetry/scrub.h"
#include "internal/updates/client.h"
#include "tovanel_version.h"

namespace tovanel::betareport {
namespace {

constexpr auto kSendLimit = std::chrono::seconds(30);
constexpr size_t kAnswerLimit = 4096;

// The first n characters of s (n code points, not bytes).
std::string FirstChars(std::string_view s, size_t n) {
  size_t i = 0;
  // k counts characters while i moves by each one's byte length, so the cut falls between
  // characters: "éa" with n = 1 keeps two bytes.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += base::DecodeRune(s.substr(i)).len;
  return std::string(s.substr(0, i));
}

}  // namespace

void to_json(base::Json& j, const Report& r) {
  j = base::Json::object();
  j["note"] = r.Note;
  j["version"] = r.Version;
  j["os"] = r.OS;
  j["log"] = r.Log;
  j["consent"] = r.Consent;
}

void from_json(const base::Json& j, Report& r) {
  base::ReadField(j, "note", r.Note);
  base::ReadField(j, "version", r.Version);
  base::ReadField(j, "os", r.OS);
  base::ReadField(j, "log", r.Log);
  base::ReadField(j, "consent", r.Consent);
}

// A failed conversion gives "{}" instead of an error, so callers have no failure to handle here.
std::string Report::JSON() const { return base::MarshalJSON(base::Json(*this)).value_or("{}"); }

namespace detail {

// Scrubbing comes before both cuts. Cutting first could leave half an address, which the scrubber
// might no longer recognise.
Report Clean(const Report& r) {
  Report c = r;
  std::string note = telemetry::Scrub(r.Note, {});
  // Trimming first keeps outer blanks from using up the character limit. It also makes a blank
  // note empty, which Send tests for.
  c.Note = FirstChars(base::TrimSpaceUnicode(note), kNoteChars);
  std::string log = telemetry::Scrub(r.Log, {});
  if (log.size() > kLogBytes) {
    // Drops the oldest text: a 40000-byte log loses its first 10000 bytes, then the rest of the
    // line that was cut.
    log.erase(0, log.size() - kLogBytes);
    // Start at a whole line; the cut may also have split a character.
    if (size_t nl = log.find('\n'); nl != std::string::npos) log.erase(0, nl + 1);
  }
  c.Log = std::move(log);
  return c;
}

}  // namespace detail

Report BuildFrom(std::string_view note, const base::RecentLog& recent) {
  Report r;
  r.Note = std::string(note);
  r.Version = build::kVersion;
  r.OS = std::string(base::BuildOS()) + " " + std::string(base::BuildArch());
  r.Log = recent.Tail(kLogLines);
  return detail::Clean(r);
}

base::Error Send(std::stop_token stop, const telemetry::HTTPClient& http, std::string_view base_url,
                 std::string_view device_token, const Report& report) {
  if (!report.Consent) return base::NewError("nothing was sent: a report needs your OK first");
  if (device_token.empty()) {
    return base::Errorf("register this mixer on {} to send beta reports", telemetry::kServiceName);
  }
  // The device token goes only where it is safe: over HTTPS, or in the clear
  // to this machine alone.
  std::string url = telemetry::TrimSlashes(base_url) + "/api/beta/report";
  // This must stay ahead of the post, because the request carries the bearer token in a header.
  if (auto checked = updates::CheckURL(url); !checked) {
    return base::WrapMessage(
        fmt::format("nothing was sent: a beta report carries this mixer's {} sign-in, so it goes only over "
                    "HTTPS or to this computer, and {} is neither",
                    telemetry::kServiceName, telemetry::TrimSlashes(base_url)),
        checked.error());
  }
  // The caller may have edited the note or log since the preview, so the text is cleaned again
  // before it is posted.
  Report clean = detail::Clean(report);
  if (clean.Note.empty()) return base::NewError("say what went wrong");
  std::string body = clean.JSON();
  auto got = telemetry::Post(stop, http, url,
                             {"Content-Type: application/json", "Authorization: Bearer " + std::string(device_token)},
                             body, kAnswerLimit, kSendLimit);
  if (!got) {
    // A request that could not be made keeps its own message; other failures, a stop included,
    // read as no answer.
    if (base::Is(got.error(), telemetry::ErrRequest)) return got.error();
    return base::WrapMessage(fmt::format("{} didn't answer: {}", telemetry::kServiceName, got.error().Message()),
                             got.error());
  }
  // Any other status is an error, even another 2xx.
  if (got->Status == 200) return {};
  std::string said;
  // The body may be HTML or have no "error" text. Then said stays empty and the status line is
  // reported.
  auto parsed = base::ParseJSON(got->Body);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    if (it != parsed->end() && it->is_string()) said = it->get<std::string>();
  }
  if (!said.empty()) return base::NewError(said);
  return base::Errorf("{} answered {}", telemetry::kServiceName, got->StatusLine);
}

}  // namespace tovanel::betareport
