#pragma once
// Request targets and paths: parsing, decoding, cleaning and the query.
//
// Every request path is decoded and checked before anything looks at it, and
// a handler chain that decides by prefix (login, public pages) puts CheckPath
// in front, so "/m/../api/status" or "/m%2F..%2Fapi/status" never passes as
// a path under "/m/".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

// A request target split and decoded.
struct Target {
  std::string Path;      // decoded: "/a b/c"
  std::string RawPath;   // as sent: "/a%20b/c"
  std::string RawQuery;  // after "?", as sent
};

// Parses an origin-form target ("/path?query"), an absolute-form one
// ("http://host:port/path?query", of which host and port are dropped) or
// "*". Errors: "invalid target", "invalid URL escape \"%zz\"", "NUL in
// path".
base::Result<Target> ParseTarget(std::string_view target);

// Decodes %XX escapes; plus_space also turns "+" into a space (query texts).
base::Result<std::string> Unescape(std::string_view s, bool plus_space = false);

// Escapes a path for a Location header or a link: every byte but the
// unreserved ones and "/", "-", ".", "_", "~", "!", "$", "&", "'", "(", ")",
// "*", "+", ",", ";", "=", ":", "@" becomes %XX.
std::string EscapePath(std::string_view path);

// The shortest path equivalent to p: "." and ".." segments resolved, repeated
// slashes folded, rooted at "/"; a trailing slash is kept. "" becomes "/".
std::string CleanPath(std::string_view p);

// The path as a log line may carry it: the segment after "/h/", "/api/h/",
// "/m/", "/api/me/" and "/p/" (a pairing code) is a live link token, a
// secret, and is written as "{token}".
std::string LoggedPath(std::string_view path);

// Whether the path as sent hides a slash in an escape ("%2F", "%2f").
bool HasEncodedSlash(std::string_view raw_path);

// The query's parameters in order, decoded ("+" is a space). Pairs that do
// not decode, or hold a ";", are skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// A 301 to the path (escaped here) with the request's query kept.
void RedirectToPath(ResponseWriter& w, const Request& r, std::string_view path);

// Answers a request whose path is not clean and returns true: a path with an
// encoded slash is answered 400 "invalid path: encoded slash"; any other path
// that CleanPath would change is redirected (301) to its clean form, query
// kept. False, with nothing written, for a clean path. The router and
// CheckPath both decide with it.
bool AnswerUncleanPath(ResponseWriter& w, const Request& r);

// Middleware that lets only clean paths through (AnswerUncleanPath); "*"
// passes as it is.
Handler CheckPath(Handler next);

}  // namespace tovanel::httpd
