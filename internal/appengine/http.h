#pragma once
// The app's requests to its engine on 127.0.0.1: short, with a time-out
// each, never through a proxy (the app's own proxy variables are for the
// engine's way out, not for loopback).
//
//   auto a = Fetch({.url = paths.AdminURL() + "api/health", .timeout = 1500ms});
//   if (a && a->status == 200) ...
//
// Blocks its caller: run it on a worker.

#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace tovanel::appengine {

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // sent when the method is POST
  base::Duration timeout = std::chrono::seconds(5);
};

struct Answer {
  long status = 0;
  std::string body;
};

// Any HTTP answer, whatever its status; an error when none came in time.
base::Result<Answer> Fetch(const Request& r);

}  // namespace tovanel::appengine
