#pragma once
// Whether this network lets the engine reach the cloud service, step by
// step, in words a venue's IT can act on: the proxy, the name look-up, a
// sign-in page in the way, TLS and its inspection, HTTPS, and WebSockets.
//
//   cloud::Report r = cloud::TestConnection(ctx.WithTimeout(40s), "wss://cloud.example.org/connect");
//   if (!r.OK) show(r.Summary);
//
// It never fails: every failure is a check in the report.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

struct Check {
  std::string ID;       // `id`: proxy, dns, captive, tls, https, websocket
  std::string Title;    // `title`
  std::string State;    // `state`: "ok", "info", "problem" or "skipped"
  std::string Message;  // `message`: one sentence for people
  std::string Detail;   // `detail`
  int64_t MS = 0;       // `ms`: how long it took

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Check::ID, "which step"), base::Field("title", &Check::Title, "its name"),
                        base::Field("state", &Check::State, "ok, info, problem or skipped"),
                        base::Field("message", &Check::Message, "what it found"),
                        base::Field("detail", &Check::Detail, base::kOmitEmpty, "more for IT"),
                        base::Field("ms", &Check::MS, base::kOmitEmpty, "how long it took in ms"));
  }
};

struct Report {
  bool OK = false;          // `ok`: everything the engine needs gets through
  std::string Blocked;      // `blocked`: the step that stopped it
  std::string Summary;      // `summary`
  std::vector<Check> Checks;  // `checks`
  std::string Proxy;        // `proxy`
  std::string ProxyFrom;    // `proxy_from`
  std::string Note;         // `note`
  std::string At;           // `at`

  static constexpr auto Fields() {
    return base::Fields(base::Field("ok", &Report::OK, "everything the engine needs gets through"),
                        base::Field("blocked", &Report::Blocked, base::kOmitEmpty, "what blocked the connection"),
                        base::Field("summary", &Report::Summary, "one sentence for people"),
                        base::Field("checks", &Report::Checks, "the steps"),
                        base::Field("proxy", &Report::Proxy, base::kOmitEmpty, "the proxy in use"),
                        base::Field("proxy_from", &Report::ProxyFrom, base::kOmitEmpty, "where that came from"),
                        base::Field("note", &Report::Note, "what was tested"),
                        base::Field("at", &Report::At, "when the test ran"));
  }
};
void to_json(base::Json& j, const Check& v);
void to_json(base::Json& j, const Report& v);
void from_json(const base::Json& j, Report& v);

// The checks against endpoint (a ws:// or wss:// relay link), each within
// its own time and all within ctx. caPEM: roots to trust in place of the
// system's ("" = the system's). proxies: the engine's proxy choice; none:
// the environment's.
Report TestConnection(const base::Context& ctx, std::string_view endpoint, std::string_view caPEM = "",
                      std::shared_ptr<const proxyenv::Proxies> proxies = {});

}  // namespace tovanel::cloud
