#pragma once
// What the app's logic asks of its window layer: modal alerts, the
// desktop's sound and microphone settings, the engine's pages in the app's
// window, pictures of alerts for the snapshot run, and holding work back
// while the start-up splash is on screen. The window layer fills the
// functions; one left empty does nothing (an alert answers as if closed
// without a choice, and work waiting for the splash runs at once).
//
//   shell.alert = [](const Alert& a) { return runModally(a); };
//   AlertAnswer ans = shell.Show({.message = "Couldn't stop the old copy", .text = why, .buttons = {"OK"}});

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovanel::appcore {

struct Alert {
  std::string message{};
  std::string text{};                        // the informative text
  std::vector<std::string> buttons{};        // the first is the default
  std::optional<std::string> suppression{};  // the box's words, when it shows one
  bool warning = false;                      // the warning style
  friend bool operator==(const Alert&, const Alert&) = default;
};

struct AlertAnswer {
  int button = -1;          // from 0, in the order given; -1: none
  bool suppressed = false;  // the box was ticked
};

struct Shell {
  // Brings the app to the front and runs the alert modally.
  std::function<AlertAnswer(const Alert&)> alert;
  std::function<void()> openSoundSettings;
  std::function<void()> openMicSettings;
  // Opens an engine page ("#soundcheck") in the app's web window.
  std::function<void(const std::string& page)> openPage;
  // Runs job once no splash covers the screen (at once when none shows).
  std::function<void(std::function<void()> job)> afterSplash;
  // Writes a picture of the alert to a PNG file, showing nothing.
  std::function<void(const Alert&, const std::string& path)> snapshotAlert;
  // Takes the alert on screen away, if one is: its alert call returns as
  // closed without a choice. Called on the loop while the alert runs (the
  // window layer's modal loop still runs the main loop's work), when the
  // app ends.
  std::function<void()> closeAlert;

  AlertAnswer Show(const Alert& a) const { return alert ? alert(a) : AlertAnswer{}; }
  void CloseAlert() const {
    if (closeAlert) closeAlert();
  }
  void AfterSplash(std::function<void()> job) const {
    if (afterSplash) {
      afterSplash(std::move(job));
    } else {
      job();
    }
  }
};

}  // namespace tovanel::appcore
