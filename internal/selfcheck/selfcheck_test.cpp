// The self check on a fake clock, with a sound system in memory and a
// stand-in of the engine's api/mac routes: when passes run, the rows in
// their order with what each is given, the report, the pop-ups and what
// their answers do, the fixes and their undo, and house music.

#include "internal/selfcheck/selfcheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appcore/versions.h"
#include "internal/selfcheck/selfcheck_test.h"

namespace tovanel::selfcheck {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using appcore::AlertAnswer;
using appcore::CheckState;
using appcore::FixAction;
using Case = appcore::SoundOutputStatus::Case;

nlohmann::json Reach(std::string level, std::optional<std::string> extraKey = std::nullopt) {
  nlohmann::json j = {{"state", "x"}, {"ok", level == "ok"},     {"level", level},
                      {"title", "T"}, {"summary", "Reaches it"}, {"message", "It reaches the engine."}};
  if (extraKey) j[*extraKey] = "192.168.1.20";
  return j;
}

TEST_F(SelfCheckTest, PassesComeTwoSecondsAfterStartThenEveryMinute) {
  On([&] { check->Start({}, {}); });
  On([&] { check->Start({}, {}); });  // a second start adds nothing
  Advance(1900ms);
  EXPECT_TRUE(stub.Reports().empty());
  Advance(100ms);
  ASSERT_EQ(stub.Reports().size(), 1u);
  Advance(57s);
  EXPECT_EQ(stub.Reports().size(), 1u);
  Advance(1s);  // 60 s from the start
  EXPECT_EQ(stub.Reports().size(), 2u);

  // Five changes of the sound devices within half a second: one pass more,
  // 0.7 s after the first.
  for (int i = 0; i < 5; ++i) {
    On([&] { audio->Changed(); });
    Advance(100ms);
  }
  EXPECT_EQ(stub.Reports().size(), 2u);
  Advance(200ms);
  EXPECT_EQ(stub.Reports().size(), 3u);
  Advance(2s);
  EXPECT_EQ(stub.Reports().size(), 3u);
  EXPECT_EQ(stub.Views().size(), 3u);
}

TEST_F(SelfCheckTest, RowsInOrder) {
  // No engine supervisor and no answer: the sound, USB and microphone rows.
  stub.View(503, "starting");
  Pass();
  EXPECT_THAT(IDs(), ElementsAre("sound", "usb", "mic"));
  EXPECT_EQ(On([&] { return check->MenuTitle(); }), "Self check");

  // With the supervisor (no child of its own) and the engine's reaches.
  MakeEngine();
  On([&] { check->Start(engine, {}); });
  stub.View({{"house_from_mac", false},
             {"phones", Reach("warning")},
             {"console", Reach("problem", "host")},
             {"words", {{"setup_page", "Rehearsal"}, {"band_files", "team files"}, {"main_room", "Sanctuary"}}}});
  Pass();
  EXPECT_THAT(IDs(), ElementsAre("sound", "engine", "usb", "mic", "phones", "console"));
  EXPECT_EQ(Row("engine").summary, "Not running");  // set up, nothing answers
  EXPECT_EQ(Row("console").headline, "The console isn't answering Tovanel (192.168.1.20)");
  EXPECT_EQ(On([&] { return check->MenuTitle(); }), "Self check: 3 to look at");
  EXPECT_EQ(On([&] { return check->Attention().size(); }), 3u);
  EXPECT_EQ(On([&] { return check->sound.Get().setupPage; }), "Rehearsal");
  EXPECT_TRUE(On([&] { return check->clock.lastRun.Get().has_value(); }));

  // The engine stops answering: the reaches are cleared and their rows go
  // (this app's engine child does not run); the words stay.
  stub.View(500, "");
  Pass();
  EXPECT_THAT(IDs(), ElementsAre("sound", "engine", "usb", "mic"));
  EXPECT_EQ(On([&] { return check->sound.Get().setupPage; }), "Rehearsal");
}

TEST_F(SelfCheckTest, WhatTheRowsAreGiven) {
  // The console's audio: the first recognised device with inputs.
  appcore::AudioDevice noInputs = kWing;
  noInputs.id = 7;
  noInputs.inputs = 0;
  audio->devices = {noInputs, kSpeakers, kWing};
  On([&] {
    check->usbConsole = [] { return std::optional<std::string>("WING"); };
    check->micAccess = [] { return appcore::MicAccess::kDenied; };
  });
  Pass();
  EXPECT_EQ(Row("usb").message, "WING is connected over USB: 48 inputs and 48 outputs on this Mac.");
  EXPECT_EQ(Row("mic").summary, "Not needed now");  // no listener: seen as off
  audio->devices = {noInputs, kSpeakers};
  Pass();
  EXPECT_EQ(Row("usb").summary, "Its audio isn't showing");
}

TEST_F(SelfCheckTest, TheReport) {
  MakeEngine();
  On([&] {
    engine->runningVersion.Set("0.4.8");
    check->Start(engine, {});
    check->hostName = [] { return std::string(); };
  });
  Pass();
  auto reports = stub.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].method, "POST");
  EXPECT_EQ(reports[0].app, appengine::Engine::AppKey());
  EXPECT_EQ(reports[0].type, "application/json");
  auto body = nlohmann::json::parse(reports[0].body);
  EXPECT_EQ(body["mac"], "This Mac");
  EXPECT_EQ(body["app"], "0.4.8");
  EXPECT_EQ(body["engine"], "0.4.8");
  ASSERT_EQ(body["checks"].size(), 4u);
  auto sound = body["checks"][0];
  EXPECT_EQ(sound["id"], "sound");
  EXPECT_EQ(sound["state"], "ok");
  EXPECT_FALSE(sound.contains("fix"));  // no fixes
  EXPECT_FALSE(sound.contains("tip"));
  EXPECT_FALSE(sound.contains("summary"));
  auto eng = body["checks"][1];
  EXPECT_EQ(eng["fix"], "Restart the engine");
  // The view is asked the same way, with no body.
  auto views = stub.Views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].method, "GET");
  EXPECT_EQ(views[0].app, appengine::Engine::AppKey());
  EXPECT_EQ(views[0].type, "");
}

TEST_F(SelfCheckTest, HouseFactsFromTheEngine) {
  audio->defaultOutput = 1;  // music into the WING
  stub.View({{"house_from_mac", true}, {"mac_house_ready", false}, {"mac_house_usb", "USB 1/2"}});
  Pass();
  EXPECT_EQ(defaults->Bool("houseFromMac"), true);
  EXPECT_EQ(Row("sound").state, CheckState::kInfo);
  EXPECT_THAT(Row("sound").message, HasSubstr("USB inputs (USB 1/2)."));
  // A failed look keeps the last facts.
  stub.View(200, R"({"mac_house_ready":true})");
  Pass();
  EXPECT_EQ(Row("sound").state, CheckState::kInfo);
  EXPECT_TRUE(alerts.empty());  // house music from here: no media warning

  // The house fix: stored, told to the engine, checked again whatever it says.
  On([&] { defaults->SetBool("houseFromMac", false); });
  std::atomic<bool> done = false;
  On([&] { check->SetHouse(false, [&] { done = true; }); });
  Settle(6);
  EXPECT_TRUE(done);
  auto houses = stub.Houses();
  ASSERT_EQ(houses.size(), 1u);
  EXPECT_EQ(houses[0].body, R"({"on":false})");
  EXPECT_EQ(houses[0].app, appengine::Engine::AppKey());
  EXPECT_EQ(houses[0].type, "application/json");
}

TEST_F(SelfCheckTest, MacView) {
  struct Case {
    std::string body;
    bool reads;
  };
  for (const Case& c : {Case{R"({"house_from_mac":false})", true},
                        Case{R"({"house_from_mac":true,"mac_house_ready":true,"mac_house_usb":"USB 1/2",)"
                             R"("phones":{"state":"x","level":"ok","summary":"s","message":"m","fix":"f"},)"
                             R"("console":{"state":"x","level":"ok","summary":"s","message":"m","host":"h"},)"
                             R"("words":{"setup_page":"Rehearsal"},"report":null,"fresh":true})",
                             true},
                        Case{R"({"mac_house_ready":true})", false}, Case{R"({"house_from_mac":"yes"})", false},
                        Case{R"({"house_from_mac":false,"phones":{"state":"x","level":"ok","summary":"s"}})", false},
                        Case{R"({"house_from_mac":false,"console":{"level":"ok","summary":"s","message":"m"}})", false},
                        Case{"not json", false}}) {
    EXPECT_EQ(MacView::Decode(c.body).has_value(), c.reads) << c.body;
  }
  auto v = MacView::Decode(R"({"house_from_mac":true,"mac_house_usb":"USB 3/4","words":{"band_files":"team files"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->houseUSB, "USB 3/4");
  EXPECT_FALSE(v->houseReady.has_value());
  EXPECT_EQ(v->words->at("band_files"), "team files");
}

TEST_F(SelfCheckTest, PopUpsAndTheirAnswers) {
  struct Want {
    std::string message;
    std::vector<std::string> buttons;
  };
  struct Step {
    std::string name;
    std::function<void()> setUp;
    std::optional<AlertAnswer> answer;  // none: no pop-up expected
    std::optional<Want> want;
    std::function<void()> check;
  };
  const Want mediaAlert{"The WING is this Mac's sound output",
                        {"Use this Mac's speakers", "I play house music from this Mac", "Keep the WING"}};
  const Want alertsAlert{"Alert sounds play into the WING",
                         {"Move alerts to this Mac's speakers", "Keep them on the WING"}};
  std::vector<Step> steps = {
      {"media into the WING", [&] { audio->defaultOutput = 1; }, AlertAnswer{2, false}, mediaAlert,
       [&] { EXPECT_EQ(check->Policy().snoozed, std::set<std::string>{"media"}); }},
      {"still there, and snoozed", [] {}, std::nullopt, std::nullopt, [] {}},
      {"the alerts too, now the case of alerts",
       [&] {
         defaults->SetBool("houseFromMac", true);
         audio->systemOutput = 1;
       },
       AlertAnswer{1, true}, alertsAlert,
       [&] {
         EXPECT_FALSE(check->warnings.Get());
         EXPECT_EQ(defaults->Bool("soundOutputWarnings"), false);
       }},
  };
  stub.View(500, "");
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    On([&] { s.setUp(); });
    size_t before = alerts.size();
    if (s.answer) On([&] { answers.push_back(*s.answer); });
    Pass();
    On([&] {
      if (s.want) {
        ASSERT_EQ(alerts.size(), before + 1);
        EXPECT_EQ(alerts[before].message, s.want->message);
        EXPECT_EQ(alerts[before].buttons, s.want->buttons);
        EXPECT_EQ(alerts[before].suppression, "Don't warn me again on this Mac");
        EXPECT_TRUE(alerts[before].warning);
      } else {
        EXPECT_EQ(alerts.size(), before);
      }
      s.check();
    });
  }
  // The alerts text, whole.
  EXPECT_EQ(alerts[1].text,
            "Alert sounds and notifications on this Mac play into the console's USB inputs, and into the PA if those "
            "channels are routed. Moving them to this Mac's speakers leaves your music where it is.\n\nTip: while "
            "you're live, turn on a Focus (Do Not Disturb) too.");
}

// The words that name the computer, by desktop: the report's name when it
// has none, the media pop-up, the confirmation of a fix, the failure of
// one with no speakers and of an undo whose output is gone.
TEST_F(SelfCheckTest, TheWordsOfEachDesktop) {
  struct Case {
    appcore::Desktop desktop;
    std::string name, message, suppression, text, confirmation, noSpeakers;
    std::vector<std::string> buttons;
    std::string gone;
  };
  const Case cases[] = {
      {appcore::Desktop::kMac, "This Mac", "The WING is this Mac's sound output", "Don't warn me again on this Mac",
       "Music and any media on this Mac will play into the console's USB inputs, and into the PA if those channels "
       "are routed. Tovanel doesn't need the WING as the sound output: it finds the WING's input by name.",
       "Alert sounds, notifications and media on this Mac play on Built-in Audio Analog Stereo, not into the WING.",
       "This Mac has no other sound output. Choose one in System Settings → Sound.",
       {"Use this Mac's speakers", "I play house music from this Mac", "Keep the WING"},
       "That sound output isn't on this Mac anymore."},
      {appcore::Desktop::kLinux, "This computer", "The WING is this computer's sound output",
       "Don't warn me again on this computer",
       "Music and any media on this computer will play into the console's USB inputs, and into the PA if those "
       "channels are routed. Tovanel doesn't need the WING as the sound output: it finds the WING's input by name.",
       "Alert sounds, notifications and media on this computer play on Built-in Audio Analog Stereo, not into the "
       "WING.",
       "This computer has no other sound output. Choose one in Settings → Sound.",
       {"Use this computer's speakers", "I play house music from this computer", "Keep the WING"},
       "That sound output isn't on this computer anymore."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio->devices = {kWing, kSpeakers};
    audio->defaultOutput = 1;
    audio->systemOutput = 2;
    Make();
    stub.View(500, "");
    On([&] {
      check->desktop = c.desktop;
      check->hostName = [] { return std::string(); };
      alerts.clear();
      answers.push_back({2, false});  // keep the WING
    });
    Pass();
    ASSERT_EQ(On([&] { return alerts.size(); }), 1u);
    EXPECT_EQ(alerts[0].message, c.message);
    EXPECT_EQ(alerts[0].suppression, c.suppression);
    EXPECT_EQ(alerts[0].text, c.text);
    EXPECT_EQ(alerts[0].buttons, c.buttons);
    auto reports = stub.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(nlohmann::json::parse(reports.back().body)["mac"], c.name);

    On([&] { answers.push_back({0, false}); });
    On([&] { check->Perform(FixAction::kUseSpeakers); });
    Settle();
    EXPECT_EQ(alerts.back().text, c.confirmation);
    audio->devices = {kWing};
    On([&] { check->Perform(FixAction::kMoveAlerts); });
    EXPECT_EQ(alerts.back().text, c.noSpeakers);
    On([&] { check->UndoLast(); });
    EXPECT_EQ(alerts.back().message, "Couldn't put the sound output back");
    EXPECT_EQ(alerts.back().text, c.gone);
  }
}

TEST_F(SelfCheckTest, MediaPopUpTextsAndNoSpeakers) {
  struct Case {
    std::string name;
    std::vector<appcore::AudioDevice> devices;
    std::optional<uint32_t> alerts;
    std::string text;
    std::string first;
  };
  for (const Case& c :
       {Case{"with speakers",
             {kWing, kSpeakers},
             2,
             "Music and any media on this Mac will play into the console's USB inputs, and into the PA if those "
             "channels are routed. Tovanel doesn't need the WING as the sound output: it finds the WING's input by "
             "name.",
             "Use this Mac's speakers"},
        Case{"alerts too, no speakers",
             {kWing},
             1,
             "Alert sounds, notifications and any media on this Mac will play into the console's USB inputs, and into "
             "the PA if those channels are routed. Tovanel doesn't need the WING as the sound output: it finds the "
             "WING's input by name.",
             "Open Sound settings"}}) {
    SCOPED_TRACE(c.name);
    audio->devices = c.devices;
    audio->defaultOutput = 1;
    audio->systemOutput = c.alerts;
    Make();
    On([&] {
      alerts.clear();
      answers.push_back({0, false});
    });
    Pass();
    ASSERT_GE(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, c.text);
    EXPECT_EQ(alerts[0].buttons[0], c.first);
  }
  // The first button without speakers opens the settings.
  EXPECT_THAT(opened, ElementsAre("sound settings"));
}

TEST_F(SelfCheckTest, UseSpeakersTickedAndUndone) {
  audio->defaultOutput = 1;
  audio->systemOutput = 1;
  // "Use this Mac's speakers" with the box ticked; then the confirmation's "Undo".
  On([&] {
    answers.push_back({0, true});
    answers.push_back({1, false});
  });
  Pass();
  Settle();
  ASSERT_GE(alerts.size(), 2u);
  EXPECT_FALSE(On([&] { return check->warnings.Get(); }));
  EXPECT_EQ(alerts[1].message, "Sound now plays on Built-in Audio Analog Stereo");
  EXPECT_EQ(alerts[1].text,
            "Alert sounds, notifications and media on this Mac play on Built-in Audio Analog Stereo, not into the "
            "WING.");
  EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"OK", "Undo"}));
  // Undone: the outputs are back, nothing left to undo, both cases snoozed.
  EXPECT_EQ(audio->defaultOutput, 1u);
  EXPECT_EQ(audio->systemOutput, 1u);
  EXPECT_FALSE(On([&] { return check->undo.Get().has_value(); }));
  EXPECT_EQ(On([&] { return check->Policy().snoozed; }), (std::set<std::string>{"alerts", "media"}));
}

TEST_F(SelfCheckTest, FixesAndTheirFailures) {
  // The alerts moved, and "OK" keeps the undo for the window's own button.
  audio->systemOutput = 1;
  On([&] { answers.push_back({0, false}); });
  On([&] { check->Perform(FixAction::kMoveAlerts); });
  Settle();
  EXPECT_EQ(alerts.back().message, "Alert sounds now play on Built-in Audio Analog Stereo");
  EXPECT_EQ(alerts.back().text,
            "Alert sounds and notifications play on Built-in Audio Analog Stereo, not into the WING. Music stays "
            "where it was.");
  EXPECT_EQ(audio->systemOutput, 2u);
  EXPECT_EQ(audio->defaultOutput, 2u);
  const std::string gone = "That sound output isn't on this Mac anymore.";
  auto undo = On([&] { return check->undo.Get(); });
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->first, (appcore::OutputUndo{std::nullopt, 1}));
  EXPECT_EQ(undo->second, "Built-in Audio Analog Stereo");

  // The WING unplugged meanwhile: the undo fails and is kept for another try.
  audio->devices = {kSpeakers};
  On([&] { check->UndoLast(); });
  EXPECT_EQ(alerts.back().message, "Couldn't put the sound output back");
  EXPECT_EQ(alerts.back().text, gone);
  EXPECT_TRUE(On([&] { return check->undo.Get().has_value(); }));

  // No speakers: nothing changes, the undo stays.
  audio->devices = {kWing};
  On([&] { check->Perform(FixAction::kMoveAlerts); });
  EXPECT_EQ(alerts.back().message, "Couldn't change the sound output");
  EXPECT_EQ(alerts.back().text, "This Mac has no other sound output. Choose one in System Settings → Sound.");
  EXPECT_TRUE(On([&] { return check->undo.Get().has_value(); }));

  // The alert output refuses after the default moved: the default is put
  // back, and no undo is left behind for it.
  audio->devices = {kWing, kSpeakers};
  audio->defaultOutput = 1;
  audio->systemOutput = 1;
  audio->refuseSystem = -50;
  On([&] { check->undo.Set(std::nullopt); });
  On([&] { check->Perform(FixAction::kUseSpeakers); });
  EXPECT_EQ(alerts.back().message, "Couldn't change the sound output");
  EXPECT_EQ(alerts.back().text, "macOS didn't change the alert sound output (-50).");
  EXPECT_EQ(audio->defaultOutput, 1u);
  EXPECT_EQ(audio->systemOutput, 1u);
  EXPECT_FALSE(On([&] { return check->undo.Get().has_value(); }));
}

TEST_F(SelfCheckTest, ActionsThatOpenThings) {
  struct Case {
    FixAction action;
    std::string opened;
  };
  for (const Case& c :
       {Case{FixAction::kOpenSoundSettings, "sound settings"}, Case{FixAction::kOpenMicSettings, "mic settings"},
        Case{FixAction::kSetUpHouse, "#soundcheck"}, Case{FixAction::kOpenPhoneSettings, "#settings/cloud"},
        Case{FixAction::kFindConsole, "#setup"}}) {
    On([&] { check->Perform(c.action); });
    EXPECT_EQ(opened.back(), c.opened);
  }
  EXPECT_EQ(opened.size(), 5u);
}

TEST_F(SelfCheckTest, TheOldEngine) {
  MakeEngine();
  On([&] {
    engine->state.Set(appengine::EngineState::OtherCopy());
    check->Start(engine, {});
  });
  stub.View(500, "");
  On([&] { answers.push_back({0, false}); });  // "Stop the old copy"
  Advance(2s);                                 // the first pass
  EXPECT_EQ(Row("engine").state, CheckState::kProblem);
  ASSERT_GE(On([&] { return alerts.size(); }), 1u);
  EXPECT_EQ(alerts[0].message, "An older copy of Tovanel is still running");
  EXPECT_EQ(alerts[0].text, Row("engine").message);
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Stop the old copy", "Not now"}));
  // The stop finds nothing on the port: said, and checked again 3 s later.
  Settle();
  ASSERT_EQ(On([&] { return alerts.size(); }), 2u);
  EXPECT_EQ(alerts[1].message, "Couldn't stop the old copy");
  EXPECT_EQ(alerts[1].text, "Nothing is holding the engine's port anymore.");
  size_t reports = stub.Reports().size();
  Advance(2900ms);
  EXPECT_EQ(stub.Reports().size(), reports);
  Advance(100ms);
  EXPECT_EQ(stub.Reports().size(), reports + 1);
  // Offered once while the app runs, however long the problem lasts.
  EXPECT_EQ(On([&] { return alerts.size(); }), 2u);

  // A pass that pops the sound warning up offers no engine alert.
  Make();
  On([&] { check->Start(engine, {}); });
  audio->defaultOutput = 1;
  Pass();
  ASSERT_EQ(On([&] { return alerts.size(); }), 3u);
  EXPECT_EQ(alerts[2].message, "The WING is this Mac's sound output");
  EXPECT_FALSE(On([&] { return check->ShownEngineProblem(); }));
}

// The engine this computer's package runs as its service holds the port:
// no old copy, nothing offered to stop it and no pop-up; asked again each
// pass, so once the service is stopped the copy on the port is one again.
TEST_F(SelfCheckTest, ThePackagesServiceIsNoOldCopy) {
  MakeEngine();
  std::atomic<int> asked = 0;
  std::atomic<bool> runs = true;
  On([&] {
    check->packagedService = [&] {
      ++asked;
      return runs.load();
    };
    engine->state.Set(appengine::EngineState::OtherCopy());
    engine->runningVersion.Set("0.4.7");
    check->Start(engine, {});
  });
  stub.View(500, "");
  Advance(2s);  // the first pass
  Settle();
  EXPECT_EQ(asked, 1);
  auto row = Row("engine");
  EXPECT_EQ(row.state, CheckState::kOK);
  EXPECT_EQ(row.summary, "Version 0.4.7 (the package's service)");
  EXPECT_TRUE(row.fixes.empty());
  EXPECT_EQ(On([&] { return alerts.size(); }), 0u) << "no offer to stop it";
  EXPECT_TRUE(On([&] { return check->Attention().empty(); }));
  ASSERT_FALSE(stub.Reports().empty());
  EXPECT_THAT(stub.Reports().back().body, Not(HasSubstr("old copy")));

  runs = false;
  Pass();
  EXPECT_EQ(Row("engine").state, CheckState::kProblem);
  EXPECT_EQ(Row("engine").summary, "An old copy is running");

  // Without another copy answering, the package isn't asked.
  On([&] { engine->state.Set(appengine::EngineState::NotSetUp()); });
  int before = asked;
  Pass();
  EXPECT_EQ(asked, before);
}

// A stop signal while a question is on screen: the app's end closes it,
// and neither the answer the window gives as it goes nor the schedule
// starts anything (a fix, another question, a pass) for an engine that is
// stopping.
TEST_F(SelfCheckTest, TheAppsEndClosesAnOpenQuestion) {
  MakeEngine();
  struct Case {
    std::string name;
    std::function<void()> setUp;  // on the loop
    std::string question;
    int defaultOutput;  // the sound output after, as before the question
  };
  const std::vector<Case> cases = {
      {"the older copy", [&] { engine->state.Set(appengine::EngineState::OtherCopy()); },
       "An older copy of Tovanel is still running", 2},
      {"the sound output",
       [&] {
         engine->state.Set(appengine::EngineState::NotSetUp());
         audio->defaultOutput = 1;
       },
       "The WING is this Mac's sound output", 1},
  };
  stub.View(500, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    std::vector<std::string> asked;
    int closed = 0;
    On([&] {
      c.setUp();
      check->shell.closeAlert = [&] { ++closed; };
      // The signal arrives while the question waits for its answer; the
      // window then gives the first button's.
      check->shell.alert = [&](const appcore::Alert& a) {
        asked.push_back(a.message);
        check->Quit();
        return AlertAnswer{0, false};
      };
      check->Start(engine, {});
    });
    Advance(2s);  // the first pass
    Settle();
    EXPECT_EQ(asked, std::vector<std::string>{c.question});
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(audio->defaultOutput, c.defaultOutput) << "no fix made";
    const size_t reports = stub.Reports().size();
    Advance(3min);
    Settle();
    EXPECT_EQ(stub.Reports().size(), reports) << "no pass after the end";
    EXPECT_EQ(asked.size(), 1u);
    On([&] { check->Perform(FixAction::kRestartEngine); });
    EXPECT_FALSE(On([&] { return engine->Restarting(); })) << "nothing restarts an engine that is stopping";
    audio->defaultOutput = 2;
  }
}

TEST_F(SelfCheckTest, WithoutAnEngineTheStopStillChecksAgain) {
  On([&] { check->Perform(FixAction::kStopOldEngine); });
  Advance(3s);
  EXPECT_EQ(stub.Reports().size(), 1u);
  On([&] { check->Perform(FixAction::kRestartEngine); });
  Advance(4s);
  EXPECT_EQ(stub.Reports().size(), 2u);
}

TEST_F(SelfCheckTest, SnapshotsAndTheMenuCheck) {
  audio->defaultOutput = 1;
  Make(Path("shots"));
  Pass();
  EXPECT_THAT(pictures, ElementsAre(Path("shots") + "/popup-media.png"));
  EXPECT_EQ(On([&] { return alerts.size(); }), 1u);  // drawn, not shown
  EXPECT_TRUE(opened.empty());

  // While the built-in menu check runs: rows and report, no pop-up.
  Make();
  On([&] { check->menuCheck = true; });
  size_t reports = stub.Reports().size();
  Pass();
  EXPECT_EQ(pictures.size(), 1u);
  EXPECT_EQ(On([&] { return alerts.size(); }), 1u);
  EXPECT_EQ(stub.Reports().size(), reports + 1);
  EXPECT_EQ(Row("sound").state, CheckState::kWarning);
}

}  // namespace
}  // namespace tovanel::selfcheck
