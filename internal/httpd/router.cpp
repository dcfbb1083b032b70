/*
 * Registers patterns and serves each request with the most specific one that fits. Handle parses a
 * pattern and refuses it if some request would then have no clear winner among the routes;
 * otherwise the route goes into a tree keyed by path segment. For a lookup, Collect gathers the
 * candidates from the tree and Match picks one by Compare, relying on Handle having refused
 * conflicts. Serve adds redirects, the 404 and 405 answers and the path values around that lookup,
 * while Find and MarksFor give its bare result.
 */
#include "internal/httpd/router.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/text.h"
#include "internal/httpd/path.h"

namespace tovanel::httpd {

namespace {

// How the requests one pattern matches relate to another's, told from the first one's side:
// kMoreGeneral means it matches all of the other's and more, kOverlaps that they share some but
// each also has its own.
enum class Rel { kEquivalent, kMoreGeneral, kMoreSpecific, kDisjoint, kOverlaps };

Rel Inverse(Rel r) {
  if (r == Rel::kMoreGeneral) return Rel::kMoreSpecific;
  if (r == Rel::kMoreSpecific) return Rel::kMoreGeneral;
  return r;
}

// Joins the relations found on two independent parts, such as two segments, or method and path.
// One disjoint part makes the whole disjoint, and opposite leanings overlap: "/a/{x}" against
// "/{y}/b" is first more specific, then more general, and both match "/a/b".
Rel Combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::kEquivalent:
      return r2;
    case Rel::kDisjoint:
      return Rel::kDisjoint;
    case Rel::kOverlaps:
      return r2 == Rel::kDisjoint ? Rel::kDisjoint : Rel::kOverlaps;
    case Rel::kMoreGeneral:
    case Rel::kMoreSpecific:
      if (r2 == Rel::kEquivalent) return r1;
      if (r2 == Inverse(r1)) return Rel::kOverlaps;
      return r2;
  }
  return Rel::kDisjoint;
}

struct Segment {
  enum Kind { kLit, kWild, kMulti } kind = kLit;
  std::string text;  // the literal, or the wildcard's name ("" for a trailing slash)
};

// ParsePattern fills pattern, method and segs, and Handle the rest. segs is never empty, as even
// "/" yields a trailing segment; ComparePaths and ExactMatch call back() relying on that.
struct Route {
  std::string pattern;
  std::string method;  // "" for any
  std::vector<Segment> segs;
  Handler handler;
  Marks marks;
};

Rel CompareMethods(const Route& a, const Route& b) {
  if (a.method == b.method) return Rel::kEquivalent;
  if (a.method.empty()) return Rel::kMoreGeneral;
  if (b.method.empty()) return Rel::kMoreSpecific;
  // A GET route also serves HEAD (see MethodFits), so a HEAD route for the same path is the more
  // specific of the two and no conflict.
  if (a.method == "GET" && b.method == "HEAD") return Rel::kMoreGeneral;
  if (a.method == "HEAD" && b.method == "GET") return Rel::kMoreSpecific;
  return Rel::kDisjoint;
}

Rel CompareSegments(const Segment& a, const Segment& b) {
  if (a.kind == Segment::kMulti && b.kind == Segment::kMulti) return Rel::kEquivalent;
  if (a.kind == Segment::kMulti) return Rel::kMoreGeneral;
  if (b.kind == Segment::kMulti) return Rel::kMoreSpecific;
  if (a.kind == Segment::kWild && b.kind == Segment::kWild) return Rel::kEquivalent;
  if (a.kind == Segment::kWild) return Rel::kMoreGeneral;
  if (b.kind == Segment::kWild) return Rel::kMoreSpecific;
  return a.text == b.text ? Rel::kEquivalent : Rel::kDisjoint;
}

Rel ComparePaths(const Route& a, const Route& b) {
  bool a_multi = a.segs.back().kind == Segment::kMulti;
  bool b_multi = b.segs.back().kind == Segment::kMulti;
  if (a.segs.size() != b.segs.size() && !a_multi && !b_multi) return Rel::kDisjoint;
  Rel rel = Rel::kEquivalent;
  size_t n = std::min(a.segs.size(), b.segs.size());
  for (size_t i = 0; i < n; ++i) {
    rel = Combine(rel, CompareSegments(a.segs[i], b.segs[i]));
    if (rel == Rel::kDisjoint) return rel;
  }
  if (a.segs.size() == b.segs.size()) return rel;
  if (a.segs.size() < b.segs.size() && a_multi) return Combine(rel, Rel::kMoreGeneral);
  if (b.segs.size() < a.segs.size() && b_multi) return Combine(rel, Rel::kMoreSpecific);
  // "/a" against "/a/" ends here: the shorter pattern takes no further segment, so no path fits
  // both.
  return Rel::kDisjoint;
}

Rel Compare(const Route& a, const Route& b) {
  Rel m = CompareMethods(a, b);
  if (m == Rel::kDisjoint) return Rel::kDisjoint;
  // "GET /a/{x}" against "/a/b" has the narrower method but the wider path, so the two overlap and
  // Handle refuses whichever comes second.
  return Combine(m, ComparePaths(a, b));
}

bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool ValidMethod(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

base::Result<Route> ParsePattern(std::string_view pattern) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(base::Errorf("pattern {}: {}", base::Quote(pattern), why));
  };
  Route r;
  r.pattern = std::string(pattern);
  std::string_view rest = pattern;
  if (size_t sp = rest.find_first_of(" \t"); sp != std::string_view::npos) {
    std::string_view method = rest.substr(0, sp);
    if (!ValidMethod(method)) return bad("bad method");
    r.method = std::string(method);
    rest = base::TrimSpace(rest.substr(sp));
  }
  if (rest.empty() || rest[0] != '/') return bad("the path must begin with /");
  rest.remove_prefix(1);
  std::set<std::string, std::less<>> names;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // An empty last segment is the trailing slash: "/a/" becomes the literal "a" and an unnamed
    // multi wildcard, which matches "/a/" and everything below it.
    if (seg.empty()) {
      if (!last) return bad("empty segment");
      r.segs.push_back({Segment::kMulti, ""});
      break;
    }
    if (seg == "." || seg == "..") return bad("the path is not clean");
    if (seg.find_first_of("{}") != std::string_view::npos) {
      // This also guarantees at least two characters, since a lone "{" fails the second test, so
      // size() - 2 below cannot wrap around.
      if (seg.front() != '{' || seg.back() != '}') return bad("a wildcard must be a whole segment");
      std::string_view name = seg.substr(1, seg.size() - 2);
      bool multi = base::HasSuffix(name, "...");
      if (multi) name.remove_suffix(3);
      if (!ValidName(name)) return bad(fmt::format("bad wildcard name {}", base::Quote(name)));
      if (names.contains(name)) return bad(fmt::format("duplicate wildcard name {}", base::Quote(name)));
      names.emplace(name);
      if (multi && !last) return bad("{...} wildcard not at the end");
      r.segs.push_back({multi ? Segment::kMulti : Segment::kWild, std::string(name)});
    } else {
      r.segs.push_back({Segment::kLit, std::string(seg)});
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  return r;
}

// One level of the pattern tree, reached by the segments before it. The Route pointers are not
// owned here; the routes belong to Impl::routes.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> lit;
  std::unique_ptr<Node> wild;
  std::vector<const Route*> ends;    // patterns that end here
  std::vector<const Route*> multis;  // patterns whose last segment, here, takes the rest
};

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  // The segments are views into path, so its text must outlive them.
  std::vector<std::string_view> segs;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    segs.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segs;
}

bool MethodFits(const Route& r, std::string_view method) {
  return r.method.empty() || r.method == method || (method == "HEAD" && r.method == "GET");
}

}  // namespace

struct Router::Impl {
  std::vector<std::unique_ptr<Route>> routes;
  Node root;
  std::vector<base::Error> errs;

  // Follows the literal and the wildcard branch both, as the choice is left to Match: with "/",
  // "/a/{x}" and "/a/b" registered, the path "/a/b" collects all three. A multi wildcard needs a
  // segment left to take, if only an empty one, so the pattern "/a/" matches the path "/a/" but
  // not "/a".
  void Collect(const Node& n, const std::vector<std::string_view>& segs, size_t i,
               std::vector<const Route*>& out) const {
    if (i < segs.size()) {
      out.insert(out.end(), n.multis.begin(), n.multis.end());
      if (auto it = n.lit.find(segs[i]); it != n.lit.end()) Collect(*it->second, segs, i + 1, out);
      // A single wildcard never takes an empty segment: "/a/{x}" does not match "/a/".
      if (n.wild && !segs[i].empty()) Collect(*n.wild, segs, i + 1, out);
    } else {
      out.insert(out.end(), n.ends.begin(), n.ends.end());
    }
  }

  // The most specific pattern for the method among those matching segs; and
  // every pattern matching the path.
  const Route* Match(std::string_view method, const std::vector<std::string_view>& segs,
                     std::vector<const Route*>* all = nullptr) const {
    std::vector<const Route*> found;
    Collect(root, segs, 0, found);
    const Route* best = nullptr;
    for (const Route* r : found) {
      if (!MethodFits(*r, method)) continue;
      // One pass is enough in whatever order they come: both routes match this request, and Handle
      // let in no equivalent or overlapping pair, so one of the two is more specific.
      if (best == nullptr || Compare(*r, *best) == Rel::kMoreSpecific) best = r;
    }
    if (all != nullptr) *all = std::move(found);
    return best;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

base::Error Router::Handle(std::string_view pattern, Handler h) { return Handle(pattern, Marks(), std::move(h)); }

// All checks come before the tree or the route list is touched, so a refused pattern leaves
// nothing behind but its error, which is returned and also kept for Err.
base::Error Router::Handle(std::string_view pattern, Marks marks, Handler h) {
  auto parsed = ParsePattern(pattern);
  if (!parsed) {
    impl_->errs.push_back(parsed.error());
    return parsed.error();
  }
  if (!h) {
    auto err = base::Errorf("pattern {}: no handler", base::Quote(pattern));
    impl_->errs.push_back(err);
    return err;
  }
  for (const auto& other : impl_->routes) {
    Rel rel = Compare(*parsed, *other);
    if (rel == Rel::kEquivalent || rel == Rel::kOverlaps) {
      auto err = base::Errorf("pattern {} conflicts with pattern {}: {}", base::Quote(pattern),
                              base::Quote(other->pattern),
                              rel == Rel::kEquivalent ? "they match the same requests"
                                                      : "they overlap and neither is more specific");
      impl_->errs.push_back(err);
      return err;
    }
  }
  parsed->handler = std::move(h);
  parsed->marks = marks;
  auto route = std::make_unique<Route>(std::move(*parsed));
  Node* n = &impl_->root;
  const auto& segs = route->segs;
  for (size_t i = 0; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    if (s.kind == Segment::kMulti) {
      n->multis.push_back(route.get());
      // A multi wildcard's route is now placed; the null keeps it from being entered in ends as
      // well.
      n = nullptr;
      break;
    }
    if (s.kind == Segment::kWild) {
      if (!n->wild) n->wild = std::make_unique<Node>();
      n = n->wild.get();
    } else {
      auto& child = n->lit[s.text];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
  }
  if (n != nullptr) n->ends.push_back(route.get());
  // Moving the unique_ptr leaves the Route itself where it is, so the pointers just put in the
  // tree stay valid.
  impl_->routes.push_back(std::move(route));
  return {};
}

base::Error Router::Err() const { return base::Join(impl_->errs); }

std::string Router::Find(std::string_view method, std::string_view path) const {
  const Route* r = impl_->Match(method, SplitPath(path));
  return r != nullptr ? r->pattern : std::string();
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> out;
  out.reserve(impl_->routes.size());
  for (const auto& r : impl_->routes) out.push_back(r->pattern);
  return out;
}

// Uses the same lookup as Serve, so the same method and path give the marks of the route Serve
// would run, unless Serve redirects first. No match and a route without marks look alike: Given()
// is false for both.
Marks Router::MarksFor(std::string_view method, std::string_view path) const {
  const Route* r = impl_->Match(method, SplitPath(path));
  return r != nullptr ? r->marks : Marks();
}

Marks Router::MarksOf(std::string_view pattern) const {
  for (const auto& r : impl_->routes) {
    if (r->pattern == pattern) return r->marks;
  }
  return Marks();
}

std::vector<std::string> Router::Unmarked() const {
  std::vector<std::string> out;
  for (const auto& r : impl_->routes) {
    if (!r->marks.Given()) out.push_back(r->pattern);
  }
  return out;
}

namespace {
// Whether the route matches the path with nothing left for a trailing
// multi wildcard to take.
bool ExactMatch(const Route* r, std::string_view path) {
  if (r == nullptr) return false;
  if (r->segs.back().kind != Segment::kMulti) return true;
  if (path.empty() || path.back() != '/') return false;
  // The pattern "/a/b/" has three segments, its wildcard included. The path "/a/b/" has three
  // slashes and is exact; "/a/b/c/" has four and is not.
  return r->segs.size() == static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}
}  // namespace

void Router::Serve(ResponseWriter& w, Request& r) const {
  if (r.Method != "CONNECT" && r.Path != "*" && AnswerUncleanPath(w, r)) return;
  auto segs = SplitPath(r.Path);
  std::vector<const Route*> all;
  const Route* route = impl_->Match(r.Method, segs, &all);
  // With "/" and "/a/" registered, "/a" matches only "/" and is therefore redirected to "/a/". If
  // "/a" had a route of its own, that match would be exact and served.
  if (!ExactMatch(route, r.Path) && !r.Path.empty() && r.Path.back() != '/') {
    std::string slashed = r.Path + "/";
    const Route* with_slash = impl_->Match(r.Method, SplitPath(slashed));
    if (ExactMatch(with_slash, slashed)) {
      RedirectToPath(w, r, slashed);
      return;
    }
  }
  if (route == nullptr) {
    // Routes that match the path but not the method make this a 405; without them it is a 404. The
    // set sorts the names and drops duplicates: "GET /x" and "POST /x" give "GET, HEAD, POST".
    std::set<std::string> methods;
    for (const Route* x : all) {
      if (x->method.empty()) continue;
      methods.insert(x->method);
      if (x->method == "GET") methods.insert("HEAD");
    }
    if (methods.empty()) {
      NotFound(w, r);
      return;
    }
    std::string allow;
    for (const auto& m : methods) {
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    w.Header().Set("Allow", allow);
    WriteError(w, "Method Not Allowed", 405);
    return;
  }
  r.Pattern = route->pattern;
  for (size_t i = 0; i < route->segs.size(); ++i) {
    const Segment& s = route->segs[i];
    if (s.kind == Segment::kWild) {
      r.SetPathValue(s.text, std::string(segs[i]));
    } else if (s.kind == Segment::kMulti && !s.text.empty()) {
      std::string rest;
      // For "/f/{rest...}" the path "/f/a/b/" is split into "f", "a", "b" and "", so rest becomes
      // "a/b/"; for "/f/" it is empty.
      for (size_t j = i; j < segs.size(); ++j) {
        if (j > i) rest.push_back('/');
        rest.append(segs[j]);
      }
      r.SetPathValue(s.text, std::move(rest));
    }
  }
  route->handler(w, r);
}

// The handler shares ownership of the router, which therefore lives at least as long as any copy
// of the handler.
Handler ToHandler(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](ResponseWriter& w, Request& r) { router->Serve(w, r); };
}

}  // namespace tovanel::httpd
