#pragma once
// A minimal client of the Anthropic Messages API, the outside AI service
// that reads run sheets from pictures and PDFs: one request that asks for
// an answer in JSON shaped by a JSON Schema, a check of how the answer
// ended, and the answer's text decoded into the caller's record.
//
//   claude::Client c{.Key = cfg.Assistant.AnthropicKey, .Model = cfg.Assistant.Model};
//   claude::Request req{.System = "...", .Content = {block}, .Schema = schema};   // request_internal.h
//   base::Error err = c.JSON(ctx, req, [&](const base::Json& j) { j.get_to(answer); });
//   if (const auto* api = base::As<claude::APIError>(err)) ... api->Status
//
// The key is a secret: it goes into the request's header and nowhere else.
// A client is not changed once built, so one serves any number of calls at
// once; the retry pause of one call holds up only that call. It logs
// nothing and keeps nothing between calls.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::claude {

struct Request;  // request_internal.h

// The model used when none is set.
inline constexpr std::string_view kDefaultModel = "claude-sonnet-5-5";

// The service's Messages endpoint.
inline constexpr std::string_view kMessagesURL = "https://api.anthropic.com/v1/messages";

// How requests are made.
struct HTTPClient {
  // The time one exchange may take in all; zero or less: none of its own.
  base::Duration Timeout = std::chrono::seconds(120);
};

struct Client {
  std::string Key{};                 // the API key; white space around it is ignored; blank: not configured
  std::string Model{};               // the model id; white space around it is ignored; blank: kDefaultModel
  std::string URL{};                 // where requests go; empty: kMessagesURL
  std::optional<HTTPClient> HTTP{};  // absent: a 120-second time-out for each request
  base::Duration Retry{};            // the pause before the one retry; zero: 2 seconds
  // The engine's proxy choice; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies{};

  // Whether the key is set (not blank after trimming).
  bool Configured() const;

  // Sends req and hands the answer's JSON to fill, which reads it into the
  // caller's record (keys the record lacks are ignored; whatever fill throws
  // is a decoding failure). No error on success, else one of the errors
  // below. The context bounds the exchange and the pause before the retry.
  base::Error JSON(const base::Context& ctx, const Request& req,
                   const std::function<void(const base::Json&)>& fill) const;

  // The model id in use.
  std::string model() const;
};

// The service answered with a status other than 200.
struct APIError {
  int Status = 0;
  std::string Type{};           // the error object's type, "" when the body said none
  std::string Text{};           // the error object's message
  std::string Message() const;  // "claude: 529 overloaded_error: Overloaded"
};

// The exchange itself failed; the error wraps Err.
struct NetError {
  bool Timeout = false;  // the deadline passed or the network timed out
  base::Error Err{};
  std::string Message() const { return "claude: " + Err.Message(); }
};

// The answer ended for a reason that leaves it unusable.
struct StopError {
  std::string Reason{};  // "refusal", "max_tokens"
  std::string Message() const { return "claude: stopped: " + Reason; }
};

inline const base::Error ErrNoKey = base::NewError("claude: no API key");

}  // namespace tovanel::claude
