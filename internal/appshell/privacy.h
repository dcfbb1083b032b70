#pragma once
// The consent to error reports and anonymous usage statistics, as the
// engine keeps it: the app's copy of its answer (GET /api/mac/privacy, at
// once and every 30 s), the change (POST), and the status menu's three
// items. The app never decides about telemetry itself: without an answer,
// or from an engine that offers none, the items that change or show it are
// off.
//
//   auto privacy = PrivacySetting::Make(loop, workers, paths);   // polls at once
//   privacy->on.Observe([](bool on) { redraw(on); });
//   privacy->Set(true);
//   for (auto& item : PrivacyMenu(*privacy, openPage, openURL)) addToMenu(item);
//
// Main loop only; requests run on the workers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/paths.h"

namespace tovanel::appshell {

class PrivacySetting : public std::enable_shared_from_this<PrivacySetting> {
 public:
  static constexpr base::Duration kPeriod = std::chrono::seconds(30);
  static constexpr base::Duration kTimeout = std::chrono::seconds(2);

  // Makes the setting and sends its first request at once.
  static std::shared_ptr<PrivacySetting> Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                              const appengine::Paths& paths,
                                              std::function<std::string()> appKey = nullptr);
  ~PrivacySetting();

  appcore::Published<bool> available{false};
  appcore::Published<bool> on{false};

  // Asks the engine now.
  void Refresh(std::function<void()> done = nullptr);
  // Changes the consent: the toggle follows at once, the engine's stored
  // choice wins once it answers.
  void Set(bool value);

 private:
  PrivacySetting(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
                 std::function<std::string()> appKey)
      : loop_(loop), workers_(workers), paths_(paths), appKey_(std::move(appKey)) {}
  void poll();
  void take(std::optional<std::string> body);
  void send(std::optional<std::string> body, std::function<void(PrivacySetting&, std::optional<std::string>)> then);

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const appengine::Paths& paths_;
  std::function<std::string()> appKey_;
  std::optional<appcore::MainLoop::TimerID> next_;
};

struct MenuItem {
  enum class Kind { kToggle, kButton };
  Kind kind = Kind::kButton;
  std::string title;
  bool checked = false;
  bool enabled = true;
  std::function<void()> action;  // a toggle's action flips it
};

// The privacy policy's page on the product's site.
std::string PrivacyPolicyURL();

// The three items, in their order: the toggle, "See what's sent…" (the
// engine's "#settings/privacy" in the app's window) and "Privacy policy…"
// (the product site's page in the browser).
std::vector<MenuItem> PrivacyMenu(PrivacySetting& privacy, std::function<void(const std::string&)> openPage,
                                  std::function<void(const std::string&)> openURL);

}  // namespace tovanel::appshell
