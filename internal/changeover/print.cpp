// The running-order sheet and its PDF.

#include "internal/changeover/print.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/pdf.h"
#include "internal/base/record_json.h"
#include "internal/base/words.h"
#include "internal/changeover/schedule.h"

namespace tovanel::changeover {

// Turns a line-up into the crew's sheet in two steps: MakeSheet settles times, names and statuses
// as text in rows, and Sheet::Print lays those rows out, breaking long cells with wrap. Print
// reads the finished sheet and not the line-up, so a caller can set Note in between. Rows come in
// pairs, a changeover and then its act, and Print tells them apart by Kind.
void to_json(base::Json& j, const SheetRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Sheet& v) { base::ToJSON(j, v); }

namespace {

std::string twelveHour(const base::Time& t, base::Zone zone) { return t.In(zone).Format("3:04 PM"); }

}  // namespace

Sheet MakeSheet(std::string_view title, base::Zone zone, const WhoPlays& who, const Lineup& lineup) {
  Sheet s{.Title = std::string(title), .Place = lineup.Place};
  // Only a ten-byte date such as 2026-09-29 is used; otherwise Date stays empty and the printed
  // subtitle is just "Running order".
  if (auto d = base::ParseDate(lineup.Date, zone); d && lineup.Date.size() == 10) {
    s.Date = d->Format("Monday, January 2, 2006");
  }
  std::map<std::string, Slot> slots;
  // For a repeated ID the first slot stays, as emplace leaves an existing key alone.
  for (Slot& slot : Slots(lineup, zone)) slots.emplace(slot.Act.ID, std::move(slot));
  for (size_t i = 0; i < lineup.Acts.size(); ++i) {
    const Act& a = lineup.Acts[i];
    auto slot = slots.find(a.ID);
    // Matching the index too keeps one slot's times off another act with the same ID: if acts 0
    // and 2 share it and the slot's Index is 0, act 2 is untimed.
    const bool timed = slot != slots.end() && slot->second.Index == static_cast<int>(i);
    SheetRow co{.Kind = "changeover"};
    co.Name = i == 0 ? fmt::format("Changeover to the first act \u00b7 {} min", a.ChangeoverMinutes())
                     : fmt::format("Changeover \u00b7 {} min \u00b7 house music", a.ChangeoverMinutes());
    if (timed) co.Time = twelveHour(slot->second.ChangeoverStart, zone);
    s.Rows.push_back(std::move(co));

    SheetRow row{.Kind = "act", .N = static_cast<int>(i) + 1, .Name = a.Name, .Notes = a.Notes};
    if (timed) {
      const Slot& t = slot->second;
      row.Time = twelveHour(t.Start, zone) + "\u2013" + twelveHour(t.End, zone);
      // 9:00 PM to 9:50 PM gives "50 min", part minutes cut off. An untimed act shows its own
      // Minutes instead, or nothing at zero.
      row.Set = fmt::format("{} min", std::chrono::duration_cast<std::chrono::minutes>(t.End.Sub(t.Start)).count());
    } else if (a.Minutes > 0) {
      row.Set = fmt::format("{} min", a.Minutes);
    }
    if (a.Placeholder()) {
      row.Status = "Needs a band file";
    } else if (who) {
      row.Who = who(a.Band);
    }
    // Runs after the band-file check, so "On stage" replaces "Needs a band file". Without the
    // empty-ID test, an act with no ID would match an empty OnStage.
    if (!a.ID.empty() && a.ID == lineup.OnStage) {
      row.Status = "On stage";
      s.OnStage = lineup.OnStageAt ? fmt::format("{}, since {}", a.Name, twelveHour(*lineup.OnStageAt, zone)) : a.Name;
    }
    s.Rows.push_back(std::move(row));
  }
  return s;
}

std::vector<std::string> wrap(band::Canvas& c, std::string_view text, double width, double size) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : base::SplitSpaceUnicode(text)) {
    std::string candidate = line.empty() ? word : line + " " + word;
    if (c.Width(candidate, size, false) <= width) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    // Clipping here covers a word too wide even for a line of its own.
    line = band::ClipFont(c, word, width, size, false);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (lines.size() > 4) {
    // Of six lines, the last three are joined and clipped as one, so the fourth shows that text
    // was cut.
    std::string rest = lines[3];
    for (size_t i = 4; i < lines.size(); ++i) rest += " " + lines[i];
    lines.resize(4);
    lines[3] = band::ClipFont(c, rest, width, size, false);
  }
  return lines;
}

namespace {

struct SheetColumn {
  std::string_view Label;
  double Width;  // 0: the who column, w − 182
};
// The fixed widths add up to 182, which who_w subtracts. Print's row positions are each column's
// left edge plus 1 (Set: 12 + 8 + 38 + 58 + 1 = 117), so a width can't change alone.
constexpr std::array<SheetColumn, 6> kSheetColumns = {
    {{"", 8}, {"Time", 38}, {"Act", 58}, {"Set", 16}, {"Who's on stage", 0}, {"Notes", 62}}};

}  // namespace

base::Result<std::string> Sheet::Print(band::PrintOptions opts) const {
  if (!opts.URL.empty() && opts.URLLabel.empty()) opts.URLLabel = "Stage manager's link: scan the code or go to";
  // Both passes print the same time.
  if (opts.Time.IsZero()) opts.Time = base::Now();
  const Sheet& sheet = *this;
  // The printer, y and k are made inside the callback, so each pass starts from the same state and
  // breaks pages at the same rows.
  return band::PrintTwice([&](int total) -> base::Result<std::unique_ptr<band::Printer>> {
    auto made = band::NewPrinter(sheet.Title + " running order", total, opts);
    if (!made) return made;
    band::Printer& p = **made;
    band::Canvas& c = p.Canvas();
    const double W = p.W(), H = p.H();
    const double w = W - 24;
    const double who_w = w - 182;
    const std::string heading = sheet.Place.empty() ? sheet.Title : sheet.Title + ": " + sheet.Place;
    const std::string first_sub = sheet.Date.empty() ? "Running order" : sheet.Date + " \u00b7 Running order";
    double y = 0;
    auto start = [&](std::string_view sub) {
      const double room = p.Page();
      c.Text(12, 14, 14, true, 'L', band::kInk, band::ClipFont(c, heading, room, 14, true));
      c.Text(12, 20.5, 9, false, 'L', band::kMuted, band::ClipFont(c, sub, room, 9, false));
      y = 30;
    };
    auto header = [&] {
      p.Box(12, y - 4.2, w, 6, band::kHeaderBand);
      double x = 12;
      for (const SheetColumn& col : kSheetColumns) {
        c.Text(x + 1, y, 7.5, true, 'L', band::kMuted, col.Label);
        x += col.Width > 0 ? col.Width : who_w;
      }
      y += 6.5;
    };
    auto continued = [&] {
      start("Running order (continued)");
      header();
    };

    start(first_sub);
    if (!sheet.OnStage.empty()) {
      c.Text(12, y, 9.5, true, 'L', band::kInk, "On stage now: " + sheet.OnStage);
      y += 6;
    }
    if (!sheet.Note.empty()) {
      c.Text(12, y, 8, false, 'L', band::kMuted, band::ClipFont(c, sheet.Note, w, 8, false));
      y += 5.5;
    }
    y += 1;
    header();
    if (sheet.Rows.empty()) {
      c.Text(13, y, 8.5, false, 'L', band::kMuted, "No acts yet.");
      return made;
    }
    int k = 0;  // act rows so far
    for (const SheetRow& r : sheet.Rows) {
      if (r.Kind != "act") {
        if (y + 5.4 > H - 12) continued();
        c.Text(21, y, 7.5, false, 'L', band::kMuted, r.Time);
        c.Text(59, y, 7.5, false, 'L', band::kMuted, band::ClipFont(c, r.Name, w - 48, 7.5, false));
        y += 5.4;
        continue;
      }
      const std::vector<std::string> who = wrap(c, r.Who, who_w - 2, 8.5);
      const std::vector<std::string> notes = wrap(c, r.Notes, 60, 8.5);
      size_t lines = std::max<size_t>({1, who.size(), notes.size()});
      // The status is drawn one line below the name, so it needs a second line even when the other
      // cells have one. Three lines make 2.5 + 3.9 * 3 = 14.2 mm; wrap's limit of four caps a row
      // at 18.1.
      if (!r.Status.empty()) lines = std::max<size_t>(lines, 2);
      const double h = 2.5 + 3.9 * static_cast<double>(lines);
      // The break comes before anything of the row is drawn, so an act is never split across
      // pages.
      if (y + h > H - 12) continued();
      // Drawn before the text so that it lies underneath. Counting acts, not rows, keeps the
      // shading alternating across changeovers and page breaks.
      if (k % 2 == 1) p.Box(12, y - 4.2, w, h, band::kRowBand);
      ++k;
      c.Text(13, y, 9.5, true, 'L', band::kInk, fmt::format("{}", r.N));
      c.Text(21, y, 8.5, true, 'L', band::kInk, r.Time);
      c.Text(59, y, 9.5, true, 'L', band::kInk, band::ClipFont(c, r.Name, 56, 9.5, true));
      if (!r.Status.empty()) {
        c.Text(59, y + 3.9, 7.5, true, 'L', r.Status == "On stage" ? band::kMuted : band::kAmber, r.Status);
      }
      c.Text(117, y, 8.5, false, 'L', band::kInk, r.Set);
      for (size_t j = 0; j < who.size(); ++j) {
        c.Text(133, y + 3.9 * static_cast<double>(j), 8.5, false, 'L', band::kInk, who[j]);
      }
      for (size_t j = 0; j < notes.size(); ++j) {
        c.Text(133 + who_w, y + 3.9 * static_cast<double>(j), 8.5, false, 'L', band::kInk, notes[j]);
      }
      y += h;
    }
    return made;
  });
}

}  // namespace tovanel::changeover
