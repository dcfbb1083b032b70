#pragma once
// The answers of the whole web API: every handler of every feature reads its
// request and writes its answer through these, so the API behaves alike.
//
//   struct BlockRequest { std::string client; };
//   void from_json(const base::Json& j, BlockRequest& b) { base::ReadField(j, "client", b.client); }
//
//   void Block(httpd::ResponseWriter& w, httpd::Request& r) {
//     BlockRequest req;
//     if (!Decode(w, r, req)) return;            // 400 {"error": ..., "field": ...} already written
//     if (auto err = DoIt(req)) return Fail(w, err);  // 422 {"error": "..."}
//     WriteJSON(w, base::Json{{"ok", true}});     // 200, no-store
//   }
//
// A JSON answer carries "Content-Type" application/json and "Cache-Control"
// no-store; the value is compact with "<", ">" and "&" escaped, then one line
// break. A body a route can't take is refused as JSON the pages read (its
// "error" and, where one field is at fault, its "field"); protocol-level
// refusals (login, media type, a body over the limit, a switched-off
// feature, faults) are plain text through PlainError.
//
// This header names JSON values by declaration only (base/json.h); handler
// files include nlohmann's full header themselves to build values.
//
// This file, request.h, download.h, largebody.h, versions.h and routes.h are the web
// kit: what the routes of every feature share, with no part of the web
// server's own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/marks.h"

namespace tovanel::assistant {
struct Entry;
}
namespace tovanel::httpd {
class GzipPool;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::admin::kit {

// The largest body Decode reads.
inline constexpr size_t kMaxBody = 4096;
// The largest body of the routes that take whole lists (gear, cables, walls,
// change lists).
inline constexpr size_t kMaxLargeBody = 1 << 20;

// The value as a JSON answer with status 200.
void WriteJSON(httpd::ResponseWriter& w, const base::Json& v);
// The value as a JSON answer with the status.
void WriteJSONStatus(httpd::ResponseWriter& w, int status, const base::Json& v);
// {"error": ErrorText(err)} with status 422. Callers pass a real error.
void Fail(httpd::ResponseWriter& w, const base::Error& err);
// An error's text as answers say it: its message, but a full disk's one
// sentence without what wraps it.
std::string ErrorText(const base::Error& err);

template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, base::Json>)
void WriteJSON(httpd::ResponseWriter& w, const T& v) {
  WriteJSON(w, base::Json(v));
}
template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, base::Json>)
void WriteJSONStatus(httpd::ResponseWriter& w, int status, const T& v) {
  WriteJSONStatus(w, status, base::Json(v));
}

// The plain-text error answer (status, text/plain, nosniff, the message and
// a line break).
void PlainError(httpd::ResponseWriter& w, std::string_view message, int status);

// Reads at most limit bytes of body and decodes one JSON value (what
// follows it is not read) and hands it to fill; on a failure answers and
// returns false, and the handler returns at once:
//   - a body over the limit: 413 "http: request body too large";
//   - a body that is not JSON (empty, cut short, text): 400 {"error":
//     "invalid JSON: " and what is wrong with it in a person's words
//     (UnreadBody)}, never the JSON reader's reason;
//   - JSON that fill refuses: 400 {"error": the sentence, "field": the
//     member's path ("cables.channel")} in a person's words, whatever the
//     route: a member of the wrong kind "channel must be a number, like 9"
//     (base::JSONFieldError, which base::ReadField and described records
//     throw), a member the request must hold and left out, in the route's
//     own sentence (base::NeedField, base::ReadNeeded, a Needed() field of
//     a described record), a body that is no object "the request must be
//     JSON fields in braces, not text" (base::JSONNotObject), a route's own
//     refusal (base::JSONError) as it says it; never the JSON reader's own
//     words.
bool DecodeWith(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                size_t limit = kMaxBody);
// DecodeWith whose refusal of a body that is no object names the route's
// first field as the example.
bool DecodeFor(httpd::ResponseWriter& w, httpd::Request& r, std::string_view first_field,
               const std::function<void(const base::Json&)>& fill, size_t limit = kMaxBody);
// DecodeFor of a body already read (a route that reads its own, to its
// own limit): the same refusals, but for the body's size.
bool DecodeText(httpd::ResponseWriter& w, std::string_view body, std::string_view first_field,
                const std::function<void(const base::Json&)>& fill);
// The refusal of a request that is no object: kind in words (as
// base::KindWords says it), field an example field or "".
std::string RequestNotObject(std::string_view kind, std::string_view field);

// What is wrong with a body that is no JSON: nothing in it, cut short
// before its end, lost on its way, or wrong at a character (1 for the
// first; 0 where it isn't known).
enum class UnreadKind { kEmpty, kCut, kLost, kWrong };
// The refusal's sentence: "invalid JSON: " and what is wrong in words, with
// what to do ("invalid JSON: the request came with nothing in it: reload
// the page and try again").
std::string UnreadBody(UnreadKind kind, size_t at);
// Answers a body that could not be read (r.ReadBody's error) as DecodeWith
// does, for a route that reads its own: 413 over the limit, else 400
// {"error": UnreadBody}. Returns false.
bool RefuseUnread(httpd::ResponseWriter& w, const base::Error& read);
// A route's own refusal of one field of a body that decoded (a value the
// field can't hold, a needed one left at nothing): 400 {"error": sentence,
// "field": field}, as DecodeWith refuses a field. Returns false.
bool RefuseField(httpd::ResponseWriter& w, std::string_view field, std::string_view sentence);

// What a phone is told when its tap's body doesn't read, in the words of
// the person holding it: the parser's reason means nothing to them.
inline constexpr std::string_view kPhoneUnread =
    "That tap didn't come through right: reload the page and try again.";
inline constexpr std::string_view kPhoneTooBig = "That's too big to send from a phone.";

// DecodeWith for the routes a phone's page calls (mix links, handoff links):
// a body that doesn't read is answered 400 {"error": kPhoneUnread} (413
// {"error": kPhoneTooBig} over the limit), never with the parser's reason.
bool DecodePhone(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill,
                 size_t limit = kMaxBody);

// DecodeWith for a route that saves what its fields say: a body that is an
// object (or null) holding none of them is refused (400 {"error": "the body
// holds none of ...", and "field" when there is one}), and one that is no
// object at all likewise, so that it
// is never saved as empty values. A field the body leaves out is the route's
// to keep or clear.
bool DecodeFields(httpd::ResponseWriter& w, httpd::Request& r, std::initializer_list<std::string_view> fields,
                  const std::function<void(const base::Json&)>& fill, size_t limit = kMaxBody);

// DecodeWith into a record through its from_json; fields it does not read
// are ignored.
template <class T>
bool Decode(httpd::ResponseWriter& w, httpd::Request& r, T& out) {
  return DecodeWith(w, r, [&](const auto& j) { j.get_to(out); });
}

// The media type of a Content-Type value, lower case, without parameters;
// nullopt when the value is empty or does not parse.
std::optional<std::string> MediaType(std::string_view content_type);

// Answers 503 {error, percent, reading} while the state cache's first read
// of the console is running and returns true; false when the caller may go
// on, also without a cache.
bool StillReading(httpd::ResponseWriter& w, const state::Cache* cache);
// The first read's guard of every server that serves marked routes: a GET
// or a POST of a route marked to plan against the console (mark::kConsole)
// is answered as StillReading answers while the first read runs, and true
// is returned; false when the route may go on.
bool HeldForFirstRead(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks,
                      const state::Cache* cache);

// The journal's guard: while the undo journal's file is read at start
// (reading gives its per cent; none once read, and absent without a
// journal), a GET or a POST of a route marked kJournal or kConsole is
// answered 503 {error "Still reading the undo history (N%)…", percent,
// reading} and true is returned; false when the route may go on.
bool HeldForJournal(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks,
                    const std::function<std::optional<int>()>& reading);

// A journal entry as the answers carry it whole, null for none.
base::Json EntryOrNull(const std::optional<assistant::Entry>& e);

// The answer of a route a page asks, while it shows an entry's warning,
// whether the console has answered for the entry (the query's id): 200
// {"id", "confirmed": what now says of it}; 422 {"error"} for an id that is
// no whole number from 1, and 404 {"error": "entry N isn't in the
// history"} where now says nothing, in the same words from every route.
void AnswerConfirmed(httpd::ResponseWriter& w, httpd::Request& r,
                     const std::function<std::optional<bool>(int64_t)>& now);

// Compresses the JSON answers of paths under "/api/" for clients that accept
// gzip, with streams from the server's pool; everything else passes
// unchanged.
httpd::Handler GzipJSON(std::shared_ptr<httpd::GzipPool> pool, httpd::Handler next);

}  // namespace tovanel::admin::kit
