/*
 * Drives the two policy routes through an admin site's handler and calls ParseClient directly. The
 * fixture compiles a small policy, puts it on the server with a monitor and three listeners, and
 * then takes the handler that the helpers send requests to. Expected values depend on how the
 * roles, user addresses and listeners in SetUp overlap, so a change there reaches several tests.
 * Two tests build a site of their own, one for infinite clamp bounds and one for a server with no
 * policy or monitor set.
 */
#include "internal/policy/web/web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "internal/admin/admin_test.h"
#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"

namespace tovanel::policy::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

class PolicyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using policy::ClampSpec;
    using policy::RuleSpec;
    // The ops of the first tech rule are given as set, read, while View expects them back as read,
    // set. The clamp sets Max alone, so the page must leave out clamp_min.
    std::map<std::string, policy::RoleSpec> roles{
        {"tech",
         {.Rules = {RuleSpec{.Allow = {"set", "read"}, .Paths = {"/ch/*/fdr"}, .Clamp = ClampSpec{.Max = 0.75}},
                    RuleSpec{.Deny = {"set"}, .Paths = {"/main/**"}}}}},
        {"quiet", {}},
    };
    // One hash, made with light cost parameters to keep SetUp quick, serves both users who have a
    // login.
    auth::MemoryGate gate;
    auto hash = auth::HashPasswordWith("secret", auth::Params{.memory = 8192, .passes = 1, .threads = 1}, gate);
    ASSERT_TRUE(hash) << hash.error().Message();
    std::vector<policy::UserSpec> users{
        {.Name = "ann",
         .Role = "tech",
         .Match = {.IP = {"192.168.1.20"}},
         .Login = {.PasswordHash = *hash},
         .Admin = true},
        {.Name = "band", .Role = "observer", .Match = {.IP = {"192.168.1.0/24", "10.1.2.3/8"}}},
        {.Name = "nowhere", .Role = "quiet", .Match = {}, .Login = {.PasswordHash = *hash}},
    };
    auto pol = policy::Compile(roles, users);
    ASSERT_TRUE(pol) << pol.error().Message();
    srv.Login.Policy = *pol;

    // The monitor's and the server's listeners differ on purpose of the View test: the third name
    // here is missing from site.listeners, and spare below is missing here. View expects just the
    // two names both sides share.
    mon = monitor::New(
        "tovanel", "0.4.8", "127.0.0.1", 2223,
        {monitor::Listener{.Name = "foh", .Role = "operator"}, monitor::Listener{.Name = "stage", .Role = "observer"},
         monitor::Listener{.Name = "unknown-to-the-server"}});
    srv.Monitor = mon;
    site.listeners["stage"] = Listener{.DefaultRole = "observer", .Allows = [](const base::Endpoint& ip) {
                                               return ip.Address().starts_with("192.168.");
                                             }};
    site.listeners["foh"] =
        Listener{.DefaultRole = "operator", .Allows = [](const base::Endpoint&) { return true; }};
    // Allows is an empty std::function, which throws std::bad_function_call when called, so the
    // route has to check it first.
    site.listeners["spare"] = Listener{.DefaultRole = "quiet", .Allows = {}};
    h = site.Handler();
  }

  // Ann is an administrator: every request logs in as her.
  httpd::ResponseRecorder Test(std::string body) {
    // Returns the raw response whatever its status, so that Refusals can check codes and headers;
    // TestOK builds on it for the answers with status 200.
    return Call(h, Req{.Method = "POST",
                       .Target = "/api/policy/test",
                       .Headers = {{"Content-Type", "application/json"}, {"Authorization", Login()}},
                       .Body = std::move(body)});
  }
  static std::string Login() { return admin::testing::Basic("ann", "secret"); }
  base::Json TestOK(std::string_view listener, std::string_view client, std::string_view message) {
    // A braced list of pairs that start with text becomes a JSON object, not a list of lists.
    base::Json req = {{"listener", listener}, {"client", client}, {"message", message}};
    auto w = Test(req.dump());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and don't
    // compile in a function that returns one.
    EXPECT_EQ(w.Code(), 200) << w.Body();
    return ParseBody(w);
  }

  // Shared with the server, so a test can block an address here after the handler is built and the
  // route sees it.
  std::shared_ptr<monitor::Monitor> mon;
  admin::testserver::Site site;
  // Refers into site and so must stay declared after it: members are initialized in the order of
  // declaration.
  admin::Server& srv = site.srv;
  httpd::Handler h;
};

TEST_F(PolicyPagesTest, View) {
  auto w = Call(h, Req{.Target = "/api/policy", .Headers = {{"Authorization", Login()}}});
  ASSERT_EQ(w.Code(), 200);
  auto j = ParseBody(w);

  // Built-ins first, then the configured roles by name.
  std::vector<std::string> names;
  for (const auto& r : j["roles"]) names.push_back(r["name"]);
  EXPECT_THAT(names, ::testing::ElementsAre("observer", "operator", "quiet", "tech"));

  // Index 3 follows from the order checked above: observer, operator, quiet, tech.
  const auto& tech = j["roles"][3];
  std::vector<std::string> keys;
  for (const auto& [k, v] : tech.items()) keys.push_back(k);
  // ElementsAre checks the order too, so moving a field in the response fails here.
  EXPECT_THAT(keys, ::testing::ElementsAre("name", "wing_edit", "run_macros", "unrestricted", "rules"));
  EXPECT_FALSE(tech.contains("extends"));
  EXPECT_EQ(tech["wing_edit"], false);
  EXPECT_EQ(tech["unrestricted"], false);
  // Comparing the dumped text pins the field order and the absence of unset fields. A rule's name
  // is made of its role and its position, counted from 0.
  EXPECT_EQ(
      tech["rules"][0].dump(),
      R"({"name":"roles.tech.rules[0]","effect":"allow","ops":["read","set"],"paths":["/ch/*/fdr"],"clamp_max":0.75})");
  EXPECT_EQ(tech["rules"][1].dump(),
            R"({"name":"roles.tech.rules[1]","effect":"deny","ops":["set"],"paths":["/main/**"]})");
  EXPECT_EQ(j["roles"][2]["rules"], base::Json::array()) << "a role without rules";
  EXPECT_EQ(j["roles"][1]["unrestricted"], true);

  // A bare IPv4 address is shown as a range of one, hence the /32.
  EXPECT_EQ(j["users"][0].dump(), R"({"name":"ann","role":"tech","match":["192.168.1.20/32"]})");
  EXPECT_EQ(j["users"][1]["match"], base::Json({"192.168.1.0/24", "10.0.0.0/8"}));
  EXPECT_EQ(j["users"][2]["match"], nullptr);
  // These checks search the whole body, so a role, user or listener in SetUp whose name contains
  // one of the words would fail them as well.
  EXPECT_THAT(w.Body(), Not(HasSubstr("admin"))) << "neither the admin flag nor a hash is shown";
  EXPECT_THAT(w.Body(), Not(HasSubstr("argon2")));
  EXPECT_THAT(w.Body(), Not(HasSubstr("password")));

  // Listeners the monitor reports that the server knows, in the monitor's order.
  EXPECT_EQ(j["listeners"].dump(),
            R"([{"name":"foh","default_role":"operator"},{"name":"stage","default_role":"observer"}])");
}

// JSON has no number for infinity, and nlohmann would write null for it, so the bounds have to
// travel as the texts -Inf and +Inf.
TEST(PolicyPages, InfiniteClampBoundsStillWrite) {
  const double inf = std::numeric_limits<double>::infinity();
  std::map<std::string, policy::RoleSpec> roles{
      {"open",
       {.Rules = {policy::RuleSpec{
            .Allow = {"set"}, .Paths = {"/ch/*/fdr"}, .Clamp = policy::ClampSpec{.Min = -inf, .Max = inf}}}}},
  };
  auto pol = policy::Compile(roles, {});
  ASSERT_TRUE(pol) << pol.error().Message();
  admin::testserver::Site site;
  site.srv.Login.Policy = *pol;
  auto w = Call(site.Handler(), Req{.Target = "/api/policy"});
  ASSERT_EQ(w.Code(), 200);
  auto j = ParseBody(w);
  // The two built-in roles take places 0 and 1, which puts open at 2.
  const auto& rule = j["roles"][2]["rules"][0];
  EXPECT_EQ(rule["clamp_min"], "-Inf") << w.Body();
  EXPECT_EQ(rule["clamp_max"], "+Inf") << w.Body();
}

TEST_F(PolicyPagesTest, EmptyPolicyAndNoMonitor) {
  admin::testserver::Site bare;
  auto bh = bare.Handler();
  auto j = ParseBody(Call(bh, Req{.Target = "/api/policy"}));
  // The two are the built-in roles. Users and listeners must still be empty lists rather than
  // null, so a page can loop over them.
  EXPECT_EQ(j["roles"].size(), 2u);
  EXPECT_EQ(j["users"], base::Json::array());
  EXPECT_EQ(j["listeners"], base::Json::array());
}

TEST_F(PolicyPagesTest, DecidesAsTheRelayWould) {
  // A user's write, clamped, from an address given in IPv6 form with a port.
  auto j = TestOK("stage", "[::ffff:192.168.1.20]:9000", "  /ch/3/fdr 0.9 ");
  // The stage listener tests for the prefix 192.168., which holds only once the IPv6 form has been
  // turned into IPv4.
  EXPECT_EQ(j["listener_allows"], true);
  EXPECT_EQ(j["blocked"], false);
  EXPECT_EQ(j["user"], "ann");
  EXPECT_EQ(j["role"], "tech");
  EXPECT_EQ(j["wing_edit"], false);
  // The expected text comes from osc's own parser and printer, so the test depends on the blanks
  // around the message being dropped but not on how osc prints a number.
  EXPECT_EQ(j["message"], osc::ParseText("/ch/3/fdr 0.9")->String());
  EXPECT_EQ(j["kind"], "write");
  // A value above the clamp is lowered, not refused: 0.9 is allowed and goes out as 0.75.
  EXPECT_EQ(j["allowed"], true);
  EXPECT_EQ(j["rule"], "roles.tech.rules[0]");
  EXPECT_EQ(j["clamped"], true);
  EXPECT_EQ(j["sent"], osc::ParseText("/ch/3/fdr 0.75")->String());
  EXPECT_FALSE(j.contains("reason"));

  // Refused: no sent.
  j = TestOK("stage", "192.168.1.20", "/main/1/fdr 0.5");
  EXPECT_EQ(j["allowed"], false);
  EXPECT_EQ(j["rule"], "roles.tech.rules[1]");
  EXPECT_TRUE(j.contains("reason"));
  EXPECT_FALSE(j.contains("sent"));

  // Nobody in particular gets the listener's role.
  j = TestOK("foh", "10.9.9.9:1", "/ch/1/mix/on 1");
  EXPECT_EQ(j["user"], "band") << "10.1.2.3/8 reads as 10.0.0.0/8";
  j = TestOK("foh", "172.16.0.1", "/ch/1/fdr");
  EXPECT_FALSE(j.contains("user"));
  EXPECT_EQ(j["role"], "operator");
  EXPECT_EQ(j["wing_edit"], true);
  // The same kind of address with no argument is a query, where the fader message with 0.9 above
  // was a write.
  EXPECT_EQ(j["kind"], "query");
  EXPECT_EQ(j["listener_allows"], true);
  EXPECT_EQ(j["allowed"], true);

  // A listener without its own allow function admits nobody.
  j = TestOK("spare", "172.16.0.1", "/ch/1/fdr");
  EXPECT_EQ(j["listener_allows"], false);
}

TEST_F(PolicyPagesTest, ABlockedAddressStillGetsItsDecision) {
  // Blocked with port 0 and then tested from port 5000: the block goes by address alone. The write
  // of 0.5 is under the 0.75 clamp, so the policy itself still allows it.
  mon->Block(*base::Endpoint::FromAddress("192.168.1.20", 0));
  auto j = TestOK("stage", "192.168.1.20:5000", "/ch/1/fdr 0.5");
  EXPECT_EQ(j["blocked"], true);
  EXPECT_EQ(j["allowed"], true);
}

TEST_F(PolicyPagesTest, Refusals) {
  struct Case {
    // want is the start of the expected body. The rows ending in "client: " or "message: " leave
    // the parser's own wording open.
    std::string body, want;
  } cases[] = {
      {"{", R"({"error":"invalid JSON: the request's body breaks off before its end)"},
      // JSON of the wrong kind: the kit's JSON, in a person's words.
      {"[]", R"({"error":"the request must be JSON fields in braces, like {\"listener\": …}, not a list"})"},
      {R"({"listener":5})", R"({"error":"listener must be text in double quotes","field":"listener"})"},
      // A value the field can't hold: by the field, as JSON.
      {R"({"listener":"nope","client":"1.2.3.4","message":"/x"})",
       R"({"error":"there's no listener called \"nope\"","field":"listener"})"},
      {R"({"client":"1.2.3.4","message":"/x"})", R"({"error":"say which listener to test","field":"listener"})"},
      {R"({"listener":"foh","client":"not an address","message":"/x"})", R"({"error":"client: )"},
      {R"({"listener":"foh","client":"1.2.3.4:99999","message":"/x"})", R"({"error":"client: )"},
      {R"({"listener":"foh","client":"1.2.3.4","message":"no slash"})", R"({"error":"message: )"},
      {R"({"listener":"foh","client":"1.2.3.4","message":""})", R"({"error":"message: )"},
  };
  for (const auto& c : cases) {
    auto w = Test(c.body);
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_THAT(w.Body(), ::testing::StartsWith(c.want)) << c.body;
    EXPECT_EQ(w.Sent().Get("Content-Type"), c.want.starts_with("{") ? "application/json" : "text/plain; charset=utf-8");
  }
  // A body over the limit is answered as every route answers it.
  auto big = Test(R"({"listener":")" + std::string(5000, 'x') + "\"}");
  // The body runs past 5000 bytes. The answer is a plain line of text, not the JSON error object
  // of the cases above.
  EXPECT_EQ(big.Code(), 413);
  EXPECT_EQ(big.Body(), "http: request body too large\n");
}

// A bare IPv6 address such as ::1 is full of colons, so a colon alone doesn't mark a port; with a
// port, the address stands in brackets.
TEST(ParseClient, Forms) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"192.168.1.20:5000", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"[::ffff:192.168.1.20]:9000", "192.168.1.20"},
      {"::1", "::1"},
      {"[fe80::1]:80", "fe80::1"},
  };
  for (const auto& c : cases) {
    auto e = ParseClient(c.text);
    ASSERT_TRUE(e) << c.text << ": " << e.error().Message();
    // Compares the address alone; the port that was read isn't checked.
    EXPECT_EQ(e->Address(), c.want) << c.text;
  }
  // The last three are a host name, which isn't looked up, an address with three parts, and a port
  // that isn't a number.
  for (std::string bad : {"", "host.example:80", "1.2.3", "1.2.3.4:x"}) EXPECT_FALSE(ParseClient(bad)) << bad;
}

}  // namespace
}  // namespace tovanel::policy::web
