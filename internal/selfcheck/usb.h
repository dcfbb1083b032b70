#pragma once
// A known console on the computer's USB bus, read from sysfs: a device
// whose idVendor is the model's USB vendor id and whose product name, in
// upper case, begins with one of the model's prefixes.
//
//   USBConsoles::Connected();                      // "WING", or none
//   USBConsoles::Connected(fixture + "/devices");  // a folder laid out like /sys/bus/usb/devices

#include <optional>
#include <string>

namespace tovanel::selfcheck {

struct USBConsoles {
  static constexpr const char* kDevices = "/sys/bus/usb/devices";
  // The first known model, in table order, that has such a device.
  static std::optional<std::string> Connected(const std::string& root = kDevices);
};

}  // namespace tovanel::selfcheck
