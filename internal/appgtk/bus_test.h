#pragma once
// A session bus of the test binary's own, and a service of the test's own
// on it (the desktop's notification service, its status-notifier watcher).
//
//   const std::string& address = testing::SessionBus::Shared().Address();  // "" without dbus-daemon
//   class Notifications : public testing::BusService { ... };              // Call, Start, Stop

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "internal/appgtk/xvfb_test.h"

namespace tovanel::appgtk::testing {

// A session bus of the test's own (dbus-daemon, ended with the binary), set
// as the process's session bus before anything reaches for one.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      AsNine(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=9",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
    if (address_.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The process's own connection to it outlives the daemon, which ends
    // first when the binary does: that end is not the process's.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& Address() const { return address_; }

  static SessionBus& Shared() {
    static SessionBus bus;
    return bus;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// One object with one interface and one bus name, served on a bus
// connection, thread and main context of its own (a client such as
// libnotify waits for the answer on GTK's). A service derives from it,
// answers Call (and Property, when its interface has properties) on that
// thread, calls Start last in its constructor and Stop first in its
// destructor, so the thread never calls into a part made or gone.
class BusService {
 public:
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // The name is the service's on the bus.
  bool Owned() {
    std::lock_guard lock(mu_);
    return state_ == kOwned;
  }

 protected:
  BusService() = default;
  virtual ~BusService() = default;

  // Connects to the bus at address, puts the object described by xml (one
  // interface) at path and asks for name; returns once the name is held or
  // refused. what names the service in a failure.
  void Start(std::string address, std::string name, std::string path, std::string xml, std::string what) {
    address_ = std::move(address);
    name_ = std::move(name);
    path_ = std::move(path);
    xml_ = std::move(xml);
    what_ = std::move(what);
    thread_ = std::jthread([this] { run(); });
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return state_ != kStarting; });
  }
  void Stop() {
    if (context_ != nullptr) {
      g_main_context_invoke(
          context_,
          +[](gpointer p) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(p));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

  // Runs fn with the service's connection on its thread, soon.
  void Invoke(std::function<void(GDBusConnection*)> fn) {
    struct Job {
      BusService* self;
      std::function<void(GDBusConnection*)> fn;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          job->fn(job->self->bus_);
          return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(fn)}, +[](gpointer p) { delete static_cast<Job*>(p); });
  }

  // A method call, answered through inv.
  virtual void Call(GDBusConnection* bus, const gchar* sender, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* inv) = 0;
  // A property's value, for an interface that has them.
  virtual GVariant* Property(const gchar* name) {
    (void)name;
    return nullptr;
  }

 private:
  enum State { kStarting, kOwned, kFailed };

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
    GDBusNodeInfo* info = bus_ != nullptr ? g_dbus_node_info_new_for_xml(xml_.c_str(), &err) : nullptr;
    if (info == nullptr) {
      ADD_FAILURE() << what_ << ": " << (err != nullptr ? err->message : "no bus");
      g_clear_error(&err);
      if (bus_ != nullptr) g_object_unref(bus_);
      bus_ = nullptr;
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
      set(kFailed);
      return;
    }
    static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
    guint object =
        g_dbus_connection_register_object(bus_, path_.c_str(), info->interfaces[0], &vtable, this, nullptr, &err);
    g_clear_error(&err);
    guint name = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<BusService*>(p)->set(kOwned); },
        +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<BusService*>(p)->set(kFailed); }, this, nullptr);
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
    static_cast<BusService*>(p)->Call(c, sender, method, params, inv);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer p) {
    return static_cast<BusService*>(p)->Property(name);
  }

  std::string address_, name_, path_, xml_, what_;
  std::mutex mu_;
  std::condition_variable ready_;
  State state_ = kStarting;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
};

}  // namespace tovanel::appgtk::testing
