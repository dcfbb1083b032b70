/*
 * Guesses a content type from the first kSniffLength bytes, the first hit deciding: leading
 * markup, then exact signatures, then the WebP container, then a scan for control bytes. White
 * space is skipped for the markup tests alone; a signature must stand at the very start. Empty
 * input falls through to plain text.
 */
#include "internal/base/sniff.h"

#include <algorithm>

#include "internal/base/text.h"

namespace tovanel::base {

std::string SniffContentType(std::string_view data) {
  std::string_view head = data.substr(0, std::min(data.size(), kSniffLength));

  // Markup comes first, after leading white space: a known tag followed by
  // a blank or ">".
  std::string_view text = head;
  while (!text.empty() &&
         (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r' || text[0] == '\f')) {
    text.remove_prefix(1);
  }
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kTags) {
    // The strict > guarantees a byte to look at after the tag, so a bare "<!--" ends up as plain
    // text.
    if (text.size() > tag.size() && EqualFold(text.substr(0, tag.size()), tag) &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";

  struct Exact {
    std::string_view sig;
    std::string_view ctype;
  };
  // The byte-order marks must be tried before the control scan, which would call UTF-16 text
  // binary for its zero bytes. Signatures holding a NUL carry their length, as a plain literal
  // would be cut there.
  static constexpr Exact kExact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {std::string_view("\0\0\2\0", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\0\1\0\0", 4), "font/ttf"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\0asm", 4), "application/wasm"},
  };
  for (const auto& e : kExact) {
    if (head.substr(0, e.sig.size()) == e.sig) return std::string(e.ctype);
  }
  // "RIFF", four bytes of length, "WEBPVP".
  if (head.size() >= 14 && head.substr(0, 4) == "RIFF" && head.substr(8, 6) == "WEBPVP") return "image/webp";

  for (unsigned char c : head) {
    // Tab, line feed, form feed, carriage return and 0x1B pass. c is unsigned so that bytes from
    // 0x80 up cannot turn negative and count as <= 0x08.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tovanel::base
