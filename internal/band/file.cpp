#include "internal/band/file.h"

#include <errno.h>
#include <string>
#include <sys/stat.h>

#include "internal/base/files.h"
#include "internal/base/ids.h"
#include "internal/base/stop.h"

namespace tovanel::band {

Parsed Load(const std::string& path) {
  // A path from the settings may name a device or a pipe: reading /dev/zero
  // never ends and opening a FIFO blocks, so only regular files are opened,
  // and those only up to a bound.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {std::nullopt, base::ErrnoError("stat " + path, errno)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, base::Wrap(ErrNotRegularFile, "read " + path)};
  auto bytes = base::ReadFile(path, kMaxFileBytes);
  if (!bytes && base::Is(bytes.error(), base::ErrFileTooLarge)) {
    return {std::nullopt, base::WrapMessage(bytes.error().Message() + " (a band file holds at most " + std::to_string(kMaxFileBytes >> 20) + " MiB)", bytes.error())};
  }
  if (!bytes) return {std::nullopt, bytes.error()};
  return Parse(*bytes);
}

File File::Clone() const {
  // Every part is held by value (optionals, lists, AnyValue's own deep
  // copy), so a copy shares nothing that can change.
  return *this;
}

void File::TrimIDMarks() {
  base::TrimIDMark(EquipmentLastID, "e", Equipment,
                   [](const band::Equipment& e) -> const std::string& { return e.ID; });
  static const std::vector<power::Circuit> kNone;
  base::TrimIDMark(CircuitsLastID, "c", PowerPlan ? PowerPlan->Circuits : kNone,
                   [](const power::Circuit& c) -> const std::string& { return c.ID; });
}

void File::RaiseIDMarks() {
  base::RaiseIDMarkOver(EquipmentLastID, "e", Equipment,
                        [](const band::Equipment& e) -> const std::string& { return e.ID; });
  if (PowerPlan) {
    base::RaiseIDMarkOver(CircuitsLastID, "c", PowerPlan->Circuits,
                          [](const power::Circuit& c) -> const std::string& { return c.ID; });
  }
}

}  // namespace tovanel::band
