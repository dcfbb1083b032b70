#pragma once
// The app's user defaults: its switches and remembered choices, in one JSON
// object at ~/.config/Tovanel/defaults.json ($XDG_CONFIG_HOME when set),
// readable by this user only and written whole, atomically, at each change.
//
//   appcore::Defaults d(appcore::Defaults::UserPath());
//   bool splash = d.Bool("showSplash").value_or(true);
//   d.SetBool("showSplash", false);
//
// A missing or unreadable file, or one that is not a JSON object, reads as
// no defaults at all; the next change writes a good one over it. Used on the
// main loop only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::appcore {

// Where the app keeps its switches and remembered choices: the user
// defaults, or a memory of a test's own. A value stored with another type
// reads as none.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<bool> Bool(std::string_view key) const = 0;
  virtual std::optional<std::string> String(std::string_view key) const = 0;
  virtual base::Error SetBool(std::string_view key, bool value) = 0;
  virtual base::Error SetString(std::string_view key, std::string_view value) = 0;
};

class Defaults : public SettingsStore {
 public:
  // Reads the file at path once.
  explicit Defaults(std::string path);
  ~Defaults() override;
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  // $XDG_CONFIG_HOME/Tovanel/defaults.json when that is an absolute path,
  // else $HOME/.config/Tovanel/defaults.json.
  static std::string UserPath();

  const std::string& Path() const { return path_; }

  // The value under key when it is there with this type.
  std::optional<bool> Bool(std::string_view key) const override;
  std::optional<std::string> String(std::string_view key) const override;

  // Stores the value and writes the file (its folder made 0700, the file
  // 0600). The value stays set in memory when the write fails.
  base::Error SetBool(std::string_view key, bool value) override;
  base::Error SetString(std::string_view key, std::string_view value) override;

 private:
  base::Error save();

  std::string path_;
  std::unique_ptr<base::Json> values_;  // always an object
};

}  // namespace tovanel::appcore
