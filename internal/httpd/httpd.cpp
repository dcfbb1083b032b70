/*
 * Implements the header list, the in-process request with its lazy lookups, and the plain error
 * and redirect answers. Headers and path values are small vectors searched in order, so the first
 * match wins and insertion order is kept. A request made by New gets its path and query from
 * ParseTarget and its body from a string that can be read once. The answer helpers set their
 * fields before WriteHeader, because later changes are ignored.
 */
#include "internal/httpd/httpd.h"

#include "internal/base/httpstatus.h"
#include "internal/base/text.h"
#include "internal/httpd/path.h"

namespace tovanel::httpd {

// ---- Headers ----

std::string_view Headers::Get(std::string_view name) const {
  // The returned view points into fields_, as do those from Values, so copy it before changing the
  // headers.
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.emplace_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

// Overwrites the first match where it stands, keeping its position and spelling, and erases later
// ones. With A:1, B:2, a:3, setting "a" to 9 leaves A:9, B:2. A name not found is appended.
void Headers::Set(std::string_view name, std::string_view value) {
  bool placed = false;
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (!EqualFold(it->first, name)) {
      ++it;
      continue;
    }
    if (!placed) {
      it->second.assign(value);
      placed = true;
      ++it;
    } else {
      it = fields_.erase(it);
    }
  }
  if (!placed) fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::string_view StatusText(int status) { return base::StatusText(status); }

// ---- Requests ----

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

namespace {
class StringBody final : public detail::Body {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  base::Result<std::string> ReadAll(size_t limit) override {
    // The limit is inclusive: 5 bytes pass a limit of 5. An oversized body is dropped, so the
    // error comes once and a further read gives "".
    if (s_.size() > limit) {
      s_.clear();
      return std::unexpected(ErrBodyTooLarge);
    }
    // Moving the text out leaves s_ empty, which is what makes a second read return "".
    return std::exchange(s_, std::string());
  }

 private:
  std::string s_;
};
}  // namespace

base::Result<Request> Request::New(std::string method, std::string_view target, std::string body) {
  auto t = ParseTarget(target);
  // A target that does not parse yields its error and no request.
  if (!t) return std::unexpected(t.error());
  Request r;
  r.Method = std::move(method);
  r.Target = std::string(target);
  r.Path = std::move(t->Path);
  r.RawPath = std::move(t->RawPath);
  r.RawQuery = std::move(t->RawQuery);
  r.body_ = std::make_shared<StringBody>(std::move(body));
  return r;
}

std::string Request::Cookie(std::string_view name) const {
  for (std::string_view line : Header.Values("Cookie")) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view pair = base::TrimSpace(line.substr(0, semi));
      // Steps past this pair before the checks below, since a continue would otherwise find the
      // same pair again without end.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      // Only the first "=" separates, so t=ab== gives "ab==". Cookie names, unlike header names,
      // must match in case.
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || base::TrimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view v = base::TrimSpace(pair.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return {};
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

void Request::SetPathValue(std::string name, std::string value) {
  // Replacing an existing entry keeps names unique, so PathValue cannot return an outdated value.
  for (auto& [k, v] : params_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  params_.emplace_back(std::move(name), std::move(value));
}

std::string Request::Query(std::string_view name) const {
  // Parsed at the first lookup and then kept, so later changes to RawQuery have no effect. This
  // const method writes the cache, so threads sharing a request need their own locking.
  if (!query_) query_ = ParseQuery(RawQuery);
  for (const auto& [k, v] : *query_) {
    if (k == name) return v;
  }
  return {};
}

// Tells a parameter that is present but empty from an absent one, which Query reports alike as "".
bool Request::HasQuery(std::string_view name) const {
  if (!query_) query_ = ParseQuery(RawQuery);
  for (const auto& kv : *query_) {
    if (kv.first == name) return true;
  }
  return false;
}

base::Result<std::string> Request::ReadBody(size_t limit) {
  if (!body_) return std::string();
  return body_->ReadAll(limit);
}

// ---- Answers ----

void WriteError(ResponseWriter& w, std::string_view message, int status) {
  Headers& h = w.Header();
  // A length set earlier was meant for another body and would not fit this message.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { WriteError(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, std::string_view location, int status) {
  // Location must be in place before WriteHeader takes the fields; no body is written.
  w.Header().Set("Location", location);
  w.WriteHeader(status);
}

}  // namespace tovanel::httpd
