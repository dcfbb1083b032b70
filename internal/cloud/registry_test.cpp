/*
 * Runs Registry against a stub of the cloud service and checks what it sends, stores, logs and
 * reports. The first test follows one approval from "none" to "registered", over plain HTTP and
 * over TLS, and then reloads it from disk with a second Registry. The others cover a Start refused
 * locally, a Start refused by the service, and a poll that is turned down or cancelled. Approval
 * happens on the waiter's thread, so the tests poll State() through Eventually instead of
 * expecting the end state at once.
 */
#include "internal/cloud/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/cloud/stub_test.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::cloud {
namespace {

using testing::Answer;
using testing::Ctx;
using testing::Stub;

mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a path that isn't there reads as mode 0 and fails the comparison. The mask
  // drops the file type bits that st_mode also carries.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class Registration : public ::testing::TestWithParam<bool> {};

TEST_P(Registration, NoneThenWaitingThenRegisteredAndKeptPrivate) {
  Stub stub(GetParam());
  testkit::TempDir dir;
  const std::string folder = dir.Dir() + "/cloud.example.org";
  Registry reg;
  reg.Dir = folder;
  reg.Base = stub.Base();
  reg.CAPEM = stub.CA();
  base::LogBuffer logs;
  reg.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
  std::optional<Identity> told;
  std::mutex mu;
  // Runs on the waiter's thread, hence the mutex around told.
  reg.OnRegistered = [&](const Identity& id) {
    std::lock_guard lock(mu);
    told = id;
  };
  EXPECT_EQ(reg.State().State, "none");
  EXPECT_FALSE(reg.Identity());
  EXPECT_FALSE(HasRegistration(folder));

  // A base::Error is true when something went wrong, so ASSERT_FALSE means success. The blanks
  // around the serial are deliberate: the request below must carry "S-1".
  ASSERT_FALSE(reg.Start(Ctx(), "FOH", "WING", "  S-1 ", "1.2.3", "the-key"));
  RegState st = reg.State();
  EXPECT_EQ(st.State, "waiting");
  EXPECT_EQ(st.Code, "ABCD-EFGH");
  EXPECT_EQ(st.URLComplete, stub.Base() + "/approve?code=ABCD-EFGH");
  EXPECT_FALSE(st.Expires.IsZero());

  auto sent = stub.Server().RequestsFor("/api/mixers/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "POST");
  EXPECT_EQ(sent[0].Header("authorization"), "Bearer the-key");
  auto body = base::Json::parse(sent[0].Body);
  EXPECT_EQ(body["serial"], "S-1");
  EXPECT_EQ(body["model"], "WING");
  EXPECT_EQ(body["version"], "1.2.3");
  EXPECT_FALSE(body.value("public_key", "").empty());

  ASSERT_TRUE(testkit::Eventually([&] { return reg.State().State == "registered"; }));
  EXPECT_EQ(reg.Identity()->Mixer, "mx_1");
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->OrgName, "Grace Hall");
  }
  EXPECT_TRUE(HasRegistration(folder));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/identity.json"), 0600u);
  EXPECT_EQ(ModeOf(folder + "/key.pem"), 0600u);
  // The key never left: nothing the service got holds its private half.
  auto key = base::ReadFile(folder + "/key.pem");
  ASSERT_TRUE(key);
  // "PRIVATE" is part of the PEM header of a PKCS #8 key, so finding it in a body would mean the
  // key file's text had been sent.
  for (const auto& s : stub.Server().Requests()) EXPECT_EQ(s.Body.find("PRIVATE"), std::string::npos);

  // Neither the bearer, the key nor the code to approve is logged.
  EXPECT_NE(logs.Text().find("cloud: mixer registered"), std::string::npos) << logs.Text();
  for (std::string_view secret : {"the-key", "PRIVATE", "ABCD-EFGH", "dev-1"}) {
    EXPECT_EQ(logs.Text().find(secret), std::string::npos) << secret;
  }

  // A new start of the engine reads the stored registration.
  Registry again;
  // Only Dir is set: with no Base, the state, the identity and the signing key can come from
  // nowhere but the two files.
  again.Dir = folder;
  EXPECT_EQ(again.State().State, "registered");
  EXPECT_EQ(again.Identity()->Rig, "rig7");
  EXPECT_TRUE(again.Sign("x").has_value());
}

// Each value becomes a readable test name, with true for TLS, the same flag the test hands to
// Stub.
INSTANTIATE_TEST_SUITE_P(PlainAndTLS, Registration, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

TEST(Registry, RefusedBeforeAnythingIsSent) {
  Stub stub;
  testkit::TempDir dir;
  Registry reg;
  reg.Dir = dir.Dir() + "/reg";
  reg.Base = stub.Base();
  // A serial of blanks is trimmed to nothing, so this 409 is made by Start itself and doesn't come
  // from the service.
  base::Error err = reg.Start(Ctx(), "FOH", "WING", " \t", "1.0", "k");
  const RegError* re = base::As<RegError>(err);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Status, 409);
  EXPECT_EQ(re->Msg, "Tovanel hasn't read the console's serial number yet: connect to the console, then try again");

  // A bearer goes nowhere in the clear but to this computer.
  reg.Base = "http://cloud.example.org";
  err = reg.Start(Ctx(), "FOH", "WING", "S-1", "1.0", "k");
  EXPECT_NE(err.Message().find("https://"), std::string::npos) << err.Message();
  EXPECT_TRUE(stub.Server().Requests().empty());
  // Both refusals return before Start touches state_, so the caller sees the error only as the
  // return value.
  EXPECT_EQ(reg.State().State, "none");
}

TEST(Registry, TheServicesRefusal) {
  struct Case {
    const char* name;
    Answer answer;
    int status;
    std::string msg;
    bool off;
  };
  Stub stub;
  // The second body isn't JSON, so there is no sentence to show and the message is built from the
  // base address and the status, with off left false.
  const Case cases[] = {
      {"its sentence, first letter raised", testing::JSON(403, {{"error", "registrations are closed"}, {"off", true}}),
       403, "Registrations are closed", true},
      {"no sentence", Answer{500, "Oops", {}, "<html>"}, 500, stub.Base() + " answered 500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.Server().Serve("/api/mixers/register", c.answer);
    // A new folder and Registry for each case keep one case's state out of the next; the stub is
    // shared and only its answer changes.
    testkit::TempDir dir;
    Registry reg;
    reg.Dir = dir.Dir();
    reg.Base = stub.Base();
    base::Error err = reg.Start(Ctx(), "FOH", "WING", "S-1", "1.0", "");
    const RegError* re = base::As<RegError>(err);
    ASSERT_NE(re, nullptr) << err.Message();
    EXPECT_EQ(re->Status, c.status);
    EXPECT_EQ(re->Msg, c.msg);
    EXPECT_EQ(re->Off, c.off);
    // "none" and not "failed": a refusal of the first request is returned by Start, while "failed"
    // is set by the waiter after a code was issued.
    EXPECT_EQ(reg.State().State, "none");
  }
}

TEST(Registry, ARefusedApprovalFailsAndCancelForgetsTheCode) {
  Stub stub;
  testkit::TempDir dir;
  Registry reg;
  reg.Dir = dir.Dir() + "/reg";
  reg.Base = stub.Base();
  // Start still gets its code, so the 403 meets Wait, which treats it as final and doesn't poll
  // again.
  stub.Server().Serve("/api/mixers/register/poll", testing::JSON(403, {{"error", "the code was turned down"}}));
  ASSERT_FALSE(reg.Start(Ctx(), "FOH", "WING", "S-1", "1.0", ""));
  ASSERT_TRUE(testkit::Eventually([&] { return reg.State().State == "failed"; }));
  EXPECT_EQ(reg.State().Error, "The code was turned down");
  // Nothing is on disk because Wait writes the folder and files only after an answer with a usable
  // identity.
  EXPECT_FALSE(HasRegistration(reg.Dir));

  stub.approve_ = false;
  // A 202 keeps Wait polling, which holds the state at "waiting" long enough to cancel it.
  stub.Server().Serve("/api/mixers/register/poll", testing::JSON(202, {{"pending", true}}));
  // Reuses the Registry after a failure: Start joins the finished waiter through Cancel and
  // replaces the "failed" state.
  ASSERT_FALSE(reg.Start(Ctx(), "FOH", "WING", "S-1", "1.0", ""));
  EXPECT_EQ(reg.State().State, "waiting");
  reg.Cancel();
  // Cancel has joined the waiter by now, so no late poll can change this state, and with no
  // identity stored it falls back to an empty RegState.
  RegState st = reg.State();
  EXPECT_EQ(st.State, "none");
  EXPECT_EQ(st.Code, "");
}

}  // namespace
}  // namespace tovanel::cloud
