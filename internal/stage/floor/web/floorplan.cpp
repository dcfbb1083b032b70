// The floorplan page's routes: the page's view, the photo (served, uploaded,
// removed), the dimming layer and the scale, and the stage boxes, players,
// rooms, console and wireless marks placed on the plan. Every change goes to
// the venue list's one edit path (stage::Venues::EditFloorplan) or to the
// stage service, which take their own locks.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/request.h"
#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/boxremove.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/picture.h"

namespace tovanel::stage::floor::web {

namespace {

using stage::web::FloorplanChange;
using stage::web::FloorplanService;
using admin::kit::Remote;

// 40 MiB of picture in base64 and 4096 bytes for the rest of the request.
constexpr size_t kMaxUpload = 41'943'040 * 4 / 3 + 4096;
// This number stands only in the refusal's sentence. It has to be kept in step with kMaxUpload by
// hand: 40 × 1024 × 1024 is the 41,943,040 bytes written there, which gives a limit of 55,924,053
// + 4,096 = 55,928,149 bytes of body.
constexpr int kMaxPictureMB = 40;

// Where the text of the string under key stands in a JSON object's text, at
// its top level: [begin, end) between its quotes; none when there is no such
// string or it holds an escape (then the whole text is read as JSON).
std::optional<std::pair<size_t, size_t>> topLevelString(std::string_view s, std::string_view key) {
  // One pass over the text, which copies nothing and doesn't check that it is valid JSON; the
  // caller still has the rest decoded. For {"venue":"","data":"AB"} and the key data, the value's
  // opening quote is at 19, so the answer is [20, 22).
  int depth = 0;
  bool keyNext = false;    // at the top level, the next string is a key
  bool valueNext = false;  // at the top level, after the colon of lastKey
  std::string_view lastKey;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      size_t j = i + 1;
      bool escaped = false;
      // Runs to the closing quote. A backslash takes the character after it along, so \" doesn't
      // end the string.
      while (j < s.size() && s[j] != '"') {
        if (s[j] == '\\') {
          escaped = true;
          ++j;
        }
        ++j;
      }
      // A string that isn't closed before the text ends gives no span. The caller then decodes the
      // whole text as JSON, which answers a body cut short with a 400.
      if (j >= s.size()) return std::nullopt;
      const std::string_view text = s.substr(i + 1, j - i - 1);
      if (depth == 1 && keyNext) {
        // A key spelled with an escape isn't compared in its decoded form here. If no plain key
        // matches, the whole text goes to the JSON reader, which knows the spelling.
        lastKey = escaped ? std::string_view() : text;
        keyNext = false;
      } else if (depth == 1 && valueNext && lastKey == key) {
        if (escaped) return std::nullopt;
        // The first match ends the search, so a second string under the same key isn't seen here.
        // Upload finds it in the remaining text, where it fills data.
        return std::make_pair(i + 1, j);
      }
      valueNext = false;
      // i now stands on the closing quote and the loop's ++i steps past it, so brackets, colons
      // and commas inside a string don't count as structure.
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        ++depth;
        // A key can follow only the brace that opens the outermost object. Deeper objects, and an
        // array at the top, leave this false, so a "data" inside "meta" is passed over.
        keyNext = depth == 1 && c == '{';
        valueNext = false;
        break;
      case '}':
      case ']':
        --depth;
        valueNext = false;
        break;
      case ',':
        // A comma at the top level brings the next key; one deeper down belongs to a nested list
        // or object.
        keyNext = depth == 1;
        valueNext = false;
        break;
      case ':':
        valueNext = depth == 1;
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        // A number, true, false or null was the value, so no string is due any more under lastKey.
        // The blanks above leave the state alone, so "data" : "AB" is found as well.
        valueNext = false;
    }
  }
  return std::nullopt;
}

void ViewFloorplan(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  // Each handler begins like this: without a service it returns and writes nothing more itself, as
  // w was already handed to the helper.
  stage::Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  // The versions are read before the lists they stand for: a change in
  // between makes the page's next save stale rather than lost.
  base::Json versions = floor::FloorListVersions(*svc);
  auto view = views::FloorplanPage(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  (*view)["versions"] = std::move(versions);
  admin::kit::WriteJSON(w, *view);
}

void Photo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  auto pic = svc->Venues->FloorplanImage(r.Query("venue"));
  if (!pic) return admin::kit::PlainError(w, "no floorplan picture", 404);
  // The callback gives the same words and status as a venue without a picture, so the page has one
  // answer to handle for both.
  stage::web::ServePicture(w, r, pic->Path, pic->Type, [](httpd::ResponseWriter& w, httpd::Request&) {
    admin::kit::PlainError(w, "no floorplan picture", 404);
  });
}

// Takes the picture as base64 in a JSON body. The order matters: first whether changes are
// allowed, then the turn for large bodies, and only then the body is read, so that requests still
// waiting don't hold tens of megabytes each.
void Upload(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  // turn lives to the end of the function, so decoding and saving are done under it too. No turn
  // means the request stopped or its client went while it waited: the body stays unread and
  // nothing is answered.
  auto turn = c.LargeBodies->Wait(r);
  if (!turn) return;
  std::string venue, data;
  bool squared = false;
  auto body = r.ReadBody(kMaxUpload);
  if (!body) {
    // Too large is told apart from other read errors so that the user reads a sentence about the
    // picture's size rather than "invalid JSON".
    if (base::Is(body.error(), httpd::ErrBodyTooLarge)) {
      return admin::kit::Fail(w, base::Errorf("the picture is too big: the most is {} MB", kMaxPictureMB));
    }
    return admin::kit::PlainError(w, "invalid JSON: " + body.error().Message(), 400);
  }
  // The upload is held once: the picture's text is decoded where it stands
  // in the body, and the rest of the request is read as JSON without it.
  std::string& text = *body;
  const auto at = topLevelString(text, "data");
  // Only what stands between the quotes is cut out, so the rest is still whole JSON:
  // {"venue":"","data":"AB"} becomes {"venue":"","data":""}. Both parts are copies, so the offsets
  // in at still fit text afterwards.
  const std::string rest = at ? text.substr(0, at->first) + text.substr(at->second) : std::string();
  if (!admin::kit::DecodeText(w, at ? rest : text, "data", [&](const base::Json& j) {
        base::ReadField(j, "venue", venue);
        base::ReadField(j, "data", data);
        base::ReadField(j, "squared", squared);
      })) {
    return;
  }
  const auto notWhole = base::NewError("the picture didn't arrive whole: try again");
  std::string_view picture;
  // Text in data although the span was cut out means that the body named data a second time. That
  // later one is used, through the other branch, as a JSON reader would have it.
  if (at && data.empty()) {
    size_t from = at->first;
    const std::string_view given(text.data() + from, at->second - from);
    if (given.starts_with("data:")) {
      // The marker ;base64, is 8 characters long. In data:image/png;base64, it is found at 14, so
      // the picture's text begins at 22. It is looked for only after a leading data:, so other
      // text in front stays and makes the decoding fail.
      if (size_t comma = given.find(";base64,"); comma != std::string_view::npos) from += comma + 8;
    }
    // Four characters become at most three bytes, so the result fits in the space of its own text.
    // From here on that part of the body holds picture bytes, and picture is a view into it: text
    // must not change before the save below.
    auto n = base::DecodeBase64InPlace(std::span<char>(text.data() + from, at->second - from));
    if (!n) return admin::kit::Fail(w, notWhole);
    picture = std::string_view(text.data() + from, *n);
  } else {
    // The picture's text came some other way (escaped, or named twice):
    // read as JSON gave it.
    text.clear();
    // The body is given back before the decoded copy is made, since data already holds the text
    // that is needed. Otherwise both would stand in memory beside the result.
    text.shrink_to_fit();
    std::string_view given = data;
    if (given.starts_with("data:")) {
      if (size_t comma = given.find(";base64,"); comma != std::string_view::npos) given.remove_prefix(comma + 8);
    }
    auto bytes = base::DecodeBase64(given);
    if (!bytes) return admin::kit::Fail(w, notWhole);
    data.clear();
    data.shrink_to_fit();
    // bytes ends with this block while picture is used after it, so the decoded picture moves into
    // text, which lives as long as the function.
    text = std::move(*bytes);
    picture = text;
  }
  // squared says that the page sends a straightened copy of the photo; that path keeps the photo
  // as taken, so it can be put back later.
  auto [v, img, err] =
      squared ? svc->Venues->SetSquaredPicture(venue, picture) : svc->Venues->SetFloorplanPicture(venue, picture);
  if (err) return admin::kit::Fail(w, err);
  // Logged only once the picture is saved. bytes is the size of the picture as uploaded, while
  // type, width and height come from the save's own result.
  base::LoggerOr(c.Log).Info("admin: floorplan picture saved",
                               {{"venue", v.ID},
                                {"bytes", static_cast<int64_t>(picture.size())},
                                {"type", img.Type},
                                {"width", img.Width},
                                {"height", img.Height},
                                {"resized", img.Resized},
                                {"turned", img.Turned},
                                {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"floorplan", v.Floorplan.value_or(floor::Floorplan{})}});
}

// Removing the picture of a plan that has none is answered with ok as well, so sending the request
// twice does no harm. An unknown venue is refused.
void RemovePhoto(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string venue;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "venue", venue); })) return;
  auto [v, err] = svc->Venues->RemoveFloorplanImage(venue);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: floorplan picture removed", {{"venue", v.ID}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Dim(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  // What a body leaves out stays as stored; the layer's colour and depth
  // are never cleared alone (no layer is 0%), so null is refused.
  std::optional<std::string> color;
  std::optional<double> opacity;
  if (!admin::kit::DecodeFields(w, r, {"color", "opacity"}, [&](const base::Json& j) {
        // Checked before the fields are read, while a null can still be told from a field that
        // isn't there. The error names the field and what it takes.
        if (j.is_object() && j.contains("color") && j.at("color").is_null()) {
          throw base::JSONFieldError("color", "black or white");
        }
        if (j.is_object() && j.contains("opacity") && j.at("opacity").is_null()) {
          throw base::JSONFieldError("opacity", "how far the picture is dimmed, 0 to 0.8");
        }
        base::ReadField(j, "color", color);
        base::ReadField(j, "opacity", opacity);
      })) {
    return;
  }
  auto [v, err] = svc->Venues->EditFloorplan("", [&](floor::Floorplan& fp) {
    // The change starts from the stored layer, so a body with only opacity keeps the colour.
    // SetDim judges the two together and its error ends the edit.
    floor::FloorDim dim = fp.Dim.value_or(floor::FloorDim{});
    if (color) dim.Color = *color;
    if (opacity) dim.Opacity = *opacity;
    return fp.SetDim(dim);
  });
  if (err) return admin::kit::Fail(w, err);
  // dim is in the answer even when the plan has no layer, as null, so the page can take it over as
  // it stands.
  base::Json out{{"ok", true}, {"dim", nullptr}};
  if (v.Floorplan && v.Floorplan->Dim) out["dim"] = *v.Floorplan->Dim;
  admin::kit::WriteJSON(w, out);
}

void Scale(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::FloorScale s;
  // Without its fields a body would read as 0 m, which takes the scale off.
  if (!admin::kit::DecodeFields(w, r, {"a", "b", "meters"}, [&](const base::Json& j) {
        base::ReadField(j, "a", s.A);
        base::ReadField(j, "b", s.B);
        base::ReadField(j, "meters", s.Meters);
      })) {
    return;
  }
  auto [v, err] =
      svc->Venues->EditFloorplan("", [&](floor::Floorplan& fp) { return fp.SetScale(s.A, s.B, s.Meters); });
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// Adds or changes one stage box and then lets the inputs find their nearest box again. The
// assignment comes after EditFloorplan has returned, so it works on the saved plan.
void Drop(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::DropPoint d;
  if (!admin::kit::Decode(w, r, d)) return;
  floor::DropPoint stored;
  auto [v, err] = svc->Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // d is moved away here, so the callback counts on being run once for a request.
    auto got = fp.SetDrop(std::move(d));
    if (!got) return got.error();
    // Carries the box out of the callback as SetDrop returned it, so that the answer holds its id,
    // which the page needs to remove it later.
    stored = std::move(*got);
    return {};
  });
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(
      w, base::Json{
             {"ok", true}, {"drop", stored}, {"assigned", patch::AutoAssign(svc, c.Log, "a stage box changed")}});
}

// The question (?preview=1), then the removal as asked: a token of
// another question is refused with the question as it is now.
void DropRemove(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string id, token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "token", token);
      })) {
    return;
  }
  // The preview changes nothing: it answers with the question, its lines and the token that the
  // real removal has to send back.
  if (r.Query("preview") == "1") {
    auto q = patch::AskBoxRemoval(*svc, id);
    if (!q) return admin::kit::Fail(w, q.error());
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"removal", *q}});
  }
  auto done = patch::RemoveBox(*svc, id, token);
  if (!done) {
    // Only a token that no longer fits gets the 409 with a new question. Any other error, such as
    // an unknown id, is an ordinary refusal.
    if (done.error() != patch::ErrBoxRemovalChanged) return admin::kit::Fail(w, done.error());
    base::Json out{{"error", done.error().Message()}};
    // If the question can't be asked any more, the 409 goes out with its error alone.
    if (auto q = patch::AskBoxRemoval(*svc, id)) out["removal"] = *q;
    return admin::kit::WriteJSONStatus(w, 409, out);
  }
  base::Json assigned = nullptr;
  if (done->Moved) {
    base::LoggerOr(c.Log).Info(
        "admin: inputs assigned to the nearest box",
        {{"why", "a stage box removed"}, {"moves", static_cast<int64_t>(done->Moved->Moves.size())}});
    assigned = *done->Moved;
  }
  std::string words = "Removed " + done->Asked.Box + ".";
  // The box is gone even when its inputs couldn't be moved, so this is a warning in the log and
  // one more sentence for the user, not a failed request. The undo number is answered in both
  // cases.
  if (done->Unmoved) {
    base::LoggerOr(c.Log).Warn("admin: assigning inputs to the nearest box", {{"error", done->Unmoved}});
    words += " Its inputs weren't moved: " + done->Unmoved.Message() + ".";
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"words", words}, {"assigned", assigned}, {"undo", done->Undo}});
}

void DropUndo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  int64_t undo = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "undo", undo); })) return;
  // undo is the number that the removal answered with. The box comes back under its old id.
  auto words = patch::UndoBoxRemoval(*svc, undo);
  if (!words) return admin::kit::Fail(w, words.error());
  base::LoggerOr(c.Log).Info("admin: a removed stage box put back", {{"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"words", *words}});
}

void PlacePlayer(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string player;
  std::optional<floor::Point> at;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // A body without a player is refused with this sentence. at may be left out or null, and
        // then the player's place is taken off the plan.
        base::ReadNeeded(j, "player", player, "say who to place on the stage");
        base::ReadField(j, "at", at);
      })) {
    return;
  }
  if (auto err = floor::FloorPlace(*svc, player, at)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(
      w, base::Json{{"ok", true}, {"assigned", patch::AutoAssign(svc, c.Log, "a player moved on the floorplan")}});
}

void Room(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::RoomPlaceRequest req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "mix", req.Mix);
        base::ReadField(j, "at", req.At);
        base::ReadField(j, "speakers", req.Speakers);
        base::ReadField(j, "remove", req.Remove);
      })) {
    return;
  }
  // The mixes package decides, since whether the mix is a room comes from the console. The route's
  // kConsole mark belongs to this call.
  if (auto err = mixes::PlaceRoom(*svc, req)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Console(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::ConsolePoint point;
  floor::ConsoleGiven given;
  // A body without a point or a word would take the WING off the plan; one
  // that renames it keeps where it stands, and null or "" clears where.
  if (!admin::kit::DecodeFields(w, r, {"model", "name", "where", "at"}, [&](const base::Json& j) {
        j.get_to(point);
        // The point alone can't tell a field left out from one sent as null, so the flags record
        // what the body named. {"name":"FOH"} gives false for both and keeps the place;
        // {"at":null} gives At = true and clears it.
        given = {.Where = j.is_object() && j.contains("where"), .At = j.is_object() && j.contains("at")};
      })) {
    return;
  }
  auto stored = floor::Floorplans(*svc).PlaceConsole(std::move(point), given);
  if (!stored) return admin::kit::Fail(w, stored.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                 {"console", *stored},
                                 {"assigned", patch::AutoAssign(svc, c.Log, "the WING moved on the floorplan")}});
}

void ConsoleRemove(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  // No field is read, but the body must still be JSON: {} is accepted and an empty body gets a
  // 400.
  if (!admin::kit::DecodeWith(w, r, [](const base::Json&) {})) return;
  if (auto err = floor::Floorplans(*svc).RemoveConsole()) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                 {"assigned", patch::AutoAssign(svc, c.Log, "the WING taken off the floorplan")}});
}

void Wireless(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string player, input;
  // Three states: true and false are set for the input, null or nothing takes the setting away, so
  // the input's default counts again.
  std::optional<bool> wireless;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "player", player);
        base::ReadField(j, "input", input);
        base::ReadField(j, "wireless", wireless);
      })) {
    return;
  }
  if (auto err = floor::SetWireless(*svc, player, input, wireless)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

namespace detail {

void RouteFloorplan(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
  auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
    // The route's closure keeps its own share of the context, so the context lives as long as the
    // table. h is a plain function, which is why the handlers take everything they need as
    // arguments.
    t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
  };
  // The two reads carry kAnyPhone; the routes that change something carry kOperator. A new change
  // route should have the same mark and begin with FloorplanChange, so that it is refused while
  // the rack is locked.
  on("GET /api/stage/floorplan", mark::kAnyPhone, ViewFloorplan);
  on("GET /api/stage/floorplan/image", mark::kAnyPhone, Photo);
  on("POST /api/stage/floorplan/image", mark::kOperator, Upload);
  on("POST /api/stage/floorplan/image/remove", mark::kOperator, RemovePhoto);
  on("POST /api/stage/floorplan/dim", mark::kOperator, Dim);
  on("POST /api/stage/floorplan/scale", mark::kOperator, Scale);
  on("POST /api/stage/floorplan/drop", mark::kOperator, Drop);
  on("POST /api/stage/floorplan/drop/remove", mark::kOperator, DropRemove);
  on("POST /api/stage/floorplan/drop/undo", mark::kOperator, DropUndo);
  on("POST /api/stage/floorplan/place", mark::kOperator, PlacePlayer);
  // Whether a mix is a room is the console's to say: not before its first read.
  on("POST /api/stage/floorplan/room", mark::kConsole | mark::kOperator, Room);
  on("POST /api/stage/floorplan/console", mark::kOperator, Console);
  on("POST /api/stage/floorplan/console/remove", mark::kOperator, ConsoleRemove);
  on("POST /api/stage/floorplan/wireless", mark::kOperator, Wireless);
}

}  // namespace detail

}  // namespace tovanel::stage::floor::web
