#pragma once
// One POST to the cloud service, for telemetry and problem reports: bounded
// in time and in what is read back, cut short at once by a stop.
//
//   auto got = telemetry::Post(stop, {.Timeout = 15s}, url, {"Content-Type: application/json"}, body, 4096, 15s);
//   if (!got && telemetry::Stopped(got.error())) ...   // the caller's stop
//   if (got && got->Status == 200) ...

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::telemetry {

// The cloud service as people know it, and where it lives; settings of the
// build.
inline constexpr std::string_view kServiceName = "Tovanel Cloud";
inline constexpr std::string_view kServiceHost = "cloud.tovanel.app";
inline constexpr std::string_view kServiceBase = "https://cloud.tovanel.app";

// How requests are made.
struct HTTPClient {
  // The time one request may take; zero or less: none of its own.
  base::Duration Timeout = std::chrono::seconds(15);
  // Certificates (PEM) trusted in place of the system's; empty: the system's.
  std::string CAPEM;
  // The engine's proxy choice; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
};

struct Answer {
  int Status = 0;
  std::string StatusLine;  // "502 Bad Gateway"
  std::string Body;        // at most the limit asked for
};

// The request could not be made (a malformed address, for example).
inline const base::Error ErrRequest = base::NewError("cannot make the request");

// Posts body to url with the headers ("Name: value"), reading at most
// body_limit bytes of the answer, within limit (and the client's own time
// limit). Errors: ErrRequest (wrapped) when the request cannot be made,
// base::ErrStopped (wrapped) when stop came first, else the transport's.
base::Result<Answer> Post(std::stop_token stop, const HTTPClient& http, const std::string& url,
                          const std::vector<std::string>& headers, std::string_view body, size_t body_limit,
                          base::Duration limit);

// Whether err is a stop of the caller's.
bool Stopped(const base::Error& err);

// url without the slashes at its end.
std::string TrimSlashes(std::string_view url);

}  // namespace tovanel::telemetry
