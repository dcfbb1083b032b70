// The window check: the app's web windows driven through one fixed run,
// each stage's observation kept in the report, the folder or the log.
// Its timers are GLib's own, so they go on firing while a print dialog
// runs a loop of its own.

#include <gtk/gtk.h>
#include <poppler.h>
#include <utf8proc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/appcore/defaults.h"
#include "internal/appcore/webroute.h"
#include "internal/appgtk/checkkit.h"
#include "internal/appgtk/checks.h"
#include "internal/appshell/shell.h"
#include "internal/appshell/webwindows.h"
#include "internal/base/files.h"

namespace tovanel::appgtk {

namespace webcheck {

using checkkit::Area;
using Next = std::function<void()>;

// ---- The page scripts, each the body of an asynchronous function ----

constexpr const char* kProbe = R"JS(const out = {};
out.secure = window.isSecureContext;
out.share = typeof navigator.share;
out.notification = typeof Notification;
out.clipboardApi = !!(navigator.clipboard && navigator.clipboard.writeText);
out.wasStored = localStorage.getItem('tov-window-check');
localStorage.setItem('tov-window-check', new Date().toISOString());
out.websocket = typeof WebSocket;
out.events = await new Promise((resolve) => {
  const es = new EventSource('api/events');
  let timer = null;
  const settle = (v) => { clearTimeout(timer); es.close(); resolve(v); };
  timer = setTimeout(() => settle('no status in 5 s'), 5000);
  es.addEventListener('status', (e) => settle('status event (' + String(e.data).length + ' bytes)'));
  es.onerror = () => settle('error, readyState ' + es.readyState);
});
try {
  await navigator.clipboard.writeText('tovanel-window-check');
  out.clipboardNoClick = 'written';
} catch (e) {
  out.clipboardNoClick = 'failed: ' + e;
}
out.confirmType = typeof window.confirm;
return out;)JS";

// The button sits at left 300, top 300 and is 120 by 60, so its middle is (360, 330), the point
// clipboard() clicks; the numbers here and there must change together. The write settles after
// this script has returned, so its outcome is left in window.tovClip for a later script to read.
constexpr const char* kCopyButton = R"JS(const b = document.createElement('button');
b.id = 'tov-check-copy';
b.textContent = 'Copy';
b.setAttribute('style', 'position:fixed;left:300px;top:300px;width:120px;height:60px;z-index:99999');
b.addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText('tovanel-window-check');
    window.tovClip = 'written';
  } catch (e) {
    window.tovClip = 'failed: ' + e;
  }
});
document.body.appendChild(b);
return true;)JS";

// The download attribute makes the click a save under that name instead of a move to the blob's
// address. The script returns at once; the end of the download is learnt through the downloadDone
// hook, not from this result.
constexpr const char* kDownload = R"JS(const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['{"check":true}'], {type: 'application/json'}));
a.download = 'window-check.json';
document.body.appendChild(a);
a.click();
a.remove();
return true;)JS";

// Setting value from a script fires no event, so the input event is sent by hand for the page's
// listeners to notice the name. Both elements are found by their wording, so a change of that
// wording in the page makes this step do nothing.
constexpr const char* kRoom = R"JS(const input = document.querySelector('input[placeholder^="e.g."]');
if (input) {
  input.value = 'Main Room';
  input.dispatchEvent(new Event('input', {bubbles: true}));
}
const add = Array.from(document.querySelectorAll('button')).find((b) => /add the room/i.test(b.textContent));
if (add) add.click();
return !!add;)JS";

// Gives the button's middle as [x, y] in the viewport, the coordinates click() takes, or null when
// there is no such button. Scrolling comes before measuring: the rectangle is relative to the
// viewport, and a pointer can only hit what is in view.
constexpr const char* kPhotoButton = R"JS(const b = Array.from(document.querySelectorAll('button')).find((x) => /photo of the/i.test(x.textContent));
if (!b) return null;
b.scrollIntoView({block: 'center'});
const r = b.getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2];)JS";

// Builds a one-page PDF as text. The xref table needs byte offsets, and string lengths serve as
// such only while all the text is ASCII. Both 6s count the five bodies plus the free entry 0, so
// adding a body means raising both.
constexpr const char* kPopupPDF = R"JS(const bodies = [
  '<</Type/Catalog/Pages 2 0 R>>',
  '<</Type/Pages/Kids[3 0 R]/Count 1>>',
  '<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>',
  '<</Length 51>>\nstream\nBT /F1 36 Tf 72 700 Td (Monitor cards check) Tj ET\nendstream',
  '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>',
];
let pdf = '%PDF-1.4\n';
const offsets = [];
bodies.forEach((body, i) => {
  offsets.push(pdf.length);
  pdf += (i + 1) + ' 0 obj\n' + body + '\nendobj\n';
});
const xref = pdf.length;
pdf += 'xref\n0 6\n0000000000 65535 f \n';
for (const o of offsets) pdf += String(o).padStart(10, '0') + ' 00000 n \n';
pdf += 'trailer\n<</Size 6/Root 1 0 R>>\nstartxref\n' + xref + '\n%%EOF';
const w = window.open('', '_blank');
if (!w) return 'window.open gave nothing';
w.location.href = URL.createObjectURL(new Blob([pdf], {type: 'application/pdf'}));
return 'opened';)JS";

// confirm() holds up the script that calls it until it is answered. Calling it from a timer lets
// this evaluation finish first, and the answer lands in window.tovConfirm, where closing() picks
// it up.
constexpr const char* kConfirm = "setTimeout(() => { window.tovConfirm = confirm('Delete the check?'); }, 0); true";

// ---- The windows ----

GtkWidget* WindowOf(appshell::WebWindowController* c) {
  if (c == nullptr) return nullptr;
  // The list belongs to the caller but the windows in it do not, so only the list is freed.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    // A window is matched to its controller by the address of the controller's view, stored on the
    // window under this key. The stored pointer is only compared, never followed.
    if (g_object_get_data(G_OBJECT(l->data), "tovanel-web") == &c->View()) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// Searches depth first, w itself before its children, and gives the first widget of the type, or
// nullptr for a null w. The cast does not check T, so T and type must name the same class.
template <class T>
T* Find(GtkWidget* w, GType type) {
  if (w == nullptr) return nullptr;
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return reinterpret_cast<T*>(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  T* out = nullptr;
  for (GList* l = kids; l != nullptr && out == nullptr; l = l->next) out = Find<T>(GTK_WIDGET(l->data), type);
  g_list_free(kids);
  return out;
}

WebKitWebView* WebOf(GtkWidget* window) { return Find<WebKitWebView>(window, WEBKIT_TYPE_WEB_VIEW); }

// The dialogs shown on window: what stands for its sheets here.
std::vector<GtkWidget*> Sheets(GtkWidget* window) {
  std::vector<GtkWidget*> out;
  if (window == nullptr) return out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // The mapped test leaves out dialogs that exist but are not on screen, which would otherwise
    // be answered or photographed as if shown.
    if (gtk_window_get_transient_for(GTK_WINDOW(w)) == GTK_WINDOW(window) && gtk_widget_get_mapped(w)) {
      out.push_back(w);
    }
  }
  g_list_free(all);
  return out;
}

// The time is broken down by gmtime_r, which is what makes the fixed "+0000" true. The result is
// 25 characters long, well within the buffer.
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return out;
}

// The main menu: the main window's menu bar.
std::vector<MenuTitle> MenuBarOf(GtkWidget* window) {
  // No window or no menu bar gives an empty list. Separators and hidden items are kept here with
  // their flags set, and DescribeMenu leaves them out.
  std::vector<MenuTitle> out;
  GtkMenuBar* bar = Find<GtkMenuBar>(window, GTK_TYPE_MENU_BAR);
  if (bar == nullptr) return out;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t != nullptr; t = t->next) {
    if (!GTK_IS_MENU_ITEM(t->data)) continue;
    MenuTitle title;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(t->data));
    title.title = label != nullptr ? label : "";
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    // A title without a submenu is still listed, with no items; g_list_free takes the null list.
    GList* items = sub != nullptr ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
    for (GList* i = items; i != nullptr; i = i->next) {
      auto* item = GTK_WIDGET(i->data);
      MenuEntry e;
      e.separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
      e.hidden = !gtk_widget_get_visible(item);
      e.enabled = gtk_widget_get_sensitive(item);
      if (GTK_IS_MENU_ITEM(item) && !e.separator) {
        const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        e.title = l != nullptr ? l : "";
      }
      // An item does not hold its shortcut directly. It is reached in steps: the item's
      // accelerator closures, the group each belongs to, then the key in that group whose closure
      // is the same one. The first that gives a key ends the loop.
      GList* closures = gtk_widget_list_accel_closures(item);
      for (GList* c = closures; c != nullptr && e.key.empty(); c = c->next) {
        auto* closure = static_cast<GClosure*>(c->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* k = group == nullptr ? nullptr
                                          : gtk_accel_group_find(
                                                group,
                                                +[](GtkAccelKey*, GClosure* found, gpointer want) -> gboolean {
                                                  return found == static_cast<GClosure*>(want);
                                                },
                                                closure);
        if (k == nullptr || k->accel_key == 0) continue;
        // A key that types something is shown as that character, so GDK_KEY_n gives "n". One that
        // has no character is shown by its key name, such as "F5".
        gunichar ch = gdk_keyval_to_unicode(k->accel_key);
        if (ch != 0) {
          // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed buffer supplies
          // it.
          char buf[8] = {};
          g_unichar_to_utf8(ch, buf);
          e.key = buf;
        } else if (const char* name = gdk_keyval_name(k->accel_key)) {
          e.key = name;
        }
        // Ctrl stands for the Command key; Alt stands for Control, which
        // is not shown; there is no Option key.
        e.shift = (k->accel_mods & GDK_SHIFT_MASK) != 0;
      }
      g_list_free(closures);
      title.items.push_back(std::move(e));
    }
    g_list_free(items);
    out.push_back(std::move(title));
  }
  g_list_free(tops);
  return out;
}

// WebKit lets go of the script context its results live in after a quiet
// spell, and the context's end tears down a whole script machine inside
// the library, past what a sanitizer build can follow. The check keeps a
// reference to each one it was handed (in kept, the check's own), and the
// check lives as long as the app; the references are never given back.
void Keep(JSCValue* v, std::vector<JSCContext*>& kept) {
  // The context is only borrowed from the value, so a reference of its own is taken. The search
  // keeps it to one reference for each context, however many results come from it.
  JSCContext* c = v != nullptr ? jsc_value_get_context(v) : nullptr;
  if (c == nullptr || std::find(kept.begin(), kept.end(), c) != kept.end()) return;
  kept.push_back(JSC_CONTEXT(g_object_ref(c)));
}

// Undefined, null and text that does not parse all become JSON null. Strings come back from WebKit
// quoted and are unquoted by the parse. A value that JSON cannot express, such as a function,
// falls back to its string form.
base::Json FromJS(JSCValue* v) {
  if (v == nullptr || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return nullptr;
  char* text = jsc_value_to_json(v, 0);
  base::Json out = nullptr;
  if (text != nullptr) {
    if (auto parsed = base::ParseJSON(text)) out = *parsed;
    g_free(text);
  } else {
    char* s = jsc_value_to_string(v);
    if (s != nullptr) out = std::string(s);
    g_free(s);
  }
  return out;
}

// The run is a chain: rack, probe, clipboard, printPanel, printToFile, download, filePicker,
// popup, popups, closing, navigate, end. Each stage starts the next from its last callback, so a
// path that fails to call on would stop the run before the report is written. That is why steps
// that find no window or no button still continue. A Check must be owned by a shared_ptr, since
// its callbacks take weak_from_this().
class Check : public std::enable_shared_from_this<Check> {
 public:
  Check(std::string folder, std::optional<std::string> file, WindowCheckHost h)
      : dir(std::move(folder)), upload(std::move(file)), host(std::move(h)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }

  // Kept out of the constructor because weak_from_this() is still empty there. The hooks hold weak
  // pointers, so they neither keep the check alive nor touch it once it has gone.
  void Hook() {
    std::weak_ptr<Check> weak = weak_from_this();
    host.windows->savePanel = [weak](const std::optional<std::string>&, const std::string& name,
                                     std::function<void(std::optional<std::string>)> answer) {
      if (auto c = weak.lock()) {
        c->savePanel(name, std::move(answer));
      } else {
        // With the check gone the request is still answered, with no path, so the asker is not
        // left waiting.
        answer(std::nullopt);
      }
    };
    host.windows->downloadDone = [weak] {
      if (auto c = weak.lock()) c->downloadDone = true;
    };
  }

  void Run() {
    log("start");
    std::weak_ptr<Check> weak = weak_from_this();
    checkkit::WaitForEngine(*host.loop, *host.workers, host.port,
                            [weak](bool) { checkkit::After<Check>(4, weak, [](Check& c) { c.rack(); }); });
  }

 private:
  // ---- The stages ----

  void rack() {
    log("engine answers");
    host.windows->OpenPage("#rack");
    wait(8, [](Check& c) { c.probe(); });
  }

  void probe() {
    report["dock"] = host.shell->Regular();
    base::Json menus = base::Json::array();
    for (auto& m : AppWindowCheck::DescribeMenu(MenuBarOf(mainWindow()))) menus.push_back(m);
    report["menus"] = menus;
    if (auto* m = host.windows->Main()) {
      std::string url = m->View().URL();
      if (!url.empty()) report["url"] = url;
      // "#rack" is the main page's way to the macros on the rack.
      report["rack"] = url.ends_with("/macros.html") ? "the Macros page" : "not the Macros page: " + url;
      if (mainWindow() != nullptr) report["title"] = m->View().Title();
    }
    log("rack");
    shoot("rack.png");
    log("page probe");
    js(kProbe, [](Check& c, base::Json v) {
      c.report["page"] = std::move(v);
      c.clipboard();
    });
  }

  void clipboard() {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The person's clipboard text is set aside here and put back once the check has read its own.
    // Only text is kept; if there was none, nothing is restored. Waiting for the text runs the
    // main loop, so other timers may fire during this call.
    std::optional<std::string> kept;
    if (char* t = gtk_clipboard_wait_for_text(board)) {
      kept = t;
      g_free(t);
    }
    js(kCopyButton, [kept](Check& c, base::Json) {
      c.click(360, 330, [kept](Check& c) {
        c.wait(1, [kept](Check& c) {
          // The handler in the page writes asynchronously, hence the 1 s wait before this. 'not
          // clicked' tells a click that missed the button from a write that was refused, which
          // reads 'failed: ...'.
          c.js("return window.tovClip || 'not clicked'; ", [kept](Check& c, base::Json v) {
            c.report["clipboardClick"] = std::move(v);
            GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (char* t = gtk_clipboard_wait_for_text(board)) {
              // The clipboard is read from GTK's side too, to compare with what the page claims in
              // clipboardClick. This must come before the kept text is put back, or it would
              // report the person's text.
              c.report["pasteboard"] = std::string(t);
              g_free(t);
            }
            if (kept) {
              gtk_clipboard_clear(board);
              gtk_clipboard_set_text(board, kept->c_str(), -1);
            }
            c.js("document.getElementById('tov-check-copy').remove(); return true;",
                 [](Check& c, base::Json) { c.printPanel(); });
          });
        });
      });
    });
  }

  void printPanel() {
    log("print panel");
    report["frontIsTheWindow"] = host.windows->front.Get() == host.windows->Main();
    host.windows->OpenPage("#power");
    wait(4, [](Check& c) {
      // The dialog runs a loop of its own until it ends: it is asked for
      // in a turn of its own, and the check's timers go on meanwhile.
      std::weak_ptr<Check> weak = c.weak_from_this();
      checkkit::Soon([weak] {
        auto self = weak.lock();
        if (self == nullptr) return;
        if (auto* m = self->host.windows->Main()) m->PrintPage(std::nullopt);
      });
      c.wait(5, [](Check& c) {
        c.shoot("print-preview.png");
        // The dialog is cancelled so that its loop ends before the next stage prints the same
        // window again.
        c.endSheet(false);
        c.wait(2, [](Check& c) { c.printToFile(); });
      });
    });
  }

  void printToFile() {
    std::string pdf = dir + "/print-rack.pdf";
    std::error_code ec;
    // An earlier run's PDF is removed first, so that PdfSummary cannot mistake it for this one.
    // The error_code form keeps a missing file from throwing.
    std::filesystem::remove(pdf, ec);
    log("print to file");
    if (auto* m = host.windows->Main()) m->PrintPage(pdf);
    wait(4, [pdf](Check& c) {
      c.report["print"] = AppWindowCheck::PdfSummary(pdf);
      c.download();
    });
  }

  void download() {
    log("download");
    js(kDownload, [](Check& c, base::Json) { c.awaitDownload(0); });
  }

  // Looks every half second, at most 20 times, so it gives up after about 10 s. That leaves room
  // for the 3 s savePanel() waits before it answers. After giving up the run goes on with whatever
  // savedTo points at.
  void awaitDownload(int tries) {
    if (!downloadDone && tries < 20) {
      wait(0.5, [tries](Check& c) { c.awaitDownload(tries + 1); });
      return;
    }
    std::string text = "nothing saved";
    if (savedTo) {
      auto got = base::ReadFile(*savedTo);
      // Only valid UTF-8 is taken, since the text goes into the JSON report; anything else leaves
      // "nothing saved" in place.
      if (got && g_utf8_validate(got->data(), static_cast<gssize>(got->size()), nullptr)) text = *got;
    }
    report["download"] = text;
    filePicker();
  }

  void filePicker() {
    log("file picker");
    host.windows->OpenPage("#roomedit");
    wait(5, [](Check& c) {
      c.js(kRoom, [](Check& c, base::Json) {
        c.wait(4, [](Check& c) {
          c.js(kPhotoButton, [](Check& c, base::Json v) {
            // The result may be null (no button) or the string "no window" or an error text from
            // js(), so its shape is checked before it is indexed.
            bool found = v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number();
            c.report["filePickerButton"] = found ? "found" : "no photo button on this page";
            // Both outcomes share this continuation, so the popup stage follows 8 s later with or
            // without a click.
            auto after = [](Check& c) { c.wait(8, [](Check& c) { c.popup(); }); };
            if (found) {
              c.click(v[0].get<double>(), v[1].get<double>(), after);
            } else {
              after(c);
            }
          });
        });
      });
    });
  }

  void popup() {
    shoot("file-picked.png");
    log("popup");
    js(kPopupPDF, [](Check& c, base::Json v) {
      c.report["windowOpen"] = std::move(v);
      c.wait(4, [](Check& c) { c.popups(); });
    });
  }

  void popups() {
    base::Json schemes = base::Json::array();
    for (const auto& p : host.windows->Popups()) {
      std::string url = p->View().URL();
      auto colon = url.find(':');
      schemes.push_back(url.empty() || colon == std::string::npos ? std::string("none") : url.substr(0, colon));
    }
    report["popups"] = schemes;
    if (host.windows->Popups().empty()) return closing();
    auto first = host.windows->Popups().front();
    shoot("popup-pdf.png", WindowOf(first.get()));
    std::string pdf = dir + "/print-popup.pdf";
    std::error_code ec;
    std::filesystem::remove(pdf, ec);
    first->PrintPage(pdf);
    // Held weakly so that the 4 s wait does not keep the popup alive if it is closed meanwhile.
    std::weak_ptr<appshell::WebWindowController> weakPopup = first;
    wait(4, [pdf, weakPopup](Check& c) {
      c.report["popupPrint"] = AppWindowCheck::PdfSummary(pdf);
      if (auto p = weakPopup.lock()) p->View().Close();
      c.closing();
    });
  }

  void closing() {
    log("closing");
    if (WebKitWebView* web = WebOf(mainWindow())) {
      std::weak_ptr<Check> weak = weak_from_this();
      // The page's own dialog, seen when it comes so that it can be answered.
      dialogHandler = g_signal_connect(web, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*,
                                                                               gpointer p) -> gboolean {
                                         static_cast<Check*>(p)->dialogShown = true;
                                         // FALSE leaves the dialog to WebKit, which shows it as
                                         // usual; the handler only notes that it came, for
                                         // endSheet() to act on.
                                         return FALSE;
                                       }),
                                       this);
      dialogView = web;
      // GLib sets dialogView to null if the view is destroyed before the handler is disconnected,
      // so the later null test is enough to tell whether there is still anything to disconnect.
      g_object_add_weak_pointer(G_OBJECT(web), reinterpret_cast<gpointer*>(&dialogView));
      webkit_web_view_evaluate_javascript(web, kConfirm, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    wait(1.5, [](Check& c) {
      c.shoot("confirm.png");
      c.endSheet(true);
      c.wait(0.5, [](Check& c) {
        if (c.dialogView != nullptr) {
          g_signal_handler_disconnect(c.dialogView, c.dialogHandler);
          // The weak pointer is removed while the object is still known and at the same address it
          // was added with; left registered, it would later write into this field.
          g_object_remove_weak_pointer(G_OBJECT(c.dialogView), reinterpret_cast<gpointer*>(&c.dialogView));
          c.dialogView = nullptr;
        }
        // String() makes every outcome a readable text: "true", "false", or "undefined" if
        // confirm() never returned. Plain undefined would reach the report as null.
        c.js("return String(window.tovConfirm);", [](Check& c, base::Json v) {
          c.report["confirm"] = std::move(v);
          c.navigate(0);
        });
      });
    });
  }

  // Tries three addresses in turn and records where the window stands 1.5 s after each, without
  // judging the result. The entries are named blocked0 to blocked2, and i = 3 passes on to end().
  void navigate(int i) {
    if (i > 2) return end();
    std::string target = i == 0   ? "http://127.0.0.1:1/"
                         : i == 1 ? "file:///etc/hosts"
                                  : "http://localhost:" + std::to_string(host.port) + "/";
    // The address is pasted into the script unescaped, so a target must hold no quote or
    // backslash.
    js("location.href = \"" + target + "\"; return true;", [i, target](Check& c, base::Json) {
      c.wait(1.5, [i, target](Check& c) {
        std::string at = "nothing";
        if (auto* m = c.host.windows->Main(); m != nullptr && !m->View().URL().empty()) at = m->View().URL();
        c.report["blocked" + std::to_string(i)] = target + " \u2192 window on " + at;
        c.navigate(i + 1);
      });
    });
  }

  void end() {
    // The window is closed first, and the dock state, the remembered page and the frame are read 1
    // s later, so the report shows them as they stand after the close.
    if (auto* m = host.windows->Main()) m->View().Close();
    wait(1, [](Check& c) {
      c.report["dockAfterClose"] = c.host.shell->Regular();
      if (auto page = c.host.store->String(appcore::WindowMemory::kPageKey)) c.report["remembered"] = *page;
      if (auto frame = c.host.store->String("NSWindow Frame Tovanel")) c.report["frame"] = *frame;
      checkkit::WriteReport(c.dir + "/report.json", c.report);
      // Copied out so that the deferred call depends on neither the check nor its host.
      auto terminate = c.host.terminate;
      checkkit::Soon([terminate] {
        if (terminate) terminate();
      });
    });
  }

  // ---- What the stages use ----

  GtkWidget* mainWindow() const { return WindowOf(host.windows->Main()); }

  void wait(double seconds, std::function<void(Check&)> then) {
    checkkit::After<Check>(seconds, weak_from_this(), std::move(then));
  }

  // The script is a function body, so it must use return to give a result. then runs later from
  // the main loop, but at once, inside this call, when there is no web view. Callers therefore put
  // what follows inside then, not after the call.
  void js(const std::string& script, std::function<void(Check&, base::Json)> then) {
    WebKitWebView* web = WebOf(mainWindow());
    if (web == nullptr) {
      then(*this, "no window");
      return;
    }
    struct Call {
      std::weak_ptr<Check> check;
      std::function<void(Check&, base::Json)> then;
    };
    webkit_web_view_call_async_javascript_function(
        web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          // Takes back the Call allocated below, so it is freed on every path, also when the check
          // has gone and then is not run.
          std::unique_ptr<Call> call(static_cast<Call*>(p));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
          auto c = call->check.lock();
          // Comes before the value is released, because the context is reached through the value.
          if (c) Keep(v, c->kept);
          // A script that throws or rejects gives no value; its message is passed on as an "error:
          // ..." string, so a failure ends up in the report and the run continues.
          base::Json out = v != nullptr ? FromJS(v) : base::Json(std::string("error: ") + (err != nullptr ? err->message : ""));
          if (v != nullptr) g_object_unref(v);
          g_clear_error(&err);
          if (c) call->then(*c, std::move(out));
        },
        new Call{weak_from_this(), std::move(then)});
  }

  // x and y are in the web view's own coordinates. The button is held for 0.08 s, and then follows
  // 0.08 s after its release. Without a view on screen nothing is pressed and then runs at once.
  void click(double x, double y, std::function<void(Check&)> then) {
    GtkWidget* window = mainWindow();
    WebKitWebView* web = WebOf(window);
    if (window == nullptr || web == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(web))) return then(*this);
    gtk_window_present(GTK_WINDOW(window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(web));
    int dx = 0, dy = 0;
    // A widget without a GdkWindow of its own returns its parent's, so its position inside that
    // window has to be added.
    if (!gtk_widget_get_has_window(GTK_WIDGET(web))) {
      GtkAllocation a{};
      gtk_widget_get_allocation(GTK_WIDGET(web), &a);
      dx = a.x, dy = a.y;
    }
    // Through the X server, as a person's click: a page grants its
    // gesture's rights (the clipboard's) only to such a one.
    int ox = 0, oy = 0;
    // Turns the point into screen coordinates. With the window's origin at (100, 50) and the view
    // 30 down inside it, (360, 330) becomes (460, 410).
    gdk_window_get_origin(gw, &ox, &oy);
    int px = ox + static_cast<int>(x + dx), py = oy + static_cast<int>(y + dy);
    checkkit::PressAt(px, py, true);
    wait(0.08, [px, py, then](Check& c) {
      checkkit::PressAt(px, py, false);
      c.wait(0.08, then);
    });
  }

  void shoot(const std::string& name, GtkWidget* window = nullptr) {
    if (window == nullptr) window = mainWindow();
    auto frame = checkkit::FrameOf(window);
    if (!frame) return;
    // The picture covers the window and its dialogs together, since a dialog may reach past the
    // window's edge. A window that has no frame gives no picture.
    Area area = *frame;
    for (auto* sheet : Sheets(window)) {
      if (auto f = checkkit::FrameOf(sheet)) area = area.Join(*f);
    }
    (void)checkkit::Capture(area, dir + "/" + name);
  }

  // Ends what is shown on the main window: its dialogs (cancelled, or
  // their first button), or the page's own dialog inside it (its first
  // button is its default, which Return chooses).
  void endSheet(bool firstButton) {
    GtkWidget* window = mainWindow();
    auto sheets = Sheets(window);
    for (auto* s : sheets) {
      if (!GTK_IS_DIALOG(s)) continue;
      gtk_dialog_response(GTK_DIALOG(s), firstButton ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    }
    // A dialog drawn inside the page is not a window, so it does not appear among the sheets and
    // is answered by key. The key is sent only if script-dialog was seen, and the flag is cleared
    // so that a second call does not type into the page.
    if (sheets.empty() && dialogShown && window != nullptr) {
      dialogShown = false;
      checkkit::Key(window, firstButton ? GDK_KEY_Return : GDK_KEY_Escape);
    }
  }

  void log(const std::string& stage) {
    std::string line = Now() + " " + stage + "\n";
    std::string path = dir + "/check.log";
    // "r+" opens only a file that exists, so the first line falls through to the write below,
    // which creates the log. Later lines, also those of a later run in the same folder, are added
    // at the end.
    if (FILE* f = std::fopen(path.c_str(), "r+")) {
      std::fseek(f, 0, SEEK_END);
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
      return;
    }
    (void)base::WriteFileAtomic(path, line, 0644);
  }

  // A download's save dialog, answered in the person's place 3 s later
  // with the name its field holds, in the check's folder.
  void savePanel(const std::string& name, std::function<void(std::optional<std::string>)> answer) {
    GtkWidget* window = mainWindow();
    GtkWidget* d = gtk_file_chooser_dialog_new("Save", window != nullptr ? GTK_WINDOW(window) : nullptr,
                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
    gtk_widget_show(d);
    // Takes a reference for the wait, so that d stays a valid object even if the dialog is
    // destroyed before the 3 s are over. The unref at the end gives it back.
    g_object_ref_sink(d);
    wait(3, [d, answer = std::move(answer)](Check& c) {
      c.shoot("save-panel.png");
      char* field = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
      std::string chosen = field != nullptr ? field : "";
      g_free(field);
      // Set before answering, so that awaitDownload() knows which file to read once the download
      // reports its end.
      c.savedTo = c.dir + "/" + chosen;
      answer(c.savedTo);
      gtk_widget_destroy(d);
      g_object_unref(d);
    });
  }

  std::string dir;
  std::optional<std::string> upload;  // kept; no stage hands it to a page yet
  WindowCheckHost host;
  base::Json report = base::Json::object();
  // Says that the save dialog was answered and with what path, not that a file was written;
  // downloadDone tells the latter.
  std::optional<std::string> savedTo;
  bool downloadDone = false;
  bool dialogShown = false;
  // Set together with dialogHandler in closing(); the handler id means something only while this
  // is not null.
  WebKitWebView* dialogView = nullptr;
  gulong dialogHandler = 0;
  std::vector<JSCContext*> kept;  // see Keep
};

bool Blank(gunichar c) {
  // These are control characters to Unicode, not separators, so the category test below would miss
  // them. That test covers the rest, such as the no-break space.
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85) return true;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Where each user-perceived character of text begins, in bytes.
std::vector<size_t> Characters(const std::string& text) {
  std::vector<size_t> starts;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0, n = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t prev = -1, state = 0;
  while (at < n) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + at, n - at, &cp);
    // A byte that does not decode counts as one replacement character and moves on by one, so the
    // loop always ends.
    if (len <= 0) {
      len = 1;
      cp = 0xFFFD;
    }
    // The first code point always begins a character; after that the break rules decide, with
    // state carried along for sequences longer than a pair. For "e", a combining acute accent (2
    // bytes) and "x" the result is {0, 3}: two characters in four bytes.
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) starts.push_back(size_t(at));
    prev = cp;
    at += len;
  }
  return starts;
}

}  // namespace webcheck

// Does nothing unless the variable names a folder. The caller must hold on to the returned
// pointer: the hooks and timers have only weak ones, so the run stops when it is dropped.
std::shared_ptr<void> AppWindowCheck::StartIfAsked(WindowCheckHost host) {
  const char* dir = std::getenv("TOVANEL_WINDOW_SHOTS");
  if (dir == nullptr || dir[0] == '\0' || host.loop == nullptr || host.windows == nullptr || host.shell == nullptr ||
      host.store == nullptr) {
    return nullptr;
  }
  std::optional<std::string> upload;
  if (const char* f = std::getenv("TOVANEL_WINDOW_SHOTS_FILE")) upload = std::string(f);
  // The folder is made absolute so that a later change of working directory does not move the
  // output.
  auto check = std::make_shared<webcheck::Check>(std::filesystem::absolute(dir).string(), std::move(upload), std::move(host));
  check->Hook();
  check->Run();
  return check;
}

// Gives the page count, the character count and the beginning of the text on one line. A one-page
// file that reads "Monitor cards check" gives "1 page(s), 19 characters: Monitor cards check". A
// file that is missing or cannot be opened gives "no PDF written".
std::string AppWindowCheck::PdfSummary(const std::string& path) {
  GError* err = nullptr;
  // Poppler opens by URI, and GLib makes one only from an absolute path.
  char* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
  PopplerDocument* doc = uri != nullptr ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
  g_free(uri);
  g_clear_error(&err);
  if (doc == nullptr) return "no PDF written";
  int pages = poppler_document_get_n_pages(doc);
  std::string text;
  for (int i = 0; i < pages; ++i) {
    PopplerPage* page = poppler_document_get_page(doc, i);
    if (page == nullptr) continue;
    if (char* t = poppler_page_get_text(page)) {
      if (i > 0) text += "\n";
      text += t;
      g_free(t);
    }
    g_object_unref(page);
  }
  g_object_unref(doc);
  // The GLib calls below that step through the text need valid UTF-8, so any bad bytes are
  // replaced first.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = fixed;
    g_free(fixed);
  }
  // Trimmed of blanks and line ends at both ends.
  const char* b = text.c_str();
  const char* e = b + text.size();
  while (b < e && webcheck::Blank(g_utf8_get_char(b))) b = g_utf8_next_char(b);
  // Steps back one whole code point at a time. Text made only of blanks ends up empty and is
  // reported with 0 characters.
  while (e > b) {
    const char* last = g_utf8_find_prev_char(b, e);
    if (last == nullptr || !webcheck::Blank(g_utf8_get_char(last))) break;
    e = last;
  }
  std::string trimmed(b, e);
  auto starts = webcheck::Characters(trimmed);
  // starts[80] is where the 81st character begins, so the cut keeps exactly 80 and never splits
  // one. With 80 or fewer the text is kept whole.
  std::string first = starts.size() > 80 ? trimmed.substr(0, starts[80]) : trimmed;
  for (auto& c : first) {
    if (c == '\n') c = ' ';
  }
  return std::to_string(pages) + " page(s), " + std::to_string(starts.size()) + " characters: " + first;
}

// Makes one line for each title. A File menu with Print on shift and p, and a disabled Close on w,
// reads "File: Print ⇧⌘p | Close ⌘w (off)".
std::vector<std::string> AppWindowCheck::DescribeMenu(const std::vector<MenuTitle>& menu) {
  std::vector<std::string> out;
  for (const auto& t : menu) {
    std::string line = t.title + ": ";
    // A flag instead of the index, because skipped separators and hidden items must not leave a
    // stray bar at the start.
    bool firstItem = true;
    for (const auto& i : t.items) {
      if (i.separator || i.hidden) continue;
      if (!firstItem) line += " | ";
      firstItem = false;
      line += i.title;
      if (!i.key.empty()) {
        line += " ";
        if (i.shift) line += "\u21e7";
        if (i.option) line += "\u2325";
        line += "\u2318" + i.key;
      }
      if (!i.enabled) line += " (off)";
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace tovanel::appgtk
