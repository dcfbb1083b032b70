#pragma once
// Error reports from the engine's own failures: every error-level log record
// and every crash inside a web handler becomes a telemetry report.
//
//   log = telemetry::WrapLogger(log, client);       // errors logged through it are reported
//   h = telemetry::Recover("admin", [&] { return live_client(); }, h, log);
//
// Whether a report is kept, scrubbed, folded or sent is the client's
// business; these adapters only build it and call Client::Report, which
// never blocks and does nothing while reports are off.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/log.h"
#include "internal/httpd/httpd.h"
#include "internal/telemetry/client.h"

namespace tovanel::telemetry {

inline constexpr int kStackDepth = 32;

// The hook that turns error records into reports. Attrs are those of a
// derived logger: their error and err values come before the record's own.
struct LogHandler {
  std::shared_ptr<Client> C;  // none: nothing is reported
  std::vector<base::OwnedAttr> Attrs;

  LogHandler WithAttrs(std::vector<base::OwnedAttr> more) const;
  void operator()(const base::Record& r) const;
};

// A logger writing like log whose error records are also reported to c.
std::shared_ptr<base::Logger> WrapLogger(const std::shared_ptr<base::Logger>& log, std::shared_ptr<Client> c);

// Wraps next: a crash (an exception other than the server's abort) is
// reported to the client that client() gives at that moment, logged, and
// answered 500 "something went wrong in Tovanel: try again"; an answer
// already under way is cut off instead.
httpd::Handler Recover(std::string area, std::function<std::shared_ptr<Client>()> client, httpd::Handler next,
                       std::shared_ptr<base::Logger> log = nullptr);

namespace detail {
// The component that logged: the package of the file (cmd/... is "main"),
// or the message's "prefix: " when that says more.
std::string AreaOf(std::string_view file, std::string_view message);
// The message with the error and err attributes appended, extra first.
std::string MessageOf(const base::Record& r, std::span<const base::OwnedAttr> extra);
// This thread's stack, without the frames of the logger, this package and
// the capture itself, one "name()\n\tfile:line\n" per frame.
std::string StackHere();
}  // namespace detail

}  // namespace tovanel::telemetry
