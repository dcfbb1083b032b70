/*
 * Cleans version texts, picks the version out of the engine's output, and holds two engine words
 * behind a mutex. FromEngineOutput finds the second word and leaves its cleaning to Clean.
 * EngineWords starts with default words, which Take replaces through the setters.
 */
#include "internal/appcore/versions.h"

#include <vector>

#include "internal/base/text.h"

namespace tovanel::appcore {

std::optional<std::string> Versions::Clean(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = base::TrimSpaceUnicode(*text);
  if (t.empty() || t == "dev") return std::nullopt;
  if (t.front() == 'v') t.remove_prefix(1);
  return std::string(t);
}

std::optional<std::string> Versions::FromEngineOutput(std::string_view output) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at <= output.size()) {
    size_t end = output.find_first_of(" \n", at);
    if (end == std::string_view::npos) end = output.size();
    // Runs of separators add no piece: "tovanel 0.4.8 (abc1234)" stops at "tovanel" and "0.4.8".
    if (end > at) pieces.push_back(output.substr(at, end - at));
    if (pieces.size() == 2) break;
    at = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  return Clean(pieces[1]);
}

std::string EngineWords::SetupPage() const {
  base::MutexLock lock(mu_);
  // The return value is copied while the lock is held, so a later setter can't change the caller's
  // text.
  return setupPage_;
}

std::string EngineWords::BandFiles() const {
  base::MutexLock lock(mu_);
  return bandFiles_;
}

void EngineWords::SetSetupPage(std::string v) {
  base::MutexLock lock(mu_);
  setupPage_ = std::move(v);
}

void EngineWords::SetBandFiles(std::string v) {
  base::MutexLock lock(mu_);
  bandFiles_ = std::move(v);
}

// The setters lock mu_ themselves, so Take must not hold it. A missing or empty entry keeps the
// current word.
void EngineWords::Take(const std::optional<std::map<std::string, std::string>>& given) {
  if (!given) return;
  if (auto it = given->find("setup_page"); it != given->end() && !it->second.empty()) SetSetupPage(it->second);
  if (auto it = given->find("band_files"); it != given->end() && !it->second.empty()) SetBandFiles(it->second);
}

}  // namespace tovanel::appcore
