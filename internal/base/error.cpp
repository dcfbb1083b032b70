/*
 * Builds error values as trees of immutable shared nodes: plain text at a leaf, one cause under a
 * wrap, several under a join. Wrap and Join give an empty Error when handed nothing but empty
 * ones, so success passes through them. Is and Unwrap read the tree back through Causes(), which
 * is null for a text node.
 */
#include "internal/base/error.h"

namespace tovanel::base {

namespace {

struct TextNode final : detail::ErrorNode {
  explicit TextNode(std::string m) : msg(std::move(m)) {}
  std::string Message() const override { return msg; }
  std::string msg;
};

struct WrapNode final : detail::ErrorNode {
  WrapNode(std::string m, Error cause) : msg(std::move(m)), causes{std::move(cause)} {}
  std::string Message() const override { return msg; }
  const std::vector<Error>* Causes() const override { return &causes; }
  std::string msg;
  std::vector<Error> causes;
};

struct JoinNode final : detail::ErrorNode {
  explicit JoinNode(std::vector<Error> e) : causes(std::move(e)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < causes.size(); ++i) {
      if (i > 0) out += '\n';
      out += causes[i].Message();
    }
    return out;
  }
  const std::vector<Error>* Causes() const override { return &causes; }
  std::vector<Error> causes;
};

}  // namespace

Error NewError(std::string message) { return Error(std::make_shared<const TextNode>(std::move(message))); }

Error Wrap(const Error& cause, std::string_view context) {
  if (!cause) return Error();
  std::string msg(context);
  msg += ": ";
  msg += cause.Message();
  return Error(std::make_shared<const WrapNode>(std::move(msg), cause));
}

Error WrapMessage(std::string message, const Error& cause) {
  // Unlike Wrap, a missing cause still gives an error here, since the message stands on its own.
  if (!cause) return NewError(std::move(message));
  return Error(std::make_shared<const WrapNode>(std::move(message), cause));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  kept.reserve(errs.size());
  for (auto& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  // A single survivor still goes under a JoinNode, so the result is not == to it, though Is finds
  // it.
  if (kept.empty()) return Error();
  return Error(std::make_shared<const JoinNode>(std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  // Two empty errors match, an empty and a real one do not; past this line node() is not null.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  if (const auto* causes = err.node()->Causes()) {
    for (const auto& c : *causes) {
      if (Is(c, target)) return true;
    }
  }
  return false;
}

std::vector<Error> Unwrap(const Error& err) {
  if (!err) return {};
  if (const auto* causes = err.node()->Causes()) return *causes;
  return {};
}

}  // namespace tovanel::base
