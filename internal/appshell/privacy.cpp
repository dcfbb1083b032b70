/*
 * Keeps a local copy of the engine's consent setting and turns it into menu items. Reading and
 * changing share one path: send fetches on a worker and posts the answer back to the main loop,
 * where take checks it and publishes both values. Polling schedules its next round after an answer
 * arrives, so slow polls don't pile up. Pending callbacks hold weak pointers, so the setting may
 * be destroyed while a request is under way.
 */
#include "internal/appshell/privacy.h"

#include <nlohmann/json.hpp>

#include "internal/appcore/settings.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/http.h"

namespace tovanel::appshell {

std::shared_ptr<PrivacySetting> PrivacySetting::Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                                     const appengine::Paths& paths,
                                                     std::function<std::string()> appKey) {
  auto p = std::shared_ptr<PrivacySetting>(new PrivacySetting(loop, workers, paths, std::move(appKey)));
  std::weak_ptr<PrivacySetting> self = p;
  // Posted, so the caller can attach observers before the first poll starts.
  loop.Post([self] {
    if (auto s = self.lock()) s->poll();
  });
  return p;
}

PrivacySetting::~PrivacySetting() {
  if (next_) loop_.Cancel(*next_);
}

void PrivacySetting::poll() {
  std::weak_ptr<PrivacySetting> self = weak_from_this();
  Refresh([self] {
    auto s = self.lock();
    if (!s) return;
    // The next answer comes 30 s after this one, whatever it was.
    s->next_ = s->loop_.After(kPeriod, [self] {
      if (auto again = self.lock()) again->poll();
    });
  });
}

void PrivacySetting::send(std::optional<std::string> body,
                          std::function<void(PrivacySetting&, std::optional<std::string>)> then) {
  appengine::Request req{.url = paths_.AdminURL() + "api/mac/privacy",
                         .headers = {{"X-Tovanel-App", appKey_ ? appKey_() : appengine::Engine::AppKey()}},
                         .timeout = kTimeout};
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *body;
  }
  std::weak_ptr<PrivacySetting> self = weak_from_this();
  // The worker uses this pointer without locking self, so the loop has to outlive requests still
  // running.
  appcore::MainLoop* loop = &loop_;
  workers_.Run([self, req, loop, then = std::move(then)](std::stop_token) {
    auto answer = appengine::Fetch(req);
    std::optional<std::string> ok;
    // Any status but 200 counts as no answer, like a failed connection.
    if (answer && answer->status == 200) ok = std::move(answer->body);
    loop->Post([self, then, ok] {
      if (auto s = self.lock()) then(*s, ok);
    });
  });
}

void PrivacySetting::Refresh(std::function<void()> done) {
  send(std::nullopt, [done](PrivacySetting& s, std::optional<std::string> body) {
    s.take(std::move(body));
    if (done) done();
  });
}

void PrivacySetting::take(std::optional<std::string> body) {
  std::optional<bool> enabled;
  std::optional<bool> value;
  if (body) {
    // With exceptions off, broken JSON gives a discarded value, which fails the is_object check.
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_object()) {
      auto e = j.find("enabled");
      auto o = j.find("on");
      // Both fields are needed: {"enabled":true} alone counts as no answer.
      if (e != j.end() && e->is_boolean() && o != j.end() && o->is_boolean()) {
        enabled = e->get<bool>();
        value = o->get<bool>();
      }
    }
  }
  if (!enabled) {
    // No usable answer: the last known choice stays, shown as unavailable.
    available.Update(false);
    return;
  }
  available.Update(*enabled);
  // An engine that offers no telemetry shows as off, even if it answers "on":true.
  on.Update(*enabled && *value);
}

void PrivacySetting::Set(bool value) {
  on.Update(value);
  nlohmann::json body = {{"on", value}};
  send(body.dump(), [](PrivacySetting& s, std::optional<std::string> answer) {
    if (answer) {
      s.take(std::move(answer));
    } else {
      // A failed change may have left the toggle wrong, so the engine is asked for its stored
      // choice.
      s.Refresh();
    }
  });
}

std::string PrivacyPolicyURL() { return "https://" + std::string(appcore::kCloudName) + "/privacy#app"; }

std::vector<MenuItem> PrivacyMenu(PrivacySetting& privacy, std::function<void(const std::string&)> openPage,
                                  std::function<void(const std::string&)> openURL) {
  std::weak_ptr<PrivacySetting> self = privacy.weak_from_this();
  // The click sends the opposite of this snapshot, so the items have to be built anew after a
  // change.
  bool on = privacy.on.Get();
  return {
      {MenuItem::Kind::kToggle, "Help us improve the app by reporting errors and anonymous usage statistics", on,
       privacy.available.Get(),
       [self, on] {
         if (auto p = self.lock()) p->Set(!on);
       }},
      {MenuItem::Kind::kButton, "See what's sent\u2026", false, privacy.available.Get(),
       [openPage] { openPage("#settings/privacy"); }},
      {MenuItem::Kind::kButton, "Privacy policy\u2026", false, true, [openURL] { openURL(PrivacyPolicyURL()); }},
  };
}

}  // namespace tovanel::appshell
