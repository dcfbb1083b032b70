#pragma once
// What the settings routes' tests and the saved-setup routes' tests share: a
// server over a configuration file of the test's own, its restarts recorded
// with what the answer held when each was asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
#include "internal/settings/settings.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::settings::web {

inline constexpr std::string_view kRackLockedSettings =
    "The rack is locked: unlock it to change settings, saved setups or the band";

class SettingsServerTest : public ::testing::Test {
 protected:
  explicit SettingsServerTest(const std::string& name) : tmp(name), dir(tmp.Dir()) {}

  // Writes the running file and makes the handler; what of site a test
  // needs beyond the settings is set before.
  void Start(std::string_view running) {
    store = std::make_shared<settings::Store>();
    store->Path = (dir / "config.yaml").string();
    Write(running);
    site.settings->Store = store;
    site.rackLocked = [this] { return locked; };
    site.settings->Restart = [this] { restarts.push_back(answering ? answering->Body() : std::string("(no answer)")); };
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = site.Handler();
  }

  void Write(std::string_view text) { ASSERT_FALSE(base::WriteFileAtomic(store->Path, text, 0600)); }
  std::string File() {
    auto t = base::ReadFile(store->Path);
    return t ? *t : std::string();
  }

  httpd::ResponseRecorder Post(std::string target, const base::Json& body = base::Json::object()) {
    httpd::Request r = admin::testing::Req{.Method = "POST",
                                           .Target = std::move(target),
                                           .Headers = {{"Content-Type", "application/json"}},
                                           .Body = body.dump()}
                           .Make();
    httpd::ResponseRecorder w;
    answering = &w;
    h(w, r);
    answering = nullptr;
    return w;
  }

  testkit::TempDir tmp;
  std::filesystem::path dir;
  std::shared_ptr<settings::Store> store;
  base::LogBuffer logs;
  admin::testserver::Site site;
  admin::Server& srv = site.srv;
  httpd::Handler h;
  bool locked = false;
  httpd::ResponseRecorder* answering = nullptr;
  std::vector<std::string> restarts;  // the answer's body at each restart
};

}  // namespace tovanel::settings::web
