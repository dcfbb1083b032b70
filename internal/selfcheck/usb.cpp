/*
 * Walks a sysfs device folder and matches what it finds against the known consoles. Connected
 * gathers and sorts the device paths, then tries the models in turn over them, reading the id and
 * name files through readLine.
 */
#include "internal/selfcheck/usb.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "internal/appcore/audio.h"
#include "internal/base/files.h"
#include "internal/base/text.h"

namespace tovanel::selfcheck {

namespace {

std::optional<std::string> readLine(const std::filesystem::path& p) {
  auto b = base::ReadFile(p.string(), 4096);
  if (!b) return std::nullopt;
  std::string s(*b);
  if (!s.empty() && s.back() == '\n') s.pop_back();  // sysfs ends each value with one
  return s;
}

}  // namespace

std::optional<std::string> USBConsoles::Connected(const std::string& root) {
  std::vector<std::filesystem::path> devices;
  std::error_code ec;
  // A root that can't be opened only sets ec and gives an empty range, so the answer is none.
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) devices.push_back(e.path());
  std::sort(devices.begin(), devices.end());
  for (const auto& model : appcore::Consoles::Known()) {
    for (const auto& d : devices) {
      auto vendor = readLine(d / "idVendor");
      if (!vendor) continue;
      int64_t id = -1;
      // The whole text must be hexadecimal: "1397" gives 5015, while "13g7" stops at the g, so end
      // falls short and the device is skipped.
      auto [end, err] = std::from_chars(vendor->data(), vendor->data() + vendor->size(), id, 16);
      if (err != std::errc() || end != vendor->data() + vendor->size() || id != model.vendorID) continue;
      // Upper-cased and not trimmed: a name with a leading blank is no match.
      std::string product = base::ToUpperUnicode(readLine(d / "product").value_or(""));
      for (const auto& p : model.prefixes) {
        if (base::HasPrefix(product, p)) return model.name;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tovanel::selfcheck
