// The web windows over recording fakes: where a page opens, the main window
// and its pop-ups, the task-bar entry, the menu commands, quitting, the
// starting page and its wait for the engine on a fake clock, printing and
// downloads.

#include "internal/appshell/webwindows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/appcore/defaults.h"
#include "internal/appshell/shell_test.h"
#include "internal/base/clock.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appshell {
namespace {

using namespace std::chrono_literals;
using appcore::OpenRequest;
using appcore::WebCommand;
using testing::FakeView;
using ::testing::HasSubstr;

// Runs real WebWindows over a fake shell and fake views that write what they are asked to do into
// one shared record. Comparing the whole record therefore checks the order of steps across shell
// and windows, not just that each happened.
class WebWindowsTest : public testkit::TempDirTest {
 protected:
  // Runs after the members are built, so the config file appears only once paths exists; the tests
  // rely on the port being read when it is needed.
  void SetUp() override { Port(8089); }
  // Gives the file a time of now plus port seconds, so two different ports written in quick
  // succession still get clearly different times and the second one is noticed.
  void Port(int port) {
    Write("home/config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(port) + "\n");
    // The port is read again when the file's time changes.
    std::filesystem::last_write_time(Path("home/config.yaml"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(port));
  }
  // Counts views in the order they were made, the first being 0. A closed view keeps its place, so
  // View(1) is still the first pop-up after the main window has gone.
  FakeView& View(size_t i) { return *factory.made.at(i); }
  // Needs an open main window, since Main() is null without one. The cast holds because the
  // factory here makes the views the tests drive.
  FakeView& MainView() { return static_cast<FakeView&>(windows.Main()->View()); }

  // Declared before the shell and the factory, which are built with it, so it also outlives them.
  testing::Record rec;
  testing::FakeShell shell{rec};
  testing::FakeFactory factory{rec};
  appcore::Defaults defaults{Path("defaults.json")};
  appengine::Paths paths{Path("home")};
  appcore::MainLoop loop;
  appcore::Workers workers{2};
  // Declared last and so destroyed first: it keeps references to the loop, the workers, the paths
  // and the shell.
  WebWindows windows{loop, workers, paths, shell, defaults, factory.Make()};
};

TEST_F(WebWindowsTest, ChoiceOffOpensTheBrowser) {
  windows.Memory().SetOpenInWindow(false);
  windows.Open(OpenRequest::LastUsed());
  windows.OpenPage("#settings/privacy");
  // The fragment is turned into a full address with the configured port before it goes to the
  // browser.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"open http://127.0.0.1:8089/",
                                                 "open http://127.0.0.1:8089/#settings/privacy"}));
  EXPECT_EQ(windows.Open(), 0);
  EXPECT_FALSE(shell.Regular());
}

TEST_F(WebWindowsTest, APageOpensInTheMainWindow) {
  windows.Open(OpenRequest::LastUsed());
  ASSERT_NE(windows.Main(), nullptr);
  // The page starts loading before the window is shown, and the task-bar entry comes between the
  // two.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"main load http://127.0.0.1:8089/", "regular", "main present"}));
  // The page has given no title yet, so the window carries the program's name.
  EXPECT_EQ(MainView().windowTitle, "Tovanel");
  rec.Clear();
  // A page goes into the window that is there, and brings it forward.
  windows.OpenPage("#power");
  // There is no second "regular": the entry is already there, and one window is reused.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"main load http://127.0.0.1:8089/#power", "main present"}));
  rec.Clear();
  // Without a page, only forward.
  windows.Open(OpenRequest::LastUsed());
  // No load line here: asking for the last view while the window is open must not reload what the
  // person is looking at.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"main present"}));
  EXPECT_EQ(factory.made.size(), 1u);
  // Another site goes to the browser even with the choice on.
  windows.Open(OpenRequest::Page("https://example.org/"));
  EXPECT_TRUE(rec.Has("open https://example.org/"));
}

TEST_F(WebWindowsTest, TheTitleFollowsThePageAndTheMainWindowRemembersItsView) {
  windows.Open(OpenRequest::LastUsed());
  MainView().Show("http://127.0.0.1:8089/#settings/cloud", "Cloud");
  EXPECT_EQ(MainView().windowTitle, "Cloud");
  // An empty title falls back to the program's name. This address also has no view worth returning
  // to, so the stored page below is still the one before it.
  MainView().Show("http://127.0.0.1:8089/setup.html", "");
  EXPECT_EQ(MainView().windowTitle, "Tovanel");
  // The fragment is stored without host and port; the next main window joins it to the engine's
  // address again.
  EXPECT_EQ(defaults.String("TovanelWindowPage"), "#settings/cloud");
  // The next main window opens at that view.
  MainView().Close();
  EXPECT_EQ(windows.Main(), nullptr);
  EXPECT_FALSE(shell.Regular());
  windows.Open(OpenRequest::LastUsed());
  EXPECT_TRUE(rec.Has("main load http://127.0.0.1:8089/#settings/cloud"));
}

TEST_F(WebWindowsTest, PopupsAreAtLeast400By300AndCascaded) {
  windows.Open(OpenRequest::LastUsed());
  rec.Clear();
  // Both sides are below the minimum, so 200x100 becomes 400x300. The new window is sized, then
  // placed, then presented.
  WebView* small = MainView().events.CreateWindow("about:blank", {.width = 200, .height = 100});
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"popup1 size 400x300", "popup1 from main +28+28", "popup1 present"}));
  rec.Clear();
  // A missing address gets a pop-up too. The opener here is the first pop-up, so the 28-point
  // offset is counted from that one and not from the main window; 800x600 is above the minimum and
  // stays as asked.
  WebView* big = View(1).events.CreateWindow(std::nullopt, {.width = 800, .height = 600});
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"popup2 size 800x600", "popup2 from popup1 +28+28", "popup2 present"}));
  rec.Clear();
  // Without both sizes the window keeps its own.
  EXPECT_NE(MainView().events.CreateWindow("", {.width = 800}), nullptr);
  // With a width and no height there is no size line at all, so the 800 is not used on its own.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"popup3 from main +28+28", "popup3 present"}));
  EXPECT_EQ(windows.Popups().size(), 3u);
  // Pop-ups are kept in opening order, so the second one made sits at index 1.
  EXPECT_EQ(windows.Controller(big), windows.Popups()[1].get());
}

TEST_F(WebWindowsTest, NewWindowsAreRouted) {
  windows.Open(OpenRequest::LastUsed());
  rec.Clear();
  struct Case {
    std::string url;
    bool popup;
    std::string opened;
  };
  const Case cases[] = {
      {"mailto:foh@example.org", false, "open mailto:foh@example.org"},
      {"https://example.org/help", false, "open https://example.org/help"},
      {"file:///etc/passwd", false, ""},
      {"http://localhost:8089/", false, ""},
      {"http://127.0.0.1:8089/sheet.html", true, ""},
  };
  for (const auto& c : cases) {
    rec.Clear();
    WebView* v = MainView().events.CreateWindow(c.url, {});
    EXPECT_EQ(v != nullptr, c.popup) << c.url;
    if (!c.popup) {
      EXPECT_EQ(rec.lines, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
          << c.url;
    }
  }
}

TEST_F(WebWindowsTest, TheTaskBarEntryLastsWhileAWindowIsOpen) {
  windows.Open(OpenRequest::LastUsed());
  MainView().events.CreateWindow("about:blank", {});
  EXPECT_TRUE(shell.Regular());
  MainView().Close();
  EXPECT_TRUE(shell.Regular());  // the pop-up is still open
  // A script closing the main window does nothing; a pop-up's closes it.
  View(1).events.ScriptClosed();
  EXPECT_FALSE(shell.Regular());
  EXPECT_EQ(windows.Open(), 0);
  EXPECT_TRUE(rec.Has("popup1 detach"));
}

TEST_F(WebWindowsTest, AScriptCannotCloseTheMainWindow) {
  windows.Open(OpenRequest::LastUsed());
  MainView().events.ScriptClosed();
  EXPECT_NE(windows.Main(), nullptr);
}

TEST_F(WebWindowsTest, CommandsActOnTheFrontWindow) {
  // No window in front: nothing but "Open in Browser", which opens the root.
  for (const auto& c : appcore::WebCommands()) windows.Perform(c.command);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"open http://127.0.0.1:8089/"});
  for (const auto& c : appcore::WebCommands())
    EXPECT_EQ(windows.Enabled(c.command), c.command == WebCommand::kOpenInBrowser) << c.name;

  windows.Open(OpenRequest::LastUsed());
  // Becoming the key window is what makes a window the front one; its menu states are then filled
  // in, with "back" off until there is history.
  MainView().SetKey(true);
  EXPECT_EQ(windows.front.Get(), windows.Main());
  EXPECT_TRUE(MainView().menus["reload"]);
  EXPECT_FALSE(MainView().menus["back"]);
  MainView().SetHistory(true, false);
  EXPECT_TRUE(windows.canGoBack.Get());
  EXPECT_TRUE(MainView().menus["back"]);
  EXPECT_FALSE(MainView().menus["forward"]);
  MainView().Show("http://127.0.0.1:8089/#power", "Power");
  rec.Clear();
  // Zoom moves through fixed steps: from 1.00 in to 1.10 and 1.25, back to 1.00, then out to 0.90.
  // The last command hands the browser the page on show, fragment included.
  for (auto c : {WebCommand::kZoomIn, WebCommand::kZoomIn, WebCommand::kActualSize, WebCommand::kZoomOut,
                 WebCommand::kBack, WebCommand::kForward, WebCommand::kReload, WebCommand::kFullScreen,
                 WebCommand::kPrint, WebCommand::kFind, WebCommand::kFindNext, WebCommand::kFindPrevious,
                 WebCommand::kOpenInBrowser})
    windows.Perform(c);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "main zoom 1.10", "main zoom 1.25", "main zoom 1.00", "main zoom 0.90", "main back",
                           "main forward", "main reload", "main fullscreen", "main print (dialog) Power",
                           "main find 1", "main find 2", "main find 3", "open http://127.0.0.1:8089/#power"}));
  // The starting page is not the engine's: the browser gets the root.
  MainView().Show("about:blank", "");
  rec.Clear();
  windows.Perform(WebCommand::kOpenInBrowser);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"open http://127.0.0.1:8089/"});
  // Nothing key: no front window.
  MainView().SetKey(false);
  EXPECT_EQ(windows.front.Get(), nullptr);
  EXPECT_FALSE(windows.canGoBack.Get());
}

TEST_F(WebWindowsTest, AWindowsOwnMenuActsOnIt) {
  windows.Open(OpenRequest::LastUsed());
  MainView().events.CreateWindow("about:blank", {});
  MainView().SetKey(false);
  View(1).SetKey(false);
  rec.Clear();
  // The command arrives through the window's own events and reaches it with no front window set,
  // where Perform would do nothing.
  View(1).events.Command(WebCommand::kReload);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"popup1 reload"});
}

TEST_F(WebWindowsTest, QuitWithAndWithoutWindows) {
  // Keeps this build's own desktop, so that the end of the test can check its wording after the
  // Mac's.
  const appcore::Desktop untold = windows.desktop;
  windows.desktop = appcore::Desktop::kMac;
  int stops = 0;
  windows.stopEngine = [&] { ++stops; };
  // With nothing open there is no question; the program ends straight away.
  windows.QuitAsked();
  EXPECT_EQ(rec.lines, std::vector<std::string>{"terminate"});

  struct Case {
    int answer;
    std::vector<std::string> after;
    int stops;
    int open;
  };
  // The answer is the button's position: 0 Close Window, 1 Quit, 2 Cancel, and -1 for none. The
  // fake shell merely records "terminate", so both windows survive the Quit row. Close Window
  // comes last because it is the row that empties the list.
  const Case cases[] = {
      {2, {}, 0, 2},                                                          // Cancel
      {-1, {}, 0, 2},                                                         // closed without a button
      {1, {"terminate"}, 1, 2},                                               // Quit
      {0, {"main close", "main detach", "popup1 close", "popup1 detach"}, 0, 0},  // Close Window
  };
  for (const auto& c : cases) {
    if (windows.Open() == 0) {
      windows.Open(OpenRequest::LastUsed());
      MainView().events.CreateWindow("about:blank", {});
    }
    stops = 0;
    rec.Clear();
    shell.answer = c.answer;
    windows.QuitAsked();
    ASSERT_FALSE(rec.lines.empty());
    EXPECT_EQ(rec.lines[0], "alert Quit Tovanel? [Close Window][Quit][Cancel]");
    std::vector<std::string> after(rec.lines.begin() + 1, rec.lines.end());
    // Taken out so that the table can list just the window lines and "terminate", wherever the
    // task-bar change falls among them.
    std::erase(after, "accessory");
    EXPECT_EQ(after, c.after) << c.answer;
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(windows.Open(), c.open);
  }
  EXPECT_EQ(shell.lastInfo,
            "Phones, WING Edit and the iPad lose Tovanel until it starts again. To keep it running, close the window "
            "instead: Tovanel stays in the menu bar.");
  // Linux's words, this build's.
  windows.desktop = untold;
  // Close Window left nothing open, and without a window the question would not be asked.
  windows.Open(OpenRequest::LastUsed());
  shell.answer = 2;
  windows.QuitAsked();
  EXPECT_EQ(shell.lastInfo,
            "Phones, WING Edit and the iPad lose Tovanel until it starts again. To keep it running, close the window "
            "instead: Tovanel stays in the panel, or in its small status window.");
}

TEST_F(WebWindowsTest, PrintingAndDownloads) {
  windows.Open(OpenRequest::LastUsed());
  rec.Clear();
  // With printAsked unset, the page's print call falls back to the native print dialog.
  MainView().events.PrintAsked();
  EXPECT_EQ(rec.lines, std::vector<std::string>{"main print (dialog) Tovanel"});

  // The save dialog starts in Downloads; a file at the chosen place is
  // replaced; only the first answer counts.
  windows.downloads = [&] { return std::optional(Path("Downloads")); };
  std::vector<std::optional<std::string>> answers;
  rec.Clear();
  MainView().events.DownloadDestination("plot.pdf", [&](std::optional<std::string> p) { answers.push_back(p); });
  EXPECT_EQ(rec.lines, std::vector<std::string>{"main ask " + Path("Downloads") + " plot.pdf"});
  std::string there = Write("old.pdf", "old");
  // The old file is removed when the answer comes, before the download is told its path. The
  // second answer, a cancel, must not reach the download, so the list keeps one entry.
  MainView().saveAnswer(there);
  MainView().saveAnswer(std::nullopt);
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{there});
  EXPECT_FALSE(std::filesystem::exists(there));
  // Cancelled: no path.
  answers.clear();
  MainView().events.DownloadDestination("x.csv", [&](std::optional<std::string> p) { answers.push_back(p); });
  MainView().saveAnswer(std::nullopt);
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{std::nullopt});
  // A check of the windows answers in the person's place.
  windows.savePanel = [&](const std::optional<std::string>& folder, const std::string& name, auto answer) {
    answer(folder.value_or("") + "/" + name);
  };
  answers.clear();
  MainView().events.DownloadDestination("y.csv", [&](std::optional<std::string> p) { answers.push_back(p); });
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{Path("Downloads") + "/y.csv"});
  rec.Clear();
  MainView().events.DownloadFailed("No space left on device");
  EXPECT_EQ(rec.lines, std::vector<std::string>{"main alert Couldn't save the file: No space left on device"});
  bool done = false;
  windows.downloadDone = [&] { done = true; };
  MainView().events.DownloadFinished();
  EXPECT_TRUE(done);
}

TEST_F(WebWindowsTest, ACrashedPageIsReloaded) {
  windows.Open(OpenRequest::LastUsed());
  rec.Clear();
  // An ended content process leads to a plain reload, with no starting page and no wait.
  MainView().events.ContentProcessEnded();
  EXPECT_EQ(rec.lines, std::vector<std::string>{"main reload"});
}

TEST(StartingPage, Text) {
  EXPECT_THAT(WebWindowController::StartingPage("http://127.0.0.1:8089/"),
              HasSubstr("<p>This window opens Tovanel as soon as it answers. If it takes more than a minute, open the "
                        "Tovanel menu, in the panel or at the top of this window: it says what's going on.</p>"))
      << "Linux's words, this build's";
  // The address goes inside a quoted href, so '"' becomes %22 and '<' becomes %3C, which keeps it
  // from ending the attribute; '>' stays as it is.
  std::string page = WebWindowController::StartingPage("http://127.0.0.1:8089/#a\"b<c>", appcore::Desktop::kMac);
  EXPECT_THAT(page, HasSubstr("<title>Tovanel</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>Tovanel is starting</h1>"));
  EXPECT_THAT(page, HasSubstr("<p>This window opens Tovanel as soon as it answers. If it takes more than a minute, "
                              "check the menu bar icon: its menu says what's going on.</p>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"http://127.0.0.1:8089/#a%22b%3Cc>\">Try again</a>"));
  EXPECT_THAT(page, HasSubstr(":root { color-scheme: light dark; font: 15px -apple-system, system-ui, sans-serif; }"));
  EXPECT_THAT(page, HasSubstr("a { display: inline-block; margin-top: 1rem; padding: .5rem 1rem; border-radius: 6px; "
                              "background: #2563eb; color: white; text-decoration: none; }"));
}

// The wait for the engine, on a fake clock, against a port that first
// refuses and then answers.
class WaitTest : public WebWindowsTest {
 protected:
  // Replaces the base SetUp, so no config file exists until the test calls Port. The clock is set
  // before the loop's thread starts, so the loop never runs on another one.
  void SetUp() override {
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }
  // Joins the loop's thread before the windows are destroyed, so no task can run on them while
  // they go.
  void TearDown() override {
    main.request_stop();
    main.join();
  }
  template <class F>
  void On(F fn) {
    // The windows belong to the loop's thread, so the test touches them through here. Callers pass
    // lambdas that capture locals by reference and read the results right afterwards, so the call
    // has to wait for fn to finish.
    loop.Call(fn);
  }
  base::FakeClock clock;
  std::jthread main;
};

TEST_F(WaitTest, TheStartingPageWaitsForTheEngine) {
  // First a port that takes each probe and hangs up without an answer.
  auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  std::atomic<int> probes{0};
  // The accepted connection goes out of scope at the end of each turn and is closed without a
  // reply. The count is atomic because the test's thread reads it.
  std::jthread silent([&](std::stop_token st) {
    while (!st.stop_requested()) {
      auto c = l->Accept(st);
      if (c) ++probes;
    }
  });
  int port = l->LocalEndpoint().Port();
  Port(port);
  std::string page = "http://127.0.0.1:" + std::to_string(port) + "/#power";
  On([&] {
    windows.OpenPage("#power");
    // Another site that cannot be reached changes nothing, nor does a
    // failure that is no connection failure.
    MainView().events.LoadFailed(LoadFailure::kCannotConnect, "https://example.org/");
    MainView().events.LoadFailed(LoadFailure::kOther, page);
  });
  EXPECT_FALSE(rec.Has("main html"));
  // A failure without an address counts as the wanted page's own, so this one starts the wait.
  On([&] { MainView().events.LoadFailed(LoadFailure::kTimedOut, std::nullopt); });
  On([&] {
    EXPECT_TRUE(rec.Has("main html"));
    EXPECT_THAT(MainView().HTML(), HasSubstr("href=\"" + page + "\""));
    EXPECT_TRUE(windows.Main()->Waiting());
    // The starting page is never remembered.
    MainView().Show("about:blank");
    EXPECT_EQ(defaults.String("TovanelWindowPage"), std::nullopt);
    rec.Clear();
  });
  // Probes 2 s apart get no answer, and the wait goes on.
  for (int i = 1; i <= 2; ++i) {
    // Waits until the retry timer is set on the fake clock. Advancing earlier would move time past
    // a timer that does not exist yet, and the probe would come late or not at all.
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(2s));
    clock.Advance(2s);
    ASSERT_TRUE(testkit::Eventually([&] { return probes.load() == i; }));
  }
  // A third timer being set shows that the second unanswered probe did not end the wait. It also
  // stays pending for the advance further down.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(2s));
  On([&] { EXPECT_FALSE(rec.Has("main load " + page)); });
  // The accepting thread has to be finished before the listener it uses is closed.
  silent.request_stop();
  silent.join();
  l->Close();

  // Then the engine answers, whatever its status: the wanted page loads.
  testing::Stub stub;
  // Done before the clock moves: the pending timer fires on the advance, and its probe must
  // already find the stub's port in the config.
  Port(stub.Port());
  clock.Advance(2s);
  ASSERT_TRUE(testkit::Eventually([&] {
    bool loaded = false;
    On([&] { loaded = rec.Has("main load " + page); });
    return loaded;
  }));
  // One probe was enough: the first answer ends the wait, so no further one is sent.
  EXPECT_EQ(stub.Count("GET /"), 1u);
  On([&] { EXPECT_FALSE(windows.Main()->Waiting()); });
}

}  // namespace
}  // namespace tovanel::appshell
