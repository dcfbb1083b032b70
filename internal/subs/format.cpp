/*
 * Works out the path and the compact form of a change event. These are pure functions without
 * shared state, and input that doesn't fit comes back unchanged.
 */
#include "internal/subs/format.h"

namespace tovanel::subs {

std::string_view FormatName(Format f) noexcept { return f == Format::kCompact ? "compact" : "full"; }

std::string NormalizePath(std::string_view address) {
  auto slash = address.rfind('/');
  // The rest must hold "/", "$" and one more character: "/$x" has 3 and is changed, "/ch/1/$" has
  // only 2 and stays.
  if (slash == std::string_view::npos || address.size() - slash < 3 || address[slash + 1] != '$') {
    return std::string(address);
  }
  std::string out;
  out.reserve(address.size() - 1);
  out.append(address.substr(0, slash + 1));
  out.append(address.substr(slash + 2));
  return out;
}

bool HasCompactForm(const osc::Message& m) noexcept {
  // The argument count is checked as well as the tags, because CompactForm reads Args[2].
  return m.Tags.size() == 3 && m.Tags[0] == 's' && m.Tags[1] == 'f' && m.Args.size() == 3;
}

osc::Message CompactForm(const osc::Message& m) {
  if (!HasCompactForm(m)) return m;
  osc::Message c;
  c.Address = m.Address;
  c.Tags = m.Tags.substr(2, 1);
  c.Args.push_back(m.Args[2]);
  return c;
}

}  // namespace tovanel::subs
