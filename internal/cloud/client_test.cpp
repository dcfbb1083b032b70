/*
 * Runs the client's sign-in, rig id, lookup, plan and plot calls against a stub HTTP service and
 * checks both the answers and the requests that reached it. Most tests start from a fixture that
 * registers a mixer with the stub and points a client at it on a fake clock; each then sets the
 * answer for a path, makes the call and reads the recorded requests back. The plan calls share one
 * table, so that their common rules for errors, sessions and ids are checked alike for each entry.
 * The relay loop isn't started here, so the link counts as not connected throughout.
 */
#include "internal/cloud/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/cloud/stub_test.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::cloud {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Ctx;
using testing::Stub;

// A client of the stub whose mixer is registered there.
struct Registered {
  // Registering goes on after Start returns, so the constructor waits for the state before it
  // hands the registry to the client. The checks are EXPECT because ASSERT can't be used in a
  // constructor: a failed registration is reported, but the test body still runs.
  explicit Registered(bool tls = false) : stub(tls) {
    reg = std::make_shared<Registry>();
    reg->Dir = dir.Dir() + "/reg";
    reg->Base = stub.Base();
    reg->CAPEM = stub.CA();
    EXPECT_FALSE(reg->Start(Ctx(), "FOH", "WING", "S-1", "1.0", ""));
    EXPECT_TRUE(testkit::Eventually([&] { return reg->State().State == "registered"; }));
    client.URL = stub.Link();
    client.Registry = reg;
    client.CAPEM = stub.CA();
    client.Clock = &clock;
  }
  size_t Count(const std::string& path) { return stub.Server().RequestsFor(path).size(); }

  // The order of these members matters: they are destroyed from the bottom up, so the client goes
  // before the clock it holds a bare pointer to, and the stub and the directory outlive the
  // fixture's hold on the registry.
  base::FakeClock clock;  // 2026-01-01T00:00:00Z; the stub's sessions end an hour later
  Stub stub;
  testkit::TempDir dir;
  std::shared_ptr<Registry> reg;
  Client client;
};

TEST(Bearer, TheSessionIsKeptWhileMoreThanFiveMinutesRemain) {
  // Each round builds a new fixture, so the stub numbers its sessions from 1 again.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    Registered r(tls);
    auto a = r.client.Bearer(Ctx());
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_EQ(*a, "session-1");
    r.clock.Advance(54min);  // six minutes left
    EXPECT_EQ(*r.client.Bearer(Ctx()), "session-1");
    // Still one sign-in after two calls: the second bearer came from the kept session.
    EXPECT_EQ(r.Count("/api/mixers/session"), 1u);
    r.clock.Advance(2min);  // four left: a fresh sign-in
    // Set before the next call, as the sign-in takes its end time from the stub. The clock stands
    // at 00:56, so a session still ending at 01:00 would be due for renewal as soon as it was
    // made.
    r.stub.session_ends_ = "2026-01-01T02:00:00Z";
    EXPECT_EQ(*r.client.Bearer(Ctx()), "session-2");
    EXPECT_EQ(r.Count("/api/mixers/challenge"), 2u);
    // Forgetting signs in again at once.
    r.client.Forget();
    // The second session has 64 minutes left, so only Forget can have caused this third sign-in.
    EXPECT_EQ(*r.client.Bearer(Ctx()), "session-3");
  }
}

// Goes through the fallbacks in order: no address fails first, then an address with neither
// registration nor key, then the key is handed out as it stands. A registry object alone doesn't
// count as a registration.
TEST(Bearer, WithoutARegistrationTheConfiguredKey) {
  Client c;
  EXPECT_TRUE(base::Is(c.Bearer(Ctx()).error(), ErrNotSetUp));
  c.URL = "ws://127.0.0.1:9/connect";
  EXPECT_TRUE(base::Is(c.Bearer(Ctx()).error(), ErrNotRegistered));
  c.Key = "k-123";
  EXPECT_EQ(*c.Bearer(Ctx()), "k-123");
  c.Registry = std::make_shared<Registry>();  // with no registration in it
  EXPECT_EQ(*c.Bearer(Ctx()), "k-123");
}

TEST(Bearer, NeverInTheClearButToThisComputer) {
  Client c;
  c.Key = "k-123";
  // The last address is on a private network, yet it is refused like the public ones: only this
  // computer itself may be spoken to in the clear.
  for (const char* url : {"ws://cloud.example.org/connect", "http://cloud.example.org/connect",
                          "ws://192.168.1.20:8787/connect"}) {
    c.URL = url;
    auto b = c.Bearer(Ctx());
    ASSERT_FALSE(b) << url;
    // The message has to point to the secure scheme and must not contain the key, since error
    // texts may end up in logs.
    EXPECT_NE(b.error().Message().find("wss://"), std::string::npos) << b.error().Message();
    EXPECT_EQ(b.error().Message().find("k-123"), std::string::npos);
  }
  // Loopback is accepted as an IPv4 address, as a name and as a bracketed IPv6 address.
  for (const char* url : {"wss://cloud.example.org/connect", "ws://127.0.0.1:9/connect", "ws://localhost:9/connect",
                          "ws://[::1]:9/connect"}) {
    c.URL = url;
    EXPECT_TRUE(c.Bearer(Ctx())) << url;
  }
}

TEST(RigID, TheRegistrationsRigElseAHashOfTheKey) {
  Client none;
  EXPECT_EQ(none.RigID(), "");
  Client a, b;
  a.Key = "secret-key-one";
  b.Key = "secret-key-two";
  EXPECT_EQ(a.RigID(), detail::RigFromKey("secret-key-one"));
  EXPECT_NE(a.RigID(), b.RigID());
  EXPECT_EQ(a.RigID().size(), 21u);
  for (const std::string& key : {a.Key, b.Key}) {
    std::string rig = detail::RigFromKey(key);
    // Looks for the key's first four characters, here "secr", as a sign that the key itself had
    // leaked into the id.
    EXPECT_EQ(rig.find(key.substr(0, 4)), std::string::npos);
    // Routes reads a token as a rig id, "-" and the rest, so a dash within the id would make that
    // boundary ambiguous.
    EXPECT_EQ(rig.find('-'), std::string::npos) << "the rig id goes in front of a '-'";
  }
  Registered r;
  // With both a key and a registration present, the registration's rig wins.
  r.client.Key = "secret-key-one";
  EXPECT_EQ(r.client.RigID(), "rig7");
}

TEST(Lookup, TheMusiciansProfileFromTheService) {
  Registered r;
  r.stub.Server().Serve("/api/musicians/lookup", testing::JSON(200, {{"name", "Ana"}}));
  auto got = r.client.Lookup(Ctx(), "+4915112345678");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(base::Json::parse(*got)["name"], "Ana");
  // The plus sign has to travel as %2B, because a bare + in a query string is commonly read as a
  // space.
  auto seen = r.stub.Server().RequestsFor("/api/musicians/lookup?phone=%2B4915112345678");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer session-1");

  r.stub.Server().Serve("/api/musicians/lookup", testing::JSON(404, {{"error", "nobody has that number here"}}));
  // Lookup gives the service's sentence a capital first letter; the plan calls below pass theirs
  // on unchanged.
  EXPECT_EQ(r.client.Lookup(Ctx(), "+4915112345678").error().Message(), "Nobody has that number here");
  Client off;
  EXPECT_TRUE(base::Is(off.Lookup(Ctx(), "+1").error(), ErrNotSetUp));
}

// Each plan call, as the common behaviour has it.
struct PlanCall {
  const char* name;
  std::string path;    // as the service sees it
  std::string method;
  // Makes the call and boils its result down to the error, empty on success. Calls with takes_id
  // false ignore the id.
  std::function<base::Error(Client&, std::string_view id)> call;
  bool takes_id;
  std::string bad;     // "%q isn't a ..." for a bad id
  std::string answer;  // a 200 answer it reads
};

// Builds the table of plan calls, each with a well-formed answer. TheRecordsAreDecoded picks
// entries 0 and 6 by position, so a new entry belongs at the end. The lambdas capture by copy
// because they outlive this function's locals.
std::vector<PlanCall> PlanCalls() {
  const std::string share = R"({"id":"sh_0123456789abcdef0123","plan":"pl_0123456789abcdef0123","how":"code",)"
                            R"("kind":"floorplan","title":"T","label":"","event":"","event_date":"",)"
                            R"("from":{"id":"o1","name":"Grace"},"to":null,"state":"open",)"
                            R"("ends":"2026-02-01T00:00:00Z","created":"2026-01-01T00:00:00Z","version":2,)"
                            R"("got_version":0,"page":false})";
  const std::string made = R"({"share":)" + share + R"(,"code":"C1","url":"u","accept_url":"a"})";
  // Lets calls with different result types share one signature.
  auto err = [](auto r) { return r ? base::Error() : r.error(); };
  return {
      {"SendPlan", "/api/plans", "POST",
       [=](Client& c, std::string_view) {
         return err(c.SendPlan(Ctx(), {.Kind = "floorplan", .Source = "s", .Plan = R"({"a":1})", .Inputs = "", .Monitors = ""}));
       },
       false, "", R"({"plan":{"id":"pl_0123456789abcdef0123","version":3},"photo":"ph","shares":1,"unchanged":false})"},
      {"MakePlanShare", "/api/plans/pl_0123456789abcdef0123/shares", "POST",
       [=](Client& c, std::string_view id) { return err(c.MakePlanShare(Ctx(), id, {.How = "code", .Label = "", .Event = "", .EventDate = "", .Ends = ""})); }, true,
       "isn't a plan", made},
      {"PlanShareAgain", "/api/plan-shares/sh_0123456789abcdef0123/again", "POST",
       [=](Client& c, std::string_view id) { return err(c.PlanShareAgain(Ctx(), id)); }, true, "isn't a share", made},
      {"ExtendPlanShare", "/api/plan-shares/sh_0123456789abcdef0123", "PATCH",
       [=](Client& c, std::string_view id) {
         return err(c.ExtendPlanShare(Ctx(), id, base::Time::Date(2026, 3, 1, 4, 0, 0, 0)));
       },
       true, "isn't a share", R"({"share":)" + share + "}"},
      {"RevokePlanShare", "/api/plan-shares/sh_0123456789abcdef0123", "DELETE",
       [=](Client& c, std::string_view id) { return c.RevokePlanShare(Ctx(), id); }, true, "isn't a share", "{}"},
      {"PlanShares", "/api/plan-shares", "GET",
       [=](Client& c, std::string_view) { return err(c.PlanShares(Ctx())); }, false, "",
       R"({"made":[)" + share + R"(],"received":[]})"},
      {"FetchSharedPlan", "/api/plan-shares/sh_0123456789abcdef0123/plan", "GET",
       [=](Client& c, std::string_view id) { return err(c.FetchSharedPlan(Ctx(), id)); }, true, "isn't a share",
       R"({"share":)" + share + R"(,"version":2,"updated":"2026-01-01T00:00:00Z","data":{"x":[1,2]}})"},
  };
}

TEST(PlanCalls, TheirSharedBehaviour) {
  // One fixture serves the whole table, so sessions and request counts carry over from call to
  // call. That is why the checks compare with a count taken just before, and match only the start
  // of the bearer.
  Registered r;
  for (const PlanCall& pc : PlanCalls()) {
    SCOPED_TRACE(pc.name);
    // Tells the two kinds of id apart by path. SendPlan's path has no trailing slash and so gets
    // the share id, which it ignores.
    const std::string id = pc.path.find("/api/plans/") == 0 ? "pl_0123456789abcdef0123" : "sh_0123456789abcdef0123";
    auto serve = [&](Answer a) { r.stub.Server().Serve(pc.path, std::move(a)); };

    serve(Answer{200, "OK", {}, pc.answer});
    size_t before = r.Count(pc.path);
    base::Error err = pc.call(r.client, id);
    EXPECT_FALSE(err) << err.Message();
    auto seen = r.stub.Server().RequestsFor(pc.path);
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().Method, pc.method);
    EXPECT_EQ(seen.back().Header("content-type"), "application/json");
    EXPECT_EQ(seen.back().Header("authorization").rfind("Bearer session-", 0), 0u);
    if (pc.method == "PATCH") {
      EXPECT_EQ(seen.back().Body, R"({"ends":"2026-03-01T04:00:00Z"})");
    }

    // 401: the session is forgotten, so the next call signs in afresh.
    serve(testing::JSON(401, {{"error", "session ended"}}));
    // Taken before the refused call, so the one extra sign-in below is counted over both the 401
    // and the call after it.
    size_t signins = r.Count("/api/mixers/session");
    err = pc.call(r.client, id);
    const ErrPlanStatus* ps = base::As<ErrPlanStatus>(err);
    ASSERT_NE(ps, nullptr) << err.Message();
    EXPECT_EQ(ps->Status, 401);
    EXPECT_EQ(ps->Msg, "session ended");
    serve(Answer{200, "OK", {}, pc.answer});
    EXPECT_FALSE(pc.call(r.client, id));
    EXPECT_EQ(r.Count("/api/mixers/session"), signins + 1);

    serve(testing::JSON(403, {{"error", "register first"}, {"register", true}}));
    // A refusal with "register": true becomes the shared not-registered error, which callers
    // recognise by identity, instead of an ErrPlanStatus.
    EXPECT_TRUE(base::Is(pc.call(r.client, id), ErrNotRegistered));

    serve(testing::JSON(422, {{"error", "the photo is gone"}, {"photo", "send"}}));
    err = pc.call(r.client, id);
    ps = base::As<ErrPlanStatus>(err);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->Status, 422);
    EXPECT_TRUE(ps->Photo);
    EXPECT_EQ(ps->Message(), "the photo is gone");

    serve(Answer{409, "Conflict", {}, ""});
    err = pc.call(r.client, id);
    ps = base::As<ErrPlanStatus>(err);
    ASSERT_NE(ps, nullptr);
    // With no sentence in the body the message is made from the host, without its port, and the
    // status text, so Msg is never empty.
    EXPECT_EQ(ps->Msg, "127.0.0.1 answered Conflict");
    EXPECT_FALSE(ps->Photo);

    // 17 << 20 bytes is 17 MiB, one over the limit, so even a 200 fails when its body is too long.
    serve(Answer{200, "OK", {}, std::string(17 << 20, ' ')});
    err = pc.call(r.client, id);
    EXPECT_NE(err.Message().find("16 MiB"), std::string::npos) << err.Message();

    if (pc.takes_id) {
      // Counts requests to every path, since this id, with its slashes and dots, could have led to
      // a different one. It has the right prefix, so the check must cover the characters after it
      // too.
      before = r.stub.Server().Requests().size();
      err = pc.call(r.client, "sh_../../api");
      EXPECT_EQ(err.Message(), "\"sh_../../api\" " + pc.bad);
      EXPECT_EQ(r.stub.Server().Requests().size(), before) << "nothing sent";
    }
  }
}

TEST(PlanCalls, NotSetUpNotRegisteredAndUnreachable) {
  for (const PlanCall& pc : PlanCalls()) {
    SCOPED_TRACE(pc.name);
    const std::string id = "pl_0123456789abcdef0123";
    Client none;
    // The id is of the right kind and well formed, so the error can only come from the missing
    // setup.
    EXPECT_TRUE(base::Is(pc.call(none, pc.takes_id && pc.bad == "isn't a plan" ? id : "sh_0123456789abcdef0123"),
                         ErrNotSetUp));
    Client keyed;
    keyed.URL = "ws://127.0.0.1:9/connect";
    keyed.Key = "k";
    keyed.Registry = std::make_shared<Registry>();
    // A configured key is enough for Bearer but not for plans, which need a registration.
    EXPECT_TRUE(base::Is(pc.call(keyed, pc.bad == "isn't a plan" ? id : "sh_0123456789abcdef0123"),
                         ErrNotRegistered));
  }
  Registered r;
  r.client.URL = "ws://" + updates::testing::GoneURL("").substr(7) + "/connect";
  auto got = r.client.PlanShares(Ctx());
  ASSERT_FALSE(got);
  // Only the start is compared, as the reason after it comes from the failed connection.
  EXPECT_EQ(got.error().Message().rfind("couldn't reach 127.0.0.1: ", 0), 0u) << got.error().Message();
}

TEST(PlanCalls, TheRecordsAreDecoded) {
  Registered r;
  auto calls = PlanCalls();
  r.stub.Server().Serve(calls[6].path, Answer{200, "OK", {}, calls[6].answer});
  auto plan = r.client.FetchSharedPlan(Ctx(), "sh_0123456789abcdef0123");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Version, 2);
  // The plan's data stays JSON text for the caller to parse, while the share around it is decoded
  // into fields.
  EXPECT_EQ(plan->Data, R"({"x":[1,2]})");
  EXPECT_EQ(plan->Share.From.Name, "Grace");
  EXPECT_FALSE(plan->Share.To);
  r.stub.Server().Serve(calls[0].path, Answer{200, "OK", {}, calls[0].answer});
  auto sent = r.client.SendPlan(Ctx(), {.Kind = "floorplan", .Source = "s", .Plan = R"({"a":1})", .Inputs = "", .Monitors = ""});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Plan.Version, 3);
  EXPECT_EQ(sent->Photo, "ph");
  auto body = base::Json::parse(r.stub.Server().RequestsFor("/api/plans").back().Body);
  // The plan goes in as a JSON object, not as a quoted string, and the empty inputs and monitors
  // are left out. The comparison also fixes the order of the keys.
  EXPECT_EQ(body.dump(), R"({"kind":"floorplan","source":"s","plan":{"a":1}})");
  // Enabled follows from having a URL; Connected stays false because nothing has run Serve.
  EXPECT_EQ(Client().Status().Enabled, false);
  EXPECT_EQ(r.client.Status().Enabled, true);
  EXPECT_FALSE(r.client.Status().Connected);
}

TEST(PublishPlot, PutsTheThreeMembersWithTheBearer) {
  Registered r;
  r.stub.Server().Route("/api/plots/abcdefghij2345672345", [](const testing::Seen&) { return testing::JSON(200, {}); });
  // The explicit length of 7 keeps the zero byte, where a plain literal would end. Neither this
  // nor the PNG's first byte is valid UTF-8 text, which shows why they travel as Base64.
  const Plot plot{.Sheet = R"({"title":"Stage plot"})", .PDF = std::string("%PDF-\0\xff", 7), .PNG = "\x89PNG"};
  ASSERT_FALSE(r.client.PublishPlot(Ctx(), "abcdefghij2345672345", plot));
  auto seen = r.stub.Server().RequestsFor("/api/plots/abcdefghij2345672345");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "PUT");
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer session-1");
  auto j = base::Json::parse(seen[0].Body);
  // The sheet is embedded as JSON, so it compares equal as a value and not as text.
  EXPECT_EQ(j["sheet"], base::Json::parse(plot.Sheet));
  EXPECT_EQ(*base::DecodeBase64(j["pdf"].get<std::string>()), plot.PDF);
  EXPECT_EQ(*base::DecodeBase64(j["png"].get<std::string>()), plot.PNG);
}

TEST(PublishPlot, Refusals) {
  Registered r;
  r.stub.Server().Route("/api/plots/abcdefghij2345672345",
                        [](const testing::Seen&) { return testing::JSON(413, {{"error", "that plot is too big"}}); });
  r.stub.Server().Route("/api/plots/bbbbbbbbbbbbbbbbbbbb", [](const testing::Seen&) { return testing::JSON(503, {}); });
  const struct {
    std::string id, want;
  } cases[] = {
      {"abcdefghij234567234", "not a plot ID: \"abcdefghij234567234\""},   // 19 characters
      {"abcdefghij2345672341", "not a plot ID: \"abcdefghij2345672341\""},  // a 1
      {"ABCDEFGHIJ2345672345", "not a plot ID: \"ABCDEFGHIJ2345672345\""},
      {"abcdefghij2345672345", "the cloud service answered that plot is too big"},
      {"bbbbbbbbbbbbbbbbbbbb", "the cloud service answered 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The plot is empty throughout: the first three cases fail on the id alone, and the last two
    // still reach the stub and return its refusal, or its status where it gave no sentence.
    base::Error err = r.client.PublishPlot(Ctx(), c.id, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
  Client none;
  EXPECT_TRUE(base::Is(none.PublishPlot(Ctx(), "abcdefghij2345672345", {}), ErrNotSetUp));
  r.client.URL = "ws://" + updates::testing::GoneURL("").substr(7) + "/connect";
  // Without a registry or a session, Bearer returns the key without a sign-in, so the failure
  // below comes from sending the plot itself.
  r.client.Forget();
  r.client.Key = "k";
  r.client.Registry = nullptr;
  base::Error gone = r.client.PublishPlot(Ctx(), "abcdefghij2345672345", {});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.Message().rfind("couldn't reach the cloud service: ", 0), 0u) << gone.Message();
}

}  // namespace
}  // namespace tovanel::cloud
