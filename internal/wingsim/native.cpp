// The native protocol's wire-level pieces: the meter section table, the
// escaping of the byte stream, and the numbering of control tokens.

#include "internal/wingsim/native.h"

namespace tovanel::wingsim {

// Words must agree with Strip::AppendWords, which writes 8 words, or 11 in the long form that
// Frame::Packet picks when Words is 11.
const std::array<MeterSection, 14> kMeterSections = {{
    {0xA0, 8, 40},
    {0xA1, 8, 8},
    {0xA2, 8, 16},
    {0xA3, 8, 4},
    {0xA4, 8, 8},
    {0xA5, 4, 8},
    {0xA6, 10, 16},
    {0xA9, 6, 1},
    {0xAA, 120, 1},
    {0xAB, 11, 40},
    {0xAC, 11, 8},
    {0xAD, 11, 16},
    {0xAE, 11, 4},
    {0xAF, 11, 8},
}};

const MeterSection* FindSection(uint8_t section) {
  for (const auto& s : kMeterSections) {
    if (s.Section == section) return &s;
  }
  return nullptr;
}

void AppendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> in) {
  out.reserve(out.size() + in.size() + 2);
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] != kEscape) continue;
    // D0 D3 after an escape shows the rule: DF D3 becomes DF DE D3, while DF 41 stays as it is. A
    // final DF is always closed, because the first byte of the next append could otherwise
    // complete an escape.
    if (i + 1 == in.size() || (in[i + 1] >= kSelectFirst && in[i + 1] <= kEscapedData)) out.push_back(kEscapedData);
  }
}

// Works on the normalised Op of ReadCtlToken, where every text form is 0x80 and a one-byte integer
// is 0x00.
bool CtlToken::IsValue() const {
  switch (Op) {
    case 0x00:
    case 0xD3:
    case 0xD4:
    case 0x80:
    case 0xD5:
    case 0xD6:
    case 0xD8:
    case 0xD9:
      return true;
    default:
      return false;
  }
}

int ChildIndex(const std::vector<std::string>& children, size_t i) {
  if (i >= children.size()) return 0;
  // Child tokens count from 1, so 0 never matches one and a "$" child can be selected only by
  // name. Among "$a", "on", "mdl", the last is number 2.
  if (!children[i].empty() && children[i][0] == '$') return 0;
  int n = 0;
  for (size_t k = 0; k <= i; ++k) {
    if (children[k].empty() || children[k][0] != '$') ++n;
  }
  return n;
}

}  // namespace tovanel::wingsim
