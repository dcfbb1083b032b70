// Sharing the band by code against the mock cloud service on loopback.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/band/file.h"
#include "internal/band/shares.h"
#include "internal/band/web/web.h"
#include "internal/base/net.h"
#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"
#include "internal/stage/web/feature_test.h"
#include "internal/state/cache.h"

namespace tovanel::band::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// The contact carries an e-mail address and a phone number beside the name, and the musician's
// notes end in a phone number, so the sharing test can tell what is stripped from what stays. Port
// A.1 on channel 1 ties the source to the /ch/1 values that SetUp caches.
constexpr std::string_view kSharedBand =
    "band: Duo\ncontact: Kim, kim@duo.example, +44 20 7946 0958\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - {name: Ana, role: vocals, notes: 'text me on 0176 1234 5678', position: {x_m: 0, y_m: 1},\n"
    "     sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n";

// Each test gets its own mock cloud, served over real loopback HTTP by a background thread, and a
// client holding the key the mock expects. The thread works on listener_ and server_, so serve_ is
// declared after them and would be destroyed before them.
class ShareRoutes : public stage::web::FeatureTest<Context> {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so the real address has to be read back from the
    // listener before the mock's and the client's URLs can be built.
    listener_ = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    addr_ = listener_.LocalEndpoint();
    mock_.Key = "k-share";
    mock_.PublicURL = "http://" + addr_.String();
    server_.Handler = mock_.Handler();
    serve_ = std::jthread([this](std::stop_token st) { server_.Serve(listener_, st); });
    client_ = Client();
    UseBand(kSharedBand);
    // Three values for the same channel: the EQ gain and the trim are expected in the share, while
    // the fader level is cached only to show that it is left out.
    cache_->Set("/ch/1/eq/1g", 2.5, "", "dump");
    cache_->Set("/ch/1/fdr", -3.0, "", "dump");
    cache_->Set("/ch/1/in/set/trim", 4.0, "", "dump");
    KeepLog();
  }
  void TearDown() override {
    // Serve holds the stop token, so the stop is requested before the join. The thread is finished
    // before the base fixture takes down its own state.
    serve_.request_stop();
    serve_.join();
    stage::web::FeatureTest<Context>::TearDown();
  }
  // Makes a separate client at each call, so a test can fetch a share as another party would, not
  // through the client the routes hold.
  std::shared_ptr<cloud::Client> Client() const {
    auto c = std::make_shared<cloud::Client>();
    c->URL = "ws://" + addr_.String() + "/connect";
    c->Key = "k-share";
    return c;
  }
  // Call it after SetUp has made client_, since the Cloud callback captures a copy of that
  // pointer. The fixed console key reappears as "console" in the shared strips.
  Context WithCloud() {
    Context p{.Stage = svc_, .State = cache_};
    p.Console = [] { return std::optional<std::string>("WING S-1"); };
    p.Cloud = [c = client_] { return c; };
    p.BandShares = std::make_shared<ShareStore>(Path("band-shares.json"));
    return p;
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<cloud::Client> client_;
  cloud::Mock mock_;
  base::TcpListener listener_;
  base::Endpoint addr_;
  httpd::Server server_;
  std::jthread serve_;
};

TEST_F(ShareRoutes, WithoutACloudLinkTheNoteSaysWhatIsMissing) {
  const std::string note =
      "Sharing by code needs Tovanel connected to cloud.tovanel.app: register this mixer under Settings → Cloud.";
  // Sharing is off in two ways: no callback at all, and a callback returning a client that was
  // never given a URL. Both must give the same note.
  for (auto cloud :
       {std::function<std::shared_ptr<cloud::Client>()>{},
        std::function<std::shared_ptr<cloud::Client>()>([] { return std::make_shared<cloud::Client>(); })}) {
    Context p{.Stage = svc_,
              .State = cache_,
              .Cloud = cloud,
              .BandShares = std::make_shared<ShareStore>(Path("band-shares.json"))};
    Build(p);
    Answer view = Do("GET", "/api/share");
    ASSERT_EQ(view.code, 200) << view.body;
    EXPECT_EQ(view.json, (base::Json{{"share", false}, {"current", nullptr}, {"share_note", note}}));
    // Both POST routes answer 503 with the note even though the body names a code: the missing
    // link is what gets reported.
    for (std::string_view route : {"/api/share", "/api/share/revoke"}) {
      Answer a = Post(route, base::Json{{"code", "ABCD-EF23"}});
      EXPECT_EQ(a.code, 503) << route;
      EXPECT_EQ(a.json["error"], note) << route;
    }
  }
  stage::web::ExpectEachNeedsTheStage(Register({}),
                                      {{"GET", "/api/share"}, {"POST", "/api/share"}, {"POST", "/api/share/revoke"}});
}

// Follows one share through its life: nothing current, made, fetched with a second client,
// revoked, gone. Each step uses the code from the POST, so its status and form are asserted before
// going on.
TEST_F(ShareRoutes, SharedWithoutContactsFetchedAndTakenBack) {
  Build(WithCloud());
  Answer view = Do("GET", "/api/share");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json, (base::Json{{"share", true}, {"current", nullptr}}));

  Answer made = Post("/api/share", base::Json::object());
  ASSERT_EQ(made.code, 200) << made.body;
  const std::string code = made.json["code"];
  ASSERT_TRUE(cloud::ShareCode(code)) << code;
  EXPECT_EQ(Do("GET", "/api/share").json["current"], made.json);

  // The codes are kept for this user only, and never logged.
  struct stat st {};
  ASSERT_EQ(::stat(Path("band-shares.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bool logged = false;
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line.find(code), std::string::npos) << line;
    logged = logged || line.find("admin: band shared by code") != std::string::npos;
  }
  // Without this the search for the code would also pass on an empty log.
  EXPECT_TRUE(logged);

  // The venue's fetch: the band without its people's numbers and
  // addresses, with the channel's strip settings from the console.
  auto got = Client()->FetchShare(base::Context(), code);
  ASSERT_TRUE(got) << got.error().Message();
  band::Parsed p = band::Parse(got->BandYAML);
  ASSERT_TRUE(p.file) << p.err.Message();
  EXPECT_EQ(p.file->Contact, "Kim");
  EXPECT_EQ(p.file->Musicians[0].Notes, "text me on");
  // Both sides are parsed so that key order and spacing don't matter. The paths lose their
  // "/ch/1/" prefix, and the cached fader is absent.
  EXPECT_EQ(base::Json::parse(got->Strips), base::Json::parse(R"({"console": "WING S-1", "channels": [
              {"source": "Vox", "ch": 1, "values": {"eq/1g": 2.5, "in/set/trim": 4.0}}]})"));

  // An unknown code and a malformed one get the same status and wording, each quoting the text as
  // it was sent.
  Answer stranger = Post("/api/share/revoke", base::Json{{"code", "ZZZZ-ZZZZ"}});
  EXPECT_EQ(stranger.code, 422);
  EXPECT_EQ(stranger.json["error"], "\"ZZZZ-ZZZZ\" isn't a share this Tovanel made");
  Answer garbled = Post("/api/share/revoke", base::Json{{"code", "no"}});
  EXPECT_EQ(garbled.code, 422);
  EXPECT_EQ(garbled.json["error"], "\"no\" isn't a share this Tovanel made");

  // The code is sent in lower case to show that revoking ignores case.
  Answer stopped = Post("/api/share/revoke", base::Json{{"code", base::ToLower(code)}});
  ASSERT_EQ(stopped.code, 200) << stopped.body;
  EXPECT_EQ(stopped.json, (base::Json{{"ok", true}, {"current", nullptr}}));
  // Revoking has to reach the cloud as well as the local store, so the fetch that worked above
  // must now fail.
  EXPECT_FALSE(Client()->FetchShare(base::Context(), code));
  EXPECT_EQ(Do("GET", "/api/share").json["current"], nullptr);
  EXPECT_EQ(Post("/api/share/revoke", base::Json{{"code", code}}).code, 422) << "no longer kept here";
}

}  // namespace
}  // namespace tovanel::band::web
