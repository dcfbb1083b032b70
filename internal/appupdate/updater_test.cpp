/*
 * Drives the updater through a scripted host and checks what it sends to the engine, what it shows
 * and logs, and in which order. A test queues the engine's answers and the alert buttons, makes
 * the updater from host(), calls its methods and then reads the lists Scripted has filled. The
 * host leaves onMain and background empty, so the work runs on the test's own thread and is
 * finished when the call returns. The status texts are tested as plain functions of a view, and
 * the HTTP request against a local fake server, with a second thread where a wait is to be
 * stopped.
 */
#include "internal/appupdate/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::appupdate {
namespace {

namespace fs = std::filesystem;
using base::Json;

// One request as the updater made it. No body and the body "{}" are different things here, which
// is why body is optional.
struct Sent {
  std::string path, method;
  std::optional<std::string> body;
};

// A scripted app around the updater: the engine's answers by method and
// path (the last one repeats), alerts answered from a list, timers kept.
struct Scripted {
  testkit::TempDir tmp{"updater"};
  // The key is method, space, path, as in "GET api/mac/update". An empty optional in the queue
  // stands for an engine that gave no answer.
  std::map<std::string, std::deque<std::optional<EngineAnswer>>> answers;
  std::vector<Sent> sent;
  std::vector<appcore::Alert> alerts;
  // Shared by plain alerts and showText, used up in the order they appear; once it is empty each
  // further one gets 0, the first button. askText takes nothing from it.
  std::deque<int> buttons;
  std::vector<std::pair<base::Duration, std::function<void()>>> later;
  // Counts the repeating timers without keeping their function, so no poll runs by itself: a test
  // calls Poll.
  int everies = 0;
  bool child = true;
  // events holds the watchdog, the engine's stop and the quit in one list, so that a test can
  // check their order and not just that each happened.
  std::vector<std::string> notified, opened, events;
  // What the report's text field returns; none is a field closed without the first button.
  std::optional<std::string> note;
  std::string shown;
  int direct = 0;
  std::function<base::Result<std::string>(const UpdateOrder&)> stage;

  void answer(const std::string& key, long status, std::string body) { answers[key].push_back(EngineAnswer{status, std::move(body)}); }
  void silent(const std::string& key) { answers[key].push_back(std::nullopt); }

  // The functions capture this, so the Scripted must stay where it is and outlive the updater made
  // from its host. The tests declare it first for that reason.
  UpdaterHost host(bool testCopy = false) {
    UpdaterHost h;
    h.after = [this](base::Duration d, std::function<void()> fn) { later.emplace_back(d, std::move(fn)); };
    h.every = [this](base::Duration, base::Duration, std::function<void()>) { ++everies; };
    h.engineChild = [this] { return child; };
    h.stopEngine = [this] { events.push_back("stop engine"); };
    h.quit = [this] { events.push_back("quit"); };
    h.call = [this](const std::string& path, const std::string& method, const std::optional<std::string>& body) {
      sent.push_back({path, method, body});
      // The lookup creates an empty queue for a key nobody scripted, and that reads as no answer:
      // a forgotten answer looks like a silent engine, not like a test error.
      auto& q = answers[method + " " + path];
      if (q.empty()) return std::optional<EngineAnswer>{};
      auto a = q.front();
      // The last answer stays. With 409 and 200 queued, the calls get 409, 200, 200 and so on.
      if (q.size() > 1) q.pop_front();
      return a;
    };
    h.shell.alert = [this](const appcore::Alert& a) {
      alerts.push_back(a);
      int b = buttons.empty() ? 0 : buttons.front();
      if (!buttons.empty()) buttons.pop_front();
      return appcore::AlertAnswer{.button = b};
    };
    h.notify = [this](const std::string& id, const std::string& title, const std::string& body) {
      notified.push_back(id + " | " + title + " | " + body);
    };
    h.open = [this](const std::string& url) { opened.push_back(url); };
    h.directCheck = [this] { ++direct; };
    h.askText = [this](const appcore::Alert& a) {
      alerts.push_back(a);
      return note;
    };
    h.showText = [this](const appcore::Alert& a, const std::string& text) {
      alerts.push_back(a);
      shown = text;
      int b = buttons.empty() ? 0 : buttons.front();
      if (!buttons.empty()) buttons.pop_front();
      return b;
    };
    // The return type is spelled out because the two returns have different types, a Result and an
    // unexpected.
    h.stage = [this](const UpdateOrder& o) -> base::Result<std::string> {
      if (stage) return stage(o);
      return std::unexpected(base::NewError("no stage"));
    };
    // Starting the watchdog succeeds here with a fixed process id, which the install test looks
    // for in the log.
    h.launchWatchdog = [this](const UpdateOrder&, const std::string& staged) {
      events.push_back("watchdog " + staged);
      return base::Result<pid_t>(4242);
    };
    h.updatesDir = tmp.Path("Updates");
    h.logsDir = tmp.Path("logs");
    h.appVersion = "1.4.1";
    // No beta suffix, so that the beta menu item doesn't show by itself; the beta poll test sets
    // another build.
    h.buildFull = "1.4.1";
    h.testCopy = testCopy;
    return h;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& s : sent) out.push_back(s.method + " " + s.path);
    return out;
  }
  // Runs the kept timers whose delay is exactly d and leaves them in the list, so a second call
  // with the same delay would run them again.
  void fire(base::Duration d) {
    for (auto& [when, fn] : later)
      if (when == d) fn();
  }
};

// The "%s" is a plain marker that resultText replaces, not a format. All the members are needed:
// the last case of the start test leaves out "at" and isn't taken as a result.
constexpr std::string_view kResult = R"({"version":"1.4.2","from":"1.4.1","state":"%s","message":"It broke.","at":"2026-01-01T00:00:00Z"})";

std::string resultText(const std::string& state) {
  std::string s(kResult);
  return s.replace(s.find("%s"), 2, state);
}

// The result file leads to two separate things: an alert 3 s after the start and a report to the
// engine on the next poll. A test copy skips the alert but still reports, and "installed" causes
// neither.
TEST(UpdaterStart, ReadsTheResultOnceAndSchedulesThePolls) {
  struct Case {
    std::string file;
    bool testCopy;
    std::vector<std::string> alerts;  // messages shown 3 s later
    bool reported;
  };
  for (const auto& c : std::vector<Case>{
           {resultText("installed"), false, {}, false},
           {resultText("failed"), false, {"Tovanel 1.4.2 didn't install"}, true},
           {resultText("rolled_back"), false, {"Tovanel 1.4.2 didn't start properly"}, true},
           {resultText("failed"), true, {}, true},
           {R"({"version":"1.4.2","from":"1.4.1","state":"failed","message":"x"})", false, {}, false},
       }) {
    SCOPED_TRACE(c.file);
    Scripted s;
    // Written before Start, which is where the file is read.
    s.tmp.Write("Updates/result.json", c.file);
    auto up = Updater::Make(s.host(c.testCopy));
    up->Start();
    // The second Start must add neither a second poll timer nor a second alert, as the counts
    // below show.
    up->Start();
    EXPECT_EQ(s.everies, 1);
    s.fire(std::chrono::seconds(3));
    std::vector<std::string> shown;
    for (auto& a : s.alerts) shown.push_back(a.message);
    EXPECT_EQ(shown, c.alerts);
    if (!s.alerts.empty()) {
      EXPECT_EQ(s.alerts[0].text, "It broke. Tovanel won't try it again by itself; choose Update in its menu to try again.");
    }
    s.answer("POST api/mac/update/result", 200, "{}");
    s.answer("GET api/mac/update", 200, "{}");
    up->Poll();
    // The report has to be the first request of the poll, ahead of the question for the view.
    EXPECT_EQ(!s.sent.empty() && s.sent[0].path == "api/mac/update/result", c.reported);
    if (c.reported) {
      // Just version, state and message go to the engine; the file's "from" and "at" stay behind.
      EXPECT_EQ(Json::parse(*s.sent[0].body), (Json{{"version", "1.4.2"}, {"state", s.sent.empty() ? "" : Json::parse(c.file)["state"].get<std::string>()}, {"message", "It broke."}}));
    }
    // Reported or installed: gone; undecodable: left alone.
    EXPECT_EQ(fs::exists(s.tmp.Path("Updates/result.json")), !c.reported && c.file.find("installed") == std::string::npos);
  }
}

// The file is the lasting copy of the result, so it may go only after a 200. A 500 and a missing
// answer both end the poll before the view is asked, and the next poll sends the report again.
TEST(UpdaterPoll, AResultNotTakenStaysPendingAndNoViewIsAsked) {
  Scripted s;
  s.tmp.Write("Updates/result.json", resultText("failed"));
  auto up = Updater::Make(s.host());
  up->Start();
  s.answer("POST api/mac/update/result", 500, "{}");
  // Scripted although it mustn't be asked for yet: a poll that went on too early would then show
  // up in the paths below.
  s.answer("GET api/mac/update", 200, R"({"current":"1.4.1"})");
  up->Poll();
  // Assigned, not queued: an answer added with answer() would come after the old 500, which would
  // be given once more.
  s.answers["POST api/mac/update/result"] = {std::nullopt};
  up->Poll();
  EXPECT_EQ(s.paths(), (std::vector<std::string>{"POST api/mac/update/result", "POST api/mac/update/result"}));
  EXPECT_TRUE(fs::exists(s.tmp.Path("Updates/result.json")));
  s.answers["POST api/mac/update/result"] = {EngineAnswer{200, ""}};
  up->Poll();
  EXPECT_FALSE(fs::exists(s.tmp.Path("Updates/result.json")));
  // The full order of a poll is report, view, beta, so the beta question comes last.
  EXPECT_EQ(s.paths().back(), "GET api/mac/beta");
  EXPECT_EQ(up->View()->current, "1.4.1");
}

TEST(UpdaterPoll, NothingWithoutTheAppsOwnEngine) {
  Scripted s;
  // The check is on the app's own child, so the poll stops before its first request whatever would
  // answer at the address.
  s.child = false;
  auto up = Updater::Make(s.host());
  up->Poll();
  EXPECT_TRUE(s.sent.empty());
}

// Both polls see the same version and one notification results. An empty summary gets the stock
// sentence instead of an empty body; without "latest" there is no version to name, so nothing is
// told.
TEST(UpdaterPoll, AnnouncesAVersionOncePerRun) {
  struct Case {
    std::string view;
    bool testCopy;
    std::vector<std::string> notified;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"available":true,"latest":"1.5.0","summary":"Faster."})", false, {"update-1.5.0 | Tovanel 1.5.0 is ready | Faster."}},
           {R"({"available":true,"latest":"1.5.0","summary":""})", false,
            {"update-1.5.0 | Tovanel 1.5.0 is ready | Choose Update in the Tovanel menu, or see What's new in Tovanel."}},
           {R"({"available":true,"latest":"1.5.0"})", true, {}},
           {R"({"available":true})", false, {}},
           {R"({"available":false,"latest":"1.5.0"})", false, {}},
       }) {
    SCOPED_TRACE(c.view);
    Scripted s;
    s.answer("GET api/mac/update", 200, c.view);
    auto up = Updater::Make(s.host(c.testCopy));
    up->Poll();
    up->Poll();
    EXPECT_EQ(s.notified, c.notified);
  }
}

TEST(UpdaterPoll, AViewOfTheWrongShapeKeepsTheLastOne) {
  Scripted s;
  s.answer("GET api/mac/update", 200, R"({"current":"1.4.1","state":"idle","alpha_built":"x"})");
  // The wrong type of "available" discards the whole answer, so its valid "current" of 1.4.2
  // mustn't show up either.
  s.answer("GET api/mac/update", 200, R"({"current":"1.4.2","available":"yes"})");
  auto up = Updater::Make(s.host());
  int changes = 0;
  up->changed = [&] { ++changes; };
  up->Poll();
  up->Poll();
  EXPECT_EQ(up->View()->current, "1.4.1");
  // The discarded view changed nothing, so the menu isn't told a second time.
  EXPECT_EQ(changes, 1);
}

// An install the engine hands to the package's helper, not to the app: the
// menu says the engine's words while it runs and offers nothing again.
TEST(UpdaterPoll, AnInstallHandedToTheHelperIsWhatTheMenuShows) {
  struct Case {
    std::string state;
    std::optional<std::string> working, available;
  };
  const std::string latest = R"("available":true,"latest":"1.5.0")";
  // The state counts only for the version on offer: 1.4.9 pending doesn't hide 1.5.0. Pending and
  // installing block the offer and give the menu its words, made up from the version when there is
  // no message. Installed says nothing but still blocks the offer, and failed offers the version
  // again.
  for (const auto& c : std::vector<Case>{
           {"null", std::nullopt, "1.5.0"},
           {R"({"version":"1.5.0","state":"pending","message":"Downloading and checking the update…"})",
            "Downloading and checking the update…", std::nullopt},
           {R"({"version":"1.5.0","state":"installing"})", "Installing 1.5.0…", std::nullopt},
           {R"({"version":"1.5.0","state":"installed"})", std::nullopt, std::nullopt},
           {R"({"version":"1.5.0","state":"failed","message":"dpkg failed"})", std::nullopt, "1.5.0"},
           {R"({"version":"1.4.9","state":"pending"})", std::nullopt, "1.5.0"},
       }) {
    SCOPED_TRACE(c.state);
    Scripted s;
    s.answer("GET api/mac/update", 200, "{" + latest + R"(,"install":null,"state":)" + c.state + "}");
    auto up = Updater::Make(s.host());
    up->Poll();
    EXPECT_EQ(up->Working(), c.working);
    EXPECT_EQ(up->Available(), c.available);
  }
  // An order for the app is the app's own to carry out and say.
  Scripted s;
  s.answer("GET api/mac/update", 200,
           "{" + latest + R"(,"install":{"version":"1.5.0","url":"http://127.0.0.1:9/a.zip","sha256":"x"},)" +
               R"("state":{"version":"1.5.0","state":"pending","message":"Waiting for Tovanel for Mac to download it…"}})");
  auto up = Updater::Make(s.host());
  up->Poll();
  // Rules out the engine's words only. What Working says during the app's own install is checked
  // in the next test.
  EXPECT_NE(up->Working(), "Waiting for Tovanel for Mac to download it…");
}

// The first half goes through Poll, where the order in the view starts the install on the same
// thread; the second half calls Install directly and lets staging succeed.
TEST(UpdaterInstall, ReportsEachStepAndFailures) {
  Scripted s;
  auto up = Updater::Make(s.host());
  s.answer("GET api/mac/update", 200, R"({"install":{"version":"1.4.2","url":"https://x/T.tar.gz"}})");
  // While the install runs, a poll sends nothing.
  s.stage = [&](const UpdateOrder&) -> base::Result<std::string> {
    // Staging runs in the middle of Install, so Working must be set before it. Working and the
    // nested Poll take the updater's mutex on this same thread, so Install mustn't hold it while
    // it calls the host.
    EXPECT_EQ(up->Working(), "Downloading 1.4.2…");
    size_t before = s.sent.size();
    up->Poll();
    EXPECT_EQ(s.sent.size(), before);
    return std::unexpected(base::NewError("The download doesn't match its checksum, so it wasn't installed."));
  };
  up->Poll();
  // Gathers the reports alone, as "state: message", because the view and other requests are in the
  // same list.
  std::vector<std::string> states;
  for (auto& x : s.sent)
    if (x.path == "api/mac/update/result") states.push_back(Json::parse(*x.body)["state"].get<std::string>() + ": " + Json::parse(*x.body)["message"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"installing: Downloading 1.4.2…",
                                              "failed: The download doesn't match its checksum, so it wasn't installed."}));
  EXPECT_EQ(up->Working(), std::nullopt);
  // The leading Z is the end of the line's time stamp; searching from there keeps the test free of
  // the clock.
  EXPECT_NE(s.tmp.Read("logs/updates.log").find("Z didn't install 1.4.2: The download doesn't match its checksum, so it wasn't installed.\n"), std::string::npos);
  // A failed staging must leave the running app alone: no watchdog, no stopped engine, no quit.
  EXPECT_TRUE(s.events.empty());

  s.sent.clear();
  s.stage = [](const UpdateOrder&) -> base::Result<std::string> { return std::string("/Apps/.Tovanel 1.4.2 update.app"); };
  up->Install({.version = "1.4.2"});
  // Still set after Install returns, unlike after a failure: the app is on its way out, and
  // Working is what keeps a second install from starting.
  EXPECT_EQ(up->Working(), "Restarting into 1.4.2…");
  EXPECT_EQ(Json::parse(*s.sent.back().body)["message"], "Tovanel for Mac is restarting into 1.4.2…");
  // The watchdog comes first, as it has to be started while the app still runs; the engine stops
  // before the app quits.
  EXPECT_EQ(s.events, (std::vector<std::string>{"watchdog /Apps/.Tovanel 1.4.2 update.app", "stop engine", "quit"}));
  EXPECT_NE(s.tmp.Read("logs/updates.log").find("Z installing 1.4.2: the watchdog is pid 4242\n"), std::string::npos);
}

TEST(UpdaterTexts, StatusAndWhatsNew) {
  struct Case {
    std::string view, status;
  };
  // A missing can_install counts as no. A missing why_not gets the download sentence, while an
  // empty one is kept as it is. The time is named only when it can be read: 21:05:00Z gives 9:05
  // PM, and the form with a fraction falls back to the sentence without a time.
  for (const auto& c : std::vector<Case>{
           {R"({})", "Download it from tovanel.app."},
           {R"({"can_install":false,"why_not":""})", ""},
           {R"({"can_install":false,"why_not":"Needs a newer system."})", "Needs a newer system."},
           {R"({"can_install":true,"auto":false})", "Automatic updates are off: install it when it suits you."},
           {R"({"can_install":true,"decision":{"action":"wait","at":"2026-03-01T21:05:00Z"}})",
            "It installs by itself at 9:05 PM, when nothing's running."},
           {R"({"can_install":true,"decision":{"action":"wait","at":"2026-03-01T21:05:00.5Z"}})",
            "It installs by itself when nothing's running."},
           {R"({"can_install":true})", "It installs by itself when nothing's running."},
       }) {
    auto v = UpdateView::Parse(c.view);
    ASSERT_TRUE(v) << c.view;
    // A fixed zone, or the expected 9:05 PM would depend on the machine.
    EXPECT_EQ(Updater::Status(*v, base::Zone::UTC()), c.status) << c.view;
  }
  Json notes = Json::array();
  // Eight notes against a limit of six: N7 and N8 are cut, and the summary isn't used while there
  // are notes. An empty list of notes does fall back to it.
  for (int i = 1; i <= 8; ++i) notes.push_back({{"title", "N" + std::to_string(i)}});
  EXPECT_EQ(Updater::WhatsNew(*UpdateView::Parse(Json{{"notes", notes}, {"summary", "S"}}.dump())),
            "• N1\n• N2\n• N3\n• N4\n• N5\n• N6");
  EXPECT_EQ(Updater::WhatsNew(*UpdateView::Parse(R"({"notes":[],"summary":"S"})")), "S");
  EXPECT_EQ(Updater::WhatsNew(*UpdateView::Parse("{}")), "");
}

// The app reads the feed itself in two cases: its own engine isn't running, or the engine refuses
// the check.
TEST(UpdaterActions, CheckNow) {
  {
    Scripted s;
    s.child = false;
    Updater::Make(s.host())->CheckNow();
    EXPECT_EQ(s.direct, 1);
    EXPECT_TRUE(s.sent.empty());
  }
  {
    Scripted s;
    s.answer("POST api/mac/update/check", 500, "{}");
    Updater::Make(s.host())->CheckNow();
    EXPECT_EQ(s.direct, 1);
  }
  struct Case {
    std::string view;
    appcore::Alert alert;
  };
  // An error wins over an available version, as the first case has both. A bare word such as
  // "timeout" is wrapped in a sentence, and a full sentence is shown as it came. Without "current"
  // the app's own version fills in "You have 1.4.1." The third button needs a notes link.
  for (const auto& c : std::vector<Case>{
           {R"({"last_error":"timeout","available":true,"latest":"1.5.0"})",
            {"Couldn't check for updates", "tovanel.app didn't answer (timeout). Try again later.", {"OK"}}},
           {R"({"last_error":"This update isn't signed by Tovanel, so it wasn't installed.","current":"1.4.1"})",
            {"Couldn't check for updates", "This update isn't signed by Tovanel, so it wasn't installed.", {"OK"}}},
           {R"({"current":"1.4.1"})", {"Tovanel is up to date", "You have 1.4.1.", {"OK"}}},
           {R"({"available":true,"latest":"1.5.0","can_install":false,"summary":"Faster."})",
            {"Tovanel 1.5.0 is ready", "You have 1.4.1.\n\nFaster.\n\nDownload it from tovanel.app.", {"Download", "Not now"}}},
           {R"({"available":true,"latest":"1.5.0","can_install":true,"notes_url":"https://x/notes"})",
            {"Tovanel 1.5.0 is ready", "You have 1.4.1.\n\nIt installs by itself when nothing's running.",
             {"Update now", "Not now", "What's New"}}},
       }) {
    SCOPED_TRACE(c.view);
    Scripted s;
    s.answer("POST api/mac/update/check", 200, c.view);
    // Picks "Not now" where there is a choice, so no further action adds an alert and the one
    // compared is the only one.
    s.buttons = {1};
    Updater::Make(s.host())->CheckNow();
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0], c.alert);
    EXPECT_EQ(*s.sent[0].body, "{}");
  }
  // "Download" without a download link opens nothing.
  Scripted s;
  // No button is queued, so the first one is chosen, which is "Download" as can_install is
  // missing.
  s.answer("POST api/mac/update/check", 200, R"({"available":true,"latest":"1.5.0"})");
  Updater::Make(s.host())->CheckNow();
  EXPECT_TRUE(s.opened.empty());
}

// The block without a text has nothing to show and is left out of the sentence; the one without a
// code still counts. "%d" is a marker the test replaces.
constexpr std::string_view kBusy = R"({"blocks":[{"code":"show","text":"A show runs"},{"code":"x"},{"text":"Cues are playing"}],
  "drops":["GO, cues and fades pause","Phones and tablets lose Tovanel for about a minute","Recording stops","The web pages reload"],
  "phones":%d})";

TEST(UpdaterActions, UpdateNowAsksWhileSomethingRuns) {
  struct Case {
    int phones;
    std::string phonesLine;
  };
  // A known number of phones replaces the engine's general line about them, in its place in the
  // list and with the grammar for one or several. With 0 the engine's own line stays.
  for (const auto& c : std::vector<Case>{
           {3, "• 3 phones connected now lose Tovanel for about a minute, then reconnect by themselves."},
           {1, "• 1 phone connected now loses Tovanel for about a minute, then reconnects by itself."},
           {0, "• Phones and tablets lose Tovanel for about a minute"},
       }) {
    Scripted s;
    std::string body(kBusy);
    body.replace(body.find("%d"), 2, std::to_string(c.phones));
    s.answer("POST api/mac/update/install", 409, body);
    s.answer("POST api/mac/update/install", 200, "{}");
    // The second button, as "Not now" comes first here: a plain return must not interrupt a show.
    s.buttons = {1};
    Updater::Make(s.host())->UpdateNow();
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0].message, "Update during the show?");
    EXPECT_EQ(s.alerts[0].buttons, (std::vector<std::string>{"Not now", "Update now"}));
    EXPECT_TRUE(s.alerts[0].warning);
    EXPECT_EQ(s.alerts[0].text, "Right now: A show runs; Cues are playing.\n\nInstalling takes about a minute, and while it does:\n"
                                "• GO, cues and fades pause\n" + c.phonesLine + "\n• Recording stops\n• The web pages reload");
    // The first request asks, the second confirms after the alert, and the third fetches the view
    // anew so the menu follows.
    EXPECT_EQ(s.paths(), (std::vector<std::string>{"POST api/mac/update/install", "POST api/mac/update/install", "GET api/mac/update"}));
    EXPECT_EQ(*s.sent[1].body, R"({"confirm":true})");
  }
  // The default button sends nothing more.
  Scripted s;
  // A title from the engine replaces the stock question.
  s.answer("POST api/mac/update/install", 409, R"({"title":"Now?"})");
  Updater::Make(s.host())->UpdateNow();
  EXPECT_EQ(s.alerts[0].message, "Now?");
  EXPECT_EQ(s.sent.size(), 1u);
}

TEST(UpdaterActions, UpdateNowRefusals) {
  struct Case {
    std::vector<std::optional<EngineAnswer>> answers;
    std::vector<int> buttons;
    std::string text;
  };
  // A 409 leads to the question only when its body is an object: "[]" goes straight to the
  // failure. A second 409, after the confirmation, isn't asked about again; its error is shown.
  for (const auto& c : std::vector<Case>{
           {{std::nullopt}, {}, "It didn't start."},
           {{EngineAnswer{422, R"({"error":"This build is already installed."})"}}, {}, "This build is already installed."},
           {{EngineAnswer{409, "[]"}}, {}, "It didn't start."},
           {{EngineAnswer{409, "{}"}, std::nullopt}, {1}, "It didn't start."},
           {{EngineAnswer{409, "{}"}, EngineAnswer{409, R"({"error":"Still busy."})"}}, {1}, "Still busy."},
       }) {
    Scripted s;
    for (auto& a : c.answers) s.answers["POST api/mac/update/install"].push_back(a);
    s.buttons = {c.buttons.begin(), c.buttons.end()};
    Updater::Make(s.host())->UpdateNow();
    ASSERT_FALSE(s.alerts.empty());
    // The last alert, because in the two confirmed cases the question comes before it.
    EXPECT_EQ(s.alerts.back().message, "Couldn't update Tovanel");
    EXPECT_EQ(s.alerts.back().text, c.text);
  }
}

TEST(UpdaterActions, GoingBack) {
  {
    Scripted s;
    s.answer("POST api/mac/update/rollback", 200, "{}");
    auto up = Updater::Make(s.host());
    up->RollBack();
    EXPECT_EQ(s.alerts[0].message, "Go back to the newest beta or stable build?");
    EXPECT_TRUE(s.alerts[0].text.starts_with("This Tovanel is an alpha (1.4.1). Going back installs"));
    EXPECT_EQ(s.alerts[0].buttons, (std::vector<std::string>{"Go back", "Not now"}));
    // The answer names neither a version nor a backup, and the log line says so with "?" and
    // "none".
    EXPECT_NE(s.tmp.Read("logs/updates.log").find("Z going back to ?, backup none\n"), std::string::npos);
    EXPECT_EQ(s.paths().back(), "GET api/mac/update");
  }
  struct Case {
    std::optional<EngineAnswer> answer;
    std::string message, text;
  };
  // The engine's own sentence is shown when there is one; a body that isn't JSON gets the stock
  // refusal. A 409 is a question instead of a failure.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "Couldn't go back", "Tovanel's engine didn't answer. Try again in a moment."},
           {EngineAnswer{403, R"({"error":"Only for alpha testers."})"}, "Couldn't go back", "Only for alpha testers."},
           {EngineAnswer{500, "oops"}, "Couldn't go back", "The engine refused it."},
           {EngineAnswer{409, "{}"}, "Go back during the show?",
            "Something is running now. GO, cues and fades pause for about a minute, and phones reconnect by themselves."},
       }) {
    Scripted s;
    s.answers["POST api/mac/update/rollback"].push_back(c.answer);
    Updater::Make(s.host())->SendRollBack(false);
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0].message, c.message);
    EXPECT_EQ(s.alerts[0].text, c.text);
    // For the 409 this means that the first button, chosen by default, doesn't confirm: going back
    // during a show takes a deliberate choice.
    EXPECT_EQ(s.sent.size(), 1u);
  }
}

TEST(UpdaterActions, BetaReports) {
  {
    Scripted s;
    // No poll has run, so the mixer counts as not registered, and the way to register is shown
    // instead of the text field.
    Updater::Make(s.host())->ReportProblem();
    EXPECT_EQ(s.alerts[0].message, "Register this mixer to send beta reports");
    EXPECT_EQ(s.alerts[0].text, "Beta reports go through tovanel.app, which needs to know this mixer. Register it in "
                                "Tovanel's Settings → tovanel.app, or email support@tovanel.app.");
  }
  // The updater learns of the registration from a poll's beta answer. The poll's requests are then
  // cleared, so that index 0 is the report's first one.
  auto registered = [](Scripted& s) {
    s.answer("GET api/mac/update", 200, "{}");
    s.answer("GET api/mac/beta", 200, R"({"show":false,"registered":true})");
    auto up = Updater::Make(s.host());
    up->Poll();
    s.sent.clear();
    return up;
  };
  {
    Scripted s;
    auto up = registered(s);
    // Spaces, a line break and a tab only: trimmed, the note is empty, and not even the preview is
    // asked for.
    s.note = " \n\t ";
    up->ReportProblem();
    EXPECT_EQ(s.alerts.back().message, "Nothing was sent");
    EXPECT_TRUE(s.sent.empty());
  }
  Scripted s;
  auto up = registered(s);
  s.note = "  The fader jumped.\n";
  s.answer("POST api/mac/beta/preview", 200, R"({"note":"The fader jumped.","version":"1.4.2-beta.1","os":"Debian 12","consent":false,"extra":[1]})");
  s.answer("POST api/mac/beta/report", 200, "{}");
  up->ReportProblem();
  EXPECT_EQ(Json::parse(*s.sent[0].body), (Json{{"note", "The fader jumped."}}));
  EXPECT_EQ(s.shown, "Note:\nThe fader jumped.\n\nVersion: 1.4.2-beta.1\nSystem: Debian 12\n\nRecent log (addresses, keys and tokens taken out):\n(none)");
  // What is sent is the engine's preview with consent turned to true. Members the app doesn't
  // know, such as "extra", must come through unchanged, so that the report matches what was
  // previewed.
  EXPECT_EQ(Json::parse(*s.sent[1].body),
            Json::parse(R"({"note":"The fader jumped.","version":"1.4.2-beta.1","os":"Debian 12","consent":true,"extra":[1]})"));
  EXPECT_EQ(s.alerts.back().message, "Thanks: your report was sent");
}

TEST(UpdaterActions, BetaPollFollowsTheEngine) {
  struct Case {
    std::string answer, build;
    bool show, registered;
  };
  // A beta build shows the item even when the engine says no. A missing "registered" is false, and
  // "show" of the wrong type discards the whole answer, its valid "registered" included.
  for (const auto& c : std::vector<Case>{
           {R"({"show":true,"registered":true})", "1.4.1", true, true},
           {R"({"show":false})", "1.4.2-beta.1", true, false},
           {R"({"show":false,"registered":false})", "1.4.1", false, false},
           {R"({"show":"yes","registered":true})", "1.4.1", false, false},
       }) {
    Scripted s;
    s.answer("GET api/mac/beta", 200, c.answer);
    auto h = s.host();
    h.buildFull = c.build;
    auto up = Updater::Make(h);
    up->PollBeta();
    EXPECT_EQ(up->BetaShow(), c.show) << c.answer;
    EXPECT_EQ(up->BetaRegistered(), c.registered) << c.answer;
  }
}

TEST(UpdaterCall, CarriesTheKeyAndTheBody) {
  updates::testing::FakeServer engine;
  engine.Serve("/api/mac/update/check", {200, "OK", {}, R"({"current":"1.4.1"})"});
  auto a = Updater::Call(engine.URL("/"), "k3y", "api/mac/update/check", "POST", "{}");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"current":"1.4.1"})");
  auto seen = engine.Requests().at(0);
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Header("x-tovanel-app"), "k3y");
  EXPECT_EQ(seen.Header("content-type"), "application/json");
  EXPECT_EQ(seen.Body, "{}");
  auto g = Updater::Call(engine.URL("/"), "k3y", "api/mac/update", "GET", std::nullopt);
  ASSERT_TRUE(g);
  // An error status is still an answer; none is kept for requests that got no reply, like the one
  // to port 1 below, where the test counts on nothing listening.
  EXPECT_EQ(g->status, 404);
  EXPECT_FALSE(Updater::Call("http://127.0.0.1:1/", "k", "api/mac/update", "GET", std::nullopt));
}

// The app's quit ends a request the engine sits on. The engine answers only
// once the test lets it or after 20 s: a stop that failed to end the wait
// shows as that late answer.
TEST(UpdaterCall, StopEndsTheWait) {
  updates::testing::FakeServer engine;
  std::promise<void> arrived;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  engine.Route("/api/mac/update/install", [&](const updates::testing::Seen&) {
    arrived.set_value();
    std::unique_lock lock(mu);
    // The 20 s must stay below the 50 s a POST may take. Otherwise a stop that didn't work would
    // end in the request's own timeout, which also gives none, and the test would pass wrongly.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    return updates::testing::Answer{200, "OK", {}, R"({"late":true})"};
  });
  std::stop_source quitting;
  // Starts out filled, so that none at the end can only have come from Call.
  std::optional<EngineAnswer> got{EngineAnswer{}};
  std::thread call([&] {
    got = Updater::Call(engine.URL("/"), "k", "api/mac/update/install", "POST", "{}", quitting.get_token());
  });
  // Stops only once the request has reached the engine; stopped earlier, it might never be sent
  // and the wait wouldn't be tested.
  arrived.get_future().wait();
  quitting.request_stop();
  // Joined before the engine is released, so the answer can't arrive in time to blur the result,
  // and got is read with no other thread writing it.
  call.join();
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  EXPECT_FALSE(got) << got->body;
  // Stopped before it starts: no request goes.
  EXPECT_FALSE(Updater::Call(engine.URL("/"), "k", "api/mac/update/install", "POST", "{}", quitting.get_token()));
  // Still the one request from the thread: the call with a token already stopped must not reach
  // the engine.
  EXPECT_EQ(engine.RequestsFor("/api/mac/update/install").size(), 1u);
}

}  // namespace
}  // namespace tovanel::appupdate
