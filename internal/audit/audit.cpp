/*
 * Turns relay messages and native sessions into JSON records and hands each to the connection
 * log's writer. Both kinds fill the same Record, whose field table fixes the keys and drops the
 * empty optional ones; messages must first pass Audited. The writer is the sole state a Log holds,
 * and its errors go back to the caller. Open makes the writer first and builds a Log around it
 * only on success.
 */
#include "internal/audit/audit.h"

#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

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

  // A new member needs an entry here as well as in the struct to reach the log, and the place of
  // that entry sets the place of its key.
  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Record;
    return base::Fields(
        Field("time", &R::Time, ""), Field("event", &R::Event, ""), Field("listener", &R::Listener, ""),
        Field("session", &R::Session, kOmitEmpty, ""), Field("client", &R::Client, ""),
        Field("user", &R::User, kOmitEmpty, ""), Field("role", &R::Role, kOmitEmpty, ""),
        Field("verdict", &R::Verdict, ""), Field("rule", &R::Rule, kOmitEmpty, ""),
        Field("reason", &R::Reason, kOmitEmpty, ""), Field("kind", &R::Kind, kOmitEmpty, ""),
        Field("address", &R::Address, kOmitEmpty, ""), Field("tags", &R::Tags, kOmitEmpty, ""),
        Field("args", &R::Args, kOmitEmpty, ""), Field("original", &R::Original, kOmitEmpty, ""),
        Field("hex", &R::Hex, kOmitEmpty, ""), Field("start", &R::Start, kOmitEmpty, ""),
        Field("duration_ms", &R::DurationMs, kOmitEmpty, ""), Field("bytes_up", &R::BytesUp, kOmitEmpty, ""),
        Field("bytes_down", &R::BytesDown, kOmitEmpty, ""));
  }
};

// The JSON library finds this function through Record's namespace; base::Json(r) below depends on
// it.
void to_json(base::Json& j, const Record& r) { base::ToJSON(j, r); }

// Allowed is tested first, so a message that is both clamped and refused reads "denied".
std::string Verdict(const relay::Message& m) {
  if (!m.Allowed) return "denied";
  return m.Clamped ? "clamped" : "allowed";
}

}  // namespace

bool Audited(const relay::Message& m) {
  // Triggers are let through before the direction is looked at; a local trigger counts, a local
  // write doesn't.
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
  // Other kinds may carry Hex too, but address, tags and args already tell their content.
  if (m.Kind == relay::MessageKind::kOpaque) r.Hex = m.Hex;
  return w_->Write(base::Json(r));
}

base::Error Log::WingEdit(const relay::Session& s) {
  // The line is stamped with the session's end, and Role stays empty, so no role key appears.
  // Milliseconds are cut, not rounded: 999 µs gives 0 and the key is left out.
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

base::Result<std::shared_ptr<Log>> Open(const std::string& path, connlog::Limits limits) {
  auto w = connlog::Open(path, std::move(limits));
  if (!w) return std::unexpected(w.error());
  return std::make_shared<Log>(std::move(*w));
}

}  // namespace tovanel::audit
