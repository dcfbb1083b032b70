/*
 * Turns the embedded gear library into entries with complete figures and does the arithmetic and
 * wording the power pages share. Parse reads the document, indexes the ids and then fills the
 * borrowed figures; Lib does this once for the embedded text and keeps the result. The lookups and
 * RigDraw work on that parsed data, while the regions and everyday loads are fixed tables here.
 * Comparable and Teach put figures into sentences and use Group for the watts.
 */
#include "internal/power/library.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"

extern "C" {
// The two symbols mark the start and the end of the embedded text. They are declared as arrays so
// that their names give addresses, and the length is the distance between them, with no
// terminating zero needed.
extern const char tovanel_power_library[];
extern const char tovanel_power_library_end[];
}

namespace tovanel::power {

// nlohmann finds these by argument-dependent lookup, so they must stay in the namespace of Source
// and Entry.
void from_json(const base::Json& j, Source& s) { base::FromJSON(j, s); }
void from_json(const base::Json& j, Entry& e) { base::FromJSON(j, e); }

std::string_view LibraryText() {
  return {tovanel_power_library, static_cast<size_t>(tovanel_power_library_end - tovanel_power_library)};
}

base::Result<Library> Library::Parse(std::string_view text) {
  Library lib;
  base::Error err = base::DecodeJSONWith(text, 0, [&](const base::Json& j) {
    base::ReadField(j, "entries", lib.entries_);
    base::ReadField(j, "gear", lib.gear_);
    base::ReadField(j, "unpowered", lib.unpowered_);
  });
  if (err) return std::unexpected(err);
  // The index stores positions, not pointers, so it stays right when the Library is moved. emplace
  // refuses an id that is already there, which is how a duplicate shows.
  for (size_t i = 0; i < lib.entries_.size(); ++i) {
    if (!lib.index_.emplace(lib.entries_[i].ID, i).second) {
      return std::unexpected(base::Errorf("{} is in the library twice", lib.entries_[i].ID));
    }
  }
  // Borrowed figures are filled in file order: a row reads what the row it
  // borrows from holds at that moment.
  for (Entry& e : lib.entries_) {
    // An unknown id and an entry that isn't typical give the same error, which names both the
    // borrower and the id.
    auto typical = [&](const std::string& id) -> base::Result<const Entry*> {
      const Entry* from = lib.find(id);
      if (from == nullptr || !from->Typical) {
        return std::unexpected(base::Errorf("{} borrows from {}, which isn't a typical entry", e.ID, base::Quote(id)));
      }
      return from;
    };
    // Runs first because it overwrites all three figures; the two borrows below then adjust the
    // result.
    if (e.NotPublished) {
      auto from = typical(e.Generic);
      if (!from) return std::unexpected(from.error());
      e.TypicalW = (*from)->TypicalW;
      e.MaxW = (*from)->MaxW;
      e.LowW = (*from)->LowW;
    }
    if (!e.MaxFrom.empty()) {
      auto from = typical(e.MaxFrom);
      if (!from) return std::unexpected(from.error());
      // Keeps the peak from falling below the typical figure: with a typical 300 W and a borrowed
      // peak of 250 W, the peak becomes 300 W.
      e.MaxW = std::max((*from)->MaxW, e.TypicalW);
    }
    if (!e.TypicalFrom.empty()) {
      auto from = typical(e.TypicalFrom);
      if (!from) return std::unexpected(from.error());
      // Caps the borrowed figure at the entry's own peak, so 400 W against a peak of 350 W gives
      // 350 W. The peak must be known by now, since a peak of 0 would pull the figure down to 0.
      e.TypicalW = std::min((*from)->TypicalW, e.MaxW);
    }
  }
  return lib;
}

// The pointer leads into entries_ and is good only as long as this Library is.
const Entry* Library::find(std::string_view id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool Library::Get(std::string_view id, Entry& out) const {
  const Entry* e = find(id);
  if (e == nullptr) return false;
  out = *e;
  return true;
}

bool Library::ForGear(std::string_view kind, Entry& out) const {
  auto it = gear_.find(kind);
  // Also false when the map names an id the library doesn't have; out is then left as it was.
  return it != gear_.end() && Get(it->second, out);
}

bool Library::Unplugged(std::string_view kind) const {
  return std::find(unpowered_.begin(), unpowered_.end(), kind) != unpowered_.end();
}

base::Result<RigWatts> Library::RigDraw(std::string_view kind, int64_t count, bool desk) const {
  Entry e;
  // The kind is tried as an id first and through the gear map second, and the class is checked on
  // whichever entry was found.
  if ((!Get(kind, e) && !ForGear(kind, e)) || e.Class != "lighting") {
    return std::unexpected(base::Errorf("{} isn't a light", base::Quote(kind)));
  }
  if (count < 0 || count > 24) return std::unexpected(base::Errorf("a rig holds up to {} fixtures", 24));
  RigWatts w{e.TypicalW * static_cast<double>(count), e.MaxW * static_cast<double>(count)};
  // A library without a light-desk entry adds nothing for the desk and reports no error.
  if (const Entry* d = desk ? find("light-desk") : nullptr) {
    w.Typical += d->TypicalW;
    w.Peak += d->MaxW;
  }
  return w;
}

// The static is initialized once even when several threads call at the same time. The object is
// never deleted, so references to it stay good while the program shuts down.
const Library& Lib() {
  static const Library* lib = [] {
    auto parsed = Library::Parse(LibraryText());
    if (!parsed) {
      std::fprintf(stderr, "power: library.json: %s\n", parsed.error().Message().c_str());
      std::abort();
    }
    return new Library(std::move(*parsed));
  }();
  return *lib;
}

// ---- Regions and everyday loads ----

const std::vector<Region>& Regions() {
  // Order matters: RegionOf falls back to the first row, and the breakers are offered in the order
  // given.
  static const std::vector<Region> regions = {
      {"us", "United States and Canada (120 V)", 120, {15, 20}, 15},
      {"uk", "United Kingdom (230 V)", 230, {13, 16, 10}, 13},
      {"eu", "Europe (230 V)", 230, {16, 10, 13}, 16},
      {"au", "Australia and New Zealand (230 V)", 230, {10, 16, 13}, 10},
  };
  return regions;
}

// Ignores case and surrounding blanks, so " UK " finds uk. An empty or unknown id gives us;
// ValidRegion tells that fallback from a real match.
Region RegionOf(std::string_view id) {
  const std::string want = base::ToLower(base::TrimSpace(id));
  for (const Region& r : Regions()) {
    if (r.ID == want) return r;
  }
  return Regions().front();
}

bool ValidRegion(std::string_view id) {
  const std::string want = base::ToLower(base::TrimSpace(id));
  return std::any_of(Regions().begin(), Regions().end(), [&](const Region& r) { return r.ID == want; });
}

const std::vector<Everyday>& EverydayLoads() {
  // Where two loads have the same watts, Comparable names the earlier one, so 1500 W reads as the
  // hair dryer.
  static const std::vector<Everyday> loads = {
      {"a phone charger", 10},          {"a laptop", 60},      {"a TV", 100},      {"a blender", 400},
      {"a coffee maker", 900},          {"a microwave", 1000}, {"a vacuum", 1200}, {"a hair dryer on high", 1500},
      {"a space heater on high", 1500},
  };
  return loads;
}

// ---- Sums and words ----

double RoundHalfAway(double v) { return std::round(v); }

AmpWatts AmpDraw(double rated_w, int64_t channels, std::string_view amp_class) {
  // Without a rating or channels there is no draw at all, not even the idle watts.
  if (rated_w <= 0 || channels <= 0) return {};
  const bool ab = base::EqualFold(amp_class, "ab");
  const double efficiency = ab ? 0.5 : 0.8;
  const double idle = ab ? 60 : 25;
  const double total = static_cast<double>(channels) * rated_w;
  // Typical draw takes an eighth of the rated output and peak a third, each divided by the
  // efficiency, plus idle. Two channels of 500 W give 181 and 442 W in class D, 310 and 727 W in
  // class AB.
  return {RoundHalfAway(0.125 * total / efficiency + idle), RoundHalfAway(total / 3 / efficiency + idle)};
}

int64_t Watts(double amps, double volts) { return static_cast<int64_t>(RoundHalfAway(amps * volts)); }

std::string Group(double watts) {
  const double r = RoundHalfAway(watts);
  // Appended rather than concatenated: GCC 12 warns falsely on the temporary.
  if (r < 0) {
    // Recurses once with the positive value, so the minus sign isn't counted as a digit: -1234
    // gives -1,234.
    std::string neg = "-";
    neg += Group(-r);
    return neg;
  }
  std::string digits = fmt::format("{:.0f}", r);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 1234567,
    // before the 2 and the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// One decimal, then one trailing "0" and one trailing "." dropped.
std::string libraryOneDecimal(double v) {
  std::string s = fmt::format("{:.1f}", v);
  // The order matters: 10.0 loses its zero, then its point, and the zero of 10 stays because the
  // last check looks for a point. 10.4 is left alone.
  if (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

std::string libraryCount(double n) {
  static const std::vector<std::pair<double, std::string_view>> words = {{1.5, "one and a half"},   {2, "two"},
                                                                         {2.5, "two and a half"},   {3, "three"},
                                                                         {3.5, "three and a half"}, {4, "four"}};
  for (const auto& [v, w] : words) {
    // Exact comparison works because the caller passes multiples of one half, which a double holds
    // exactly. Counts beyond four are written in digits, such as 4.5.
    if (v == n) return std::string(w);
  }
  return libraryOneDecimal(n);
}

std::string_view librarySize(double ratio) {
  if (ratio < 0.85) return "a bit less than";
  if (ratio > 1.15) return "a bit more than";
  return "about like";
}

}  // namespace

std::string Comparable(double watts) {
  if (watts <= 0) return "";
  if (watts > 1800) {
    // Counts in heaters of 1500 W, rounded to the nearest half. 4000 W is 2.67 heaters, rounded to
    // 2.5; the gap of 0.17 is over 0.15, so it reads "a bit more than two and a half space heaters
    // on high (3,750 W)".
    const double n = watts / 1500;
    const double r = RoundHalfAway(2 * n) / 2;
    std::string_view word = "about like";
    if (std::abs(n - r) > 0.15) word = n > r ? "a bit more than" : "a bit less than";
    return fmt::format("{} {} space heaters on high ({} W)", word, libraryCount(r), Group(r * 1500));
  }
  const Everyday* best = nullptr;
  double best_d = 0;
  for (const Everyday& e : EverydayLoads()) {
    // Compares by ratio rather than by difference: 30 W is half a laptop but three times a phone
    // charger, so the laptop is chosen although the charger is nearer in watts. The logarithm
    // needs watts above 0, which the first check ensures.
    const double d = std::abs(std::log(watts / e.Watts));
    if (best == nullptr || d < best_d) {
      best = &e;
      best_d = d;
    }
  }
  return fmt::format("{} {} ({} W)", librarySize(watts / best->Watts), best->Name, Group(best->Watts));
}

std::string Teach(const Region& region) {
  // For us, 80% of 15 A is 12 A, and at 120 V that makes 1,440 W; for uk, 13 A gives 10.4 A and
  // 2,392 W.
  const double a = 0.8 * static_cast<double>(region.Default);
  return fmt::format(
      "Your outlets are {} volts; what adds up is how many amps your gear pulls. A {} A circuit carries about {} A "
      "for a whole show (80%), about {} W.",
      region.Volts, region.Default, libraryOneDecimal(a), Group(static_cast<double>(region.Volts) * a));
}

}  // namespace tovanel::power
