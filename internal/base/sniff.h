#pragma once
// The content type of bytes that came without a trustworthy one: the
// signatures of the WHATWG MIME Sniffing standard, read from the first 512
// bytes, the way browsers and the standard HTTP libraries guess.
//
//   base::SniffContentType(upload);   // "image/png", "application/pdf", "text/plain; charset=utf-8"
//
// What is recognised: PDF and PostScript; the byte-order marks of text;
// GIF, PNG, JPEG, BMP, icons and WebP; the web fonts; gzip, zip and
// WebAssembly; HTML and XML by their leading markup. Bytes that hold a
// control character are "application/octet-stream"; anything else is text.

#include <string>
#include <string_view>

namespace tovanel::base {

// How many leading bytes the sniffing reads.
inline constexpr size_t kSniffLength = 512;

// The sniffed type, parameters included ("text/html; charset=utf-8").
std::string SniffContentType(std::string_view data);

}  // namespace tovanel::base
