// The engine's pages in WebKitGTK windows: one web context for all of them
// (cookies and storage kept between runs), the user agent "TovanelMac/",
// a page's window.print() turned into a message to the app, a menu bar of
// the web commands (Ctrl for the Command key, Alt for Control), a find bar,
// downloads through a save dialog, and printing through GTK's dialog or
// straight into a PDF.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/rowsmenu.h"

namespace tovanel::appgtk {

using appcore::WebCommand;
using appshell::FindAction;
using appshell::LoadFailure;

namespace {

// Injected at document start into every frame, so a page's own scripts already find the
// replacement. The name tovPrint has to agree in three places: here, in the handler's
// registration, and in the detail of the script-message-received signal.
constexpr const char* kPrintScript =
    "window.print = function () { window.webkit.messageHandlers.tovPrint.postMessage(null); };";
// The settings key under which saveFrame writes the main window's place as "x y w h" and
// restoreFrame reads it back.
constexpr const char* kFrameKey = "NSWindow Frame Tovanel";

// Held by the factory that WebViews returns and by each view, so it lasts as long as the
// longest-lived of them. menu may be null, which leaves the Tovanel menu with Quit alone.
struct Shared {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::shared_ptr<WebMenu> menu;
};

// The domain is tested before the code, since a GError code has a meaning only within its domain.
// An unknown host can come from GIO or from the resolver, and both give kCannotFindHost. A null
// error and errors from other domains end as kOther.
LoadFailure webFailure(GError* e) {
  if (e == nullptr) return LoadFailure::kOther;
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::kCannotConnect;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return LoadFailure::kConnectionLost;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::kTimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::kCannotFindHost;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::kNotConnected;
      default:
        return LoadFailure::kOther;
    }
  }
  if (e->domain == G_RESOLVER_ERROR) return LoadFailure::kCannotFindHost;
  return LoadFailure::kOther;
}

class GtkWebView : public appshell::WebView {
 public:
  // related is the opener of a pop-up, or null. events is kept as a bare pointer and must stay
  // valid until Detach. The content manager is made first because the web view takes it as a
  // construction property.
  GtkWebView(std::shared_ptr<Shared> shared, appcore::SettingsStore& store, bool main, GtkWebView* related,
             appshell::WebViewEvents& events)
      : shared_(std::move(shared)), store_(store), main_(main), events_(&events) {
    ucm_ = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kPrintScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(ucm_, "tovPrint");
    g_signal_connect(ucm_, "script-message-received::tovPrint", G_CALLBACK(onPrintMessage), this);
    // Each view has its own content manager, so a print message names the
    // view that sent it; a pop-up shares its opener's web process.
    if (related != nullptr) {
      web_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->web_, "user-content-manager",
                                          ucm_, "settings", shared_->settings, nullptr));
    } else {
      web_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_->context,
                                          "user-content-manager", ucm_, "settings", shared_->settings, nullptr));
    }
    // Turns the floating reference into one the view owns. Destroying the window drops the
    // container's reference, and web_ must stay valid until the destructor lets it go.
    g_object_ref_sink(web_);
    gtk_widget_set_size_request(GTK_WIDGET(web_), 480, 300);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    // Of() finds the view again through this entry on its toplevel window.
    g_object_set_data(G_OBJECT(window_), "tovanel-web", this);
    gtk_window_set_title(GTK_WINDOW(window_), "Tovanel");
    gtk_window_set_default_size(GTK_WINDOW(window_), main ? 1280 : 900, main ? 820 : 1000);
    GdkGeometry min{};
    min.min_width = 480;
    min.min_height = 360;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
    // Needed before menuBar(), which hangs the menu shortcuts on this group.
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menuBar(), FALSE, FALSE, 0);
    findBar_ = gtk_search_bar_new();
    findEntry_ = gtk_search_entry_new();
    gtk_container_add(GTK_CONTAINER(findBar_), findEntry_);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(findBar_), GTK_ENTRY(findEntry_));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(findBar_), TRUE);
    g_signal_connect(findEntry_, "search-changed", G_CALLBACK(onFindChanged), this);
    // Enter in the find field moves on to the next match.
    g_signal_connect(findEntry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                       static_cast<GtkWebView*>(self)->Find(FindAction::kNext);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(box), findBar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(web_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    // The main window starts centred at 1280 by 820; a usable saved frame then overrides both the
    // position and the size.
    if (main) {
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
      restoreFrame();
    }

    // These handlers go through connect(), so Detach can cut them off while the widgets still
    // live.
    connect(window_, "delete-event", G_CALLBACK(onDelete));
    connect(window_, "notify::is-active", G_CALLBACK(onActive));
    connect(window_, "key-press-event", G_CALLBACK(onKey));
    connect(window_, "window-state-event", G_CALLBACK(onState));
    connect(web_, "notify::title", G_CALLBACK(onTitle));
    connect(web_, "notify::uri", G_CALLBACK(onURI));
    connect(webkit_web_view_get_back_forward_list(web_), "changed", G_CALLBACK(onHistory));
    connect(web_, "load-changed", G_CALLBACK(onLoadChanged));
    connect(web_, "load-failed", G_CALLBACK(onLoadFailed));
    connect(web_, "web-process-terminated", G_CALLBACK(onCrash));
    connect(web_, "create", G_CALLBACK(onCreate));
    connect(web_, "ready-to-show", G_CALLBACK(onReadyToShow));
    connect(web_, "close", G_CALLBACK(onScriptClose));
    connect(web_, "decide-policy", G_CALLBACK(onPolicy));
    connect(web_, "print", G_CALLBACK(onPrintSignal));
  }

  // The order matters. Dropping the watch first makes a pending idle redraw find it expired.
  // Detach still needs the window, to save its frame. Handlers, downloads and the timer hold a
  // bare pointer to this view, so they are cut loose before the objects are released.
  ~GtkWebView() override {
    menuWatch_.reset();
    Detach();
    g_signal_handlers_disconnect_by_data(ucm_, this);
    for (auto* dl : downloads_) {
      // The download may outlive this view, so its handlers must not keep pointing here.
      g_signal_handlers_disconnect_by_data(dl, this);
      g_object_unref(dl);
    }
    if (saveFrameTimer_ != 0) g_source_remove(saveFrameTimer_);
    if (window_ != nullptr) {
      // Cleared before the window is destroyed, so Of() cannot return a view that is going away.
      g_object_set_data(G_OBJECT(window_), "tovanel-web", nullptr);
      gtk_widget_destroy(window_);
      g_object_unref(window_);
    }
    g_object_unref(web_);
    g_object_unref(ucm_);
    g_object_unref(accel_);
  }

  // Returns null while the web view sits in no window, or once the destructor has cleared the
  // window's entry.
  static GtkWebView* Of(WebKitWebView* web) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
    if (top == nullptr || !GTK_IS_WINDOW(top)) return nullptr;
    return static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(top), "tovanel-web"));
  }
  appshell::WebViewEvents* Events() { return events_; }

  // ---- The page ----
  void Load(const std::string& url) override {
    WebKitURIRequest* req = webkit_uri_request_new(url.c_str());
    webkit_web_view_load_request(web_, req);
    g_object_unref(req);
  }
  void LoadHTML(const std::string& html) override {
    // Tells onLoadFailed, if it is on the stack, that the listener has put its own page in place
    // of the failed one.
    replaced_ = true;
    webkit_web_view_load_html(web_, html.c_str(), nullptr);
  }
  std::string URL() const override {
    const char* u = webkit_web_view_get_uri(web_);
    return u != nullptr ? u : "";
  }
  std::string Title() const override {
    const char* t = webkit_web_view_get_title(web_);
    return t != nullptr ? t : "";
  }
  bool CanGoBack() const override { return webkit_web_view_can_go_back(web_); }
  bool CanGoForward() const override { return webkit_web_view_can_go_forward(web_); }
  void GoBack() override { webkit_web_view_go_back(web_); }
  void GoForward() override { webkit_web_view_go_forward(web_); }
  void Reload() override { webkit_web_view_reload(web_); }
  double Zoom() const override { return webkit_web_view_get_zoom_level(web_); }
  void SetZoom(double z) override { webkit_web_view_set_zoom_level(web_, z); }

  // With a path the operation prints without a dialog to GTK's file printer; without one the user
  // gets the print dialog, and jobTitle serves as the base name for file output.
  void Print(const std::optional<std::string>& pdfPath, const std::string& jobTitle) override {
    if (window_ == nullptr) return;
    WebKitPrintOperation* op = webkit_print_operation_new(web_);
    GtkPrintSettings* s = gtk_print_settings_new();
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, jobTitle.c_str());
    if (pdfPath) {
      // GTK takes the output as a URI. g_filename_to_uri needs an absolute path and returns null
      // for a relative one.
      char* uri = g_filename_to_uri(pdfPath->c_str(), nullptr, nullptr);
      gtk_print_settings_set_printer(s, "Print to File");
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
    }
    webkit_print_operation_set_print_settings(op, s);
    g_object_unref(s);
    if (pdfPath) {
      webkit_print_operation_print(op);
    } else {
      webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
    }
    g_object_unref(op);
  }

  // kShow only opens the bar and focuses the field; the search itself starts in onFindChanged.
  // Next and previous do nothing until some text has been searched for, as the controller has no
  // match to move from.
  void Find(FindAction a) override {
    WebKitFindController* fc = webkit_web_view_get_find_controller(web_);
    switch (a) {
      case FindAction::kShow:
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(findBar_), TRUE);
        gtk_widget_grab_focus(findEntry_);
        break;
      case FindAction::kNext:
        if (webkit_find_controller_get_search_text(fc) != nullptr) webkit_find_controller_search_next(fc);
        break;
      case FindAction::kPrevious:
        if (webkit_find_controller_get_search_text(fc) != nullptr) webkit_find_controller_search_previous(fc);
        break;
    }
  }

  // ---- The window ----
  void SetTitle(const std::string& t) override { gtk_window_set_title(GTK_WINDOW(window_), t.c_str()); }
  void Present() override {
    g_object_set_data(G_OBJECT(window_), "tovanel-shown", this);
    gtk_widget_show_all(window_);
    gtk_widget_hide(findBar_);
    gtk_widget_show(findBar_);
    // A minimised window is brought back before it is raised.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  bool IsKey() const override { return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_)); }
  // fullScreen_ is not changed here: onState sets it once the window system reports the new state.
  // Two calls before that report therefore ask for the same thing twice.
  void ToggleFullScreen() override {
    if (fullScreen_) {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    }
  }
  void SetContentSize(double w, double h) override {
    // Rounds to the nearest pixel, so 900.6 becomes 901.
    gtk_window_resize(GTK_WINDOW(window_), int(std::lround(w)), int(std::lround(h)));
  }
  // The opener has to be a view of this class, as the cast is unchecked. The offsets are cut
  // towards zero: an opener at x 100 with dx 22.5 puts this window at 122.
  void PlaceFrom(const appshell::WebView& opener, double dx, double dy) override {
    const auto& o = static_cast<const GtkWebView&>(opener);
    if (o.window_ == nullptr) return;
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(o.window_), &x, &y);
    gtk_window_move(GTK_WINDOW(window_), x + int(dx), y + int(dy));
  }
  // Asks for a close the way the title bar's button does, so onDelete does the hiding and reports
  // WillClose.
  void Close() override {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }
  // Ends the reporting to the listener and may be called more than once; the destructor calls it
  // too. The frame is saved first, while the window is still up. Clearing events_ covers the
  // callbacks that are not in handlers_, such as those of menu items and downloads, which test it
  // before use.
  void Detach() override {
    if (detached_) return;
    detached_ = true;
    saveFrame();
    webkit_web_view_stop_loading(web_);
    for (auto [obj, id] : handlers_) g_signal_handler_disconnect(obj, id);
    handlers_.clear();
    events_ = nullptr;
  }

  // Returns at once; the answer comes later from the dialog's response. It receives the chosen
  // path, or nullopt when the user cancels, closes the dialog, or picks a place that has no local
  // file name.
  void AskSavePath(const std::string& name, const std::optional<std::string>& folder,
                   std::function<void(std::optional<std::string>)> answer) override {
    GtkWidget* d = gtk_file_chooser_dialog_new("Save", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // An existing name is accepted without a question, so the answer may be given the path of a
    // file that is already there.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), FALSE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d), TRUE);
    if (folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder->c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
    // The function moves to the heap because this call returns before the user responds. The
    // response handler deletes it after its one call, then destroys the dialog.
    auto* keep = new std::function<void(std::optional<std::string>)>(std::move(answer));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer p) {
                       auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(p);
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                         if (f != nullptr) path = f;
                         g_free(f);
                       }
                       (*fn)(path);
                       delete fn;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     keep);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_widget_show(d);
  }

  void ShowAlert(const std::string& message, const std::string& info) override {
    // A window that is not visible cannot serve as parent, so the alert then stands alone.
    GtkWindow* parent = window_ != nullptr && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
    // The text goes through "%s", so a percent sign in a message is shown rather than read as a
    // format.
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                          "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", info.c_str());
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
  }

  // Asks the predicate about each command in the bar. Quit and the app's rows are not in items_
  // and stay as drawn.
  void UpdateMenus(const std::function<bool(WebCommand)>& enabled) override {
    for (auto [cmd, item] : items_) gtk_widget_set_sensitive(item, enabled(cmd));
  }

  // A download that started in this view.
  void Download(WebKitDownload* dl) {
    // This reference is kept in downloads_ until the destructor, which needs the object alive to
    // disconnect its handlers.
    g_object_ref(dl);
    g_signal_connect(dl, "decide-destination", G_CALLBACK(onDecideDestination), this);
    g_signal_connect(dl, "failed", G_CALLBACK(onDownloadFailed), this);
    g_signal_connect(dl, "finished", G_CALLBACK(onDownloadFinished), this);
    downloads_.push_back(dl);
  }

 private:
  // For signals that must stop at Detach. The menu items, find field, downloads and content
  // manager are connected directly instead, so their callbacks can still run after it and must
  // allow for a null events_.
  void connect(gpointer obj, const char* signal, GCallback cb) {
    handlers_.emplace_back(obj, g_signal_connect(obj, signal, cb, this));
  }

  GtkWidget* menuBar() {
    GtkWidget* bar = gtk_menu_bar_new();
    auto menu = [&](const char* title) {
      GtkWidget* top = gtk_menu_item_new_with_label(title);
      GtkWidget* m = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), m);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
      return m;
    };
    auto divider = [](GtkWidget* m) { gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new()); };
    // appTop_ must be in place before drawAppMenu, which attaches its submenu to it.
    appTop_ = gtk_menu_item_new_with_label("Tovanel");
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), appTop_);
    // Forced, because without rows the first reading could equal the initial empty appReading_ and
    // the menu would never be made.
    drawAppMenu(true);
    // The callback holds a bare this. It stays registered only while menuWatch_ is held, which the
    // destructor drops first.
    if (shared_->menu) menuWatch_ = shared_->menu->Watch([this] { drawAppMenu(false); });
    GtkWidget* file = menu("File");
    add(file, WebCommand::kOpenInBrowser);
    add(file, WebCommand::kPrint);
    GtkWidget* edit = menu("Edit");
    add(edit, WebCommand::kFind);
    add(edit, WebCommand::kFindNext);
    add(edit, WebCommand::kFindPrevious);
    GtkWidget* view = menu("View");
    add(view, WebCommand::kReload);
    divider(view);
    add(view, WebCommand::kActualSize);
    add(view, WebCommand::kZoomIn);
    add(view, WebCommand::kZoomOut);
    divider(view);
    add(view, WebCommand::kFullScreen);
    GtkWidget* history = menu("History");
    add(history, WebCommand::kBack);
    add(history, WebCommand::kForward);
    return bar;
  }

  // The Tovanel menu: the window's own Quit, which asks first while windows
  // are open, where it always was, then the app's rows. Made again when the rows read
  // otherwise, or after a choice, which GTK may have drawn ahead of the
  // model (a switch flipped).
  void drawAppMenu(bool force) {
    // RowsReading sums up the rows as a string, and an unchanged string leaves the present menu
    // alone unless force is set. appRows_ is replaced together with the menu, because the paths
    // the menu reports are looked up in it.
    auto rows = shared_->menu ? shared_->menu->Rows() : std::vector<appshell::MenuRow>{};
    std::string reading = RowsReading(rows);
    if (!force && reading == appReading_) return;
    appReading_ = std::move(reading);
    appRows_ = std::move(rows);
    GtkWidget* m = RowsMenu(appRows_, [this](const RowPath& path) {
      const appshell::MenuRow* r = RowAtPath(appRows_, path);
      if (r == nullptr || !r->action) return;
      // Copied because the action may change the model and so bring drawAppMenu back through the
      // watch, replacing appRows_ and the row that r points to.
      std::function<void()> action = r->action;
      action();
      std::weak_ptr<void> watch = menuWatch_;
      auto* later = new std::pair<std::weak_ptr<void>, GtkWebView*>(watch, this);
      // The redraw waits for the main loop to be idle, when the item's activation has returned.
      // The weak pointer travels with the view's address: if the view was destroyed meanwhile, the
      // watch has expired and the address is not used. The destroy function frees the pair either
      // way.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          +[](gpointer p) -> gboolean {
            auto* w = static_cast<std::pair<std::weak_ptr<void>, GtkWebView*>*>(p);
            if (!w->first.expired()) w->second->drawAppMenu(true);
            return G_SOURCE_REMOVE;
          },
          later, +[](gpointer p) { delete static_cast<std::pair<std::weak_ptr<void>, GtkWebView*>*>(p); });
    });
    // Both prepends build the top from below: the separator goes above the rows, then Quit above
    // the separator. Without rows there is no separator.
    if (!appRows_.empty()) gtk_menu_shell_prepend(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Tovanel");
    gtk_widget_add_accelerator(quit, "activate", accel_, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* v = static_cast<GtkWebView*>(self);
                       if (v->events_ != nullptr) v->events_->QuitAsked();
                     }),
                     this);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(m), quit);
    gtk_widget_show_all(m);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(appTop_), m);
  }

  // Makes one command's item, with its shortcut if it has a key, and records it in items_ for
  // UpdateMenus. The bar owns the widget; items_ only points to it.
  void add(GtkWidget* menu, WebCommand c) {
    const auto& info = appcore::Info(c);
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(info.title).c_str());
    if (info.key) {
      guint key = gdk_unicode_to_keyval(static_cast<guint32>(*info.key));
      // Ctrl is always there; a command with both shift and control set answers to Ctrl+Shift+Alt
      // with its key.
      auto mods = static_cast<GdkModifierType>(GDK_CONTROL_MASK | (info.shift ? GDK_SHIFT_MASK : 0) |
                                               (info.control ? GDK_MOD1_MASK : 0));
      gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
    }
    // Stored one higher, because 0 would be a null pointer and read like a missing entry. Command
    // 0 is stored as 1, and the handler takes the 1 off again.
    g_object_set_data(G_OBJECT(item), "tovanel-command", GINT_TO_POINTER(static_cast<int>(c) + 1));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                       auto* v = static_cast<GtkWebView*>(self);
                       int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(it), "tovanel-command")) - 1;
                       if (v->events_ != nullptr) v->events_->Command(static_cast<WebCommand>(n));
                     }),
                     this);
    // Until the first UpdateMenus call, opening in the browser is the one web command that can be
    // chosen.
    gtk_widget_set_sensitive(item, c == WebCommand::kOpenInBrowser);
    items_.emplace_back(c, item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }

  void restoreFrame() {
    auto frame = store_.String(kFrameKey);
    int x, y, w, h;
    // All four numbers must parse and the size must reach the window's 480 by 360 minimum. "100 80
    // 1280 820" is used; "100 80 400 820" is ignored, and the window stays centred at its default
    // size.
    if (frame && std::sscanf(frame->c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4 && w >= 480 && h >= 360) {
      // Lifts the centring set just before, which would compete with the saved position.
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
      gtk_window_move(GTK_WINDOW(window_), x, y);
      gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
    }
  }
  void saveFrame() {
    // Just the main window's ordinary frame is worth keeping. A hidden window has no dependable
    // position, and a full-screen size would come back as the normal size at the next start.
    if (!main_ || window_ == nullptr || !gtk_widget_get_visible(window_) || fullScreen_) return;
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    std::string frame = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
    // An unchanged frame is not written again. A failed write is ignored, and the older frame
    // stays in use.
    if (store_.String(kFrameKey) != frame) (void)store_.SetString(kFrameKey, frame);
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    // Saved before hiding, as saveFrame skips a window that is not visible.
    v->saveFrame();
    gtk_widget_hide(v->window_);
    if (v->events_ != nullptr) v->events_->WillClose();
    return TRUE;  // the view's owner destroys the window
  }
  static void onActive(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    // Gaining or losing focus saves the main window's frame a second later. Further focus changes
    // within that second share the pending timer.
    if (v->main_ && v->saveFrameTimer_ == 0) {
      v->saveFrameTimer_ = g_timeout_add_seconds(1, +[](gpointer p) -> gboolean {
        auto* view = static_cast<GtkWebView*>(p);
        // Returning G_SOURCE_REMOVE ends the source, so the id is cleared here; otherwise the
        // destructor would remove a source that no longer exists, and no new save could be
        // scheduled.
        view->saveFrameTimer_ = 0;
        view->saveFrame();
        return G_SOURCE_REMOVE;
      }, v);
    }
    if (v->events_ != nullptr) v->events_->FocusChanged();
  }
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    // Masks out lock keys such as Caps Lock, which would otherwise spoil the comparison with plain
    // Ctrl.
    auto mods = e->state & gtk_accelerator_get_default_mod_mask();
    // Ctrl-= zooms in like the menu's Ctrl-+.
    if (mods == GDK_CONTROL_MASK && e->keyval == GDK_KEY_equal && v->events_ != nullptr) {
      v->events_->Command(WebCommand::kZoomIn);
      return TRUE;
    }
    return FALSE;
  }
  static gboolean onState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    static_cast<GtkWebView*>(self)->fullScreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }
  static void onTitle(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->TitleChanged();
  }
  static void onURI(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->URLChanged();
  }
  static void onHistory(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->HistoryChanged();
  }
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (e == WEBKIT_LOAD_FINISHED && v->events_ != nullptr) v->events_->LoadFinished();
  }
  // Reports only loads that failed before any content arrived; later failures are left to WebKit.
  // LoadFailed must answer synchronously: replaced_ is cleared before it and read after it, so a
  // LoadHTML call made inside it suppresses WebKit's error page. For the same reason the listener
  // must not destroy the view there.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent e, gchar* uri, GError* err, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (e != WEBKIT_LOAD_STARTED || v->events_ == nullptr) return FALSE;
    v->replaced_ = false;
    v->events_->LoadFailed(webFailure(err), uri != nullptr ? std::optional<std::string>(uri) : std::nullopt);
    // The starting page took the failure's place: no error page of WebKit's.
    return v->replaced_;
  }
  static void onCrash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->ContentProcessEnded();
  }
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ == nullptr) return nullptr;
    WebKitURIRequest* req = webkit_navigation_action_get_request(a);
    const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    // The listener must hand back a view made by this file's factory, or null, which refuses the
    // window. WebKit then loads the page into the returned web view itself.
    auto* made = static_cast<GtkWebView*>(
        v->events_->CreateWindow(uri != nullptr ? std::optional<std::string>(uri) : std::nullopt, {}));
    return made != nullptr ? GTK_WIDGET(made->web_) : nullptr;
  }
  static void onReadyToShow(WebKitWebView* web, gpointer self) {
    // The size a page asked for is known only now.
    auto* v = static_cast<GtkWebView*>(self);
    GdkRectangle g{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(web), &g);
    // A missing width or height leaves the default size. Small requests are raised: 300 by 500
    // becomes 400 by 500.
    if (g.width > 0 && g.height > 0) v->SetContentSize(std::max(g.width, 400), std::max(g.height, 300));
  }
  static void onScriptClose(WebKitWebView*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->ScriptClosed();
  }
  // Only responses are decided here; navigations and new windows keep WebKit's default. A type
  // that WebKit cannot display becomes a download, which the context then announces to
  // onDownloadStarted.
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
    if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
      webkit_policy_decision_download(d);
      return TRUE;
    }
    return FALSE;
  }
  static gboolean onPrintSignal(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    // window.print() reaches the app as a message; WebKit's own dialog stays shut.
    return TRUE;
  }
  static void onPrintMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->PrintAsked();
  }
  static void onFindChanged(GtkSearchEntry* e, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    WebKitFindController* fc = webkit_web_view_get_find_controller(v->web_);
    const char* text = gtk_entry_get_text(GTK_ENTRY(e));
    // An emptied field ends the search and takes the highlights away.
    if (text == nullptr || text[0] == '\0') {
      webkit_find_controller_search_finish(fc);
      return;
    }
    // Ignores case, goes on from the top after the last match, and sets no limit on the number of
    // matches.
    webkit_find_controller_search(fc, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                  G_MAXUINT);
  }
  static gboolean onDecideDestination(WebKitDownload* dl, gchar* suggested, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ == nullptr) {
      webkit_download_cancel(dl);
      return TRUE;
    }
    // The answer may come long after this handler, even after the view is gone, so the callback
    // holds its own reference and never touches the view. It must run exactly once: a second call
    // would release a reference it does not hold.
    g_object_ref(dl);
    v->events_->DownloadDestination(suggested != nullptr ? suggested : "download",
                                    [dl](std::optional<std::string> path) {
                                      if (path) {
                                        char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
                                        // WebKit is given the destination as a file URI, not as a
                                        // plain path.
                                        webkit_download_set_destination(dl, uri);
                                        g_free(uri);
                                      } else {
                                        webkit_download_cancel(dl);
                                      }
                                      g_object_unref(dl);
                                    });
    return TRUE;
  }
  static void onDownloadFailed(WebKitDownload*, GError* err, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    // A cancelled download, such as one whose save dialog was dismissed, is not reported as a
    // failure.
    if (err != nullptr && g_error_matches(err, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    if (v->events_ != nullptr) v->events_->DownloadFailed(err != nullptr ? err->message : "");
  }
  // WebKit emits this after a failure as well, so DownloadFinished means that the download is
  // over, not that it succeeded.
  static void onDownloadFinished(WebKitDownload*, gpointer self) {
    auto* v = static_cast<GtkWebView*>(self);
    if (v->events_ != nullptr) v->events_->DownloadFinished();
  }

  std::shared_ptr<Shared> shared_;
  // Borrowed from the caller of WebViews and still used when Detach saves the frame.
  appcore::SettingsStore& store_;
  bool main_;
  // Not owned; null once detached.
  appshell::WebViewEvents* events_;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* web_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* appTop_ = nullptr;  // the menu bar's Tovanel
  std::vector<appshell::MenuRow> appRows_;
  std::string appReading_;
  std::shared_ptr<void> menuWatch_;  // held while the window is; the idle redraw checks it
  GtkWidget* findBar_ = nullptr;
  GtkWidget* findEntry_ = nullptr;
  std::vector<std::pair<WebCommand, GtkWidget*>> items_;
  // The objects are borrowed, so Detach has to run before they are released.
  std::vector<std::pair<gpointer, gulong>> handlers_;
  std::vector<WebKitDownload*> downloads_;
  // Zero while no save is pending.
  guint saveFrameTimer_ = 0;
  bool fullScreen_ = false;
  bool detached_ = false;
  // Only meaningful while onLoadFailed is running.
  bool replaced_ = false;
};

// WebKit announces downloads on the shared context, so the view has to be found from the download.
// One without a web view, or whose view has left its window, is not followed here.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* dl, gpointer) {
  WebKitWebView* web = webkit_download_get_web_view(dl);
  GtkWebView* v = web != nullptr ? GtkWebView::Of(web) : nullptr;
  if (v != nullptr) v->Download(dl);
}

}  // namespace

void WebMenu::Changed() {
  // Watches whose holder has let go are swept out at each change; nothing else removes them.
  std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
  // Runs over a copy, because a redraw may add a watcher and so move the vector's storage.
  auto now = watchers_;
  for (const auto& w : now) {
    // lock() keeps the function alive while it runs, even if its holder drops it meanwhile. A
    // watch dropped by an earlier redraw in this round is skipped.
    if (auto fn = w.lock()) (*fn)();
  }
}

// The returned pointer is the one owner of the callback, as watchers_ refers to it weakly. The
// caller has to keep it; if it is discarded, redraw never runs.
std::shared_ptr<void> WebMenu::Watch(std::function<void()> redraw) {
  auto held = std::make_shared<std::function<void()>>(std::move(redraw));
  watchers_.push_back(held);
  return held;
}

// store is captured by reference and must outlive the factory and its views. For the data folder
// "/d" the site data goes to "/d/data", the cache to "/d/cache" and the cookies to
// "/d/cookies.sqlite".
appshell::WebViewFactory WebViews(appcore::SettingsStore& store, const WebOptions& options) {
  auto shared = std::make_shared<Shared>();
  std::string data = options.data;
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (data + "/data").c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  shared->context = webkit_web_context_new_with_website_data_manager(dm);
  // The context holds its own reference to the data manager.
  g_object_unref(dm);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(shared->context);
  webkit_cookie_manager_set_persistent_storage(cookies, (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(shared->context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  shared->settings = webkit_settings_new();
  // Pages may call window.open without a click; the listener still decides in onCreate whether a
  // window is made.
  webkit_settings_set_javascript_can_open_windows_automatically(shared->settings, TRUE);
  webkit_settings_set_enable_fullscreen(shared->settings, TRUE);
  webkit_settings_set_user_agent_with_application_details(shared->settings, "TovanelMac", options.version.c_str());
  webkit_settings_set_enable_developer_extras(shared->settings, options.inspectable);
  shared->menu = options.menu;
  // The capture keeps the context and settings alive between windows. related must be null or a
  // view from this factory, since the cast below is unchecked.
  return [shared, &store](bool main, appshell::WebView* related, appshell::WebViewEvents& events) {
    return std::unique_ptr<appshell::WebView>(
        new GtkWebView(shared, store, main, static_cast<GtkWebView*>(related), events));
  };
}

}  // namespace tovanel::appgtk
