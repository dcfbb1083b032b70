#pragma once
// The gear power library: what each piece of gear that plugs in draws at the
// wall, built into the engine as library.json and parsed once; beside it the
// mains regions, the everyday loads that make a wattage understandable, and
// the small sums every power page shares (an amp's draw from its rating, a
// lighting rig's draw, amps to watts, watts in words).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/record.h"

namespace tovanel::power {

// Where a maker prints the figure. The url is data only; nothing fetches it.
struct Source {
  std::string Doc{};
  std::string Page{};
  std::string URL{};
  std::string Checked{};  // year-month-day
  std::string Says{};

  bool operator==(const Source&) const = default;
  bool Empty() const { return *this == Source{}; }

  static constexpr auto Fields() {
    return base::Fields(base::Field("doc", &Source::Doc, base::kOmitEmpty, "the document's title"),
                        base::Field("page", &Source::Page, base::kOmitEmpty, "where in it"),
                        base::Field("url", &Source::URL, base::kOmitEmpty, "where the document can be fetched"),
                        base::Field("checked", &Source::Checked, base::kOmitEmpty, "when the figure was checked"),
                        base::Field("says", &Source::Says, base::kOmitEmpty, "the figure in the library's words"));
  }
};

// One row of the library. Figures are watts at the wall.
struct Entry {
  std::string ID{};
  std::string Name{};
  std::string Class{};  // audio, lighting, video or other
  double TypicalW = 0;
  double MaxW = 0;
  double LowW = 0;
  std::string Volts{};
  Source Maker{};
  bool Typical = false;       // a generic range, which others may borrow from
  bool NotPublished = false;  // all three figures come from Generic
  std::string Generic{};
  std::string MaxFrom{};
  std::string TypicalFrom{};
  std::string Inrush{};
  std::string Warmup{};
  std::string Bus{};
  bool Amp = false;  // the draw follows from the amp's rated output (AmpDraw)
  std::string Note{};

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("id", &Entry::ID, "unique key"), base::Field("name", &Entry::Name, "display name"),
        base::Field("class", &Entry::Class, "audio, lighting, video or other"),
        base::Field("typical_w", &Entry::TypicalW, base::kOmitEmpty, "typical draw over a show, watts"),
        base::Field("max_w", &Entry::MaxW, base::kOmitEmpty, "peak draw, watts"),
        base::Field("low_w", &Entry::LowW, base::kOmitEmpty, "low end of a typical range, watts"),
        base::Field("volts", &Entry::Volts, base::kOmitEmpty, "the supply as the maker states it"),
        base::Field("maker", &Entry::Maker, base::kOmitEmpty, "where the maker prints the figure"),
        base::Field("typical", &Entry::Typical, base::kOmitEmpty, "a typical range, not a maker's figure"),
        base::Field("not_published", &Entry::NotPublished, base::kOmitEmpty, "the maker publishes no figure"),
        base::Field("generic", &Entry::Generic, base::kOmitEmpty, "the typical entry all figures come from"),
        base::Field("max_from", &Entry::MaxFrom, base::kOmitEmpty, "the typical entry the peak comes from"),
        base::Field("typical_from", &Entry::TypicalFrom, base::kOmitEmpty,
                    "the typical entry the typical figure comes from"),
        base::Field("inrush", &Entry::Inrush, base::kOmitEmpty, "advice on the surge at switch-on"),
        base::Field("warmup", &Entry::Warmup, base::kOmitEmpty, "advice on the heating time"),
        base::Field("bus", &Entry::Bus, base::kOmitEmpty, "powered over a bus: from what"),
        base::Field("amp", &Entry::Amp, base::kOmitEmpty, "a power amp drawn from its rated output"),
        base::Field("note", &Entry::Note, base::kOmitEmpty, "how the figures were chosen"));
  }
};

struct RigWatts {
  double Typical = 0;
  double Peak = 0;
};

class Library {
 public:
  // Parses a library document: duplicate ids and borrows from anything but
  // a typical entry are refused.
  static base::Result<Library> Parse(std::string_view text);

  const std::vector<Entry>& Entries() const { return entries_; }
  const std::map<std::string, std::string, std::less<>>& GearMap() const { return gear_; }
  const std::vector<std::string>& UnpoweredKinds() const { return unpowered_; }

  // A copy of the entry with exactly this id.
  bool Get(std::string_view id, Entry& out) const;
  // The entry the gear map names for a floorplan kind (a kind is not looked
  // up as an id here).
  bool ForGear(std::string_view kind, Entry& out) const;
  bool Unplugged(std::string_view kind) const;
  // The draw of `count` fixtures of one light, with or without a desk.
  base::Result<RigWatts> RigDraw(std::string_view kind, int64_t count, bool desk) const;

 private:
  const Entry* find(std::string_view id) const;

  std::vector<Entry> entries_;
  std::map<std::string, std::string, std::less<>> gear_;
  std::vector<std::string> unpowered_;
  std::map<std::string, size_t, std::less<>> index_;
};

// The shipped library, parsed on first use; a faulty one stops the engine
// (it is part of the build, so no user input reaches it).
const Library& Lib();

struct Region {
  std::string ID{};
  std::string Name{};
  int64_t Volts = 0;
  std::vector<int64_t> Breakers{};  // in the order offered
  int64_t Default = 0;              // the breaker of a circuit whose size isn't given

  bool operator==(const Region&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Region::ID, "region id"), base::Field("name", &Region::Name, "its name"),
                        base::Field("volts", &Region::Volts, "mains volts"),
                        base::Field("breakers", &Region::Breakers, "breaker sizes offered, amps"),
                        base::Field("default", &Region::Default, "the breaker assumed, amps"));
  }
};

// The four mains regions; the first is the fallback.
const std::vector<Region>& Regions();
Region RegionOf(std::string_view id);
bool ValidRegion(std::string_view id);

struct Everyday {
  std::string Name{};  // with its article
  double Watts = 0;

  static constexpr auto Fields() {
    return base::Fields(base::Field("Name", &Everyday::Name, "the appliance"),
                        base::Field("Watts", &Everyday::Watts, "what it draws"));
  }
};
const std::vector<Everyday>& EverydayLoads();

struct AmpWatts {
  double Typical = 0;
  double Peak = 0;
};
// A power amp's wall draw from its rated output per channel; class "ab" (any
// case) or anything else, which counts as class D.
AmpWatts AmpDraw(double rated_w, int64_t channels, std::string_view amp_class);

// amps × volts to the nearest whole watt.
int64_t Watts(double amps, double volts);

// A load's everyday size ("about like a microwave (1,000 W)"); empty for 0.
std::string Comparable(double watts);
// Whole watts with thousands separated by commas.
std::string Group(double watts);
// What a region's outlets carry, in one sentence.
std::string Teach(const Region& region);

// Rounding to the nearest whole number, halves away from zero.
double RoundHalfAway(double v);

// The library's embedded text (for its own test).
std::string_view LibraryText();

}  // namespace tovanel::power
