/*
 * Plays the watcher's side of the status-notifier protocol over D-Bus, so that a test can see what
 * the app's indicator registers. The constructor starts the service; incoming method calls arrive
 * in Call and property reads in Property, while the test thread uses Item and SetHost. Both sides
 * share host_ and item_ under mu_. SetHost stores the new state before it emits the signal, so a
 * client that reads the property on hearing the signal finds the new value.
 */
#pragma once
// The desktop's status-notifier watcher as a test plays it, on a bus
// connection, thread and main context of its own.
//
//   testing::Watcher watcher(busAddress, /*host=*/true);   // a host shows items
//   ... watcher.Item() once the app's indicator registered

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/appgtk/bus_test.h"

namespace tovanel::appgtk::testing {

// The watcher and host: they take the item's registration and tell
// whether a host shows items.
class Watcher : public BusService {
 public:
  // host_ is set before Start, so the first property read on the bus already sees it.
  explicit Watcher(std::string address, bool host) : host_(host) {
    Start(std::move(address), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kInterface, "watcher");
  }
  // Stop belongs here rather than in the base's destructor: Call and Property use mu_, host_ and
  // item_, which are gone by the time the base is destroyed.
  ~Watcher() override { Stop(); }
  // The item's bus name and object path, once it registered.
  std::optional<std::pair<std::string, std::string>> Item() {
    std::lock_guard lock(mu_);
    return item_;
  }
  // A host comes or goes.
  void SetHost(bool on) {
    {
      // The lock ends with this block, before Invoke, so Property can take mu_ on the bus thread.
      std::lock_guard lock(mu_);
      host_ = on;
    }
    Invoke([on](GDBusConnection* bus) {
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    on ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                    nullptr);
    });
  }

 private:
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

  void Call(GDBusConnection* c, const gchar* sender, const gchar* method, GVariant* params,
            GDBusMethodInvocation* inv) override {
    const gchar* arg = nullptr;
    // Both methods take one string. The pointer borrows from params and is not freed.
    g_variant_get(params, "(&s)", &arg);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      std::string a = arg;
      // "/a/b" from sender ":1.5" gives {":1.5", "/a/b"}; the name "org.x" gives {"org.x",
      // "/StatusNotifierItem"}.
      auto item = a.starts_with("/") ? std::pair{std::string(sender), a} : std::pair{a, std::string("/StatusNotifierItem")};
      {
        std::lock_guard lock(mu_);
        item_ = item;
      }
      g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", (item.first + item.second).c_str()),
                                    nullptr);
    }
    // A host's registration gets this empty reply too, and leaves host_ as it was.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  GVariant* Property(const gchar* name) override {
    std::lock_guard lock(mu_);
    std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<std::string> items;
    if (item_) items.push_back(item_->first + item_->second);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }

  std::mutex mu_;
  bool host_ = false;
  // A later registration replaces the earlier one.
  std::optional<std::pair<std::string, std::string>> item_;
};

}  // namespace tovanel::appgtk::testing
