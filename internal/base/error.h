#pragma once
// Errors as values.
//
// An Error is either empty (no error) or a shared, immutable node that holds a
// message and, optionally, the errors it wraps. Sentinel errors are single
// values made once with NewError and recognised with Is through any wrapping;
// error records are any type T with `std::string Message() const`, carried
// with MakeError<T> and recovered with As<T>.
//
//   inline const base::Error ErrNoReply = base::NewError("no reply");
//   if (base::Is(err, ErrNoReply)) ...
//   return base::Wrap(err, "reading /ch/1/fdr");   // "reading /ch/1/fdr: no reply"
//   return base::Errorf("path {} must start with /", base::Quote(p));
//   if (auto* nr = base::As<NotReadyError>(err)) ...
//   return base::MakeError(NetError{...}, cause);   // a record that wraps its cause

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace tovanel::base {

class Error;

namespace detail {
struct ErrorNode {
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  // The errors this one wraps: one for a wrapped error, several for Join.
  virtual const std::vector<Error>* Causes() const { return nullptr; }
};
}  // namespace detail

class Error {
 public:
  Error() noexcept = default;
  explicit Error(std::shared_ptr<const detail::ErrorNode> node) noexcept : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // The whole text, "" for no error.
  std::string Message() const { return node_ ? node_->Message() : std::string(); }

  const detail::ErrorNode* node() const noexcept { return node_.get(); }

  // Identity, not text: two errors with the same message are different errors.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const detail::ErrorNode> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// A fresh error with this message. Made once and kept, it is a sentinel.
Error NewError(std::string message);

// A fresh error whose message is formatted with fmt (no cause).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return NewError(fmt::format(f, std::forward<Args>(args)...));
}

// "context: cause", with cause reachable by Is and As. An empty cause gives an
// empty error, so `return Wrap(DoIt(), "doing it")` passes success through.
Error Wrap(const Error& cause, std::string_view context);

// An error with this whole message that wraps cause (Go's %w placed anywhere):
// WrapMessage(fmt::format("band file: {}", err.Message()), err).
Error WrapMessage(std::string message, const Error& cause);

// The non-empty errors, one message per line; empty when none is left.
Error Join(std::vector<Error> errs);

// True when err or anything it wraps is target (by identity).
bool Is(const Error& err, const Error& target);

namespace detail {
template <class T>
struct TypedNode final : ErrorNode {
  explicit TypedNode(T v) : value(std::move(v)) {}
  TypedNode(T v, Error cause) : value(std::move(v)), causes{std::move(cause)} {}
  std::string Message() const override { return value.Message(); }
  const std::vector<Error>* Causes() const override { return causes.empty() ? nullptr : &causes; }
  T value;
  std::vector<Error> causes;
};
}  // namespace detail

// An error that carries the record v; As<T> finds it again.
template <class T>
Error MakeError(T v) {
  return Error(std::make_shared<const detail::TypedNode<T>>(std::move(v)));
}

// The same, wrapping cause: its text is still v's, and Is and As see
// through it to cause (a transport error that keeps the socket's own).
template <class T>
Error MakeError(T v, Error cause) {
  if (!cause) return MakeError(std::move(v));
  return Error(std::make_shared<const detail::TypedNode<T>>(std::move(v), std::move(cause)));
}

namespace detail {
template <class T>
const T* AsImpl(const Error& err) {
  const ErrorNode* n = err.node();
  if (n == nullptr) return nullptr;
  if (auto* t = dynamic_cast<const TypedNode<T>*>(n)) return &t->value;
  if (const auto* causes = n->Causes()) {
    for (const auto& c : *causes) {
      if (const T* found = AsImpl<T>(c)) return found;
    }
  }
  return nullptr;
}
}  // namespace detail

// The first record of type T in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  return detail::AsImpl<T>(err);
}

// The errors err wraps directly (empty for a plain error).
std::vector<Error> Unwrap(const Error& err);

}  // namespace tovanel::base
