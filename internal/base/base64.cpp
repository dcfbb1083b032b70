#include "internal/base/base64.h"

#include <array>
#include <cstdint>

namespace tovanel::base {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character, -1 for those outside the alphabet.
constexpr std::array<int8_t, 256> base64Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i)
    v[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr std::array<int8_t, 256> kBase64Values = base64Values();

Error illegalBase64(size_t at) { return Errorf("illegal base64 data at input byte {}", at); }

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    out += kBase64Alphabet[n >> 18 & 63];
    out += kBase64Alphabet[n >> 12 & 63];
    out += kBase64Alphabet[n >> 6 & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kBase64Alphabet[n >> 18 & 63];
    out += kBase64Alphabet[n >> 12 & 63];
    out += rest == 2 ? kBase64Alphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Decodes text, handing each byte to put in order; put never gets more
// bytes than it has read characters, so it may write over the text behind
// the reading.
template <class Put>
Error decodeBase64To(std::string_view text, Put put) {
  size_t i = 0;
  // Skips line breaks; the offset of the next character that counts.
  auto next = [&]() -> size_t {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
  };
  while (next() < text.size()) {
    uint32_t n = 0;
    int got = 0;  // characters of the alphabet in this quantum
    int padding = 0;
    size_t start = i;  // where the quantum began
    for (int k = 0; k < 4; ++k) {
      size_t at = next();
      if (at >= text.size()) {
        // A quantum cut short: it is wrong from its start.
        return illegalBase64(start);
      }
      char c = text[at];
      if (c == '=') {
        // Padding stands only in the last two places, after two characters
        // at least, and nothing but line breaks may follow it.
        if (k < 2) return illegalBase64(at);
        padding = 4 - k;
        ++i;
        if (padding == 2) {
          size_t second = next();
          if (second >= text.size()) return illegalBase64(text.size());
          if (text[second] != '=') return illegalBase64(second - 1);
          ++i;
        }
        if (next() < text.size()) return illegalBase64(i);
        break;
      }
      int8_t v = kBase64Values[static_cast<unsigned char>(c)];
      if (v < 0) return illegalBase64(at);
      n = n << 6 | static_cast<uint32_t>(v);
      ++got;
      ++i;
    }
    n <<= 6 * (4 - got);
    put(static_cast<char>(n >> 16 & 0xFF));
    if (got >= 3) put(static_cast<char>(n >> 8 & 0xFF));
    if (got == 4) put(static_cast<char>(n & 0xFF));
    if (padding > 0) break;
  }
  return {};
}

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  if (auto err = decodeBase64To(text, [&](char c) { out += c; })) return std::unexpected(err);
  return out;
}

Result<size_t> DecodeBase64InPlace(std::span<char> text) {
  size_t n = 0;
  if (auto err = decodeBase64To(std::string_view(text.data(), text.size()), [&](char c) { text[n++] = c; })) {
    return std::unexpected(err);
  }
  return n;
}

}  // namespace tovanel::base
