#pragma once
// The method-and-path router.
//
// A pattern is "[METHOD ]PATH". In the path, "{name}" matches one whole,
// non-empty segment, "{name...}" (last only) matches the rest of the path,
// and a path ending in "/" matches everything below it:
//
//   httpd::Router r;
//   r.Handle("GET /api/me/{token}", me);       // /api/me/abc
//   r.Handle("GET /guides/band/{file...}", g); // /guides/band/a/b.pdf
//   r.Handle("POST /api/macros/", macros);     // anything below /api/macros/
//   r.Handle("GET /", app);                    // every GET no other pattern takes
//   if (auto err = r.Err()) ...                // conflicts, bad patterns
//
// When several patterns match a request, the most specific one wins: the one
// whose matches are a strict subset of the others'. Two patterns that match
// the same requests, or overlap without either being more specific, conflict
// and the second is refused when it is registered. A pattern without a
// method takes every method; a GET pattern also answers HEAD. A request whose
// path matches only patterns of other methods is answered 405 with "Allow";
// one that matches nothing is answered 404.
//
// The table is filled before serving and read-only afterwards: serving from
// many threads needs no lock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/marks.h"

namespace tovanel::httpd {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers a pattern. Errors (also kept for Err): "pattern %q: ..." for a
  // malformed pattern, and "pattern %q conflicts with pattern %q: ..." when it
  // overlaps one registered before.
  base::Error Handle(std::string_view pattern, Handler h);
  // The same, with what the route touches (marks.h).
  base::Error Handle(std::string_view pattern, Marks marks, Handler h);

  // Every registration error so far, one per line; empty when none.
  base::Error Err() const;

  // The pattern the table would choose for this method and decoded path,
  // exactly as registered ("GET /api/me/{token}"); "" when none.
  std::string Find(std::string_view method, std::string_view path) const;

  // Routes the request: sets its Pattern and path values and calls the
  // handler, or answers 301 (unclean path, or a missing trailing slash
  // that a pattern ending in "/" wants), 405 or 404.
  void Serve(ResponseWriter& w, Request& r) const;

  // The registered patterns, in registration order.
  std::vector<std::string> Patterns() const;

  // The marks of the route the table would choose for this method and
  // decoded path; none (not Given) when no route matches or it has none.
  Marks MarksFor(std::string_view method, std::string_view path) const;
  // The marks a pattern was registered with, as Patterns() names it.
  Marks MarksOf(std::string_view pattern) const;
  // The patterns registered without marks, in registration order.
  std::vector<std::string> Unmarked() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The router as a handler that keeps it alive.
Handler ToHandler(std::shared_ptr<const Router> router);

}  // namespace tovanel::httpd
