// The venue advance sheet.

#include "internal/band/venuesheet.h"

#include <nlohmann/json.hpp>

#include "internal/band/plot.h"
#include "internal/band/text_internal.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/words.h"

namespace tovanel::band {

// Prints the venue sheet as a PDF: the stage plot first, then tables and text blocks flowing down
// the pages after it. PrintVenueSheet builds the document inside a callback for PrintTwice, which
// hands it a page total, so the callback makes its own printer and leaves nothing behind for
// another run. VenuePass lays out the pages after the plot. Its methods share one y_, which moves
// down as they draw, so NewPage has to come before the first table or block.
void to_json(base::Json& j, const VenueSheet& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, VenueSheet& v) { base::FromJSON(j, v); }

bool VenueSheet::Has(std::string_view part) const {
  for (const std::string& p : Parts) {
    if (p == part) return true;
  }
  return false;
}

VenueSheet VenueSheet::Shared() const {
  VenueSheet s = *this;
  // The new contact is complete before it replaces the old one, so its name can still be read
  // here. Only Share and Name are given; a field added to AdvanceContact later is dropped too,
  // unless it is named here.
  if (s.Contact) s.Contact = AdvanceContact{.Share = true, .Name = s.Contact->Name};
  return s;
}

std::vector<std::string> WrapWords(Canvas& c, std::string_view text, double width, double size) {
  std::vector<std::string> lines;
  std::string line;
  // Lines fill greedily. The joined text, space included, must exceed the width to break, so an
  // exact fit stays. A word that starts a line isn't measured, which is how an overwide one ends
  // up alone and whole.
  for (const std::string& word : base::SplitSpaceUnicode(text)) {
    if (line.empty()) {
      line = word;
    } else if (c.Width(line + " " + word, size, false) > width) {
      lines.push_back(std::move(line));
      line = word;
    } else {
      line += " " + word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

namespace {

constexpr std::string_view kContinued = " (continued)";

struct SheetColumn {
  std::string Heading;
  double W;  // 0 for the last: the rest of the line
};

// One pass of the sheet pages after the plot: the page opener, tables and
// blocks share the current y.
class VenuePass {
 public:
  // Holds references into the printer, which therefore has to outlive the pass.
  VenuePass(Printer& p, std::string band, std::string title, std::string runs)
      : p_(p), c_(p.Canvas()), band_(std::move(band)), title_(std::move(title)), runs_(std::move(runs)) {}

  void NewPage(std::string_view suffix) {
    // Page() starts the page and gives the width that the title and subtitle may take. The height
    // DrawTitle returns pushes down the subtitle and the first content line alike.
    const double room = p_.Page();
    const double head = DrawTitle(c_, 12, 14, kSheetTitleSize, kSheetTitleLine, band_, room);
    const std::string sub = title_ + std::string(suffix) + " \u00b7 " + runs_;
    c_.Text(12, 20.5 + head, 9, false, 'L', kMuted, ClipFont(c_, sub, room, 9, false));
    y_ = 32 + head;
  }

  void Table(std::string title, std::vector<SheetColumn> cols, const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    // The last column takes what the fixed ones leave within the 12 mm margins. For the input list
    // on a page 297 wide: 297 - 24 - 162 = 111.
    double rest = W() - 24;
    for (size_t i = 0; i + 1 < cols.size(); ++i) rest -= cols[i].W;
    cols.back().W = rest;
    // A table starts here only if its heading and up to eight rows fit, so a heading isn't
    // stranded at the foot. With eight or more rows that takes 12 + 43.2 = 55.2; at a page height
    // of 210 the table moves on once y_ passes 144.8.
    if (y_ + 12 + 5.4 * static_cast<double>(std::min<size_t>(rows.size(), 8)) > H() - 10) NewPage(kContinued);
    Head(title, cols);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (y_ > H() - 10) {
        NewPage(kContinued);
        // Takes off a suffix left by an earlier break before adding it again, so a table over
        // three pages still says it once.
        if (title.ends_with(kContinued)) title.resize(title.size() - kContinued.size());
        title += kContinued;
        Head(title, cols);
      }
      // Shading goes by the row's index in the whole table, so the stripes keep alternating across
      // a page break. The box is drawn before the text that lies on it.
      if (i % 2 == 1) p_.Box(12, y_ - 3.9, W() - 24, 5.4, {247, 248, 250, 255});
      double x = 12;
      for (size_t j = 0; j < cols.size(); ++j) {
        // A row shorter than the column list gets blank cells instead of a read past its end.
        const std::string cell = j < rows[i].size() ? rows[i][j] : std::string();
        c_.Text(x + 1, y_, 7.5, j == 0, 'L', kInk, ClipFont(c_, cell, cols[j].W - 2, 7.5, false));
        x += cols[j].W;
      }
      y_ += 5.4;
    }
    y_ += 6;
  }

  void Block(std::string_view title, const std::vector<std::string>& lines, Color ink) {
    std::vector<std::string> kept;
    for (const std::string& l : lines) {
      if (!base::TrimSpaceUnicode(l).empty()) kept.push_back(l);
    }
    if (kept.empty()) return;
    // Counts one line for each entry, before wrapping. Long entries can need more, which the check
    // inside the loop catches; the block's title isn't repeated on the next page.
    if (y_ + 6 + 5 * static_cast<double>(kept.size()) > H() - 10) NewPage(kContinued);
    c_.Text(12, y_, 10, true, 'L', kInk, title);
    y_ += 6;
    for (const std::string& line : kept) {
      for (const std::string& piece : WrapWords(c_, line, W() - 24, 8)) {
        if (y_ > H() - 10) NewPage(kContinued);
        c_.Text(12, y_, 8, false, 'L', ink, piece);
        y_ += 4.6;
      }
    }
    y_ += 4;
  }

 private:
  double W() const { return p_.W(); }
  double H() const { return p_.H(); }

  void Head(const std::string& title, const std::vector<SheetColumn>& cols) {
    c_.Text(12, y_, 10, true, 'L', kInk, title);
    y_ += 6;
    p_.Box(12, y_ - 3.9, W() - 24, 5.4, {238, 241, 246, 255});
    double x = 12;
    for (const SheetColumn& col : cols) {
      c_.Text(x + 1, y_, 7.5, true, 'L', kInk, col.Heading);
      x += col.W;
    }
    y_ += 5.4;
  }

  Printer& p_;
  PDFCanvas& c_;
  std::string band_, title_, runs_;
  double y_ = 32;
};

std::string Channel(int64_t ch) { return ch == 0 ? std::string() : base::FormatInt(ch); }

}  // namespace

std::string Capitalised(std::string_view text) {
  // Works on the whole first character, not its first byte, so a two-byte letter such as é isn't
  // cut in half.
  const base::Rune first = base::DecodeRune(text);
  return base::ToUpperUnicode(text.substr(0, first.len)) + std::string(text.substr(first.len));
}

base::Result<std::string> File::PrintVenueSheet(const VenueSheet& s, const PrintOptions& opts) const {
  PrintOptions o = opts;
  // The time is settled once, outside the callback, so that each run prints the same one.
  if (o.Time.IsZero()) o.Time = base::Now();
  const std::string place = s.Place.empty() ? "venue" : s.Place;
  const std::string sheet_title = Capitalised(place) + " sheet";
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto made = NewPrinter(Band + " " + place + " sheet", total, o);
    if (!made) return made;
    Printer& p = **made;
    const PlotWords words = o.Words.Or();

    // The plot draws on this page; the pass opens its own pages afterwards. Draw() has to run
    // before LegendAway is read below.
    const double room = p.Page();
    Plotter plot{.C = &p.Canvas(),
                 .File = this,
                 .W = p.W(),
                 .H = p.H(),
                 .TitleRoom = room,
                 .Sheet = true,
                 .Words = words,
                 .GearSizes = o.GearSizes};
    plot.Draw();

    VenuePass pass(p, Band, sheet_title, s.RunsWords);
    // A colour legend with no room beside the plot has pages of its own.
    for (size_t next = 0; plot.LegendAway && next < plot.LegendEntries();) {
      pass.NewPage(" \u00b7 colour legend");
      next = plot.LegendColumns(30, p.H() - 10, next);
    }
    pass.NewPage("");
    // The order of the sections is fixed by this code; Parts only switches them on or off.
    if (s.Has("inputs")) {
      std::vector<std::vector<std::string>> rows;
      for (const VenueSheetIn& r : s.Inputs)
        rows.push_back({Channel(r.Ch), r.Name, r.Who, r.MicDI, r.Stand, r.Phantom, r.Notes});
      pass.Table(
          "Input list, in your channel order",
          {{"Ch", 12}, {"Name", 40}, {words.Person, 32}, {"Mic / DI", 32}, {"Stand", 24}, {"48V", 22}, {"Notes", 0}},
          rows);
    }
    if (s.Has("patch")) {
      std::vector<std::vector<std::string>> rows;
      for (const VenueSheetFeed& r : s.Feeds)
        rows.push_back({Channel(r.Ch), r.Name, r.Carries, r.Socket, r.Level, r.Notes});
      pass.Table(
          "Our outputs and the patch",
          {{"Your ch", 16}, {"Name", 40}, {"Carries", 26}, {"Comes out of our", 48}, {"Level", 16}, {"Notes", 0}},
          rows);
    }
    if (s.Has("phantom") && !s.Phantom.empty()) pass.Block("Phantom power", {s.Phantom}, kAmber);
    if (s.Has("mains")) {
      std::vector<std::vector<std::string>> rows;
      for (const VenueSheetMain& r : s.Mains) rows.push_back({r.Feeds, r.Socket, r.To});
      pass.Table("Our main outputs to your system", {{"Feeds", 30}, {"Comes out of our", 50}, {"Into your", 0}}, rows);
    }
    if (s.Has("asks")) {
      std::vector<std::string> lines;
      for (const std::string& pw : s.Asks.Power) lines.push_back("Power: " + pw);
      if (!s.Asks.Space.empty()) lines.push_back("Space: " + s.Asks.Space);
      if (!s.Asks.LoadIn.empty()) lines.push_back("Getting our gear in: " + s.Asks.LoadIn);
      for (const std::string& in : s.Asks.Inputs) lines.push_back("Into our console: " + in);
      if (!s.Asks.Other.empty()) lines.push_back(s.Asks.Other);
      // With the part switched on but nothing asked for, the block still appears and says so.
      if (lines.empty()) lines.push_back("Nothing beyond the stage: we'll confirm power and space before the day.");
      pass.Block("What we need from you", lines, kInk);
    }
    // Contact details are printed only with the part on, Share set and a name present. A missing
    // phone or e-mail leaves no stray separator.
    if (s.Has("contact") && s.Contact && s.Contact->Share && !s.Contact->Name.empty()) {
      std::string line = s.Contact->Name;
      if (!s.Contact->Phone.empty()) line += " \u00b7 " + s.Contact->Phone;
      if (!s.Contact->Email.empty()) line += " \u00b7 " + s.Contact->Email;
      pass.Block("Our advance contact", {line}, kInk);
    }
    return made;
  });
}

}  // namespace tovanel::band
