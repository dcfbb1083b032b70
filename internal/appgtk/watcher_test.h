#pragma once
// The desktop's status-notifier watcher as a test plays it, on a bus
// connection, thread and main context of its own.
//
//   testing::Watcher watcher(busAddress, /*host=*/true);   // a host shows items
//   ... watcher.Item() once the app's indicator registered

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovanel::appgtk::testing {

// The watcher and host: they take the item's registration and tell
// whether a host shows items.
class Watcher {
 public:
  explicit Watcher(std::string address, bool host) : address_(std::move(address)), host_(host) {
    thread_ = std::jthread([this] { run(); });
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return state_ != kStarting; });
  }
  ~Watcher() {
    if (context_ != nullptr) {
      g_main_context_invoke(
          context_,
          +[](gpointer p) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(p));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool Owned() {
    std::lock_guard lock(mu_);
    return state_ == kOwned;
  }
  // The item's bus name and object path, once it registered.
  std::optional<std::pair<std::string, std::string>> Item() {
    std::lock_guard lock(mu_);
    return item_;
  }
  // A host comes or goes.
  void SetHost(bool on) {
    {
      std::lock_guard lock(mu_);
      host_ = on;
    }
    g_main_context_invoke(
        context_,
        +[](gpointer p) -> gboolean {
          auto* self = static_cast<Watcher*>(p);
          bool on = false;
          {
            std::lock_guard lock(self->mu_);
            on = self->host_;
          }
          g_dbus_connection_emit_signal(self->bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                        on ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                        nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  enum State { kStarting, kOwned, kFailed };

  static constexpr const char* kInterface =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "<signal name='StatusNotifierHostUnregistered'/>"
      "</interface></node>";

  void set(State s) {
    std::lock_guard lock(mu_);
    state_ = s;
    ready_.notify_all();
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &err);
    GDBusNodeInfo* info = bus_ != nullptr ? g_dbus_node_info_new_for_xml(kInterface, &err) : nullptr;
    if (info == nullptr) {
      ADD_FAILURE() << "watcher: " << (err != nullptr ? err->message : "no bus");
      g_clear_error(&err);
      if (bus_ != nullptr) g_object_unref(bus_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
      set(kFailed);
      return;
    }
    static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
    guint object =
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, &err);
    g_clear_error(&err);
    guint name = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<Watcher*>(p)->set(kOwned); },
        +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<Watcher*>(p)->set(kFailed); }, this, nullptr);
    loop_ = g_main_loop_new(ctx, FALSE);
    context_ = ctx;
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info);
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  static void call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      std::string a = arg;
      auto item = a.starts_with("/") ? std::pair{std::string(sender), a} : std::pair{a, std::string("/StatusNotifierItem")};
      {
        std::lock_guard lock(self->mu_);
        self->item_ = item;
      }
      g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", (item.first + item.second).c_str()),
                                    nullptr);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    std::lock_guard lock(self->mu_);
    std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<std::string> items;
    if (self->item_) items.push_back(self->item_->first + self->item_->second);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }

  std::string address_;
  std::mutex mu_;
  std::condition_variable ready_;
  State state_ = kStarting;
  bool host_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
};

}  // namespace tovanel::appgtk::testing
