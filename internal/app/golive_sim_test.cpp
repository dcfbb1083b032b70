// Go Live from an OSC app: a core on the console simulator, on loopback,
// with today's service and no web server or route list at all;
// "/proxy/golive/go", "back", "press" and "lead" sent through the relay
// step the core's own run and press the Go panel, and the relay's answers,
// the simulator and the journal say what happened; the buttons service's
// GO steps the same run; a tempo the console took but didn't confirm is
// answered with its warning.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/app/golive.h"
#include "internal/app/simcore_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/serviceplan/store.h"
#include "internal/testkit/eventually.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

class GoLiveOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    ASSERT_FALSE(console->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    // Answering as the console does until a test arms it.
    ASSERT_NO_FATAL_FAILURE(StartCore([this](Core& c) {
      ASSERT_TRUE(c.Assistant);
      quiet = std::make_shared<assistant::QuietAfterAWrite>(c.Assistant->Console);
      c.Assistant->Console = quiet;
    }));
    ASSERT_TRUE(core->ServicePlans && core->Stage);
    const std::string today = core->ServicePlans->Clock().Format("2006-01-02");
    const base::Json none = base::Json::array();
    const base::Json service = {
        {"id", today},
        {"date", today},
        {"title", "Sunday"},
        {"panel", base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}},
                                     {{"id", "b2"}, {"label", "Quiet"}, {"kind", "cue"}, {"mute", {"/ch/1"}}}})},
        {"timeline",
         base::Json::array({{{"id", "p1"}, {"time", "00:00"}, {"name", "Doors"}, {"kind", "rehearsal"},
                             {"actions", none},
                             {"items", base::Json::array({{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}})}},
                            {{"id", "p2"}, {"time", "23:59"}, {"name", "Goodbye"}, {"kind", "end"},
                             {"actions", none}, {"items", none}}})}};
    const base::Json doc = {{"services", base::Json::array({service})},
                            {"library", {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})}}}};
    ASSERT_FALSE(base::WriteFileAtomic(core->ServicePlans->File, doc.dump(), 0640));
    // Nothing but the core: it built its run and wired its triggers to it.
    ASSERT_TRUE(core->GoLive && core->GoOutside);

    relay = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", console->OSCPort()));
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(s);
    app = std::move(*s);
  }

  // The relay's answer to one message from the OSC app.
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
    EXPECT_TRUE(answer);
    if (!answer || answer->Args.empty()) return "(no words)";
    EXPECT_EQ(answer->Address, m.Address);
    const auto* text = std::get_if<std::string>(&answer->Args.front());
    return text ? *text : "(not a text)";
  }
  std::string Newest() {
    auto e = core->Journal->Entries(1);
    return e.empty() ? "(none)" : e.front().Reason;
  }

  base::Endpoint relay;
  base::UdpSocket app;
  std::shared_ptr<assistant::QuietAfterAWrite> quiet;
};

TEST_F(GoLiveOnTheSimulator, TheFourAddressesStepAndPressTodaysRun) {
  EXPECT_EQ(Send({"/proxy/golive/go", "", {}}), "go: Doors");
  const std::string song = Send({"/proxy/golive/go", "", {}});
  EXPECT_TRUE(song.starts_with("go: Opening song")) << song;
  EXPECT_EQ(Newest(), "GO: Opening song");
  EXPECT_TRUE(testkit::Eventually([&] { return SimNumber("/ch/1/mute") == 1; })) << "the song's cue mutes channel 1";

  EXPECT_EQ(Send({"/proxy/golive/back", "", {}}), "back: Doors");
  EXPECT_TRUE(testkit::Eventually([&] { return SimNumber("/ch/1/mute") == 0; })) << "Back undoes the song";

  EXPECT_EQ(Send({"/proxy/golive/press", "s", {std::string(" quiet ")}}), "pressed: Quiet");
  EXPECT_EQ(Newest(), "Go panel: Quiet");
  EXPECT_TRUE(testkit::Eventually([&] { return SimNumber("/ch/1/mute") == 1; })) << "the press mutes channel 1";
  EXPECT_EQ(Send({"/proxy/golive/press", "s", {std::string("Organ")}}), R"(error: no Go panel button named "Organ")");

  const size_t entries = core->Journal->Size();
  EXPECT_EQ(Send({"/proxy/golive/lead", "s", {std::string("Nobody")}}),
            "error: Nobody isn't one of this song's leads");
  EXPECT_EQ(core->Journal->Size(), entries);
  EXPECT_EQ(SimNumber("/ch/1/mute"), 1);

  // The buttons service's GO (a console button, or the tempo trigger's)
  // steps the same run.
  ASSERT_TRUE(core->Buttons);
  const std::string again = Send({"/proxy/tempo/go", "", {}});
  EXPECT_TRUE(again.starts_with("go: Opening song")) << again;
  // Channel 1 is muted already, so the console doesn't change: the run does.
  const std::string today = core->ServicePlans->Clock().Format("2006-01-02");
  EXPECT_EQ(core->ServicePlans->State(today).value().At, "i1");

  // Once the core lets its Go Live go (as its Close does, the engine
  // stopping), its triggers no longer reach it, and hold none of it:
  // nothing steps.
  std::weak_ptr<const golive::Run> run = core->GoLive;
  core->GoOutside.reset();
  core->GoLive.reset();
  EXPECT_TRUE(run.expired()) << "the triggers hold the run";
  const size_t before = core->Journal->Size();
  EXPECT_EQ(Send({"/proxy/golive/go", "", {}}), "error: Go Live has stopped");
  EXPECT_EQ(Send({"/proxy/golive/press", "s", {std::string("Quiet")}}), "error: Go Live has stopped");
  EXPECT_EQ(core->Journal->Size(), before);
  EXPECT_EQ(core->ServicePlans->State(today).value().At, "i1");
}

// A tempo the console took but didn't confirm, asked for by an OSC app
// directly or by a GO onto a song with one: the answer says it as set with
// the warning beside it, and the console holds it.
TEST_F(GoLiveOnTheSimulator, AnUnconfirmedTempoCarriesItsWarningOnEveryDoor) {
  // A song with a tempo and no cue: its GO writes nothing, so the tempo's
  // writes are the first the quiet console takes.
  const std::string today = core->ServicePlans->Clock().Format("2006-01-02");
  const base::Json none = base::Json::array();
  const base::Json service = {
      {"id", today},
      {"date", today},
      {"title", "Sunday"},
      {"panel", none},
      {"timeline",
       base::Json::array({{{"id", "p1"}, {"time", "00:00"}, {"name", "Doors"}, {"kind", "rehearsal"},
                           {"actions", none},
                           {"items", base::Json::array({{{"id", "i1"}, {"name", "Opening song"}, {"bpm", 150}},
                                                        {{"id", "i2"}, {"name", "Second song"}, {"bpm", 100}}})}},
                          {{"id", "p2"}, {"time", "23:59"}, {"name", "Goodbye"}, {"kind", "end"}, {"actions", none},
                           {"items", none}}})}};
  ASSERT_FALSE(base::WriteFileAtomic(core->ServicePlans->File,
                                     base::Json({{"services", base::Json::array({service})}}).dump(), 0640));
  EXPECT_EQ(Send({"/proxy/golive/go", "", {}}), "go: Doors");
  ASSERT_TRUE(core->Buttons);
  ASSERT_TRUE(testkit::Eventually([&] { return core->Buttons->FXSlots().size() >= 2; }));

  struct Door {
    const char* name;
    osc::Message m;
    std::string head;  // the words before the warning, which closes them in brackets
    double bpm;        // the tempo the settings hold after
  };
  const std::vector<Door> doors{
      {"the tempo sent as a number", {"/proxy/tempo/bpm", "f", {90.0f}}, "90 BPM (", 90},
      {"a GO onto a song", {"/proxy/golive/go", "", {}}, "go: Opening song, 150 BPM (", 150},
      {"the buttons' GO onto a song", {"/proxy/tempo/go", "", {}}, "go: Second song, 100 BPM (", 100},
  };
  for (const Door& d : doors) {
    SCOPED_TRACE(d.name);
    const size_t before = core->Journal->Size();
    quiet->armed = true;
    const std::string words = Send(d.m);
    std::string warning;
    if (words.starts_with(d.head) && words.ends_with(")") && words.size() > d.head.size() + 1) {
      warning = words.substr(d.head.size(), words.size() - d.head.size() - 1);
    } else {
      ADD_FAILURE() << "the words: " << words;
    }
    std::optional<int64_t> entry;
    if (core->Journal->Size() > before) entry = core->Journal->Entries(1).front().ID;
    if (!assistant::MadeWhileQuiet(*quiet, *core->Journal, before, entry, warning, words)) continue;
    EXPECT_EQ(core->Buttons->Store->Get().Tempo.BPM, d.bpm);
    // A stereo delay follows the tap on a quarter note.
    EXPECT_TRUE(SimComesTo("/fx/5/time", 60000 / d.bpm, 0.5));
  }
}

}  // namespace
}  // namespace tovanel::app
