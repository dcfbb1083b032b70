#pragma once
// Two sheets on the printer kit: the cable sheet the crew pulls cables
// from, and the musicians' monitor cards with the QR code of each personal
// mix link, six to a page with cut lines.
//
//   auto pdf = band::PrintCables({.Room = "Main hall", .Rows = rows}, {.Paper = "a4"});
//   auto cards = band::PrintMonitorCards("Monitor links", cards, {});

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/band/printer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {

// One cable run, every field printed as it stands.
struct CableSheetRow {
  std::string From{};
  std::string To{};
  std::string Type{};    // the "Cable" column
  std::string Routed{};  // the "Along its route" column
  std::string Stock{};   // the "Pull" column
  std::string Warn{};    // a line in amber under the row; empty for none
};

struct CableSheet {
  std::string Room{};                 // in the default title
  std::string Band{};                 // before the note
  std::string Title{};                // empty: from Room
  std::string Empty{};                // empty: "No cables yet."
  std::string Note{};                 // the line under the title
  std::vector<std::string> Totals{};  // first page only
  std::vector<CableSheetRow> Rows{};
};

// The sheet: "Main hall · cables to pull" (or Title, or "Cables to pull"),
// the totals on the first page, a table that flows onto continuation pages
// once y passes the page height less 16 mm. The kit's errors only.
base::Result<std::string> PrintCables(const CableSheet& sheet, const PrintOptions& o);
// The same pages added to an open document (the wiring sheet ends with
// them); failures stay in the document.
void CablePages(Printer& p, const CableSheet& sheet);

// "XLR: 3 × 10 m, 2 × 5 m".
std::string CableTotalWords(std::string_view kind, const std::vector<std::string>& parts);

// One musician's monitor card.
struct MonitorCard {
  std::string Name{};
  std::string Color{};   // a band colour name, or empty
  std::string Mix{};
  std::string Kind{};
  std::string Holder{};
  std::string URL{};     // in the QR code, and printed small
  std::string Line{};    // "Bold part: the rest"
  std::string Foot{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &MonitorCard::Name, "the musician's name"),
                        base::Field("color", &MonitorCard::Color, "the musician's band colour"),
                        base::Field("mix", &MonitorCard::Mix, "the mix the card controls"),
                        base::Field("kind", &MonitorCard::Kind, "the kind of mix"),
                        base::Field("holder", &MonitorCard::Holder, "who holds the mix link"),
                        base::Field("url", &MonitorCard::URL, "the personal link"),
                        base::Field("line", &MonitorCard::Line, "the instruction"),
                        base::Field("foot", &MonitorCard::Foot, "the card's bottom line"));
  }
};
void to_json(base::Json& j, const MonitorCard& v);
void from_json(const base::Json& j, MonitorCard& v);

// Six cards a page in 3 × 2, each with its QR code at level M; a page
// saying "No one has a monitor mix yet." for none. A link too long for a
// QR code stops the document with the encoder's error.
base::Result<std::string> PrintMonitorCards(const std::string& title, const std::vector<MonitorCard>& cards,
                                            const PrintOptions& o);

}  // namespace tovanel::band
