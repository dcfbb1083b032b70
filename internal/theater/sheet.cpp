// The cue sheet: its content from the show, and its pages.

#include "internal/theater/sheet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/canvas.h"
#include "internal/band/pdf.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/words.h"
#include "internal/theater/sheet_internal.h"
#include "internal/theater/theater_internal.h"

namespace tovanel::theater {

void to_json(base::Json& j, const SheetMic& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, SheetMic& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const SheetScene& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, SheetScene& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const SheetRow& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, SheetRow& v) { base::FromJSON(j, v); }

// Plans the mics of the whole show once, then fills the scenes from their own mic lines and the
// grid's rows from the plan. Scene indices in the plan count from 0, while SheetScene::N and the
// printed numbers count from 1.
CueSheet MakeCueSheet(std::string_view title, const CueNamer& cue_name, const Show& show, const Cast& cast) {
  const MicPlan plan = PlanMics(show.Scenes, cast);
  // The maps point into cast, which outlives them. Of two actors with one name the later one stays
  // in by_name, and an actor without a path is kept out of by_path so that an empty Mic can't
  // match.
  std::map<std::string, const Actor*> by_name, by_path;
  for (const Actor& a : cast.Actors) {
    by_name[a.Name] = &a;
    if (!a.Path.empty()) by_path[a.Path] = &a;
  }
  std::map<std::string, const Mic*> area;
  for (const Mic& m : cast.Area) area[m.Path] = &m;

  CueSheet sheet{.Title = std::string(title), .Swaps = plan.Swaps};
  for (size_t i = 0; i < show.Scenes.size(); ++i) {
    const Scene& scene = show.Scenes[i];
    SheetScene out{.N = static_cast<int64_t>(i + 1), .Name = scene.Name, .Notes = scene.Notes};
    // A scene without a cue keeps Cue empty and prints no cue line. An id that the namer doesn't
    // know, or no namer at all, gives the placeholder; cue_name is tested first because calling an
    // empty std::function throws.
    if (!scene.Cue.empty()) {
      out.Cue = cue_name ? cue_name(scene.Cue) : "";
      if (out.Cue.empty()) out.Cue = "(its cue is missing)";
    }
    for (const MicLine& line : scene.Mics) {
      // Area mics go first: they print under their label, whatever actor the line names, with no
      // character or pack.
      if (auto a = area.find(line.Mic); a != area.end()) {
        out.Mics.push_back(SheetMic{.Actor = a->second->Label, .Mic = std::string(kindLabel(a->second->Kind))});
        continue;
      }
      auto owned = by_path.find(line.Mic);
      // A line whose mic is neither an area mic nor an actor's is left off the sheet.
      if (owned == by_path.end()) continue;
      const Actor& owner = *owned->second;
      const std::string& wearer = line.Actor.empty() ? owner.Name : line.Actor;
      // The pack belongs to the mic's owner, but the character to the wearer: Sam on Ada's headset
      // gives Sam's character with Ada's pack 4. A wearer outside the cast gets a blank character.
      SheetMic m{.Actor = wearer, .Pack = owner.Pack};
      if (auto w = by_name.find(wearer); w != by_name.end()) m.Character = w->second->Character;
      const std::string label(kindLabel(owner.Mic));
      m.Mic = wearer == owner.Name ? label : fmt::format("{}'s {}", owner.Name, base::ToLowerUnicode(label));
      out.Mics.push_back(std::move(m));
    }
    for (const Swap& s : plan.Before(static_cast<int64_t>(i))) out.Swaps.push_back(s.Words);
    for (const Clash& c : plan.In(static_cast<int64_t>(i))) out.Clashes.push_back(c.Words);
    sheet.Scenes.push_back(std::move(out));
  }
  for (const ActorMics& am : plan.Actors) {
    SheetRow row{.Actor = am.Actor, .Character = am.Character, .Pack = am.Pack};
    row.Live.assign(show.Scenes.size(), "");
    for (const Wear& w : am.Wears) {
      // The sign is tested before the cast, as a negative index would turn into a huge size_t. A
      // later wear in the same scene overwrites an earlier one.
      if (w.Scene >= 0 && static_cast<size_t>(w.Scene) < row.Live.size()) {
        row.Live[static_cast<size_t>(w.Scene)] = w.Pack.empty() ? "\u2022" : w.Pack;
      }
    }
    sheet.Rows.push_back(std::move(row));
  }
  return sheet;
}

std::vector<std::string> wrap(band::Canvas& c, std::string_view text, double width, double size) {
  std::vector<std::string> lines;
  size_t start = 0;
  // start may equal the size, so an empty text or one ending in a line break gets a last pass with
  // no words, which adds no line. start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (const std::string& word : base::SplitSpaceUnicode(text.substr(start, end - start))) {
      // The first word is taken unmeasured, so an overlong word can't leave an empty line before
      // it.
      if (line.empty()) {
        line = word;
        continue;
      }
      std::string longer = line + " " + word;
      if (c.Width(longer, size, false) <= width) {
        line = std::move(longer);
      } else {
        lines.push_back(std::move(line));
        line = word;
      }
    }
    if (!line.empty()) lines.push_back(band::ClipFont(c, line, width, size, false));
    start = end + 1;
  }
  return lines;
}

namespace {

constexpr band::Color kSheetCellFrame{201, 207, 217, 255};
constexpr double kSheetMargin = 12;
constexpr double kSheetLine = 5.2;
// The scene table's columns: their left edges and widths (the last ends at
// the right margin).
constexpr double kSheetActorX = 20, kSheetCharacterX = 70, kSheetPackX = 120, kSheetMicX = 136;
// Each width reaches the next column's left edge: 20 + 50 = 70, 70 + 50 = 120, 120 + 16 = 136. The
// cells' text is clipped 2 mm narrower to keep a gap.
constexpr double kSheetActorW = 50, kSheetCharacterW = 50, kSheetPackW = 16;
// Caps the room asked for ahead of a block, so that a long scene or swap list starts where six
// lines fit and then breaks line by line, instead of moving to a new page as a whole.
constexpr size_t kSheetMostHeadLines = 6;

// The grid row's label: "Ada · Cinderella · 4".
std::string sheetRowLabel(const SheetRow& r) {
  std::string label = r.Actor;
  if (!r.Character.empty()) label += " \u00b7 " + r.Character;
  if (!r.Pack.empty()) label += " \u00b7 " + r.Pack;
  return label;
}

// The sheet's pages on one printer: a writing position y that grows down
// the page, and a new page with its title and subtitle when it runs out.
class SheetPages {
 public:
  SheetPages(band::Printer& p, const CueSheet& s) : p_(p), c_(p.Canvas()), s_(s), w_(p.W()), bottom_(p.H() - 12) {}

  // start() has to run first, since it opens the first page and sets y_. The grid needs both rows
  // and scenes; the swaps follow below it on the same page if there is room.
  void Draw() {
    start("Cue sheet: scene by scene");
    if (s_.Scenes.empty()) c_.Text(kSheetMargin, y_, 10, false, 'L', band::kMuted, "No scenes yet.");
    for (const SheetScene& scene : s_.Scenes) drawScene(scene);
    if (!s_.Rows.empty() && !s_.Scenes.empty()) drawGrid();
    if (!s_.Swaps.empty()) drawSwaps();
  }

 private:
  void start(std::string_view subtitle) {
    // Page() comes before the drawing so that the title lands on the new page; it returns the
    // width the title may take.
    const double room = p_.Page();
    c_.Text(kSheetMargin, 14, 14, true, 'L', band::kInk, band::ClipFont(c_, s_.Title, room, 14, true));
    c_.Text(kSheetMargin, 20.5, 9, false, 'L', band::kMuted, subtitle);
    y_ = 34;
  }
  // Room for one more line, or a new page first.
  void room(std::string_view subtitle) {
    if (y_ + kSheetLine > bottom_) start(subtitle);
  }
  // One bold line of the scene's head block at x 20.
  void headLine(std::string_view text, band::Color color) {
    room("Cue sheet (continued)");
    c_.Text(kSheetActorX, y_, 8.5, true, 'L', color, band::ClipFont(c_, text, w_ - 34, 8.5, true));
    y_ += kSheetLine;
  }

  void drawScene(const SheetScene& scene) {
    // Counts the head lines and mics, with the notes as one line, to keep the scene's band
    // together with what follows it. A scene with 40 mics asks for 12 + 5.2 * 6 = 43.2 mm.
    size_t lines = scene.Mics.size() + scene.Swaps.size() + scene.Clashes.size();
    if (!scene.Cue.empty()) ++lines;
    if (!scene.Notes.empty()) ++lines;
    lines = std::min(lines, kSheetMostHeadLines);
    if (y_ + 12 + kSheetLine * static_cast<double>(lines) > bottom_) start("Cue sheet (continued)");

    p_.Box(kSheetMargin, y_ - 4.6, w_ - 24, 6.6, band::kHeaderBand);
    c_.Text(13.5, y_, 11, true, 'L', band::kInk, fmt::format("{}", scene.N));
    c_.Text(22, y_, 11, true, 'L', band::kInk, band::ClipFont(c_, scene.Name, w_ - 36, 11, true));
    y_ += 7;

    for (const std::string& s : scene.Swaps) headLine("Swap: " + s, band::kAmber);
    for (const std::string& s : scene.Clashes) headLine("Check: " + s, band::kAmber);
    if (!scene.Cue.empty()) headLine("SFX / cue: " + scene.Cue, band::kInk);

    if (scene.Mics.empty()) {
      c_.Text(kSheetActorX, y_, 8, false, 'L', band::kMuted, "No mics live");
      y_ += kSheetLine;
    } else {
      const double mic_w = w_ - 148;
      c_.Text(kSheetActorX, y_, 7, true, 'L', band::kMuted, "Actor");
      c_.Text(kSheetCharacterX, y_, 7, true, 'L', band::kMuted, "Character");
      c_.Text(kSheetPackX, y_, 7, true, 'L', band::kMuted, "Pack");
      c_.Text(kSheetMicX, y_, 7, true, 'L', band::kMuted, "Mic");
      y_ += 4.4;
      for (const SheetMic& m : scene.Mics) {
        // A page begun here carries the title and the subtitle; the scene's band and the column
        // heads are not drawn again.
        room("Cue sheet (continued)");
        c_.Text(kSheetActorX, y_, 8.5, true, 'L', band::kInk, band::ClipFont(c_, m.Actor, kSheetActorW - 2, 8.5, true));
        c_.Text(kSheetCharacterX, y_, 8.5, false, 'L', band::kInk,
                band::ClipFont(c_, m.Character, kSheetCharacterW - 2, 8.5, false));
        c_.Text(kSheetPackX, y_, 8.5, false, 'L', band::kInk, band::ClipFont(c_, m.Pack, kSheetPackW - 2, 8.5, false));
        c_.Text(kSheetMicX, y_, 8.5, false, 'L', band::kInk, band::ClipFont(c_, m.Mic, mic_w - 2, 8.5, false));
        y_ += kSheetLine;
      }
    }

    if (!scene.Notes.empty()) {
      for (const std::string& line : wrap(c_, "Notes: " + scene.Notes, w_ - 34, 8)) {
        room("Cue sheet (continued)");
        c_.Text(kSheetActorX, y_, 8, false, 'L', band::kMuted, line);
        y_ += 4.6;
      }
    }
    y_ += 4;
  }

  void drawGrid() {
    const size_t n = s_.Scenes.size();
    // 70 mm on the left and 12 on the right leave w - 82 for cells of at least 6.5 mm: on A4, 215
    // / 6.5 gives 33 scenes. The lower bound of 1 keeps the loop below moving.
    const size_t per_page = std::max<size_t>(1, static_cast<size_t>(std::floor((w_ - 82) / 6.5)));
    for (size_t first = 0; first < n; first += per_page) {
      const size_t end = std::min(first + per_page, n);
      const size_t count = end - first;
      // Fewer scenes get wider cells, up to 14 mm: 10 scenes on A4 would allow 21.5 and get 14.
      const double cell = std::min((w_ - 82) / static_cast<double>(count), 14.0);
      const std::string subtitle =
          per_page >= n ? std::string("Mics by scene") : fmt::format("Mics by scene: scenes {} to {}", first + 1, end);
      start(subtitle);

      p_.Box(kSheetMargin, y_ - 4.2, 58 + cell * static_cast<double>(count), 5.6, band::kHeaderBand);
      c_.Text(13, y_, 7.5, true, 'L', band::kInk, "Actor \u00b7 character \u00b7 pack");
      for (size_t i = first; i < end; ++i) {
        const double x = 70 + static_cast<double>(i - first) * cell;
        c_.Text(x + cell / 2, y_, 7.5, true, 'C', band::kInk, fmt::format("{}", i + 1));
      }
      y_ += 5.6;

      for (size_t k = 0; k < s_.Rows.size(); ++k) {
        const SheetRow& row = s_.Rows[k];
        if (y_ > bottom_) start(subtitle + " (continued)");
        if (k % 2 == 1) p_.Box(kSheetMargin, y_ - 4.2, 58, 5.6, band::kRowBand);
        c_.Text(13, y_, 7.5, false, 'L', band::kInk, band::ClipFont(c_, sheetRowLabel(row), 56, 7.5, false));
        for (size_t i = first; i < end; ++i) {
          const double x = 70 + static_cast<double>(i - first) * cell;
          p_.Frame(x, y_ - 4.2, cell, 5.6, kSheetCellFrame);
          // The conditional makes a temporary copy, which the reference keeps alive for this pass.
          // A row with fewer entries than scenes counts as blank there.
          const std::string& live = i < row.Live.size() ? row.Live[i] : std::string();
          if (live.empty()) continue;
          p_.Box(x + 0.4, y_ - 3.8, cell - 0.8, 4.8, band::kInk);
          // Someone on their own numbered pack needs no number: the row says it.
          if (live != row.Pack && c_.Width(live, 6, true) < cell - 1) {
            c_.Text(x + cell / 2, y_ - 0.2, 6, true, 'C', band::kWhite, live);
          }
        }
        y_ += 5.6;
      }

      y_ += 3;
      // The legend is dropped when the rows reach the bottom. y_ stays below the grid for
      // drawSwaps().
      if (y_ < bottom_) {
        c_.Text(kSheetMargin, y_, 7, false, 'L', band::kMuted,
                "Filled: live in that scene. A number in the square: wearing that pack (someone else's).");
        y_ += 6;
      }
    }
  }

  void drawSwaps() {
    const size_t shown = std::min(s_.Swaps.size(), kSheetMostHeadLines);
    if (y_ + 14 + kSheetLine * static_cast<double>(shown) > bottom_) start("Pack swaps");
    // Not at the top of a page just started.
    if (y_ >= 34.01) y_ += 2;
    c_.Text(kSheetMargin, y_, 10, true, 'L', band::kInk, "Pack swaps");
    y_ += 6;
    for (const Swap& s : s_.Swaps) {
      room("Pack swaps (continued)");
      std::string text = s.Words;
      // After counts scenes from 0, so 0 prints as "scene 1".
      if (s.Quick) text += fmt::format(": quick change, {} wears it in scene {}", s.From, s.After + 1);
      c_.Text(14, y_, 8.5, false, 'L', band::kInk, band::ClipFont(c_, text, w_ - 28, 8.5, false));
      y_ += kSheetLine;
    }
  }

  band::Printer& p_;
  band::PDFCanvas& c_;
  const CueSheet& s_;
  const double w_;
  const double bottom_;
  double y_ = 0;
};

}  // namespace

void render(band::Printer& p, const CueSheet& sheet) { SheetPages(p, sheet).Draw(); }

base::Result<std::string> CueSheet::Print(const band::PrintOptions& opts) const {
  // Both passes print the same time.
  band::PrintOptions o = opts;
  if (o.Time.IsZero()) o.Time = base::Now();
  // The callback lays out the whole sheet on a fresh printer at each call. The pages must break at
  // the same places in both passes for the total to hold, so the drawing depends on just the
  // printer and the sheet.
  return band::PrintTwice([&](int total) -> base::Result<std::unique_ptr<band::Printer>> {
    auto made = band::NewPrinter(Title + " cue sheet", total, o);
    if (!made) return made;
    render(**made, *this);
    return made;
  });
}

}  // namespace tovanel::theater
