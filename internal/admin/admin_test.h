/*
 * Runs admin requests in the test's own process, with no socket. A test fills in a Req, Call
 * builds the request from it, passes it to the handler and returns the recorder, and ParseBody
 * reads the recorded answer as JSON. FakeRelay takes the relay's place with a plain list of
 * sessions, which Session helps to fill and which its disconnect methods shorten.
 */
#pragma once
// Pieces shared by the admin package's tests.

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/plan.h"
#include "internal/admin/server.h"
#include "internal/admin/telemetry.h"
#include "internal/admin/testserver/site.h"
#include "internal/alerts/alerts.h"
#include "internal/alerts/web/web.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/mac/mac.h"
#include "internal/mac/web/web.h"
#include "internal/monitor/monitor.h"
#include "internal/monitor/web/web.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/phones/web/web.h"
#include "internal/planning/web/web.h"
#include "internal/policy/web/web.h"
#include "internal/relay/relay.h"
#include "internal/releases/web/web.h"
#include "internal/settings/current.h"
#include "internal/settings/web/web.h"
#include "internal/state/cache.h"
#include "internal/state/web/web.h"
#include "internal/telemetry/web/web.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/web/web.h"

namespace tovanel::state {
// Drives the cache's read progress as the refresher would.
struct CacheInternals {
  static void readProgress(Cache& c, int seen, int requests) { c.readProgress(seen, requests); }
  static void readDone(Cache& c, int values, int requests, bool ok) { c.readDone(values, requests, ok); }
};
}  // namespace tovanel::state

namespace tovanel::admin::testing {

// The key the tests' server expects from the Mac app.
inline constexpr std::string_view kAppKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// "Basic base64(user:password)".
inline std::string Basic(std::string_view user, std::string_view password) {
  std::string in = std::string(user) + ":" + std::string(password);
  // Base64 gives four characters for each three bytes begun, and EVP_EncodeBlock adds a NUL, hence
  // the extra one. For "a:b", three bytes, that is 4 * 1 + 1 = 5.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // The returned count leaves the NUL out, so this drops it: 4 of the 5 characters stay for "a:b".
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

// A request as the listener at 127.0.0.1:8089 receives it from the client.
struct Req {
  std::string Method = "GET";
  std::string Target = "/";
  // Must parse as an address with a port, since Make uses the parsed result directly. A test
  // changes it to come from another machine.
  std::string Client = "127.0.0.1:40000";
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};
  // An empty string sends the request without a Host header.
  std::string Host = "127.0.0.1:8089";

  httpd::Request Make() const {
    auto r = httpd::Request::New(Method, Target, Body);
    EXPECT_TRUE(r) << Target;
    r->Remote = *base::Endpoint::Parse(Client);
    r->Local = *base::Endpoint::Parse("127.0.0.1:8089");
    if (!Host.empty()) r->Header.Set("Host", Host);
    for (const auto& [k, v] : Headers) r->Header.Add(k, v);
    return std::move(*r);
  }
};

// Runs one request through the handler.
inline httpd::ResponseRecorder Call(const httpd::Handler& h, const Req& req) {
  httpd::Request r = req.Make();
  httpd::ResponseRecorder w;
  h(w, r);
  return w;
}

// A relay with sessions set by the test.
class FakeRelay final : public monitor::Relay {
 public:
  // Ends at most one session, the first with this id. The reason is kept only when a session
  // matched, so ended lists just the disconnects that took effect.
  bool Disconnect(uint64_t id, std::string_view reason) override {
    std::lock_guard lock(mu);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->ID == id) {
        ended.push_back(std::string(reason));
        sessions.erase(it);
        // Returns at once because erase has made the iterator invalid.
        return true;
      }
    }
    return false;
  }
  // Ends every session of the client and returns how many. Each one adds its own entry to ended:
  // two matching sessions give 2 and the same reason twice.
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) override {
    std::lock_guard lock(mu);
    int n = 0;
    std::erase_if(sessions, [&](const relay::Session& s) {
      bool hit = s.Client.SameAddress(ip);
      if (hit) {
        ++n;
        ended.push_back(std::string(reason));
      }
      return hit;
    });
    return n;
  }
  // Hands out a copy made under the lock, so the caller can walk it while another thread
  // disconnects sessions.
  std::vector<relay::Session> Sessions() const override {
    std::lock_guard lock(mu);
    return sessions;
  }

  // Mutable so that the const Sessions can lock it. A test that touches the two lists below while
  // other threads use the relay must hold it as well.
  mutable std::mutex mu;
  std::vector<relay::Session> sessions;
  std::vector<std::string> ended;
};

// Makes an allowed session that starts now. The client must parse as an endpoint.
inline relay::Session Session(uint64_t id, std::string client, std::string listener = "foh") {
  relay::Session s;
  s.ID = id;
  s.Listener = std::move(listener);
  s.Client = *base::Endpoint::Parse(client);
  s.Start = base::Time::FromSys(std::chrono::system_clock::now());
  s.Allowed = true;
  return s;
}

// A body that is no JSON fails the test but returns an empty value, so the test runs on and shows
// its other failures too.
inline base::Json ParseBody(const httpd::ResponseRecorder& w) {
  auto j = base::ParseJSON(w.Body());
  EXPECT_TRUE(j) << w.Body();
  return j ? *j : base::Json();
}

}  // namespace tovanel::admin::testing
