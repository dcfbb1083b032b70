#include "internal/audit/audit.h"

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tovanel::audit {

namespace {

// One line of the audit log, in key order. Every field but Time, Event,
// Listener, Client and Verdict is left out when empty or zero.
struct Record {
  base::Time Time{};
  std::string Event{};  // "osc" or "wing_edit"
  std::string Listener{};
  uint64_t Session = 0;
  std::string Client{};
  std::string User{};
  std::string Role{};
  std::string Verdict{};
  std::string Rule{};
  std::string Reason{};
  std::string Kind{};
  std::string Address{};
  std::string Tags{};
  std::string Args{};
  std::string Original{};
  std::string Hex{};
  base::Time Start{};
  int64_t DurationMs = 0;
  int64_t BytesUp = 0;
  int64_t BytesDown = 0;
};

void to_json(base::Json& j, const Record& r) {
  j = base::Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto number = [&](const char* key, int64_t v) {
    if (v != 0) j[key] = v;
  };
  j["time"] = r.Time;
  j["event"] = r.Event;
  j["listener"] = r.Listener;
  if (r.Session != 0) j["session"] = r.Session;
  j["client"] = r.Client;
  text("user", r.User);
  text("role", r.Role);
  j["verdict"] = r.Verdict;
  text("rule", r.Rule);
  text("reason", r.Reason);
  text("kind", r.Kind);
  text("address", r.Address);
  text("tags", r.Tags);
  text("args", r.Args);
  text("original", r.Original);
  text("hex", r.Hex);
  if (!r.Start.IsZero()) j["start"] = r.Start;
  number("duration_ms", r.DurationMs);
  number("bytes_up", r.BytesUp);
  number("bytes_down", r.BytesDown);
}

std::string Verdict(const relay::Message& m) {
  if (!m.Allowed) return "denied";
  return m.Clamped ? "clamped" : "allowed";
}

}  // namespace

bool Audited(const relay::Message& m) {
  if (m.Kind == relay::MessageKind::kTrigger) return true;
  return m.Dir == relay::Direction::kUp &&
         (m.Kind == relay::MessageKind::kWrite || m.Kind == relay::MessageKind::kOpaque);
}

base::Error Log::OSC(const relay::Message& m) {
  if (!Audited(m)) return {};
  Record r{
      .Time = m.Time,
      .Event = "osc",
      .Listener = m.Listener,
      .Session = m.Session,
      .Client = m.Client.String(),
      .User = m.User,
      .Role = m.Role,
      .Verdict = Verdict(m),
      .Rule = m.Rule,
      .Reason = m.Reason,
      .Kind = std::string(relay::KindName(m.Kind)),
      .Address = m.Address,
      .Tags = m.Tags,
      .Args = m.Args,
      .Original = m.Original,
  };
  if (m.Kind == relay::MessageKind::kOpaque) r.Hex = m.Hex;
  return w_->Write(base::Json(r));
}

base::Error Log::WingEdit(const relay::Session& s) {
  Record r{
      .Time = s.End,
      .Event = "wing_edit",
      .Listener = s.Listener,
      .Session = s.ID,
      .Client = s.Client.String(),
      .User = s.User,
      .Verdict = s.Allowed ? "allowed" : "refused",
      .Reason = s.Reason,
      .Start = s.Start,
      .DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(s.Duration()).count(),
      .BytesUp = s.BytesUp,
      .BytesDown = s.BytesDown,
  };
  return w_->Write(base::Json(r));
}

base::Error Log::Close() { return w_->Close(); }

base::Result<std::shared_ptr<Log>> Open(const std::string& path) {
  auto w = connlog::Open(path);
  if (!w) return std::unexpected(w.error());
  return std::make_shared<Log>(std::move(*w));
}

}  // namespace tovanel::audit
