#pragma once
// HTTP status codes as people read them, for the clients that fetch over
// HTTP and the server that answers.

#include <optional>
#include <string>
#include <string_view>

namespace tovanel::base {

// "OK", "Not Found"...; "" for an unknown status.
std::string_view StatusText(int status);

// An answer's status line as a client's messages show it.
struct StatusLine {
  long Code = 0;     // 0 when the line carries no number
  std::string Text;  // "404 Not Found"
};

// Reads a status line ("HTTP/1.1 404 Not Found", or "HTTP/2 404" with the
// reason filled in from the code); nullopt for any other header line. A
// trailing line end is ignored.
std::optional<StatusLine> ParseStatusLine(std::string_view line);

}  // namespace tovanel::base
