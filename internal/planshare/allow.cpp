/*
 * Builds the reduced copies of a floorplan, a stage plot and the input and monitor lists that go
 * into a share. Each copy starts empty and takes over named fields one by one, so a field added to
 * the source types stays out until it is named here. Free text passes through text(), which runs
 * Scrub to take out web and mail addresses, network names and long phone numbers, then cuts to a
 * length. Photos are drawn anew by CleanPhoto, and a failure there is the one error this code
 * returns.
 */
#include "internal/planshare/allow.h"

#include <re2/re2.h>

#include "internal/band/sheet.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/floor/photo.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"

namespace tovanel::planshare {

// These stay outside the unnamed namespace, next to their types, because the JSON library finds
// them by argument-dependent lookup.
void to_json(base::Json& j, const Input& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Input& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Monitor& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Monitor& v) { base::FromJSON(j, v); }

namespace {

constexpr int64_t kLongestSide = 2400;
constexpr int kQuality = 82;

// Compiled once and only read after: RE2's \d, \s and \b are the ASCII
// classes, and its default is the leftmost-first match a backtracking
// matcher takes.
struct Patterns {
  RE2 Email{R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"};
  // A match has at least 8 characters and begins and ends on a digit, apart from a leading plus.
  // Dates match too, which is why LongPhonesOut counts digits afterwards.
  RE2 Phone{R"(\+?\d[\d ().-]{6,}\d)"};
  RE2 IPv4{R"(\b(?:\d{1,3}\.){3}\d{1,3}(?::\d+)?\b)"};
  // Needs four to eight groups, so a time such as 18:00:00, with three, is left alone.
  RE2 IPv6{R"((?i)\b(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}\b)"};
  RE2 Host{R"((?i)\b[a-z0-9-]+\.(?:local|lan|home|internal)\b)"};
  RE2 Web{R"((?i)\bhttps?://\S+)"};
  RE2 Spaces{R"(\s{2,})"};
  RE2 Share{R"(^sh_[0-9a-f]{20}$)"};
};

const Patterns& P() {
  // Built at the first call, which the language makes thread-safe, and shared from then on.
  static const Patterns p;
  return p;
}

void Remove(std::string& s, const RE2& re) { RE2::GlobalReplace(&s, re, ""); }

// Phone-number matches of 9 digits or more go; shorter ones (a time, a
// short extension) stay as written.
std::string LongPhonesOut(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // The match m points into s, so its offset is found by subtracting pointers. For that reason the
  // result is gathered in out and s is never changed.
  re2::StringPiece text(s), m;
  size_t at = 0;
  while (at <= s.size() && P().Phone.Match(text, at, s.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - s.data());
    // Text between the last match and this one is kept in any case.
    out.append(s, at, start - at);
    size_t digits = 0;
    for (char c : m) digits += c >= '0' && c <= '9';
    // "2026-10-04" has 8 digits and is put back; "12 34 56 78 90" has 10 and is dropped.
    if (digits <= 8) out.append(m.data(), m.size());
    // A match is never empty, so the position moves on each time and the loop ends.
    at = start + m.size();
  }
  if (at < s.size()) out.append(s, at, std::string::npos);
  return out;
}

stage::floor::Point Copy(const stage::floor::Point& p) { return p; }

// Assumed is set to false whatever the source says, so a shared plot does not tell which places
// were guessed.
band::Position Placed(const band::Position& p) {
  return band::Position{.XM = p.XM, .YM = p.YM, .Facing = p.Facing, .Assumed = false, .Given = p.Given};
}

}  // namespace

// The order matters. Mail addresses go before host names, since removing the host first would
// leave the name and the @ behind. Network addresses go before phone numbers, whose pattern has no
// colon and would leave a port standing. Spaces come last, to close the gaps the removals leave:
// "call 12 34 56 78 90 now" becomes "call now".
std::string Scrub(std::string_view in) {
  std::string s(in);
  Remove(s, P().Web);
  Remove(s, P().Email);
  Remove(s, P().IPv4);
  Remove(s, P().IPv6);
  Remove(s, P().Host);
  s = LongPhonesOut(s);
  RE2::GlobalReplace(&s, P().Spaces, " ");
  return std::string(base::TrimSpaceUnicode(s));
}

// Scrubs before cutting, as a cut could otherwise leave half an address that no pattern matches.
// The limit counts UTF-8 characters and not bytes.
std::string text(std::string_view s, size_t limit) {
  std::string out = Scrub(s);
  size_t chars = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Reached at the first byte of a character beyond the limit, so no character is split. "Cafés"
    // with limit 4 is cut at byte 5 and gives "Café".
    if (chars == limit) {
      out.resize(i);
      break;
    }
    ++chars;
  }
  return out;
}

bool IsShareID(std::string_view id) { return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), P().Share); }

base::Result<std::string> CleanPhoto(std::string_view picture, base::Turn* turn) {
  return stage::floor::RedrawPhoto(picture, kLongestSide, kQuality, turn);
}

base::Result<stage::floor::PlanFile> Floorplan(const stage::floor::PlanFile& f, base::Turn* turn) {
  // Format and version are set here and not copied. Units other than "m" become "ft".
  stage::floor::PlanFile out{.Format = std::string(stage::floor::kFloorplanFormat),
                      .Version = 1,
                      .Exported = f.Exported,
                      .Room = text(f.Room, 120),
                      .Units = f.Units == "m" ? "m" : "ft",
                      .Width = f.Width,
                      .Height = f.Height,
                      .Scale = f.Scale,
                      .Dim = f.Dim,
                      .Slack = f.Slack};
  for (const auto& a : f.Areas) {
    out.Areas.push_back({.ID = a.ID, .Kind = a.Kind, .Points = a.Points, .Label = text(a.Label, 60), .Front = a.Front});
  }
  for (const auto& it : f.Items) {
    stage::floor::PlanItem e{.ID = it.ID,
                      .Kind = it.Kind,
                      .At = Copy(it.At),
                      .Angle = it.Angle,
                      .W = it.W,
                      .D = it.D,
                      .Label = text(it.Label, 60),
                      .Console = it.Console,
                      .Room = text(it.Room, 60),
                      .Source = text(it.Source, 80)};
    // A box reference is made only where the item has one, so an item without a box stays that
    // way.
    if (it.Box) e.Box = stage::floor::PlanBoxRef{.Label = text(it.Box->Label, 20), .Model = text(it.Box->Model, 20)};
    out.Items.push_back(std::move(e));
  }
  for (const auto& c : f.Cables) {
    // Cables whose key marks a band run are left out. The others keep their key but get an empty
    // ID.
    if (stage::floor::bandRunKey(c.Key)) continue;
    out.Cables.push_back(
        {.ID = "", .Key = c.Key, .Kind = c.Kind, .From = c.From, .To = c.To, .Bends = c.Bends, .Diag = c.Diag});
  }
  for (const auto& b : f.Boxes) {
    out.Boxes.push_back({.Label = text(b.Label, 20), .Model = text(b.Model, 20), .Where = text(b.Where, 60), .At = b.At});
  }
  if (f.Console) out.Console = stage::floor::PlanConsole{.Where = text(f.Console->Where, 60), .At = f.Console->At};
  for (const auto& r : f.Rooms) {
    std::string name = text(r.Name, 60);
    // A room is dropped once scrubbing leaves no name, whereas areas, items and boxes stay with an
    // empty label.
    if (!name.empty()) out.Rooms.push_back({.Name = std::move(name), .At = r.At});
  }
  if (f.Photo && !f.Photo->Data.empty()) {
    auto clean = CleanPhoto(f.Photo->Data, turn);
    // A photo that cannot be redrawn fails the whole floorplan; the original picture is never
    // passed on in its place.
    if (!clean) return std::unexpected(clean.error());
    // The type is fixed and not taken from the source, since the data is now the redrawn picture.
    out.Photo = stage::floor::PlanPhoto{.Type = "image/jpeg", .Data = std::move(*clean)};
  }
  return out;
}

stage::floor::StagePlotFile StagePlot(const stage::floor::StagePlotFile& f) {
  stage::floor::StagePlotFile out{.Format = std::string(stage::floor::kStagePlotFormat),
                           .Version = 1,
                           .Exported = f.Exported,
                           .Band = text(f.Band, 120),
                           .Stage = band::Stage{.WidthM = f.Stage.WidthM, .DepthM = f.Stage.DepthM}};
  for (const auto& p : f.People) {
    std::string name = text(p.Name, 60);
    // People without a name after scrubbing are left out; gear below is kept even when its name is
    // empty.
    if (!name.empty()) out.People.push_back({.Name = std::move(name), .Position = Placed(p.Position)});
  }
  if (f.Playback) out.Playback = Placed(*f.Playback);
  for (const auto& g : f.Gear) {
    out.Gear.push_back({.Name = text(g.Name, 40),
                        .Kind = g.Kind,
                        .Item = g.Item,
                        .Position = Placed(g.Position),
                        .Input = text(g.Input, 80),
                        .Notes = text(g.Notes, 200)});
  }
  return out;
}

std::pair<std::vector<Input>, std::vector<Monitor>> Lists(const band::Sheet& sheet) {
  std::pair<std::vector<Input>, std::vector<Monitor>> out;
  for (const auto& c : sheet.Channels) {
    Input in{.Ch = text(c.Ch, 8),
             .Name = text(c.Name, 60),
             .Player = text(c.Player, 60),
             .Source = text(c.Source, 60),
             .MicDI = text(c.MicDI, 60),
             .Stand = text(c.Stand, 40),
             .Phantom = text(c.Phantom, 8),
             .Notes = text(c.Notes, 200)};
    // Tested after scrubbing, so a name that was nothing but a phone number counts as empty. A row
    // with channel "5" and no name stays; one with neither goes, even if it has notes.
    if (in.Ch.empty() && in.Name.empty()) continue;
    out.first.push_back(std::move(in));
  }
  for (const auto& m : sheet.Monitors) {
    Monitor mon{.Player = text(m.Player, 60), .Type = text(m.Type, 40), .Mix = text(m.Mix, 40), .Via = text(m.Via, 60)};
    // A monitor row hangs on its player: without one it is dropped, whatever its mix or type.
    if (mon.Player.empty()) continue;
    out.second.push_back(std::move(mon));
  }
  return out;
}

}  // namespace tovanel::planshare
