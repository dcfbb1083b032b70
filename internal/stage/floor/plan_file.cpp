// The floorplan file: its JSON text, its checks, and the export of a
// venue's floorplan into it.

#include "internal/stage/floor/plan_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <climits>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/json_reader_internal.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

namespace {

using json_detail::Reader;

// The text is sized up front: each started group of 3 bytes gives 4 characters, padding included.
// For 4 bytes that is 4 * ((4 + 2) / 3) = 8.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; photos are far below 2 GB, and a
  // longer input is written in pieces of whole 3-byte groups.
  constexpr size_t kPiece = 3 * (1 << 28);
  // `in` counts bytes read and `at` characters written. Just the last piece can be other than a
  // multiple of 3 long, so "=" padding can't land in the middle of the text.
  size_t in = 0, at = 0;
  while (in < bytes.size()) {
    const size_t n = std::min(kPiece, bytes.size() - in);
    at += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                              reinterpret_cast<const unsigned char*>(bytes.data() + in),
                                              static_cast<int>(n)));
    in += n;
  }
  out.resize(at);
  return out;
}

// A coordinate missing from the object leaves that half of p as the caller had it, and other keys
// are passed over.
void point(Reader& r, const base::Json& j, const std::string& path, Point& p) {
  r.object(j, path, "stage.Point", [&](const std::string& k, const base::Json& v, const std::string& at) {
    if (k == "x") r.number(v, at, p.X);
    if (k == "y") r.number(v, at, p.Y);
  });
}

// Null leaves p untouched, so an absent place stays absent. Anything else is read into a fresh
// point first, and p is then set as a whole.
void optPoint(Reader& r, const base::Json& j, const std::string& path, std::optional<Point>& p) {
  if (j.is_null()) return;
  Point got;
  point(r, j, path, got);
  p = got;
}

// Cleared first, so out ends with just this list's points whatever it held before.
void points(Reader& r, const base::Json& j, const std::string& path, std::vector<Point>& out) {
  out.clear();
  r.list(j, path, "[]stage.Point", [&](const base::Json& v) {
    Point p;
    point(r, v, path, p);
    out.push_back(p);
  });
}

// Walks the document once: each object hands its keys to a lambda that fills the matching field,
// and keys no test names are ignored. Faults gather in r.fault, which is looked at after the walk,
// so on a fault f may be half filled and must be thrown away, as ParsePlan does.
std::optional<JSONFault> readPlan(const base::Json& doc, PlanFile& f) {
  Reader r;
  std::string photoText;
  bool photoSeen = false;
  r.object(doc, "", "stage.PlanFile", [&](const std::string& k, const base::Json& v, const std::string& at) {
    if (k == "format") r.text(v, at, f.Format);
    if (k == "version") r.whole(v, at, f.Version);
    if (k == "exported") {
      // The kind of value is checked before the text is read, so a number or object here is
      // reported as a bad time.Time. An empty text passes without being parsed as a time.
      if (!v.is_null() && !v.is_string()) return r.miss(at, "time.Time");
      r.text(v, at, f.Exported);
      if (!f.Exported.empty() && !base::ParseRFC3339(f.Exported)) {
        r.fault = JSONFault{.What = fmt::format("parsing time {} as RFC 3339: it doesn't read", base::Quote(f.Exported))};
      }
    }
    if (k == "room") r.text(v, at, f.Room);
    if (k == "units") r.text(v, at, f.Units);
    if (k == "width") r.whole(v, at, f.Width);
    if (k == "height") r.whole(v, at, f.Height);
    // Read into a local and then stored, here and in the other optional parts: null leaves the
    // optional empty, while an object sets it even when some of its keys are missing.
    if (k == "scale" && !v.is_null()) {
      FloorScale s;
      r.object(v, at, "stage.FloorScale", [&](const std::string& sk, const base::Json& sv, const std::string& sat) {
        if (sk == "a") point(r, sv, sat, s.A);
        if (sk == "b") point(r, sv, sat, s.B);
        if (sk == "meters") r.number(sv, sat, s.Meters);
      });
      f.Scale = s;
    }
    if (k == "dim" && !v.is_null()) {
      FloorDim d;
      r.object(v, at, "stage.FloorDim", [&](const std::string& dk, const base::Json& dv, const std::string& dat) {
        if (dk == "color") r.text(dv, dat, d.Color);
        if (dk == "opacity") r.number(dv, dat, d.Opacity);
      });
      f.Dim = d;
    }
    if (k == "areas") {
      f.Areas.clear();
      // Elements are read with the path of the list itself, so a fault inside the third area is
      // placed at the list and its key, with no index.
      r.list(v, at, "[]stage.FloorArea", [&](const base::Json& av) {
        FloorArea a;
        r.object(av, at, "stage.FloorArea", [&](const std::string& ak, const base::Json& x, const std::string& aat) {
          if (ak == "id") r.text(x, aat, a.ID);
          if (ak == "kind") r.text(x, aat, a.Kind);
          if (ak == "points") points(r, x, aat, a.Points);
          if (ak == "label") r.text(x, aat, a.Label);
          if (ak == "front") r.whole(x, aat, a.Front);
        });
        f.Areas.push_back(std::move(a));
      });
    }
    if (k == "items") {
      f.Items.clear();
      r.list(v, at, "[]stage.PlanItem", [&](const base::Json& iv) {
        PlanItem it;
        r.object(iv, at, "stage.PlanItem", [&](const std::string& ik, const base::Json& x, const std::string& iat) {
          if (ik == "id") r.text(x, iat, it.ID);
          if (ik == "kind") r.text(x, iat, it.Kind);
          if (ik == "at") point(r, x, iat, it.At);
          if (ik == "angle") r.number(x, iat, it.Angle);
          if (ik == "w") r.number(x, iat, it.W);
          if (ik == "d") r.number(x, iat, it.D);
          if (ik == "label") r.text(x, iat, it.Label);
          // A null box means the same as no box key: the item has no stage box linked to it.
          if (ik == "box" && !x.is_null()) {
            PlanBoxRef b;
            r.object(x, iat, "stage.PlanBoxRef", [&](const std::string& bk, const base::Json& bv, const std::string& bat) {
              if (bk == "label") r.text(bv, bat, b.Label);
              if (bk == "model") r.text(bv, bat, b.Model);
            });
            it.Box = b;
          }
          if (ik == "console") r.flag(x, iat, it.Console);
          if (ik == "room") r.text(x, iat, it.Room);
          if (ik == "output") r.text(x, iat, it.Output);
          if (ik == "source") r.text(x, iat, it.Source);
        });
        f.Items.push_back(std::move(it));
      });
    }
    if (k == "cables") {
      f.Cables.clear();
      r.list(v, at, "[]stage.FloorCable", [&](const base::Json& cv) {
        FloorCable c;
        r.object(cv, at, "stage.FloorCable", [&](const std::string& ck, const base::Json& x, const std::string& cat) {
          if (ck == "id") r.text(x, cat, c.ID);
          if (ck == "key") r.text(x, cat, c.Key);
          if (ck == "kind") r.text(x, cat, c.Kind);
          if (ck == "from") r.text(x, cat, c.From);
          if (ck == "to") r.text(x, cat, c.To);
          if (ck == "bends") points(r, x, cat, c.Bends);
          if (ck == "diag") r.flag(x, cat, c.Diag);
        });
        f.Cables.push_back(std::move(c));
      });
    }
    if (k == "slack" && !v.is_null()) {
      CableSlack s;
      r.object(v, at, "stage.CableSlack", [&](const std::string& sk, const base::Json& sv, const std::string& sat) {
        if (sk == "ends") r.number(sv, sat, s.Ends);
        if (sk == "stand") r.number(sv, sat, s.Stand);
      });
      f.Slack = s;
    }
    if (k == "boxes") {
      f.Boxes.clear();
      r.list(v, at, "[]stage.PlanBox", [&](const base::Json& bv) {
        PlanBox b;
        r.object(bv, at, "stage.PlanBox", [&](const std::string& bk, const base::Json& x, const std::string& bat) {
          if (bk == "label") r.text(x, bat, b.Label);
          if (bk == "model") r.text(x, bat, b.Model);
          if (bk == "where") r.text(x, bat, b.Where);
          if (bk == "at") optPoint(r, x, bat, b.At);
        });
        f.Boxes.push_back(std::move(b));
      });
    }
    if (k == "console" && !v.is_null()) {
      PlanConsole c;
      r.object(v, at, "stage.PlanConsole", [&](const std::string& ck, const base::Json& x, const std::string& cat) {
        if (ck == "where") r.text(x, cat, c.Where);
        if (ck == "at") optPoint(r, x, cat, c.At);
      });
      f.Console = c;
    }
    if (k == "rooms") {
      f.Rooms.clear();
      r.list(v, at, "[]stage.PlanRoom", [&](const base::Json& rv) {
        PlanRoom room;
        r.object(rv, at, "stage.PlanRoom", [&](const std::string& rk, const base::Json& x, const std::string& rat) {
          if (rk == "name") r.text(x, rat, room.Name);
          if (rk == "at") optPoint(r, x, rat, room.At);
        });
        f.Rooms.push_back(std::move(room));
      });
    }
    if (k == "places") {
      // Tells an empty object from null or a missing key: "places": {} sets this to true though
      // Places stays empty.
      f.HasPlaces = !v.is_null();
      r.object(v, at, "map[string]map[string]stage.Point",
               [&](const std::string& band, const base::Json& people, const std::string& bat) {
                 // Indexing makes the band's entry even when it has no people, so {"A": {}} gives
                 // one band with an empty map.
                 auto& into = f.Places[band];
                 r.object(people, bat, "map[string]stage.Point",
                          [&](const std::string& who, const base::Json& p, const std::string& pat) {
                            point(r, p, pat, into[who]);
                          });
               });
    }
    if (k == "photo" && !v.is_null()) {
      PlanPhoto ph;
      r.object(v, at, "stage.PlanPhoto", [&](const std::string& pk, const base::Json& x, const std::string& pat) {
        if (pk == "type") r.text(x, pat, ph.Type);
        // The base64 text is just kept here and decoded after the walk, so a document with a fault
        // elsewhere never costs the decoding of a large photo.
        if (pk == "data") {
          if (!x.is_null() && !x.is_string()) return r.miss(pat, "[]uint8");
          r.text(x, pat, photoText);
        }
      });
      f.Photo = std::move(ph);
      photoSeen = true;
    }
  });
  if (r.fault) return r.fault;
  // photoSeen is set together with f.Photo, which makes the dereference below valid. A photo with
  // no data keeps empty bytes here and is refused later by ParsePlan.
  if (photoSeen && !photoText.empty()) {
    auto data = unbase64(photoText);
    if (!data) return JSONFault{.What = data.error().Message()};
    f.Photo->Data = std::move(*data);
  }
  return std::nullopt;
}

// Two key and value pairs in braces become a JSON object, not an array, by the JSON library's rule
// for initializer lists.
base::Json pointJSON(const Point& p) { return {{"x", p.X}, {"y", p.Y}}; }

}  // namespace

// Standard base64 with padding; a text that doesn't read is answered with
// where it stops reading.
base::Result<std::string> unbase64(std::string_view text) {
  const auto bad = [](size_t at) {
    return std::unexpected(base::Errorf("illegal base64 data at input byte {}", at));
  };
  // A length that isn't a multiple of 4 is reported at the start of the unfinished group: 10
  // characters give 10 - 2 = 8.
  if (text.size() % 4 != 0) return bad(text.size() - text.size() % 4);
  // The decoder takes its length as an int, so a longer text has to be turned away before the cast
  // below.
  if (text.size() > static_cast<size_t>(INT_MAX)) return bad(0);
  // Checked character by character because the decoder says only that it failed, not where, and it
  // also skips white space around the text, which is refused here. "=" may stand only in the last
  // two places, and in the last but one only before another "=": "QQ=Q" is bad at 2.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '='));
    if (!ok) return bad(i);
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return bad(0);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off afterwards. "QQ=="
  // gives n = 3 and pad = 2, which leaves the single byte "A".
  size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Empty texts, zero angles and sizes, false flags and unset optionals are left out, and reading
// the text back gives those same defaults. Width, height and the lists of areas, items, cables,
// boxes and rooms are written even when zero or empty.
std::string PlanFileJSON(const PlanFile& f) {
  base::Json j = {{"format", f.Format}, {"version", f.Version}};
  if (!f.Exported.empty()) j["exported"] = f.Exported;
  if (!f.Room.empty()) j["room"] = f.Room;
  if (!f.Units.empty()) j["units"] = f.Units;
  j["width"] = f.Width;
  j["height"] = f.Height;
  if (f.Scale) j["scale"] = *f.Scale;
  if (f.Dim) j["dim"] = *f.Dim;
  j["areas"] = base::Json::array();
  for (const auto& a : f.Areas) j["areas"].push_back(a);
  j["items"] = base::Json::array();
  for (const auto& it : f.Items) {
    base::Json e = {{"id", it.ID}, {"kind", it.Kind}, {"at", pointJSON(it.At)}};
    if (it.Angle != 0) e["angle"] = it.Angle;
    if (it.W != 0) e["w"] = it.W;
    if (it.D != 0) e["d"] = it.D;
    if (!it.Label.empty()) e["label"] = it.Label;
    if (it.Box) e["box"] = {{"label", it.Box->Label}, {"model", it.Box->Model}};
    if (it.Console) e["console"] = true;
    if (!it.Room.empty()) e["room"] = it.Room;
    if (!it.Output.empty()) e["output"] = it.Output;
    if (!it.Source.empty()) e["source"] = it.Source;
    j["items"].push_back(std::move(e));
  }
  j["cables"] = base::Json::array();
  for (const auto& c : f.Cables) j["cables"].push_back(c);
  if (f.Slack) j["slack"] = *f.Slack;
  j["boxes"] = base::Json::array();
  for (const auto& b : f.Boxes) {
    base::Json e = {{"label", b.Label}, {"model", b.Model}};
    if (!b.Where.empty()) e["where"] = b.Where;
    if (b.At) e["at"] = pointJSON(*b.At);
    j["boxes"].push_back(std::move(e));
  }
  // A console with neither a where nor a place is still written, as {}, so that its being there
  // survives the trip through the file.
  if (f.Console) {
    base::Json e = base::Json::object();
    if (!f.Console->Where.empty()) e["where"] = f.Console->Where;
    if (f.Console->At) e["at"] = pointJSON(*f.Console->At);
    j["console"] = std::move(e);
  }
  j["rooms"] = base::Json::array();
  for (const auto& r : f.Rooms) {
    base::Json e = {{"name", r.Name}};
    if (r.At) e["at"] = pointJSON(*r.At);
    j["rooms"].push_back(std::move(e));
  }
  if (!f.Places.empty()) {
    base::Json places = base::Json::object();
    for (const auto& [band, people] : f.Places) {
      places[band] = base::Json::object();
      for (const auto& [who, p] : people) places[band][who] = pointJSON(p);
    }
    j["places"] = std::move(places);
  }
  if (f.Photo) j["photo"] = {{"type", f.Photo->Type}, {"data", base64(f.Photo->Data)}};
  // A document that can't be turned into text gives an empty string, the only sign of failure the
  // caller gets.
  auto out = base::MarshalJSON(j);
  return out ? *out : std::string();
}

// The checks run from cheap to costly, and from what kind of file it is to what it holds. Format
// and version are settled before readPlan, so a stage plot or a newer file gets its own message
// instead of being called damaged.
base::Result<PlanFile> ParsePlan(std::string_view bytes) {
  const auto refuse = [](std::string msg) -> base::Result<PlanFile> {
    return std::unexpected(base::NewError(std::move(msg)));
  };
  // The limit of 58,021,205 bytes is about 55.3 MiB, told to the user as 55. It is checked before
  // any JSON is parsed.
  if (bytes.size() > kMaxPlanFileBytes) {
    return refuse(fmt::format("that file is too big for a floorplan: the most is {} MB", 55));
  }
  auto head = json_detail::readHead(bytes);
  if (!head) return refuse("that file isn't a floorplan: it isn't JSON Tovanel can read");
  if (head->Format == kStagePlotFormat) return refuse("that's a stage plot file: import it on the Stage page's stage plot");
  if (head->Format != kFloorplanFormat) return refuse("that file isn't a floorplan exported from Tovanel");
  // With the test for zero and below further down, only version 1 gets through. A new format
  // version needs this limit raised along with the one ExportPlanOf writes.
  if (head->Version > 1) {
    return refuse(fmt::format(
        "that floorplan was made by a newer Tovanel (format version {}): update Tovanel to open it", head->Version));
  }
  if (head->Version <= 0) return refuse("that floorplan file has no version: it wasn't exported from Tovanel");
  PlanFile f;
  if (auto fault = readPlan(head->Doc, f)) return refuse("that floorplan file is damaged: " + plainJSONError(*fault));
  // Both sides must lie in 1 to kMaxPlanSide, ends included. A missing width or height keeps its
  // default of 0 and is refused here too.
  if (f.Width < 1 || f.Width > kMaxPlanSide || f.Height < 1 || f.Height > kMaxPlanSide) {
    return refuse("that floorplan file has no size");
  }
  if (f.Items.size() > kMaxPlanItems) {
    return refuse(fmt::format("that floorplan has more than {} pieces of gear", kMaxPlanItems));
  }
  // A photo may be absent, but one that is there needs both bytes and an image type. The bytes
  // themselves aren't decoded as a picture.
  if (f.Photo && (f.Photo->Data.empty() || !f.Photo->Type.starts_with("image/"))) {
    return refuse("that floorplan file's photo is damaged");
  }
  return f;
}

// Three outcomes: an error, a venue with its plan, or, for an empty id, possibly no venue and no
// error. A caller has to test the error first and then the venue, as ExportPlanOf does.
std::tuple<std::optional<Venue>, Floorplan, base::Error> planVenue(const Service& svc, std::string_view id) {
  if (!svc.Venues) return {std::nullopt, Floorplan{}, base::NewError(std::string(kNoVenueList))};
  const FloorplanService fs = Floorplans(svc);
  if (id.empty()) return fs.currentFloorplan();
  auto v = svc.Venues->Get(id);
  // Whatever the reason the lookup failed, the answer is this one message.
  if (!v) return {std::nullopt, Floorplan{}, base::NewError("that floorplan isn't here any more")};
  auto [venue, plan] = fs.floorplanOf(*v);
  return {std::move(venue), std::move(plan), {}};
}

// Copies the plan into a file that makes sense in another venue: items get new ids, and links to
// boxes and rooms become names. Places is never filled here. planVenue has already checked
// svc.Venues, which the photo step at the end relies on.
base::Result<PlanFile> ExportPlanOf(const Service& svc, std::string_view id) {
  auto [venue, fp, err] = planVenue(svc, id);
  if (err) return std::unexpected(err);
  if (!venue) {
    return std::unexpected(
        base::NewError("say which place this is first: what a socket goes to is kept with the place"));
  }
  // Any unit other than "m" is written as "ft", so the file holds one of the two.
  PlanFile f{.Format = std::string(kFloorplanFormat),
             .Version = 1,
             .Exported = base::Now().UTC().Truncate(std::chrono::seconds(1)).FormatRFC3339(),
             .Room = venue->Name,
             .Units = fp.Units == "m" ? "m" : "ft",
             .Width = fp.Width,
             .Height = fp.Height,
             .Scale = fp.Scale,
             .Dim = fp.Dim,
             .Areas = fp.Areas,
             .Slack = fp.Slack};
  // One side of zero replaces both: 1200 by 0 becomes 2000 by 1250. Without this ParsePlan would
  // refuse the exported file for having no size.
  if (fp.Width == 0 || fp.Height == 0) {
    f.Width = 2000;
    f.Height = 1250;
  }
  // Maps a room's mix to its name. Names from floorRooms go in first and the plan's own names then
  // replace them, but an empty name in the plan doesn't wipe out a known one.
  std::map<std::string, std::string> roomNames;
  for (const auto& r : Floorplans(svc).floorRooms(&fp)) roomNames[r.Mix] = r.Name;
  for (const auto& r : fp.Rooms) {
    if (!r.Name.empty()) roomNames[r.Mix] = r.Name;
  }
  // Only rooms with a place on the plan are written. One whose mix has no known name goes out with
  // an empty name.
  for (const auto& r : fp.Rooms) {
    if (!r.At) continue;
    auto it = roomNames.find(r.Mix);
    f.Rooms.push_back({.Name = it != roomNames.end() ? it->second : "", .At = r.At});
  }
  // Old item id to the id in the file, needed by the cables further down, so the items must be
  // done first. Numbering follows position: the first item becomes "item1". Should an id occur
  // twice, emplace keeps the first.
  std::map<std::string, std::string> newIDs;
  const std::vector<DropPoint> drops = fp.Drops.value_or(std::vector<DropPoint>{});
  for (size_t i = 0; i < fp.Items.size(); ++i) {
    const FloorItem& it = fp.Items[i];
    PlanItem out{.ID = fmt::format("item{}", i + 1),
                 .Kind = it.Kind,
                 .At = it.At,
                 .Angle = it.Angle,
                 .W = it.W,
                 .D = it.D,
                 .Label = it.Label,
                 .Console = it.Console,
                 .Output = it.Output,
                 .Source = it.Source};
    if (!it.ID.empty()) newIDs.emplace(it.ID, out.ID);
    // The box id is looked up among the drops and written as label and model. If no drop has that
    // id, the item goes out without a box.
    if (!it.Box.empty()) {
      for (const auto& d : drops) {
        if (d.ID == it.Box) {
          out.Box = PlanBoxRef{.Label = d.Label, .Model = d.Model};
          break;
        }
      }
    }
    if (!it.Room.empty()) {
      if (auto r = roomNames.find(it.Room); r != roomNames.end()) out.Room = r->second;
    }
    f.Items.push_back(std::move(out));
  }
  // Runs that bandRunKey picks out are skipped, and the rest lose their own id. A cable without a
  // key is tied to items by id, so both ends are rewritten to the new ids. If either end isn't an
  // exported item, the cable is dropped, since it would point at nothing.
  for (const auto& c : fp.Cables) {
    if (bandRunKey(c.Key)) continue;
    FloorCable out = c;
    out.ID.clear();
    if (c.Key.empty()) {
      auto from = newIDs.find(c.From), to = newIDs.find(c.To);
      if (from == newIDs.end() || to == newIDs.end()) continue;
      out.From = from->second;
      out.To = to->second;
    }
    f.Cables.push_back(std::move(out));
  }
  for (const auto& d : drops) f.Boxes.push_back({.Label = d.Label, .Model = d.Model, .Where = d.Where, .At = d.At});
  if (fp.Console) f.Console = PlanConsole{.Where = fp.Console->Where, .At = fp.Console->At};
  // Having no photo is normal and leaves f.Photo unset. Any other error, or a photo that is listed
  // but can't be read, fails the whole export, so a file never goes out silently short of its
  // photo.
  if (auto pic = svc.Venues->FloorplanImage(venue->ID)) {
    auto data = base::ReadFile(pic->Path);
    if (!data) return std::unexpected(data.error());
    f.Photo = PlanPhoto{.Type = pic->Type, .Data = std::move(*data)};
  } else if (!base::IsNotExist(pic.error())) {
    return std::unexpected(pic.error());
  }
  return f;
}

// The prefix decides, unless "/Venue mics/" stands anywhere in the key: "input:a/b" is a band run,
// while "input:a/Venue mics/b" is not and so stays in the export. "pa-power:" needs its own test
// because "pa:" doesn't match it.
bool bandRunKey(std::string_view key) {
  const bool band = key.starts_with("input:") || key.starts_with("receiver:") || key.starts_with("pa:") ||
                    key.starts_with("pa-power:");
  return band && key.find("/Venue mics/") == std::string_view::npos;
}

}  // namespace tovanel::stage::floor
