#pragma once
// The audit log: one JSON line for every message that could change the
// console or the show (clients' writes and opaque packets toward the console,
// the change service's own writes, the engine's "/proxy" commands), allowed,
// clamped or denied, and one line for every native-protocol (WING Edit)
// session, whatever its outcome.
//
//   auto a = audit::Open("logs/audit.jsonl");      // as connlog::Open
//   onMessage = [&](const relay::Message& m) {
//     mon.OSC(m);
//     if (auto err = a->OSC(m)) log.Warn("audit log write failed", {{"error", err}});
//   };
//
// Lines, keys in this order; time, event, listener, client and verdict are
// always written, every other key only when it is not empty or zero:
//   {"time":...,"event":"osc","listener":"foh/osc","session":3,"client":"10.0.0.5:9000",
//    "user":"anna","role":"operator","verdict":"clamped","rule":"roles.operator.rules[0]",
//    "kind":"write","address":"/main/1/fdr","tags":"f","args":"0","original":"10"}
//   {"time":...,"event":"wing_edit","listener":"foh","session":1,"client":"10.0.0.5:51234",
//    "verdict":"refused","reason":"role observer doesn't allow WING Edit (...)",
//    "start":...,"bytes_up":0,...}

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/connlog/connlog.h"
#include "internal/relay/records.h"

namespace tovanel::audit {

// Whether a reported message belongs in the audit log: toward the console
// with kind "write" or "opaque", or kind "trigger" in any direction.
bool Audited(const relay::Message& m);

class Log {
 public:
  explicit Log(std::shared_ptr<connlog::Writer> w) : w_(std::move(w)) {}

  // One "osc" line when Audited(m); nothing otherwise. The write error, if any.
  base::Error OSC(const relay::Message& m);
  // One "wing_edit" line for a native relay's session (ended, failed or refused).
  base::Error WingEdit(const relay::Session& s);
  // Closes the file (see connlog::Writer::Close).
  base::Error Close();

 private:
  std::shared_ptr<connlog::Writer> w_;
};

// Opens the file as connlog::Open does (same errors and limits).
base::Result<std::shared_ptr<Log>> Open(const std::string& path, connlog::Limits limits = {});

}  // namespace tovanel::audit
