/*
 * Runs a small HTTP server on the loopback address, on a thread of its own, and answers each
 * request from a table keyed by method and path, noting the request first. Tests fill the table
 * and read the notes from their own thread, so both are reached under one mutex.
 */
#include "internal/appshell/shell_test.h"

namespace tovanel::appshell::testing {

Stub::Stub() {
  auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
  if (!l) {
    ADD_FAILURE() << "stub: " << l.error().Message();
    return;
  }
  listener_ = std::move(*l);
  port_ = listener_.LocalEndpoint().Port();
  server_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) {
    Seen s{r.Method, r.Path, std::string(r.Header.Get("X-Tovanel-App")), r.ReadBody(1 << 16).value_or("")};
    Answer a;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
      auto it = answers_.find(s.method + " " + s.path);
      if (it != answers_.end()) a = it->second;
    }
    // Called with mu_ released: under the lock, an answer that itself used On or Count would wait
    // for itself.
    auto [status, body] = a ? a(s) : std::pair{404, std::string("404 page not found\n")};
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    (void)w.Write(body);
  };
  thread_ = std::jthread([this](std::stop_token st) { (void)server_.Serve(listener_, st); });
}

Stub::~Stub() {
  thread_.request_stop();
  thread_.join();
}

void Stub::On(const std::string& route, Answer a) {
  std::lock_guard lock(mu_);
  answers_[route] = std::move(a);
}

std::vector<Stub::Seen> Stub::Requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t Stub::Count(const std::string& route) {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& s : seen_) n += (s.method + " " + s.path) == route ? 1 : 0;
  return n;
}

}  // namespace tovanel::appshell::testing
