// GTK's loop drives the app's main loop: one source in GTK's context runs
// the main loop's due tasks and timers, woken from any thread when a task
// or timer arrives, so all of the app's state lives on GTK's thread.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>

#include "internal/appgtk/appgtk.h"

namespace tovanel::appgtk {

namespace {

struct LoopSource {
  GSource source;
  appcore::MainLoop* loop;
  std::atomic<bool>* woken;
};

gboolean loopDispatch(GSource* s, GSourceFunc, gpointer) {
  auto* ls = reinterpret_cast<LoopSource*>(s);
  ls->woken->store(false);
  auto next = ls->loop->RunReady();
  // steady_clock and GLib's monotonic time read the same clock.
  g_source_set_ready_time(
      s, next ? std::chrono::duration_cast<std::chrono::microseconds>(next->time_since_epoch()).count() : -1);
  // A wake that came while the ready time was set again must not be lost.
  if (ls->woken->exchange(false)) g_source_set_ready_time(s, 0);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs loopFuncs = {nullptr, nullptr, loopDispatch, nullptr, nullptr, nullptr};

class AttachedSource : public Attached {
 public:
  explicit AttachedSource(appcore::MainLoop& loop) : loop_(loop) {
    source_ = g_source_new(&loopFuncs, sizeof(LoopSource));
    auto* ls = reinterpret_cast<LoopSource*>(source_);
    ls->loop = &loop;
    ls->woken = &woken_;
    g_source_set_ready_time(source_, 0);
    g_source_attach(source_, nullptr);
    GSource* src = source_;
    std::atomic<bool>* woken = &woken_;
    loop.SetWaker([src, woken] {
      woken->store(true);
      g_source_set_ready_time(src, 0);
    });
  }
  ~AttachedSource() override {
    loop_.End();
    g_source_destroy(source_);
    g_source_unref(source_);
  }

 private:
  appcore::MainLoop& loop_;
  GSource* source_;
  std::atomic<bool> woken_{false};
};

}  // namespace

bool Init(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

void Run() { gtk_main(); }

void Quit() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool Iterate() { return g_main_context_iteration(nullptr, FALSE); }

std::unique_ptr<Attached> Attach(appcore::MainLoop& loop) { return std::make_unique<AttachedSource>(loop); }

}  // namespace tovanel::appgtk
