#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/answer_text.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <sstream>

#include <fmt/core.h>

#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/httpd/gzip.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

void Answer(httpd::ResponseWriter& w, int status, base::Result<std::string> text) {
  // Written out before the status goes: a value that cannot be written is a
  // fault (Recover answers 500 and logs it), never a 200 with nothing in it.
  if (!text) throw std::runtime_error("writing the answer: " + text.error().Message());
  text->push_back('\n');
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "application/json");
  h.Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(*text);
}

}  // namespace

void WriteJSONStatus(httpd::ResponseWriter& w, int status, const base::Json& v) {
  Answer(w, status, base::MarshalJSON(v));
}

void WriteJSONText(httpd::ResponseWriter& w, base::Result<std::string> text) { Answer(w, 200, std::move(text)); }

void WriteJSON(httpd::ResponseWriter& w, const base::Json& v) { WriteJSONStatus(w, 200, v); }

std::string ErrorText(const base::Error& err) {
  // A full disk is said in the one sentence that says what to do, whatever
  // the save's own words around it were.
  return base::IsDiskFull(err) ? std::string(base::kDiskFullText) : err.Message();
}

void Fail(httpd::ResponseWriter& w, const base::Error& err) {
  base::Json j;
  j["error"] = ErrorText(err);
  WriteJSONStatus(w, 422, j);
}

void PlainError(httpd::ResponseWriter& w, std::string_view message, int status) {
  httpd::WriteError(w, message, status);
}

namespace {

// A body that reads as JSON but not as what the route takes, in a person's
// words: the field by its name and what it takes, as JSON the pages read.
bool refuseBody(httpd::ResponseWriter& w, const std::string& sentence, const std::string& field = {}) {
  base::Json j;
  j["error"] = sentence;
  if (!field.empty()) j["field"] = field;
  WriteJSONStatus(w, 400, j);
  return false;
}

// The body read (at most limit bytes), decoded as one JSON value (what
// follows it is not read) and handed to fill. The reason it failed, or
// none; too_big for a body over the limit.
struct Undecoded {
  std::string why;
  bool too_big = false;
};
std::optional<Undecoded> DecodeBody(httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                                    size_t limit) {
  auto body = r.ReadBody(limit);
  if (!body && base::Is(body.error(), httpd::ErrBodyTooLarge)) return Undecoded{body.error().Message(), true};
  if (!body) return Undecoded{body.error().Message()};
  std::string text = base::ValidUTF8(*body) ? std::move(*body) : base::ToValidUTF8(*body);
  base::Json v;
  try {
    // One value; whatever follows it is not read.
    std::istringstream in(text);
    in >> v;
  } catch (const std::exception& e) {
    return Undecoded{base::JSONExceptionText(e)};
  }
  try {
    fill(v);
  } catch (const std::exception& e) {
    return Undecoded{base::JSONExceptionText(e)};
  }
  return std::nullopt;
}

}  // namespace

std::string RequestNotObject(std::string_view kind, std::string_view field) {
  const std::string like = field.empty() ? "" : fmt::format(", like {{\"{}\": …}}", field);
  return fmt::format("the request must be JSON fields in braces{}, not {}", like, kind);
}

bool DecodeWith(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                size_t limit) {
  return DecodeFor(w, r, {}, fill, limit);
}

bool DecodeFor(httpd::ResponseWriter& w, httpd::Request& r, std::string_view first_field,
               const std::function<void(const base::Json&)>& fill, size_t limit) {
  auto body = r.ReadBody(limit);
  if (!body && base::Is(body.error(), httpd::ErrBodyTooLarge)) {
    PlainError(w, body.error().Message(), 413);
    return false;
  }
  if (!body) {
    PlainError(w, "invalid JSON: " + body.error().Message(), 400);
    return false;
  }
  return DecodeText(w, *body, first_field, fill);
}

bool DecodeText(httpd::ResponseWriter& w, std::string_view body, std::string_view first_field,
                const std::function<void(const base::Json&)>& fill) {
  std::string text = base::ValidUTF8(body) ? std::string(body) : base::ToValidUTF8(body);
  base::Json v;
  try {
    // One value; whatever follows it is not read.
    std::istringstream in(text);
    in >> v;
  } catch (const std::exception& e) {
    PlainError(w, "invalid JSON: " + base::JSONExceptionText(e), 400);
    return false;
  }
  try {
    fill(v);
  } catch (const base::JSONFieldError& e) {
    return refuseBody(w, e.what(), e.Dotted());
  } catch (const base::JSONNotObject& e) {
    return refuseBody(w, RequestNotObject(e.Kind(), first_field));
  } catch (const base::JSONError& e) {
    // A route's own reason for refusing what it was sent.
    return refuseBody(w, e.what());
  } catch (const std::exception&) {
    // The reader's own words say nothing a person can use.
    return refuseBody(w, "the request holds a value of the wrong kind: send what the page sends");
  }
  return true;
}

bool DecodePhone(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                 size_t limit) {
  std::optional<Undecoded> failed = DecodeBody(r, fill, limit);
  if (!failed) return true;
  if (failed->too_big) {
    WriteJSONStatus(w, 413, base::Json{{"error", kPhoneTooBig}});
  } else {
    WriteJSONStatus(w, 400, base::Json{{"error", kPhoneUnread}});
  }
  return false;
}

bool DecodeFields(httpd::ResponseWriter& w, httpd::Request& r, std::initializer_list<std::string_view> fields,
                  const std::function<void(const base::Json&)>& fill, size_t limit) {
  return DecodeFor(
      w, r, fields.size() > 0 ? *fields.begin() : std::string_view(),
      [&](const base::Json& j) {
        // A list, a text or a number is no body of fields at all.
        base::RequireObject(j, true);
        // null reads as an object of no fields: refused as one.
        bool any = false;
        for (std::string_view f : fields) any = any || (j.is_object() && j.contains(f));
        if (!any) {
          std::string names;
          for (std::string_view f : fields) names += (names.empty() ? "" : ", ") + base::Quote(f);
          throw base::JSONError("the body holds none of " + names + ": nothing was saved");
        }
        fill(j);
      },
      limit);
}

namespace {

bool IsTokenChar(char c) {
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// One "; key=value" parameter from the front of s; false when it does not
// parse.
bool ConsumeParam(std::string_view& s, std::string& key) {
  s = base::TrimSpace(s);
  if (s.empty() || s[0] != ';') return false;
  s.remove_prefix(1);
  s = base::TrimSpace(s);
  size_t i = 0;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  if (i == 0) return false;
  key = base::ToLower(s.substr(0, i));
  s.remove_prefix(i);
  s = base::TrimSpace(s);
  if (s.empty() || s[0] != '=') return false;
  s.remove_prefix(1);
  s = base::TrimSpace(s);
  if (!s.empty() && s[0] == '"') {
    size_t j = 1;
    for (; j < s.size(); ++j) {
      if (s[j] == '\\') {
        ++j;
        continue;
      }
      if (s[j] == '"') break;
    }
    if (j >= s.size()) return false;
    s.remove_prefix(j + 1);
    return true;
  }
  size_t j = 0;
  while (j < s.size() && IsTokenChar(s[j])) ++j;
  if (j == 0) return false;
  s.remove_prefix(j);
  return true;
}

}  // namespace

std::optional<std::string> MediaType(std::string_view content_type) {
  std::string_view v = content_type;
  size_t semi = v.find(';');
  std::string_view type = base::TrimSpace(v.substr(0, semi));
  size_t slash = type.find('/');
  if (slash == std::string_view::npos || !IsToken(type.substr(0, slash)) || !IsToken(type.substr(slash + 1))) {
    return std::nullopt;
  }
  std::string media = base::ToLower(type);
  if (semi == std::string_view::npos) return media;
  std::string_view rest = v.substr(semi);
  std::set<std::string> seen;
  while (!base::TrimSpace(rest).empty()) {
    if (base::TrimSpace(rest) == ";") break;  // a trailing semicolon
    std::string key;
    if (!ConsumeParam(rest, key)) return std::nullopt;
    if (!seen.insert(key).second) return std::nullopt;  // duplicate parameter
  }
  return media;
}

bool StillReading(httpd::ResponseWriter& w, const state::Cache* cache) {
  if (cache == nullptr) return false;
  state::Readiness ready = cache->Readiness();
  if (ready.Complete) return false;
  base::Json j = base::Json::object();
  j["error"] = fmt::format("Still reading the console ({}%)…", ready.Percent);
  j["percent"] = ready.Percent;
  j["reading"] = true;
  WriteJSONStatus(w, 503, j);
  return true;
}

bool HeldForFirstRead(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks,
                      const state::Cache* cache) {
  if (r.Method != "GET" && r.Method != "POST") return false;
  return marks.Any(mark::kConsole) && StillReading(w, cache);
}

bool HeldForJournal(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks,
                    const std::function<std::optional<int>()>& reading) {
  if (r.Method != "GET" && r.Method != "POST") return false;
  if (!marks.Any(mark::kJournal | mark::kConsole) || !reading) return false;
  const std::optional<int> percent = reading();
  if (!percent) return false;
  base::Json j = base::Json::object();
  j["error"] = fmt::format("Still reading the undo history ({}%)…", *percent);
  j["percent"] = *percent;
  j["reading"] = true;
  WriteJSONStatus(w, 503, j);
  return true;
}

httpd::Handler GzipJSON(std::shared_ptr<httpd::GzipPool> pool, httpd::Handler next) {
  return [pool = std::move(pool), next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!r.Path.starts_with("/api/") || !httpd::AcceptsGzip(r)) {
      next(w, r);
      return;
    }
    httpd::GzipWriter gz(w, *pool, [](int, const httpd::Headers& h) {
      return MediaType(h.Get("Content-Type")) == "application/json";
    });
    next(gz, r);
    (void)gz.Close();
  };
}

}  // namespace tovanel::admin
