/*
 * Runs the mock cloud service on a loopback port and drives it with real clients, registries and
 * raw HTTP requests. The Service fixture owns the server, its stores and a temporary directory; Do
 * sends a plain request, and Register takes a mixer through the approval page and hands back a
 * client tied to its registry. Tests that need an identity call Register first, while the others
 * set a shared key or send bare requests. Links and registrations progress on other threads, so
 * their state is awaited with Eventually instead of being read once. The last part checks how
 * typed share codes are normalised and how bands are shared under them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/base64.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/cloud/stub_test.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::cloud {
namespace {

using testing::Ctx;

// Keeps just the permission bits, so a regular file whose st_mode is 0100600 compares as 0600. The
// struct starts zeroed, so a path that isn't there reads as 0 and fails a comparison with 0600 or
// 0700.
mode_t FileMode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The mock service on loopback with all its stores; engines' clients are
// made against it.
struct Service {
  // Port 0 lets the system pick a free port, so the address is known once the listener is open and
  // has to be read back from it. PublicURL is built from that address because the mock puts it in
  // the URLs it hands out, and the tests compare those with Base(). The serving thread starts
  // last, when the stores and the handler are in place.
  Service() {
    listener = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    addr = listener.LocalEndpoint();
    mock.PublicURL = "http://" + addr.String();
    mock.Assets = [](httpd::ResponseWriter& w, httpd::Request& r) { (void)w.Write("file " + r.Path); };
    mock.Shares = std::make_shared<MockShares>();
    mock.Telemetry = std::make_shared<MockTelemetry>();
    // The fixture keeps its own pointer to the texter it gives the musicians' store, so a test can
    // read the join code out of the text that was "sent".
    outbox = std::make_shared<texting::Mock>();
    outbox->File = dir.Dir() + "/texts-outbox.jsonl";
    mock.Musicians = std::make_shared<Musicians>();
    mock.Musicians->Dir = dir.Dir() + "/data";
    mock.Musicians->Texter = outbox;
    server.Handler = mock.Handler();
    // The thread holds this and uses listener and server through it, so a Service has to stay
    // where it was built for as long as it serves.
    serve = std::jthread([this](std::stop_token st) { server.Serve(listener, st); });
  }
  // Stops and joins the thread before the members go, since it uses them until Serve returns.
  ~Service() {
    serve.request_stop();
    serve.join();
  }
  std::string Base() const { return "http://" + addr.String(); }
  // Sends one request with just the headers given in fields. No bearer is added, which is what the
  // tests expecting 401 without a sign-in build on. The result may be an error instead of a
  // response, so callers check it before reading Status or Body.
  base::Result<httpd::TestClient::Response> Do(std::string_view method, std::string_view target,
                                               std::string_view body = {},
                                               std::vector<std::pair<std::string, std::string>> fields = {}) {
    httpd::Headers h;
    for (auto& [k, v] : fields) h.Set(k, v);
    return httpd::Fetch(addr, method, target, h, body);
  }
  // A mixer registered through the approval page, with its client.
  struct Engine {
    // Shared because the client gets the same registry: what the registration stores is what the
    // client later signs in with.
    std::shared_ptr<Registry> reg = std::make_shared<Registry>();
    std::shared_ptr<Client> client = std::make_shared<Client>();
  };
  // Plays both sides of a registration: Start leaves the registry waiting with a code, the page is
  // opened and approved with that code as a person would, and the registry then picks up the
  // approval by itself. It uses EXPECT and not ASSERT, as gtest's fatal assertions need a function
  // returning void. If Start fails, the engine comes back with its client's URL and Registry
  // unset, and the test is already marked as failed.
  std::unique_ptr<Engine> Register(const std::string& serial) {
    auto e = std::make_unique<Engine>();
    // One directory for each serial, such as reg-S-1 and reg-S-2, so two engines in one test don't
    // share a stored identity.
    e->reg->Dir = dir.Dir() + "/reg-" + serial;
    e->reg->Base = Base();
    if (auto err = e->reg->Start(Ctx(), "FOH " + serial, "WING", serial, "1.0", "")) {
      ADD_FAILURE() << err.Message();
      return e;
    }
    RegState st = e->reg->State();
    EXPECT_EQ(st.State, "waiting");
    EXPECT_EQ(st.URL, Base() + "/approve");
    EXPECT_EQ(st.URLComplete, Base() + "/approve?code=" + st.Code);
    auto page = Do("GET", "/approve?code=" + st.Code);
    EXPECT_TRUE(page && page->Status == 200);
    if (page) {
      EXPECT_NE(page->Body.find(">Approve</button>"), std::string::npos) << page->Body;
    }
    auto ok = Do("POST", "/approve", "code=" + st.Code, {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_TRUE(ok && ok->Status == 200 && ok->Body.find("Approved") != std::string::npos);
    // The approval is given to the service, not to the registry, so the change of state arrives a
    // little later and has to be awaited.
    EXPECT_TRUE(testkit::Eventually([&] { return e->reg->State().State == "registered"; }));
    e->client->URL = "ws://" + addr.String() + "/connect";
    e->client->Registry = e->reg;
    return e;
  }

  // Members are destroyed in reverse order, so dir, declared first, outlives the mock and the
  // stores that write below it.
  testkit::TempDir dir;
  std::shared_ptr<texting::Mock> outbox;
  Mock mock;
  base::TcpListener listener;
  base::Endpoint addr;
  httpd::Server server;
  std::jthread serve;
};

// Two engines are registered so that their identities can be compared, and so that b's key can
// serve as the wrong key for a.
TEST(Mock, RegistrationIsApprovedOnThePageAndSignsIn) {
  Service s;
  // Without a code the page asks for one; a code that isn't waiting says so.
  auto ask = s.Do("GET", "/approve");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->Status, 200);
  EXPECT_NE(ask->Body.find("name=\"code\""), std::string::npos);
  auto wrong = s.Do("POST", "/approve", "code=NOPE-NOPE");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->Status, 404);

  auto a = s.Register("S-1");
  auto b = s.Register("S-2");
  auto ida = a->reg->Identity(), idb = b->reg->Identity();
  ASSERT_TRUE(ida && idb);
  EXPECT_TRUE(re2::RE2::FullMatch(ida->Mixer, "mx_[0-9a-f]{20}")) << ida->Mixer;
  EXPECT_EQ(ida->Serial, "S-1");
  EXPECT_EQ(ida->Name, "FOH S-1");
  EXPECT_NE(ida->Org, idb->Org) << "two engines are two organisations, so they can share";
  // A link token is the rig id, a dash and the rest, as in the "-tok" tokens of the tests below. A
  // dash inside the id would make it unclear where the id ends.
  EXPECT_EQ(ida->Rig.find('-'), std::string::npos);
  EXPECT_EQ(s.mock.Mixers().size(), 2u);

  auto token = a->client->Bearer(Ctx());
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_TRUE(token->starts_with("ms_"));
  // A signature of another key is refused.
  auto nonce = s.Do("POST", "/api/mixers/challenge", base::Json{{"mixer", ida->Mixer}}.dump());
  ASSERT_TRUE(nonce && nonce->Status == 200);
  // The mixer is a's and the nonce was just issued for it, so what fails is the signature: it is
  // made with b's key, and over "x" instead of the nonce.
  auto forged = s.Do("POST", "/api/mixers/session",
                     base::Json{{"mixer", ida->Mixer},
                                {"nonce", base::Json::parse(nonce->Body)["nonce"]},
                                {"signature", *b->reg->Sign("x")}}
                         .dump());
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->Status, 401);
  // The id has the right shape, mx_ and 20 hex digits, but belongs to no mixer. The register flag
  // in the answer tells an engine that it has to register, which a bare 404 wouldn't.
  auto unknown = s.Do("POST", "/api/mixers/challenge", R"({"mixer":"mx_00000000000000000000"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Status, 404);
  EXPECT_EQ(base::Json::parse(unknown->Body)["register"], true);

  // The registered engine holds its relay link under its own rig.
  testkit::Serving running;
  running.Start(*a->client);
  EXPECT_TRUE(testkit::Eventually([&] { return a->client->Status().Connected; }));
  // Both engines are registered but only a's client is running, so the list holds a's rig alone:
  // it shows links, not registrations.
  EXPECT_EQ(s.mock.Rigs(), std::vector<std::string>{ida->Rig});
  running.Stop();
}

// An engine that ran under its key registers: the links it made before,
// under the key's rig id, still reach it once it holds the link under the
// new rig, and its greeting says which ids the relay routes to it.
TEST(Mock, LinksMadeBeforeARegistrationStillReachTheEngine) {
  Service s;
  s.mock.Key = "k-before";
  Client c;
  c.URL = "ws://" + s.addr.String() + "/connect";
  c.Key = "k-before";
  c.Handler = [](httpd::ResponseWriter& w, httpd::Request& r) { (void)w.Write("engine " + r.Path); };
  // Taken now because RigID() gives another id once the registration is through, and the old one
  // is needed to build the token of the earlier link.
  const std::string before = c.RigID();
  const std::string old_token = before + "-tok";
  std::mutex mu;
  std::string new_token;  // guarded by mu: the link's thread reads it
  // Builds the list afresh on each call, so the link made after the registration announces both
  // paths while the first one had just the old path.
  c.Links = [&] {
    std::lock_guard lock(mu);
    std::vector<Link> out{{.Path = "/h/" + old_token}};
    if (!new_token.empty()) out.push_back({.Path = "/h/" + new_token});
    return out;
  };
  // Not registered yet: the key is the bearer and names the rig.
  auto reg = std::make_shared<Registry>();
  reg->Dir = s.dir.Dir() + "/reg";
  reg->Base = s.Base();
  c.Registry = reg;
  testkit::Serving running;
  running.Start(c);
  // Being connected isn't enough: the service must also have received the links before a request
  // for one of them can be routed.
  ASSERT_TRUE(testkit::Eventually([&] { return c.Status().Connected && !s.mock.LinksOf(before).empty(); }));

  // Start gives back an error or nothing, so ASSERT_FALSE means it worked. The last argument hands
  // over the key the engine has been running under, which is what ties the old rig id to the new
  // registration; Register passes an empty one.
  ASSERT_FALSE(reg->Start(Ctx(), "FOH", "WING", "S-9", "1.0", "k-before"));
  auto ok = s.Do("POST", "/approve", "code=" + reg->State().Code,
                 {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(ok && ok->Status == 200);
  ASSERT_TRUE(testkit::Eventually([&] { return reg->State().State == "registered"; }));
  const std::string after = c.RigID();
  ASSERT_NE(after, before);
  {
    // The link is still running and its thread may call Links at this moment, so the new token is
    // written under the same lock that Links takes.
    std::lock_guard lock(mu);
    new_token = after + "-new";
  }
  // The running link was opened under the old rig id; a new one is needed for the greeting to
  // carry the new id and both links.
  c.Reconnect();
  // The comparison is with the whole list, so it also waits for the old rig's link to be gone.
  // Without that, the old token could still be answered through the leftover link and the loop
  // below would prove nothing.
  ASSERT_TRUE(testkit::Eventually([&] { return s.mock.Rigs() == std::vector<std::string>{after} && c.Status().Connected; }));
  ASSERT_TRUE(testkit::Eventually([&] { return s.mock.LinksOf(after).size() == 2; }));

  for (const std::string& token : {old_token, after + "-new"}) {
    auto got = s.Do("GET", "/api/h/" + token);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Status, 200) << token;
    // The "engine " prefix is written by c.Handler, so the body shows that the request went
    // through the relay to the engine and wasn't answered by the mock.
    EXPECT_EQ(got->Body, "engine /api/h/" + token);
    EXPECT_TRUE(c.Routes(token)) << token;
  }
  EXPECT_FALSE(c.Routes("tok")) << "a token of no rig id";
  EXPECT_FALSE(c.Routes("rother-tok")) << "another rig's";
  running.Stop();
}

// Covers the fallback: with upgrades refused, the client reports mode "https" and carries requests
// by polling, and it goes back to "websocket" when a later link can be upgraded.
TEST(Mock, EnginesPollWhenWebSocketsAreTurnedAway) {
  Service s;
  s.mock.Key = "k-poll";
  s.mock.BlockWebSockets = true;
  Client c;
  c.URL = "ws://" + s.addr.String() + "/connect";
  c.Key = "k-poll";
  // Writes in two parts with a flush between them, so the answer can leave the engine in pieces.
  // The test then expects them joined in order in one body.
  c.Handler = [](httpd::ResponseWriter& w, httpd::Request& r) {
    (void)w.Write("first " + r.Path);
    (void)w.Flush();
    (void)w.Write(" then the rest");
  };
  const std::string token = c.RigID() + "-tok";
  c.Links = [&] { return std::vector<Link>{{.Path = "/h/" + token}}; };
  testkit::Serving running;
  running.Start(c);
  ASSERT_TRUE(testkit::Eventually([&] { return c.Status().Connected && !s.mock.LinksOf(c.RigID()).empty(); }))
      << c.Status().State << ": " << c.Status().Error;
  EXPECT_EQ(c.Status().Mode, "https");
  EXPECT_EQ(c.Status().State, "connected");
  EXPECT_TRUE(s.mock.Polling(c.RigID()));
  auto got = s.Do("GET", "/api/h/" + token);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Status, 200);
  EXPECT_EQ(got->Body, "first /api/h/" + token + " then the rest");

  // The service dropping the link makes the engine poll again.
  s.mock.DropAll();
  EXPECT_TRUE(testkit::Eventually(
      [&] { return s.mock.Polling(c.RigID()) && c.Status().Connected && !s.mock.LinksOf(c.RigID()).empty(); }));
  // A request after the drop shows that the new polling session really carries traffic, beyond
  // what the status says.
  got = s.Do("GET", "/api/h/" + token);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, 200);

  // Once upgrades pass again, the next link is a WebSocket.
  s.mock.BlockWebSockets = false;
  // The polling link still stands and works, so a new one has to be asked for before the mode can
  // change.
  c.Reconnect();
  EXPECT_TRUE(testkit::Eventually([&] { return c.Status().Connected && c.Status().Mode == "websocket"; }));
  running.Stop();

  // A wrong key is refused on the polling route too.
  auto refused = s.Do("POST", "/connect/poll", "{}", {{"Authorization", "Bearer other"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, 401);
  // The key is right here and the session is one the service doesn't have, so the answer is 404
  // and not the 401 of a wrong key.
  auto gone = s.Do("POST", "/connect/poll?session=00", "{}", {{"Authorization", "Bearer k-poll"}});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->Status, 404);
}

TEST(Mock, PlansAreSharedBetweenTheTwoOrganisations) {
  Service s;
  auto a = s.Register("S-1");
  auto b = s.Register("S-2");
  // The bytes just have to come back unchanged. The hex escape ends at P, which isn't a hex digit,
  // so the string starts with the one byte 0x89 followed by "PNG".
  const std::string photo = "\x89PNG fake photo bytes";
  PlanUpload up{.Kind = "floorplan",
                .Source = "src-1",
                .Plan = base::Json{{"name", "Main hall"},
                                   {"photo", {{"type", "image/jpeg"}, {"data", base::EncodeBase64(photo)}}}}
                            .dump(),
                .Inputs = "",
                .Monitors = ""};
  auto sent = a->client->SendPlan(Ctx(), up);
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_TRUE(re2::RE2::FullMatch(sent->Plan.ID, "pl_[0-9a-f]{20}")) << sent->Plan.ID;
  EXPECT_EQ(sent->Plan.Version, 1);
  // 64 characters is the length of a SHA-256 in hex. This value is sent back as "sha256" in the
  // next upload, in place of the picture.
  EXPECT_EQ(sent->Photo.size(), 64u);
  EXPECT_FALSE(sent->Unchanged);

  // The photo by reference: the held one is taken, another is asked for.
  PlanUpload by_ref = up;
  by_ref.Plan = base::Json{{"name", "Main hall"}, {"photo", {{"type", "image/jpeg"}, {"sha256", sent->Photo}}}}.dump();
  auto again = a->client->SendPlan(Ctx(), by_ref);
  ASSERT_TRUE(again) << again.error().Message();
  // The hash stands for the same picture, so the plan counts as the same content: no new version
  // is made and it stays at 1.
  EXPECT_TRUE(again->Unchanged);
  EXPECT_EQ(again->Plan.Version, 1);
  by_ref.Plan =
      base::Json{{"name", "Main hall"}, {"photo", {{"type", "image/jpeg"}, {"sha256", std::string(64, 'a')}}}}.dump();
  auto lacking = a->client->SendPlan(Ctx(), by_ref);
  ASSERT_FALSE(lacking);
  // 64 times 'a' has the form of a hash but matches no held photo. The error has a type of its
  // own, whose Photo flag tells this case, where the picture itself must be sent, from other
  // refusals.
  const auto* st = base::As<ErrPlanStatus>(lacking.error());
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->Photo);

  auto made = a->client->MakePlanShare(Ctx(), sent->Plan.ID,
                                       {.How = "org", .Label = "Friday", .Event = "", .EventDate = "", .Ends = ""});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(re2::RE2::FullMatch(made->Share.ID, "sh_[0-9a-f]{20}"));
  EXPECT_EQ(made->Share.State, "waiting");
  // The title comes from the plan's name; the label "Friday" is kept apart from it.
  EXPECT_EQ(made->Share.Title, "Main hall");
  EXPECT_EQ(made->AcceptURL, s.Base() + "/accept?code=" + made->Code);
  auto lists = b->client->PlanShares(Ctx());
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->Received.empty()) << "nothing is received before it is accepted";

  auto page = s.Do("GET", "/accept?code=" + made->Code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Status, 200);
  EXPECT_NE(page->Body.find("Riverside Club"), std::string::npos) << page->Body;
  // The form carries the code and names no organisation. The share then turns up with b, the other
  // of the two registered ones.
  auto accepted = s.Do("POST", "/accept", "code=" + made->Code);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->Status, 200) << accepted->Body;
  auto twice = s.Do("POST", "/accept", "code=" + made->Code);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Status, 404) << "a code is used once";

  lists = b->client->PlanShares(Ctx());
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->Received.size(), 1u);
  EXPECT_EQ(lists->Received[0].State, "live");
  EXPECT_EQ(lists->Received[0].From.Name, a->reg->Identity()->OrgName);
  auto fetched = b->client->FetchSharedPlan(Ctx(), made->Share.ID);
  ASSERT_TRUE(fetched) << fetched.error().Message();
  EXPECT_EQ(fetched->Version, 1);
  auto data = base::Json::parse(fetched->Data);
  EXPECT_EQ(data["plan"]["name"], "Main hall");
  // The photo comes back in full as base64, although the latest accepted upload named it by its
  // hash alone.
  EXPECT_EQ(data["plan"]["photo"]["data"], base::EncodeBase64(photo));
  EXPECT_FALSE(a->client->FetchSharedPlan(Ctx(), made->Share.ID)) << "the sharer doesn't receive its own";

  // A new version is listed with it; the made list shows what B has.
  up.Plan = base::Json{{"name", "Main hall"}, {"walls", 2}}.dump();
  sent = a->client->SendPlan(Ctx(), up);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Plan.Version, 2);
  EXPECT_EQ(sent->Shares, 1);
  lists = a->client->PlanShares(Ctx());
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->Made.size(), 1u);
  // Version is what the sharer last sent and GotVersion what the receiver last fetched. B fetched
  // at version 1 and not since, hence 2 against 1.
  EXPECT_EQ(lists->Made[0].Version, 2);
  EXPECT_EQ(lists->Made[0].GotVersion, 1);

  // RevokePlanShare gives back an error or nothing, so EXPECT_TRUE means that b was refused and
  // EXPECT_FALSE that a's call went through. The order matters: b has to try while the share is
  // still live.
  EXPECT_TRUE(b->client->RevokePlanShare(Ctx(), made->Share.ID)) << "only the sharer takes it back";
  EXPECT_FALSE(a->client->RevokePlanShare(Ctx(), made->Share.ID));
  EXPECT_FALSE(b->client->FetchSharedPlan(Ctx(), made->Share.ID));

  // Without a registration the plan routes ask for one.
  Client keyed;
  keyed.URL = "ws://" + s.addr.String() + "/connect";
  keyed.Key = "any";
  auto plain = s.Do("GET", "/api/plan-shares", "", {{"Authorization", "Bearer any"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Status, 401);
  EXPECT_EQ(base::Json::parse(plain->Body)["register"], true);
}

// A floorplan as the engine sends it names its room, not itself: the
// share is titled after the room, not "Floorplan".
TEST(Mock, AFloorplanIsTitledAfterItsRoom) {
  Service s;
  auto a = s.Register("S-1");
  auto sent = a->client->SendPlan(
      Ctx(), {.Kind = "floorplan",
              .Source = "src-1",
              .Plan = base::Json{{"format", "tovanel-floorplan"}, {"room", "Blue Room"}, {"width", 2000}}.dump(),
              .Inputs = "",
              .Monitors = ""});
  ASSERT_TRUE(sent) << sent.error().Message();
  auto made = a->client->MakePlanShare(Ctx(), sent->Plan.ID,
                                       {.How = "org", .Label = "", .Event = "", .EventDate = "", .Ends = ""});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Share.Title, "Blue Room");
}

TEST(Mock, APageShareOpensForAnyoneWithItsLink) {
  Service s;
  auto a = s.Register("S-1");
  const std::string photo = "\x89PNG fake photo bytes";
  auto sent = a->client->SendPlan(
      Ctx(), {.Kind = "floorplan",
              .Source = "src-1",
              .Plan = base::Json{{"name", "Main <hall>"},
                                 {"photo", {{"type", "image/png"}, {"data", base::EncodeBase64(photo)}}}}
                          .dump(),
              .Inputs = "",
              .Monitors = ""});
  ASSERT_TRUE(sent) << sent.error().Message();
  auto page = a->client->MakePlanShare(
      Ctx(), sent->Plan.ID, {.How = "page", .Label = "Friday", .Event = "Gala", .EventDate = "", .Ends = ""});
  ASSERT_TRUE(page) << page.error().Message();
  // A page share has nobody to accept it, so it is live at once, where an organisation share
  // begins as "waiting".
  EXPECT_EQ(page->Share.State, "live");
  ASSERT_EQ(page->URL, s.Base() + "/plan/" + page->Share.ID);
  // Made just for its id: the public page must not open a share that is meant for one
  // organisation.
  auto org = a->client->MakePlanShare(Ctx(), sent->Plan.ID,
                                      {.How = "org", .Label = "", .Event = "", .EventDate = "", .Ends = ""});
  ASSERT_TRUE(org);

  const std::string path = "/plan/" + page->Share.ID;
  // Each row is one request, its status, and texts that must all be in the body. An organisation's
  // share and a plan's own id get the same 404 and text as an id that doesn't exist, so the answer
  // doesn't tell them apart. The rows run before the views are counted, so another row that opens
  // the live page would change that count.
  struct Case {
    std::string name, method, path;
    int status;
    std::vector<std::string> holds;
  } cases[] = {
      {"the live page", "GET", path, 200,
       {"<h1>Main &lt;hall&gt;</h1>", "Floorplan from <strong>" + a->reg->Identity()->OrgName + "</strong>, version 1.",
        "Friday · Gala", "src=\"data:image/png;base64," + base::EncodeBase64(photo) + "\"", "alt=\"The floorplan's photo\""}},
      {"not with POST", "POST", path, 405, {}},
      {"a share with another organisation", "GET", "/plan/" + org->Share.ID, 404, {"No such plan"}},
      {"an id of no share", "GET", "/plan/sh_" + std::string(20, '0'), 404, {"No such plan"}},
      {"a plan's id", "GET", "/plan/" + sent->Plan.ID, 404, {"No such plan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = s.Do(c.method, c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, c.status) << got->Body;
    for (const auto& h : c.holds) EXPECT_NE(got->Body.find(h), std::string::npos) << h << " in " << got->Body;
  }
  auto lists = a->client->PlanShares(Ctx());
  ASSERT_TRUE(lists);
  for (const auto& m : lists->Made) {
    if (m.ID == page->Share.ID) {
      // Of the five requests above one is a GET of the live page; the POST and the three 404s
      // don't count, which leaves 1.
      EXPECT_EQ(m.Views, 1) << "each opening of the live page is a view";
    }
  }

  // Taken back, the page says so.
  EXPECT_FALSE(a->client->RevokePlanShare(Ctx(), page->Share.ID));
  auto gone = s.Do("GET", path);
  ASSERT_TRUE(gone);
  // 410 and not 404: the service still knows the share and says that it has ended.
  EXPECT_EQ(gone->Status, 410);
  EXPECT_EQ(gone->Body.find("base64,"), std::string::npos) << "no plan on an ended page";
}

TEST(Mock, MusiciansJoinWithACodeAndAreFoundByNumber) {
  Service s;
  // Stands in for real picture decoding, so short strings can play the photos. What starts with
  // "PNG" is taken as 64 × 64, or as 5000 × 64 if it ends with "huge", which is over the limit of
  // 4096; "GIF89a" is refused as no known picture.
  s.mock.Musicians->CheckPhoto = [](std::string_view b) -> base::Result<PhotoKind> {
    if (!b.starts_with("PNG")) return std::unexpected(base::NewError("that isn't a PNG, JPEG or WebP picture"));
    return PhotoKind{.Type = "image/png", .Ext = ".png", .Width = b.ends_with("huge") ? 5000 : 64, .Height = 64};
  };
  auto page = s.Do("GET", "/join");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Status, 200);
  EXPECT_NE(page->Body.find("Text me a code"), std::string::npos);

  auto asked = s.Do("POST", "/api/join/code", R"({"name":"Ann Lee","phone":"+47 12 34 56 78"})");
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->Status, 200) << asked->Body;
  // The spaces are dropped, so "+47 12 34 56 78" becomes "+4712345678". That form is used for the
  // text, the confirmation and the look-up.
  EXPECT_EQ(base::Json::parse(asked->Body)["phone"], "+4712345678");
  auto texts = s.outbox->Outbox(1);
  ASSERT_TRUE(texts && texts->size() == 1);
  EXPECT_EQ((*texts)[0].To, "+4712345678");
  std::string code;
  ASSERT_TRUE(re2::RE2::PartialMatch((*texts)[0].Body, "code is (\\d{6})", &code)) << (*texts)[0].Body;

  // Sends a path that climbs out of its directory as the file name on every call. The stored photo
  // must take nothing from it, which the pattern for headshot checks further down: 32 hex digits
  // and the extension that CheckPhoto gave.
  auto confirm = [&](std::string c, std::string photo, std::string name = "photo.png") {
    base::Json j{{"phone", "+4712345678"}, {"code", c}, {"name", "Ann Lee"}, {"instrument", "Guitar"},
                 {"photo", photo.empty() ? "" : base::EncodeBase64(photo)}, {"filename", "../../" + name}};
    return s.Do("POST", "/api/join/confirm", j.dump());
  };
  // The wrong code is 000000 unless that happens to be the real one, then 111111. The other rows
  // use the right code with a bad photo, and the last photo is three bytes over the limit: "PNG"
  // plus kPhotoBytes. None of these failures may use up the code, since the confirmation after the
  // loop needs it again.
  struct Case {
    std::string name, code, photo;
    int status;
    std::string error;
  } cases[] = {
      {"a wrong code", "000000" == code ? "111111" : "000000", "", 400, "that code isn't right"},
      {"no picture", code, "GIF89a", 400, "that isn't a PNG, JPEG or WebP picture"},
      {"too many pixels", code, "PNG huge", 400, "the photo is 5000 × 64 pixels: the most is 4096 each way"},
      {"too many bytes", code, "PNG" + std::string(Musicians::kPhotoBytes, 'x'), 400, "the photo is larger than 5 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = confirm(c.code, c.photo);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, c.status);
    EXPECT_EQ(base::Json::parse(got->Body)["error"], c.error);
  }
  auto made = confirm(code, "PNG small");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->Status, 200) << made->Body;
  auto profile = base::Json::parse(made->Body)["profile"];
  EXPECT_EQ(profile["name"], "Ann Lee");
  EXPECT_EQ(profile["rigs"][0]["instruments"][0]["id"], "guitar");
  const std::string headshot = profile["headshot"];
  EXPECT_TRUE(re2::RE2::FullMatch(headshot, "/photos/[0-9a-f]{32}\\.png")) << headshot;
  auto again = confirm(code, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, 400) << "a code is used once";

  // Numbers and photos are the owner's alone.
  const std::string data = s.dir.Dir() + "/data";
  EXPECT_EQ(FileMode(data + "/musicians.json"), 0600u);
  EXPECT_EQ(FileMode(data + "/photos"), 0700u);
  // The headshot is a URL path that is also the file's place below the data directory, so joining
  // the two strings gives the file.
  EXPECT_EQ(FileMode(data + headshot), 0600u);
  auto img = s.Do("GET", headshot);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Status, 200);
  EXPECT_EQ(img->Body, "PNG small");
  EXPECT_EQ(img->Header.Get("Content-Type"), "image/png");
  // musicians.json does exist one level above the photos, so a 404 here means that the path was
  // refused, both written plainly and with %2e and %2f for the dots and slashes. "photo.png" is
  // the name the upload gave, under which nothing is kept.
  for (const char* bad : {"/photos/../musicians.json", "/photos/photo.png", "/photos/%2e%2e%2fmusicians.json"}) {
    auto got = s.Do("GET", bad);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, 404) << bad;
  }

  // Found by the engine's look-up; the store reads its file again after a
  // restart.
  Client c;
  // This client isn't registered and the mock has no key set, yet the look-up is answered with "k"
  // as the bearer. The request at the end of the test sends no bearer at all and gets 401.
  c.URL = "ws://" + s.addr.String() + "/connect";
  c.Key = "k";
  auto found = c.Lookup(Ctx(), "+4712345678");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(base::Json::parse(*found)["name"], "Ann Lee");
  auto none = c.Lookup(Ctx(), "+4799999999");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Nobody has that number");
  // A second store on the same directory, which has seen no request, so what it finds must come
  // from the file.
  Musicians fresh;
  fresh.Dir = data;
  ASSERT_TRUE(fresh.Find("+4712345678"));
  EXPECT_EQ((*fresh.Find("+4712345678"))["headshot"], headshot);
  // %2B is the plus sign; a bare + in a query is commonly read as a space.
  auto anon = s.Do("GET", "/api/musicians/lookup?phone=%2B4712345678");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->Status, 401);
}

TEST(Mock, TelemetryIsKept) {
  Service s;
  auto got = s.Do("POST", "/v1/telemetry/install", R"({"install_id":"i-1","version":"1.0"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, 204);
  auto bad = s.Do("POST", "/v1/telemetry/other", "{}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Status, 404);
  // One post and not two: the one to "other" was refused with 404 and isn't kept. The last part of
  // the path becomes the Kind.
  auto posts = s.mock.Telemetry->Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Kind, "install");
  EXPECT_EQ(posts[0].Body["install_id"], "i-1");
}

}  // namespace
}  // namespace tovanel::cloud

namespace tovanel::cloud {
namespace {

TEST(ShareCode, Normalised) {
  // An empty want means that the input is no share code.
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Case, spaces and the dash don't matter: " abcd ef23 " loses its spaces, is put in capitals and
  // gets its dash after the fourth character. Other signs such as a slash aren't dropped but make
  // the code invalid, and so does a length of seven or nine characters.
  for (const Case& c : std::vector<Case>{
           {"ABCD-EF23", "ABCD-EF23"},
           {" abcd ef23 ", "ABCD-EF23"},
           {"abcdef23", "ABCD-EF23"},
           {"ABCD-EF2", std::nullopt},
           {"ABCD-EF234", std::nullopt},
           {"ABCD-EF01", std::nullopt},  // no 0 or 1 in a code
           {"ABCD/EF23", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ShareCode(c.in), c.want) << c.in;
  }
}

TEST(Mock, BandsAreSharedFetchedAndTakenBackByCode) {
  Service s;
  s.mock.Key = "k-band";
  // Both clients use the key the mock expects, so they differ in the part they play in the test
  // and not in their credentials.
  auto client = [&](const std::string& key) {
    auto c = std::make_shared<Client>();
    c->URL = "ws://" + s.addr.String() + "/connect";
    c->Key = key;
    return c;
  };
  auto act = client("k-band");
  auto venue = client("k-band");

  auto made = act->ShareBand(Ctx(), {.BandYAML = "band: Duo\n", .Strips = R"({"console":"WING","channels":[]})"});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(ShareCode(made->Code)) << made->Code;
  EXPECT_TRUE(made->Expires.After(base::Now()));

  // The venue types the code as people do.
  std::string typed = base::ToLower(made->Code);
  // std::remove moves the kept characters forward and erase cuts off what is left at the end, so
  // "ABCD-EF23", already in small letters, becomes "abcdef23".
  typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
  auto got = venue->FetchShare(Ctx(), typed);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Code, made->Code);
  EXPECT_EQ(got->BandYAML, "band: Duo\n");
  // Compared as parsed JSON, because the text may come back with other spacing or key order.
  EXPECT_EQ(base::Json::parse(got->Strips), base::Json::parse(R"({"console":"WING","channels":[]})"));
  EXPECT_EQ(got->Expires, made->Expires);

  auto plain = act->ShareBand(Ctx(), {.BandYAML = "band: Solo\n"});
  ASSERT_TRUE(plain);
  auto no_strips = venue->FetchShare(Ctx(), plain->Code);
  ASSERT_TRUE(no_strips);
  // A band shared without strips comes back with an empty string, not with an error or a JSON
  // null.
  EXPECT_EQ(no_strips->Strips, "");

  auto bad = venue->FetchShare(Ctx(), "not a code");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"not a code\" isn't a share code");
  // This code is well formed but not in use, so the message differs from the one for text that
  // can't be a code.
  auto unknown = venue->FetchShare(Ctx(), "ZZZZ-ZZZZ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "no band is shared under that code");

  // Only who shared it takes it back; then it can't be fetched.
  auto stranger = s.Do("POST", "/api/band-shares/" + made->Code + "/revoke", "{}",
                       {{"Authorization", "Bearer k-band"}, {"X-Tovanel-Rig", "rsomeoneelse"}});
  // The bearer is the right one and the X-Tovanel-Rig header names another rig, so the refusal
  // depends on who asks. The answer is 404, and the code still works for act's own call next.
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->Status, 404);
  ASSERT_FALSE(act->RevokeBandShare(Ctx(), made->Code));
  auto gone = venue->FetchShare(Ctx(), made->Code);
  ASSERT_FALSE(gone);
  // A code that was taken back gets a message of its own, unlike a code that was never given out,
  // so the venue knows to ask for a new one.
  EXPECT_EQ(gone.error().Message(), "that share code has run out or was taken back: ask for a new one");

  // Without a bearer the mock refuses.
  auto anonymous = s.Do("GET", "/api/band-shares/" + plain->Code);
  // The code asked for is the second band's, which is still shared, so the 401 comes from the
  // missing bearer and not from a code that has ended.
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->Status, 401);
}

}  // namespace
}  // namespace tovanel::cloud
