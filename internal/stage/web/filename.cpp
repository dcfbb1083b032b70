#include "internal/stage/web/filename.h"

namespace tovanel::stage::web {

std::string SafeFileName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  return out;
}

std::string CablesFileName(std::string_view name) {
  if (name.empty()) return "cables.pdf";
  return SafeFileName(name) + " cables.pdf";
}

}  // namespace tovanel::stage::web
