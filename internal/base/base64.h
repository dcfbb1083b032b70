#pragma once
// Standard Base64 (RFC 4648, with padding), the form JSON gives bytes.
//
//   base::EncodeBase64("hi?")          // "aGk/"
//   base::DecodeBase64("aGk/")         // "hi?"
//   base::DecodeBase64("aGk")          // illegal base64 data at input byte 0

#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::base {

std::string EncodeBase64(std::string_view data);

// Reads standard Base64 with its padding; line breaks (CR and LF) anywhere
// are skipped. Error: "illegal base64 data at input byte %d", the offset of
// the first character that cannot stand where it is (of the group of four
// that a text cut short ends in).
Result<std::string> DecodeBase64(std::string_view text);
// DecodeBase64 where the text stands: the bytes take its place from its
// start (they are never more than the characters); answers how many. On an
// error the text may be written over in part.
Result<size_t> DecodeBase64InPlace(std::span<char> text);

}  // namespace tovanel::base
