#pragma once
// Version texts as the app shows and compares them, and the engine's own
// words for its pages, which the app's texts borrow.
//
//   Versions::Clean(" v0.4.8\n")                         // "0.4.8"
//   Versions::FromEngineOutput("tovanel 0.4.8 (abc1234)\n")  // "0.4.8"
//   words.Take(given);  words.SetupPage()                  // "Soundcheck", or the edition's word

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/sync.h"

namespace tovanel::appcore {

struct Versions {
  // Trimmed, one leading "v" dropped; none for no text, a blank one or "dev".
  static std::optional<std::string> Clean(std::optional<std::string_view> text);
  // The second word of what the engine prints for -version, cleaned.
  static std::optional<std::string> FromEngineOutput(std::string_view output);
};

// The app makes one and hands it to the self check, which takes the
// engine's words, and to the update check, which reads them. Safe from any
// thread.
class EngineWords {
 public:
  std::string SetupPage() const EXCLUDES(mu_);  // "Soundcheck" until the engine says
  std::string BandFiles() const EXCLUDES(mu_);  // "band files" until the engine says
  void SetSetupPage(std::string v) EXCLUDES(mu_);
  void SetBandFiles(std::string v) EXCLUDES(mu_);
  // Adopts a non-empty "setup_page" and "band_files"; ignores the rest.
  void Take(const std::optional<std::map<std::string, std::string>>& words) EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::string setupPage_ GUARDED_BY(mu_) = "Soundcheck";
  std::string bandFiles_ GUARDED_BY(mu_) = "band files";
};

}  // namespace tovanel::appcore
