#include "internal/relay/relay.h"

namespace tovanel::relay {

MessageKind KindOf(policy::Kind k) {
  switch (k) {
    case policy::Kind::Opaque:
      return MessageKind::kOpaque;
    case policy::Kind::Subscribe:
      return MessageKind::kSubscribe;
    case policy::Kind::Query:
      return MessageKind::kQuery;
    case policy::Kind::Bulk:
      return MessageKind::kBulk;
    case policy::Kind::Write:
      return MessageKind::kWrite;
  }
  return MessageKind::kNone;
}

bool IsLocal(std::string_view address) {
  return address == "/proxy" || address.starts_with("/proxy/");
}

LocalAnswer RunLocal(const console::Context& ctx, const LocalFunc& handler, const policy::Subject& who,
                     const osc::Message& m) {
  if (!handler) {
    static const base::Error kNone = base::NewError(std::string(kNoTriggers));
    return {"error: " + kNone.Message(), kNone};
  }
  auto reply = handler(ctx, who, m);
  if (!reply) return {"error: " + reply.error().Message(), reply.error()};
  return {std::move(*reply), {}};
}

}  // namespace tovanel::relay
