// The Stream Deck routes on a route table of their own: the listener aimed
// at (and the address used for one bound to every address), the download
// with its name and its refusal, the view, and the countdown's words.

#include "internal/streamdeck/web/web.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/httpd/recorder.h"
#include "internal/monitor/monitor.h"

namespace tovanel::streamdeck::web {
namespace {

// A real monitor that the tests use only for its listener list. The order given here matters,
// because the fallback takes the first listener with an address.
std::shared_ptr<monitor::Monitor> Listening(std::vector<monitor::Listener> ls) {
  return monitor::New("tovanel", "test", "127.0.0.1", 2223, std::move(ls));
}

// What a test looks at in one reply. The json field is null when the body doesn't parse, so a
// comparison fails instead of the helper.
struct Answer {
  int code = 0;
  std::string body;
  std::string disposition;
  base::Json json;
};

// Sends one GET through a route table built for this call alone. The Context is copied, but
// sources that capture by reference still see what the test changes between calls.
Answer Get(const Context& p, std::string_view target, std::string_view local = "10.0.0.7:8089") {
  httpd::Router t;
  Register(p)(t);
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New("GET", target);
  EXPECT_TRUE(r);
  r->Remote = *base::Endpoint::Parse("10.0.0.50:40000");
  // The address the request arrived at. It is what a listener bound to every address should turn
  // into, so it differs from all listener addresses in these tests.
  r->Local = *base::Endpoint::Parse(local);
  r->Header.Set("Host", "rig.local:8089");
  t.Serve(w, *r);
  std::string body = w.Body();
  // Parsed before the body is moved into the result below.
  base::Json json = base::ParseJSON(body).value_or(base::Json());
  return {.code = w.Code(),
          .body = std::move(body),
          .disposition = std::string(w.Sent().Get("Content-Disposition")),
          .json = std::move(json)};
}

// Instances are keyed by id, so the OSC connection is found by its label. Indexing a const JSON
// object with a missing key is undefined, so a test checks for status 200 before calling this.
std::string HostOf(const Answer& file) {
  for (auto& [id, inst] : file.json["instances"].items()) {
    if (inst["label"] == "TovanelOSC") return inst["config"]["host"];
  }
  return "";
}

// "spare" comes first but has no address, so the default must pass over it to "foh". The two
// wildcard listeners, one IPv4 and one IPv6, must both give the request's local address 10.0.0.7.
TEST(StreamDeckRoutes, TheListenerAimedAt) {
  Context p{.Monitor = Listening({{.Name = "spare"},
                                          {.Name = "foh", .Address = "192.168.1.20"},
                                          {.Name = "stage", .Address = "192.168.1.21"},
                                          {.Name = "every", .Address = "0.0.0.0"},
                                          {.Name = "every6", .Address = "::"}}),
                    .OSCPort = 2223};
  struct Case {
    std::string target, host;
  };
  const std::vector<Case> cases = {
      {"/api/streamdeck/companion", "192.168.1.20"},                  // the first with an address
      {"/api/streamdeck/companion?listener=stage", "192.168.1.21"},   // by name
      {"/api/streamdeck/companion?listener=nobody", "192.168.1.20"},  // no such name: the first
      {"/api/streamdeck/companion?listener=every", "10.0.0.7"},       // bound to all: where this request came
      {"/api/streamdeck/companion?listener=every6", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    Answer a = Get(p, c.target);
    // Stops here on a refusal, because HostOf needs a real file.
    ASSERT_EQ(a.code, 200) << c.target << ": " << a.body;
    EXPECT_EQ(HostOf(a), c.host) << c.target;
  }
  Answer a = Get(p, "/api/streamdeck/companion");
  EXPECT_EQ(a.disposition, "attachment; filename=\"tovanel.companionconfig\"");
  EXPECT_EQ(a.json["version"], 4);
  // The view must name the same host as the download does for the same query.
  Answer v = Get(p, "/api/streamdeck?listener=every");
  EXPECT_EQ(v.json["osc_host"], "10.0.0.7");
  EXPECT_EQ(v.json["http"], "http://rig.local:8089/");
  // All five are listed, also "spare", which can't be sent to.
  EXPECT_EQ(v.json["listeners"].size(), 5u);
}

TEST(StreamDeckRoutes, NoListenerNoFile) {
  // The two ways to have no address: no monitor at all, and a monitor whose only listener has
  // none.
  for (auto mon : {std::shared_ptr<monitor::Monitor>(), Listening({{.Name = "spare"}})}) {
    Answer a = Get({.Monitor = mon}, "/api/streamdeck/companion");
    EXPECT_EQ(a.code, 422);
    EXPECT_EQ(a.json["error"],
              "no listener address for the OSC buttons: add a listener under Settings, so the Stream Deck has "
              "somewhere to send");
    // A refusal must not carry the attachment header, or a browser would save the error as the
    // file.
    EXPECT_EQ(a.disposition, "");
  }
}

TEST(StreamDeckRoutes, TheViewLeavesTheShowMacrosOutOfTheCues) {
  Context p{.Monitor = Listening({{.Name = "foh", .Address = "192.168.1.20"}}),
                    .Cues =
                        [] {
                          // Three of the four are show macros and are recognised whatever their
                          // case, so "Intro" alone remains.
                          return std::vector<std::string>{"Walk-in music", "Intro", "BAND ON", "walk-out MUSIC"};
                        },
                    .Leads =
                        [] {
                          return std::vector<streamdeck::Lead>{{"Mira", "/ch/9"}};
                        },
                    .Tempo = true};
  Answer v = Get(p, "/api/streamdeck");
  EXPECT_EQ(v.json["cues"], base::Json::array({"Intro"}));
  EXPECT_EQ(v.json["leads"], base::Json::parse(R"([{"name":"Mira","path":"/ch/9"}])"));
  EXPECT_EQ(v.json["osc_port"], 2223) << "none configured: Companion's default";
  EXPECT_EQ(v.json["tempo"], true);
  // Next, House and GoLive are not set in this Context, and each must read as false rather than be
  // called.
  EXPECT_EQ(v.json["countdown"], false);
  EXPECT_EQ(v.json["house"], false);
  EXPECT_EQ(v.json["go_live"], false);
}

TEST(StreamDeckRoutes, TheCountdown) {
  std::optional<serviceplan::NextUp> next;
  std::string edition = "standard";
  // Both sources capture by reference, so assigning to next or edition changes what the following
  // request gets.
  Context p{.Next = [&]() -> base::Result<std::optional<serviceplan::NextUp>> { return next; },
                    .Edition = [&] { return edition; }};
  EXPECT_EQ(Get(p, "/api/streamdeck/countdown").json, "No show planned");
  edition = "church";
  EXPECT_EQ(Get(p, "/api/streamdeck/countdown").json, "No service planned");
  // Nothing planned is still a complete record here: a null next and planned false.
  EXPECT_EQ(Get(p, "/api/streamdeck/countdown?full=1").json, base::Json::parse(R"({"next":null,"planned":false})"));
  // The plain route returns Text word for word. It doesn't work the words out from Seconds.
  next = serviceplan::NextUp{.Service = "Sunday", .Point = "Doors", .Seconds = 90, .Text = "Doors in 1:30"};
  EXPECT_EQ(Get(p, "/api/streamdeck/countdown").json, "Doors in 1:30");
  // "yes" does the same as "1" above, since only an empty value counts as absent.
  Answer full = Get(p, "/api/streamdeck/countdown?full=yes");
  EXPECT_EQ(full.json["planned"], true);
  EXPECT_EQ(full.json["next"]["text"], "Doors in 1:30");
}

}  // namespace
}  // namespace tovanel::streamdeck::web
