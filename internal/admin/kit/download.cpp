/*
 * Makes typed names fit for a file system and for a response header, and sends a PDF under such a
 * name. WritePDF passes its name through AttachmentHeader but not SafeFileName, so a caller that
 * wants separators replaced does that first.
 */
#include "internal/admin/kit/download.h"

#include <fmt/core.h>

namespace tovanel::admin::kit {

std::string SafeFileName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count as
    // below 0x20 and turn into dashes.
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  return out;
}

std::string AttachmentHeader(std::string_view name) {
  bool plain = true;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) plain = false;
  }
  if (plain) {
    std::string quoted;
    for (char c : name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return "attachment; filename=\"" + quoted + "\"";
  }
  // The extended parameter: UTF-8, every byte but the attribute characters
  // percent-encoded.
  std::string out = "attachment; filename*=utf-8''";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // Å is the bytes C3 85 and becomes %C3%85.
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

void WritePDF(httpd::ResponseWriter& w, std::string_view pdf, std::string_view name) {
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "application/pdf");
  h.Set("Content-Disposition", AttachmentHeader(name));
  h.Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(pdf);
}

}  // namespace tovanel::admin::kit
