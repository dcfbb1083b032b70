/*
 * Turns status codes into their reason phrases and reads HTTP status lines into a code and a
 * display text. ParseStatusLine cuts the line at its first space, takes the next word as the code
 * and the remainder as the reason, and asks StatusText for a reason where the line has none.
 */
#include "internal/base/httpstatus.h"

#include <algorithm>

#include "internal/base/text.h"

namespace tovanel::base {

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // An empty view, which ParseStatusLine takes as having no reason to add.
    default: return {};
  }
}
std::optional<StatusLine> ParseStatusLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!HasPrefix(line, "HTTP/")) return std::nullopt;
  // Without a space find gives npos, and substr would throw on it; min turns that into the line's
  // end, so "HTTP/1.1" leaves rest empty.
  std::string_view rest = TrimSpace(line.substr(std::min(line.find(' '), line.size())));
  std::string_view code = rest.substr(0, rest.find(' '));
  std::string_view reason = code.size() < rest.size() ? TrimSpace(rest.substr(code.size())) : "";
  auto c = ParseInt(code);
  // The text keeps the code as it was written even when it is no number: "abc Odd" gives Code 0
  // and Text "abc Odd".
  StatusLine out{.Code = c ? static_cast<long>(*c) : 0, .Text = std::string(code)};
  // The range is checked before the cast to int, which could turn 4294967496 into 200 and give it
  // the reason "OK".
  if (reason.empty() && out.Code >= 100 && out.Code <= 999) reason = StatusText(static_cast<int>(out.Code));
  if (!reason.empty()) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on " " + text.
    out.Text += ' ';
    out.Text += reason;
  }
  return out;
}

}  // namespace tovanel::base
