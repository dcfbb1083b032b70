#pragma once
// Version texts as the app shows and compares them, and the engine's own
// words for its pages, which the app's texts borrow.
//
//   Versions::Clean(" v0.4.8\n")                         // "0.4.8"
//   Versions::FromEngineOutput("tovanel 0.4.8 (abc1234)\n")  // "0.4.8"
//   EngineWords::Take(words);  EngineWords::SetupPage()      // "Soundcheck", or the edition's word

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovanel::appcore {

struct Versions {
  // Trimmed, one leading "v" dropped; none for no text, a blank one or "dev".
  static std::optional<std::string> Clean(std::optional<std::string_view> text);
  // The second word of what the engine prints for -version, cleaned.
  static std::optional<std::string> FromEngineOutput(std::string_view output);
};

// Process-wide; the self check reads and writes them on the main loop.
struct EngineWords {
  static std::string SetupPage();  // "Soundcheck" until the engine says
  static std::string BandFiles();  // "band files" until the engine says
  static void SetSetupPage(std::string v);
  static void SetBandFiles(std::string v);
  // Adopts a non-empty "setup_page" and "band_files"; ignores the rest.
  static void Take(const std::optional<std::map<std::string, std::string>>& words);
};

}  // namespace tovanel::appcore
