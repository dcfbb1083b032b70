/*
 * Decides whether an address is handled by the engine itself, runs the handler for it and turns
 * the outcome into a reply text with an error beside it, and maps the policy's access kinds to
 * message kinds.
 */
#include "internal/relay/relay.h"

namespace tovanel::relay {

MessageKind KindOf(policy::Kind k) {
  switch (k) {
    case policy::Kind::kOpaque:
      return MessageKind::kOpaque;
    case policy::Kind::kSubscribe:
      return MessageKind::kSubscribe;
    case policy::Kind::kQuery:
      return MessageKind::kQuery;
    case policy::Kind::kBulk:
      return MessageKind::kBulk;
    case policy::Kind::kWrite:
      return MessageKind::kWrite;
  }
  return MessageKind::kNone;
}

bool IsLocal(std::string_view address) {
  // The slash in the prefix keeps neighbours out: "/proxy/macro" matches, "/proxyx" doesn't.
  return address == "/proxy" || address.starts_with("/proxy/");
}

LocalAnswer RunLocal(const console::Context& ctx, const LocalFunc& handler, const policy::Subject& who,
                     const osc::Message& m) {
  if (!handler) {
    static const base::Error kNone = base::NewError(std::string(kNoTriggers));
    return {"error: " + kNone.Message(), kNone};
  }
  auto reply = handler(ctx, who, m);
  // The reply text gets "error: " in front, while Err keeps the handler's error unchanged.
  if (!reply) return {"error: " + reply.error().Message(), reply.error()};
  return {std::move(*reply), {}};
}

}  // namespace tovanel::relay
