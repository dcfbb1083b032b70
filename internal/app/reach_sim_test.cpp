// Every GO path of a core on the console simulator with the console gone,
// stopped or frozen: once the monitor has found it gone, a GO that would
// write to the console, a macro GO (from
// an OSC app through the relay, from the page's, the browser console's,
// MCP's and a phone's entry point), a Go Live GO (an OSC app, a console
// button), a press of the stage (the theater's scene step and the event
// GO) and house music are each refused in one sentence, with the cue
// pointer, the run's place, the journal and the simulator as they were. A
// console frozen before the monitor knows it takes the macro's GO, which
// says it isn't confirmed and is journalled as such.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/app/golive.h"
#include "internal/app/simcore_test.h"
#include "internal/assistant/recorded_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/discovery/discovery.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/macros/macros.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/testkit/eventually.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The console link of the core's change service, which a test can freeze
// as a stopped process is: no write arrives, no read is answered (each
// waits a short time-out).
class Freezer final : public assistant::Console {
 public:
  explicit Freezer(std::shared_ptr<assistant::Console> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> frozen{false};

  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (!frozen) return inner_->Get(ctx, path);
    std::this_thread::sleep_for(20ms);
    return std::unexpected(console::ErrNoReply);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (!frozen) return inner_->Set(path, value, current);
    return osc::Message{std::string(path), "f", {value}};  // UDP "succeeds"
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    if (!frozen) return inner_->SetMany(writes);
    return assistant::Console::SetMany(writes);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    if (!frozen) return inner_->Request(ctx, expect, msg);
    return std::unexpected(console::ErrNoReply);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

 private:
  std::shared_ptr<assistant::Console> inner_;
};

class ConsoleGoneOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    ASSERT_FALSE(console->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    ASSERT_FALSE(console->Sim().Set("/ch/6/fdr", -30.0));
    const int port = console->DiscoveryPort();
    ASSERT_NO_FATAL_FAILURE(StartCore([this, port](Core& c) {
      c.Monitor->ProbeEvery = 50ms;
      c.Monitor->Query = [this, port](std::stop_token st) -> base::Result<wing::Identity> {
        if (away) return std::unexpected(base::NewError("console 127.0.0.1 did not answer WING?"));
        return discovery::QueryConsole(st, "127.0.0.1", port, 2s);
      };
      freezer = std::make_shared<Freezer>(c.Assistant->Console);
      c.Assistant->Console = freezer;
    }));
    ASSERT_TRUE(core->Macros && core->ServicePlans && core->Stage);

    // Two macros in the cue list: Chorus next.
    ASSERT_TRUE(core->Macros->Put("Chorus", "snap", 0, "", {{.Path = "/ch/6/fdr", .Value = -5.0, .At = 0}}));
    ASSERT_TRUE(core->Macros->Put("Bridge", "snap", 0, "", {{.Path = "/ch/6/fdr", .Value = -8.0, .At = 0}}));

    // Today's service, as Go Live's tests have it.
    const std::string today = core->ServicePlans->Clock().Format("2006-01-02");
    const base::Json none = base::Json::array();
    const base::Json service = {
        {"id", today},
        {"date", today},
        {"title", "Sunday"},
        {"panel", base::Json::array({{{"id", "b2"}, {"label", "Quiet"}, {"kind", "cue"}, {"mute", {"/ch/1"}}}})},
        {"timeline",
         base::Json::array({{{"id", "p1"}, {"time", "00:00"}, {"name", "Doors"}, {"kind", "rehearsal"},
                             {"actions", none},
                             {"items", base::Json::array({{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}})}},
                            {{"id", "p2"}, {"time", "23:59"}, {"name", "Goodbye"}, {"kind", "end"},
                             {"actions", none}, {"items", none}}})}};
    const base::Json doc = {
        {"services", base::Json::array({service})},
        {"library", {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})}}}};
    ASSERT_FALSE(base::WriteFileAtomic(core->ServicePlans->File, doc.dump(), 0640));
    today_ = today;

    relay = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", console->OSCPort()));
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(s);
    app = std::move(*s);
  }

  // The relay's answer to one message from an OSC app.
  std::string Send(const osc::Message& m) {
    auto bytes = m.Encode();
    EXPECT_TRUE(bytes);
    if (!bytes) return "";
    EXPECT_FALSE(app.SendTo(*bytes, relay));
    std::array<std::byte, 2048> buf{};
    auto got = app.RecvFrom(buf, std::stop_token(), 10s);
    EXPECT_TRUE(got) << m.Address;
    if (!got) return "(no answer)";
    auto answer = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
    if (!answer || answer->Args.empty()) return "(no words)";
    const auto* text = std::get_if<std::string>(&answer->Args.front());
    return text ? *text : "(not a text)";
  }
  int64_t Pointer() { return core->Macros->Status().Next; }
  std::string RunAt() { return core->ServicePlans->State(today_).value().At; }

  std::atomic<bool> away{false};
  std::shared_ptr<Freezer> freezer;
  std::string today_;
  base::Endpoint relay;
  base::UdpSocket app;
};

TEST_F(ConsoleGoneOnTheSimulator, EveryGoPathRefusesWhileTheConsoleIsGone) {
  const std::string refused = std::string(assistant::kNotAnswering);
  struct Path {
    std::string what;
    std::function<std::string()> go;  // the answer's words
  };
  const assistant::Context ctx;
  const std::vector<Path> paths = {
      {"a macro GO from an OSC app", [&] { return Send({"/proxy/macro/go", "", {}}); }},
      {"a macro GO from the page, the browser console, MCP or a phone",
       [&] {
         auto went = core->Macros->Go(ctx, {});
         if (!went) return went.error().Message();
         return went->Run.Unsure ? went->Run.Unsure->Message() : std::string();
       }},
      {"a Go Live GO from an OSC app or the Stream Deck", [&] { return Send({"/proxy/golive/go", "", {}}); }},
      {"a Go Live GO from a console button", [&] { return Send({"/proxy/tempo/go", "", {}}); }},
      {"a Go panel press", [&] { return Send({"/proxy/golive/press", "s", {std::string("Quiet")}}); }},
      {"a scene step's or an event GO's press of the stage",
       [&] {
         auto pressed = core->Stage->Press(ctx, "Cues: GO One", {{"/ch/1/mute", 1.0}});
         if (!pressed) return pressed.error().Message();
         return pressed->Unsure ? pressed->Unsure->Message() : std::string();
       }},
      {"house music",
       [&] {
         auto card = stage::house::HouseTransport(*core->Stage, ctx, "play", 0);
         return card ? std::string("played") : card.error().Message();
       }},
  };
  // The run at Doors, which writes nothing: its next GO, the opening
  // song, mutes channel 1.
  ASSERT_EQ(Send({"/proxy/golive/go", "", {}}), "go: Doors");
  for (const char* how : {"frozen", "stopped"}) {
    SCOPED_TRACE(how);
    if (std::string_view(how) == "frozen") {
      freezer->frozen = true;
    } else {
      freezer->frozen = false;
      console->Stop();
    }
    away = true;
    ASSERT_TRUE(testkit::Eventually([&] { return core->Monitor->ConsoleGone(); })) << "the monitor finds it gone";
    const size_t entries = core->Journal->Size();
    const int64_t pointer = Pointer();
    const std::string at = RunAt();
    for (const Path& p : paths) {
      SCOPED_TRACE(p.what);
      const std::string said = p.go();
      EXPECT_THAT(said, HasSubstr(refused));
      EXPECT_EQ(core->Journal->Size(), entries) << "nothing journalled";
      EXPECT_EQ(Pointer(), pointer) << "the cue pointer stays";
      EXPECT_EQ(RunAt(), at) << "the run stays where it was";
      EXPECT_NEAR(SimNumber("/ch/6/fdr"), -30, 0.1) << "the console as it was";
      EXPECT_EQ(SimNumber("/ch/1/mute"), 0);
    }
  }
}

// Frozen before the monitor knows: the GO goes out, isn't confirmed, and
// says so; its entry is marked, the pointer moves on (the console may well
// have taken it), and the console back, its undo needs no force.
TEST_F(ConsoleGoneOnTheSimulator, AMacroGoTheConsoleDoesntConfirmSaysSo) {
  ASSERT_EQ(Pointer(), 0);
  freezer->frozen = true;
  const std::string said = Send({"/proxy/macro/go", "", {}});
  EXPECT_THAT(said, HasSubstr("go: Chorus (the console didn't answer after the change, so it isn't confirmed"));
  EXPECT_EQ(Pointer(), 1);
  const assistant::Entry e = core->Journal->Entries(1).front();
  EXPECT_EQ(e.Reason, "macro: Chorus");
  ASSERT_EQ(e.Changes.size(), 1u);
  EXPECT_TRUE(e.Changes[0].Unconfirmed);
  EXPECT_NEAR(SimNumber("/ch/6/fdr"), -30, 0.1) << "frozen: it never arrived";

  freezer->frozen = false;
  auto [undone, err] = assistant::Outcome(core->Assistant->Undo(assistant::Context(), e.ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(undone.Undoes, e.ID);
  EXPECT_TRUE(SimComesTo("/ch/6/fdr", -30));
}

}  // namespace
}  // namespace tovanel::app
