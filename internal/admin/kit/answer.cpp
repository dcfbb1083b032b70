#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/answer_text.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "internal/assistant/journal.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/httpd/gzip.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"

namespace tovanel::admin::kit {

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

// The words of a reader's out_of_range for a member asked for by at():
// the member's name.
std::string MissingKey(std::string_view what) {
  constexpr std::string_view kKey = "key '";
  const size_t at = what.find(kKey);
  if (at == std::string_view::npos) return "";
  const size_t end = what.find("' not found", at + kKey.size());
  if (end == std::string_view::npos) return "";
  return std::string(what.substr(at + kKey.size(), end - at - kKey.size()));
}

// What a reader's type error says the value had to be ("type must be
// boolean, but is string"), in words; "" where it says no kind.
std::string KindTaken(std::string_view what) {
  constexpr std::string_view kMust = "type must be ";
  const size_t at = what.find(kMust);
  if (at == std::string_view::npos) return "";
  std::string_view kind = what.substr(at + kMust.size());
  kind = kind.substr(0, kind.find_first_of(", "));
  if (kind == "boolean") return "true or false";
  if (kind == "number") return "a number, like 9";
  if (kind == "string") return "text in double quotes";
  if (kind == "array") return "a list in square brackets";
  if (kind == "object") return "an object of fields in braces";
  return "";
}

// The member of v that a route's reader refused without naming it: the
// first one that, sent alone, the reader refuses the same way. The field
// and what it takes, or none where no single member is at fault.
std::optional<std::pair<std::string, std::string>> MemberAtFault(const base::Json& v,
                                                                 const std::function<void(const base::Json&)>& fill) {
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    try {
      fill(base::Json{{key, value}});
    } catch (const base::JSONNotObject&) {
      // The member read as a record of its fields.
      return std::pair{key, std::string("an object of fields in braces")};
    } catch (const base::JSONError&) {
      // A reason of the route's own (a field it needs beside this one).
    } catch (const base::Json::out_of_range& e) {
      // Another member the reader asks for, missing beside this one.
      if (MissingKey(e.what()).empty()) return std::pair{key, std::string()};
    } catch (const base::Json::type_error& e) {
      return std::pair{key, KindTaken(e.what())};
    } catch (const std::exception&) {
      return std::pair{key, std::string()};
    }
  }
  return std::nullopt;
}

// MemberAtFault for a reader that refuses any one member alone (it needs
// another beside it): members are taken out one by one (those it needs
// kept) until the reader's refusal changes or goes; the one whose going
// changed it was at fault.
// what is the reader's refusal of the whole body.
std::optional<std::pair<std::string, std::string>> MemberTakenOut(const base::Json& v,
                                                                  const std::function<void(const base::Json&)>& fill,
                                                                  std::string what) {
  if (!v.is_object()) return std::nullopt;
  base::Json rest = v;
  for (const auto& [key, value] : v.items()) {
    base::Json without = rest;
    without.erase(key);
    try {
      fill(without);
    } catch (const base::JSONError&) {
      // A member the route needs: kept, and the next taken out.
      continue;
    } catch (const std::exception& e) {
      if (e.what() == what) {
        rest = std::move(without);
        continue;
      }
    }
    return std::pair{key, KindTaken(what)};
  }
  return std::nullopt;
}

// One JSON value read from the front of text (whatever follows it is not
// read), or why it isn't one in a person's words.
std::variant<base::Json, std::string> ReadValue(std::string_view text) {
  if (base::TrimSpace(text).empty()) return UnreadBody(UnreadKind::kEmpty, 0);
  std::string valid = base::ValidUTF8(text) ? std::string(text) : base::ToValidUTF8(text);
  base::Json v;
  try {
    std::istringstream in(valid);
    in >> v;
  } catch (const base::Json::parse_error& e) {
    // The reader stopped past the last byte: the body was cut short.
    return e.byte > valid.size() ? UnreadBody(UnreadKind::kCut, 0) : UnreadBody(UnreadKind::kWrong, e.byte);
  } catch (const std::exception&) {
    return UnreadBody(UnreadKind::kWrong, 0);
  }
  return v;
}

}  // namespace

std::string UnreadBody(UnreadKind kind, size_t at) {
  switch (kind) {
    case UnreadKind::kEmpty:
      return "invalid JSON: the request came with nothing in it: reload the page and try again";
    case UnreadKind::kCut:
      return "invalid JSON: the request's body breaks off before its end: reload the page and try again";
    case UnreadKind::kLost:
      return "invalid JSON: the request's body didn't arrive whole: try again";
    case UnreadKind::kWrong:
      break;
  }
  const std::string where = at > 0 ? fmt::format(" (it goes wrong at character {})", at) : "";
  return "invalid JSON: the request's body isn't what this page sends" + where + ": reload the page and try again";
}

bool RefuseUnread(httpd::ResponseWriter& w, const base::Error& read) {
  if (base::Is(read, httpd::ErrBodyTooLarge)) {
    PlainError(w, read.Message(), 413);
    return false;
  }
  return refuseBody(w, UnreadBody(UnreadKind::kLost, 0));
}

bool RefuseField(httpd::ResponseWriter& w, std::string_view field, std::string_view sentence) {
  return refuseBody(w, std::string(sentence), std::string(field));
}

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
  if (!body) return RefuseUnread(w, body.error());
  return DecodeText(w, *body, first_field, fill);
}

bool DecodeText(httpd::ResponseWriter& w, std::string_view body, std::string_view first_field,
                const std::function<void(const base::Json&)>& fill) {
  auto read = ReadValue(body);
  if (auto* why = std::get_if<std::string>(&read)) return refuseBody(w, *why);
  const base::Json& v = std::get<base::Json>(read);
  // A reader that names no field: the member at fault is found by reading
  // each alone, so the answer names it as any other route's does. The
  // reader's own words say nothing a person can use.
  auto unnamed = [&](const std::exception& e) {
    auto fault = MemberAtFault(v, fill);
    if (!fault) fault = MemberTakenOut(v, fill, e.what());
    if (fault) {
      const auto& [key, takes] = *fault;
      if (!takes.empty()) return refuseBody(w, fmt::format("{} must be {}", key, takes), key);
      return refuseBody(w, fmt::format("{} holds a value of a kind it can't take: send what the page sends", key), key);
    }
    return refuseBody(w, "the request holds a value of the wrong kind: send what the page sends");
  };
  try {
    fill(v);
  } catch (const base::JSONFieldError& e) {
    return refuseBody(w, e.what(), e.Dotted());
  } catch (const base::JSONNotObject& e) {
    // The body is an object: one of its members was read as a record.
    if (v.is_object()) return unnamed(e);
    return refuseBody(w, RequestNotObject(e.Kind(), first_field));
  } catch (const base::JSONError& e) {
    // A route's own reason for refusing what it was sent.
    return refuseBody(w, e.what());
  } catch (const base::Json::out_of_range& e) {
    // A member asked for by name that the body leaves out.
    if (std::string key = MissingKey(e.what()); !key.empty()) {
      return refuseBody(w, fmt::format("the request leaves out {}: send what the page sends", key), key);
    }
    return unnamed(e);
  } catch (const std::exception& e) {
    return unnamed(e);
  }
  return true;
}

bool DecodePhone(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                 size_t limit) {
  auto body = r.ReadBody(limit);
  if (!body && base::Is(body.error(), httpd::ErrBodyTooLarge)) {
    WriteJSONStatus(w, 413, base::Json{{"error", kPhoneTooBig}});
    return false;
  }
  bool read = false;
  if (body) {
    auto v = ReadValue(*body);
    if (auto* j = std::get_if<base::Json>(&v)) {
      try {
        fill(*j);
        read = true;
      } catch (const std::exception&) {
        // The phone's holder can do nothing with which field it was.
      }
    }
  }
  if (!read) WriteJSONStatus(w, 400, base::Json{{"error", kPhoneUnread}});
  return read;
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
          const std::string said = "the body holds none of " + names + ": nothing was saved";
          // One field is the one the page would show it beside.
          if (fields.size() == 1) throw base::JSONFieldError::Missing(*fields.begin(), said);
          throw base::JSONError(said);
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
  // Once a whole read has ended, an unfinished one is the console come back
  // from a restart or an outage: said as the plans say it, since what it
  // held before may be gone.
  j["error"] = state::ReadAfterAWhole(*cache) ? state::ReadAgainWords(ready.Percent)
                                              : fmt::format("Still reading the console ({}%)…", ready.Percent);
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

void AnswerConfirmed(httpd::ResponseWriter& w, httpd::Request& r,
                     const std::function<std::optional<bool>(int64_t)>& now) {
  const base::Result<int64_t> id = base::ParseInt(r.Query("id"));
  if (!id || *id < 1) {
    return WriteJSONStatus(
        w, 422, base::Json{{"error", "id must be the entry's number in the history, a whole number from 1"}});
  }
  const std::optional<bool> confirmed = now(*id);
  if (!confirmed) {
    return WriteJSONStatus(w, 404, base::Json{{"error", fmt::format("entry {} isn't in the history", *id)}});
  }
  WriteJSON(w, base::Json{{"id", *id}, {"confirmed", *confirmed}});
}

base::Json EntryOrNull(const std::optional<assistant::Entry>& e) {
  return e ? base::Json::parse(assistant::EncodeEntry(*e)) : base::Json(nullptr);
}

}  // namespace tovanel::admin::kit
