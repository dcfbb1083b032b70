// The engine's pages in the app's WebKitGTK windows under Xvfb, on the real
// engine and its simulator, in a network namespace of the test's own: the
// title follows the page, a page's window.open makes a pop-up (a mail link
// none), window.print() writes a PDF, a blob download lands where the save
// dialog says, the app's entry forms lead to their pages, and a stopped
// engine shows the starting page until it answers again. A picture of the
// window is kept in the build folder.

#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/http.h"
#include "internal/appengine/paths.h"
#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/appshell/menu.h"
#include "internal/appshell/webwindows.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "tests/process.h"

namespace tovanel::appgtk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

bool ownNetwork = false;

// Turns GTK's loop until pred holds or the bound passes (a bound against a
// hang, not a speed goal).
bool PumpUntil(const std::function<bool()>& pred, std::chrono::seconds bound = 60s) {
  auto end = std::chrono::steady_clock::now() + bound;
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = pred()) && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ok;
}

class RecordingShell : public GtkShell {
 public:
  void OpenExternal(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

GtkWindow* WindowOf(appshell::WebWindowController& c) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    if (g_object_get_data(G_OBJECT(l->data), "tovanel-web") == &c.View()) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

WebKitWebView* WebOf(GtkWindow* w) {
  std::function<WebKitWebView*(GtkWidget*)> find = [&](GtkWidget* x) -> WebKitWebView* {
    if (WEBKIT_IS_WEB_VIEW(x)) return WEBKIT_WEB_VIEW(x);
    if (!GTK_IS_CONTAINER(x)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(x));
    WebKitWebView* out = nullptr;
    for (GList* l = kids; l != nullptr && out == nullptr; l = l->next) out = find(GTK_WIDGET(l->data));
    g_list_free(kids);
    return out;
  };
  return find(GTK_WIDGET(w));
}

// Runs script in the page and waits for its result as text.
std::string Eval(WebKitWebView* web, const std::string& script) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_evaluate_javascript(
      web, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer p) {
        auto* out = static_cast<Out*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &err);
        if (v != nullptr) {
          char* s = jsc_value_to_string(v);
          out->text = s != nullptr ? s : "";
          g_free(s);
          g_object_unref(v);
        } else {
          out->text = std::string("error: ") + (err != nullptr ? err->message : "");
          g_clear_error(&err);
        }
        out->done = true;
      },
      &out);
  PumpUntil([&] { return out.done; });
  return out.text;
}

class WebWindowsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  void SetUp() override {
    if (!ownNetwork) TOVANEL_NEEDS("this machine gives the test no network namespace of its own");
    // One display for the whole run: GTK stays on the display it opened.
    if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");
    ASSERT_TRUE(Init(nullptr, nullptr));
    sim = std::make_unique<testproc::Process>(testproc::Process::Start(
        {testproc::kEngine, "sim", "-listen", "127.0.0.2:2223", "-discovery", "127.0.0.2:2224", "-name", "Stage WING"},
        {.StdoutFile = tmp.Path("sim.out")}));
    ASSERT_TRUE(testproc::WaitForText(tmp.Path("sim.out"), "virtual WING on", 30s));
    auto init = testproc::Run({testproc::kEngine, "init", "-config", paths.Config(), "-console", "127.0.0.2"});
    ASSERT_EQ(init.Code, 0) << init.Err;
    StartEngine();
    attached = Attach(loop);
  }
  void TearDown() override {
    if (windows) {
      for (auto* c : Controllers()) c->View().Close();
      PumpUntil([&] { return windows->Open() == 0; }, 10s);
      windows.reset();
    }
    attached.reset();
    if (engine) engine->Signal(SIGTERM), engine->Wait(10s);
    if (sim) sim->Signal(SIGTERM), sim->Wait(10s);
  }
  void StartEngine() {
    // The app makes the logs folder before it starts its engine; so does
    // the test, since the engine refuses a log it cannot open.
    std::filesystem::create_directories(paths.Logs());
    engine = std::make_unique<testproc::Process>(
        testproc::Process::Start({testproc::kEngine, "-config", paths.Config(), "-log", paths.Log()},
                                 {.Dir = paths.Support(), .StderrFile = tmp.Path("engine.err")}));
    ASSERT_TRUE(PumpUntil([&] {
      auto a = appengine::Fetch({.url = paths.AdminURL() + "api/health", .timeout = 1s});
      return a && a->status == 200;
    }, 90s)) << testproc::ReadText(tmp.Path("engine.err")) << testproc::ReadText(paths.Log());
  }
  void Make(std::shared_ptr<WebMenu> menu = nullptr) {
    windows = std::make_unique<appshell::WebWindows>(
        loop, workers, paths, shell, defaults,
        WebViews(defaults, {.data = tmp.Path("web"), .version = "0.9.1", .menu = std::move(menu)}));
  }
  std::vector<appshell::WebWindowController*> Controllers() {
    std::vector<appshell::WebWindowController*> out;
    if (windows->Main() != nullptr) out.push_back(windows->Main());
    for (auto& p : windows->Popups()) out.push_back(p.get());
    return out;
  }
  appshell::WebWindowController& Main() { return *windows->Main(); }
  WebKitWebView* MainWeb() { return WebOf(WindowOf(Main())); }
  bool Loaded(const std::string& urlPart) {
    return PumpUntil([&] {
      return Main().View().URL().find(urlPart) != std::string::npos && !webkit_web_view_is_loading(MainWeb());
    });
  }

  testkit::TempDir tmp{"app-gtk"};
  appengine::Paths paths{tmp.Path("home")};
  appcore::Defaults defaults{tmp.Path("defaults.json")};
  appcore::MainLoop loop;
  appcore::Workers workers{4};
  RecordingShell shell;
  std::unique_ptr<testproc::Process> sim, engine;
  std::unique_ptr<Attached> attached;
  std::unique_ptr<appshell::WebWindows> windows;
};

TEST_F(WebWindowsE2E, PagesPopupsPrintingDownloadsAndTheStartingPage) {
  Make();
  windows->Open(appcore::OpenRequest::LastUsed());
  ASSERT_TRUE(Loaded("127.0.0.1:8089/"));
  // The window's title is the page's, and follows it when it changes.
  EXPECT_STREQ(gtk_window_get_title(WindowOf(Main())), "Tovanel");
  Eval(MainWeb(), "document.title = 'Line check \u00b7 Tovanel'; 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return std::string(gtk_window_get_title(WindowOf(Main()))) != "Tovanel"; }));
  EXPECT_STREQ(gtk_window_get_title(WindowOf(Main())), "Line check \u00b7 Tovanel");
  EXPECT_THAT(Eval(MainWeb(), "navigator.userAgent"), HasSubstr("TovanelMac/0.9.1"));
  EXPECT_TRUE(shell.Regular());

  // A picture of the window, kept.
  std::filesystem::create_directories(TOVANEL_SHOTS_DIR);
  PumpUntil([] { return false; }, 1s);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(WindowOf(Main())));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, TOVANEL_SHOTS_DIR "/web-window.png", "png", nullptr, nullptr));
  g_object_unref(shot);

  // window.open: about:blank gets a pop-up, a mail link goes to the desktop.
  Eval(MainWeb(), "window.open('about:blank'); 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return windows->Popups().size() == 1; }));
  Eval(MainWeb(), "window.open('mailto:foh@example.org'); 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return !shell.opened.empty(); }));
  EXPECT_EQ(shell.opened, std::vector<std::string>{"mailto:foh@example.org"});
  EXPECT_EQ(windows->Popups().size(), 1u);
  // A script closes its pop-up.
  Eval(WebOf(WindowOf(*windows->Popups()[0])), "window.close(); 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return windows->Popups().empty(); }));

  // window.print() reaches the app, which prints the page into a PDF.
  std::string pdf = tmp.Path("page.pdf");
  windows->printAsked = [&](appshell::WebWindowController& c) { c.PrintPage(pdf); };
  Eval(MainWeb(), "window.print(); 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0; }));
  PumpUntil([] { return false; }, 1s);
  auto info = testproc::Run({"/usr/bin/pdfinfo", pdf});
  EXPECT_EQ(info.Code, 0) << info.Err;
  EXPECT_THAT(info.Out, HasSubstr("Pages:"));
  auto text = testproc::Run({"/usr/bin/pdftotext", pdf, "-"});
  EXPECT_THAT(text.Out, HasSubstr("Tovanel"));

  // A blob download lands in the folder the save dialog answers.
  std::string folder = tmp.Path("chosen");
  std::filesystem::create_directories(folder);
  bool done = false;
  windows->savePanel = [&](const std::optional<std::string>&, const std::string& name, auto answer) {
    answer(folder + "/" + name);
  };
  windows->downloadDone = [&] { done = true; };
  Eval(MainWeb(),
       "var a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['FOH,1\\n'], {type: "
       "'text/csv'})); a.download = 'plot.csv'; document.body.appendChild(a); a.click(); 'ok'");
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(testproc::ReadText(folder + "/plot.csv"), "FOH,1\n");

  // The app's entry forms: a fragment leads to its page; an edition switches
  // and the address loses it.
  windows->OpenPage("#power");
  ASSERT_TRUE(Loaded("/power.html"));
  windows->OpenPage("?edition=church");
  ASSERT_TRUE(PumpUntil([&] {
    return Main().View().URL() == "http://127.0.0.1:8089/" && !webkit_web_view_is_loading(MainWeb());
  }));
  auto edition = appengine::Fetch({.url = paths.AdminURL() + "api/edition", .timeout = 2s});
  ASSERT_TRUE(edition);
  EXPECT_THAT(edition->body, HasSubstr("\"church\""));

  // The engine stops and the main window opens again: the starting page,
  // until the engine answers.
  // The main window's place and size are kept for the next one.
  engine->Signal(SIGTERM);
  engine->Wait(15s);
  GtkWindow* before = WindowOf(Main());
  gtk_window_move(before, 120, 90);
  gtk_window_resize(before, 1000, 700);
  ASSERT_TRUE(PumpUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(before, &w, &h);
    return w == 1000 && h == 700;
  }));
  Main().View().Close();
  ASSERT_TRUE(PumpUntil([&] { return windows->Main() == nullptr; }));
  EXPECT_EQ(defaults.String("NSWindow Frame Tovanel").value_or(""), "120 90 1000 700");
  windows->OpenPage("#rack");
  ASSERT_TRUE(PumpUntil([&] { return Main().Waiting(); }));
  ASSERT_TRUE(PumpUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(WindowOf(Main()), &w, &h);
    return w == 1000 && h == 700;
  }));
  EXPECT_TRUE(PumpUntil([&] {
    return Eval(MainWeb(), "document.body ? document.body.innerText : ''").find("Tovanel is starting") !=
           std::string::npos;
  })) << Eval(MainWeb(), "document.documentElement.outerHTML");
  StartEngine();
  // "#rack" leads on to the Macros page, which is not remembered itself.
  ASSERT_TRUE(PumpUntil([&] { return !Main().Waiting() && Main().View().URL() == "http://127.0.0.1:8089/macros.html"; }));
  EXPECT_EQ(defaults.String("TovanelWindowPage"), "#rack");
}

// The items of the window's Tovanel menu, first in its menu bar, and their
// labels ("-" for a separator).
std::vector<GtkWidget*> TovanelItems(GtkWindow* w) {
  auto first = [](GtkWidget* container) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(container));
    GtkWidget* k = kids != nullptr ? GTK_WIDGET(kids->data) : nullptr;
    g_list_free(kids);
    return k;
  };
  GtkWidget* bar = first(gtk_bin_get_child(GTK_BIN(w)));
  GtkWidget* top = first(bar);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(top)), "Tovanel");
  GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))));
  std::vector<GtkWidget*> out;
  for (GList* k = kids; k != nullptr; k = k->next) out.push_back(GTK_WIDGET(k->data));
  g_list_free(kids);
  return out;
}
std::vector<std::string> Labels(const std::vector<GtkWidget*>& items) {
  std::vector<std::string> out;
  for (auto* i : items) {
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(i) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(i)));
  }
  return out;
}

// The window's Tovanel menu is the window's own Quit over the app's menu,
// drawn again when what it shows changes, its rows running the app's
// actions.
TEST_F(WebWindowsE2E, TheTovanelMenuCarriesTheAppsMenu) {
  std::string status = "FOH: connected";
  int restarts = 0;
  auto menu = std::make_shared<WebMenu>([&] {
    return std::vector<appshell::MenuRow>{appshell::MenuRow::Text(status), appshell::MenuRow::Separator(),
                                          appshell::MenuRow::Button("Restart the engine", [&] { ++restarts; })};
  });
  Make(menu);
  windows->Open(appcore::OpenRequest::LastUsed());
  ASSERT_TRUE(Loaded("127.0.0.1:8089/"));
  auto items = TovanelItems(WindowOf(Main()));
  EXPECT_THAT(Labels(items), ElementsAre("Quit Tovanel", "-", "FOH: connected", "-", "Restart the engine"));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[2])) << "a line of text";
  gtk_menu_item_activate(GTK_MENU_ITEM(items[4]));
  EXPECT_EQ(restarts, 1);
  status = "Can't reach the WING at 10.0.0.2";
  menu->Changed();
  EXPECT_THAT(Labels(TovanelItems(WindowOf(Main()))),
              ElementsAre("Quit Tovanel", "-", "Can't reach the WING at 10.0.0.2", "-", "Restart the engine"));
}

// The status menu's items that open one of the engine's pages, in the
// window's Tovanel menu over the menu the app builds and its open action as
// the app wires it: in the app's window, the window shows the page (also
// when it is on the home page already); with the own-window choice off, the
// browser is handed the page's whole address.
TEST_F(WebWindowsE2E, TheMenusPagesOpenInTheWindowOrTheBrowser) {
  appshell::MenuFacts f;
  f.configExists = true;
  f.adminURL = paths.AdminURL();
  f.engine.state = appengine::EngineState::Running();
  f.engine.virtualName = "Tovanel";
  appshell::MenuActions a;
  a.open = [this](const appcore::OpenRequest& r) { windows->Open(r); };
  Make(std::make_shared<WebMenu>([&] { return appshell::BuildMenu(f, a); }));
  windows->Open(appcore::OpenRequest::LastUsed());
  ASSERT_TRUE(Loaded("127.0.0.1:8089/"));
  auto click = [&](const std::string& label) {
    for (auto* i : TovanelItems(WindowOf(Main()))) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(i) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(i))) {
        gtk_menu_item_activate(GTK_MENU_ITEM(i));
        return true;
      }
    }
    return false;
  };
  auto whatsNewShown = [&] {
    return PumpUntil(
        [&] {
          return !webkit_web_view_is_loading(MainWeb()) &&
                 Eval(MainWeb(),
                      "String(!!document.getElementById('whatsnew') && "
                      "!document.getElementById('whatsnew').hidden)") == "true";
        },
        30s);
  };

  ASSERT_TRUE(click("What's new"));
  EXPECT_TRUE(whatsNewShown()) << Main().View().URL();
  // Put away, then asked for again from the same page.
  Eval(MainWeb(), "document.getElementById('whatsnew-done').click(); 'ok'");
  ASSERT_TRUE(
      PumpUntil([&] { return Eval(MainWeb(), "String(document.getElementById('whatsnew').hidden)") == "true"; }));
  ASSERT_TRUE(click("What's new"));
  EXPECT_TRUE(whatsNewShown()) << Main().View().URL();

  ASSERT_TRUE(click("Switch back to the real console\u2026"));
  EXPECT_TRUE(PumpUntil([&] {
    return Main().View().URL() == "http://127.0.0.1:8089/virtual.html" && !webkit_web_view_is_loading(MainWeb());
  })) << Main().View().URL();
  EXPECT_TRUE(shell.opened.empty()) << shell.opened.front();

  windows->Memory().SetOpenInWindow(false);
  ASSERT_TRUE(click("What's new"));
  ASSERT_TRUE(click("Switch back to the real console\u2026"));
  EXPECT_THAT(shell.opened, ElementsAre("http://127.0.0.1:8089/#whatsnew", "http://127.0.0.1:8089/#virtual"));
}

}  // namespace
}  // namespace tovanel::appgtk

int main(int argc, char** argv) {
  tovanel::appgtk::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
