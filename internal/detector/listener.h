#pragma once
// The feedback listener: the engine's feedback guard acts on feedback but
// hears nothing itself, so the app listens for it. The listener finds the
// console's USB audio among the computer's inputs, asks the engine which
// console channels the guard looks after (their sensitivity, the ring
// frequencies to watch, and which USB channel carries each one's input),
// captures exactly those USB channels and hands every buffer to the
// detector bank. While it captures, the bank also checks in with an empty
// report every 2 s, which is how the engine knows the listener is alive.
// Every 10 s it looks again at the device and the guard, and restarts the
// capture when either changed.
//
//   auto l = FeedbackListener::Make(loop, workers, paths, defaults, std::make_shared<AudioInputs>(pulse, alsa));
//   l->status.Observe([](const std::string& s) { ... });   // "Listening to ch 5 (USB 3) on WING"
//   loop.Post([&] { l->Start(); });                        // only when switched on
//   loop.Post([&] { l->SetOn(true); });                    // the menu's switch, kept in the defaults
//
// Everything but the capture thread and the bank's queue runs on the main
// loop; timers read the loop's clock. The capture thread only copies the
// tapped channels out of each buffer and hands them to the bank.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/paths.h"
#include "internal/detector/bank.h"
#include "internal/detector/capture.h"

namespace tovanel::detector {

// The feedback guard's answer to GET api/feedback as the listener reads it.
// Other keys are ignored; a missing required key or a wrong type makes the
// whole answer unusable.
struct GuardStatus {
  struct Entry {
    int64_t ch = 0;
    bool on = false;  // read, but a listed channel is tapped either way
    std::string sensitivity{};
    std::vector<double> watch{};  // empty when absent
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> channels{};
  // Console channel as decimal text -> USB channel from 1; none when absent.
  std::optional<std::map<std::string, int64_t>> usb{};

  static std::optional<GuardStatus> Decode(std::string_view body);
  friend bool operator==(const GuardStatus&, const GuardStatus&) = default;
};

// The tapped USB channels of one captured buffer, by console channel, as
// the capture hands them to the bank: taps maps a console channel to its
// USB channel from 1; one the buffer doesn't have is left out.
Samples Tapped(const CaptureBuffer& b, const std::map<Channel, int>& taps);

class FeedbackListener : public std::enable_shared_from_this<FeedbackListener> {
 public:
  static constexpr std::string_view kSwitch = "feedbackListener";  // the defaults' key

  static std::shared_ptr<FeedbackListener> Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                                const appengine::Paths& paths, appcore::Defaults& defaults,
                                                std::shared_ptr<CaptureSource> source);
  ~FeedbackListener();

  // ---- Published, on the loop ----
  appcore::Published<std::string> status{std::string("Off")};
  appcore::Published<bool> isOn;
  appcore::Published<bool> listening;

  // ---- On the loop ----
  // The menu's switch: kept in the defaults, then Start or Stop.
  void SetOn(bool on);
  // Starts the 10 s look and the 2 s check-in, and looks at once; only when
  // switched on and not started yet.
  void Start();
  // Stops both timers and the capture; the switch stays as it is.
  void Stop();
  // Looks at the device and the guard now; done (when given) runs on the
  // loop when the look is over.
  void Refresh(std::function<void()> done = {});

  bool Started() const { return poll_.has_value(); }
  bool Capturing() const { return capture_ != nullptr; }
  const std::map<Channel, int>& Taps() const { return taps_; }
  const std::optional<AudioInputDevice>& Device() const { return device_; }
  DetectorBank& Bank() { return *bank_; }

  // GET api/feedback within 1.5 s, with no header of the app's; none for
  // anything but a 200 that reads. Blocks: on a worker.
  static std::optional<GuardStatus> FetchGuard(const appengine::Paths& paths);

  // "ch 5 (USB 3), ch 7 (USB 4)" in console channel order.
  static std::string TapList(const std::map<Channel, int>& taps);

 private:
  FeedbackListener(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
                   appcore::Defaults& defaults, std::shared_ptr<CaptureSource> source);
  void looked(const AudioInputDevice& device, const std::optional<GuardStatus>& guard);
  base::Error startCapture(const AudioInputDevice& device);
  void stopCapture();

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const appengine::Paths& paths_;
  appcore::Defaults& defaults_;
  std::shared_ptr<CaptureSource> source_;
  std::shared_ptr<FindingsSender> sender_;
  std::shared_ptr<DetectorBank> bank_;

  std::unique_ptr<Capture> capture_;
  std::optional<AudioInputDevice> device_;
  std::map<Channel, int> taps_;
  SensitivityMap sensitivity_;
  WatchMap watch_;
  std::optional<appcore::MainLoop::TimerID> poll_;
  std::optional<appcore::MainLoop::TimerID> heartbeat_;
  // Counts the stops: a look that was under way when the listener stopped
  // starts no capture when its answer comes.
  uint64_t stops_ = 0;
};

}  // namespace tovanel::detector
