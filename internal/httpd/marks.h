#pragma once
// What a route touches, said where it is registered, beside its handler:
//
//   t.Handle("POST /api/settings/save", mark::kSettings, save);
//   t.Handle("GET /api/stage/console", mark::kConsole | mark::kAnyPhone, view);
//   t.Handle("POST /api/stage/apply", mark::kOperator | mark::kBand | mark::kVolunteer, apply);
//
// The router keeps the marks with the pattern and never reads them; the
// guards in front of the table do (the first read of the console, the
// journal's, paired phones, a show being planned), so a route added later is guarded the day
// it is added, and one registered without marks is listed by Unmarked().

#include <cstdint>
#include <string>

namespace tovanel::httpd {

class Marks {
 public:
  // No marks at all: what a route registered without them has.
  constexpr Marks() = default;

  constexpr Marks operator|(Marks o) const { return Marks(bits_ | o.bits_); }
  // Whether every mark of m is given.
  constexpr bool Has(Marks m) const { return (bits_ & m.bits_ & ~kGiven) == (m.bits_ & ~kGiven) && (m.bits_ & ~kGiven) != 0; }
  // Whether any of m's marks is given.
  constexpr bool Any(Marks m) const { return (bits_ & m.bits_ & ~kGiven) != 0; }
  // Whether the route was registered with marks (kNone counts).
  constexpr bool Given() const { return (bits_ & kGiven) != 0; }
  constexpr uint32_t Bits() const { return bits_; }

  friend constexpr bool operator==(Marks, Marks) = default;

  // Only the marks below make values.
  static constexpr Marks Of(uint32_t bit) { return Marks(bit | kGiven); }

 private:
  static constexpr uint32_t kGiven = 1u << 31;
  constexpr explicit Marks(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

namespace mark {

// Touches none of the things below, and no paired phone may call it.
inline constexpr Marks kNone = Marks::Of(0);

// Plans or writes against the console's whole state, or shows it: held with
// "Still reading the console (N%)…" until the first full read.
inline constexpr Marks kConsole = Marks::Of(1u << 0);
// Changes the configuration or restarts the engine: never from a phone,
// never in a show being planned (the settings belong to the live console).
inline constexpr Marks kSettings = Marks::Of(1u << 1);
// Its answer carries a secret (share codes, accept addresses, QR codes,
// tokens): never to a phone, whatever the role.
inline constexpr Marks kSecret = Marks::Of(1u << 2);
// Makes, hands out or serves the links phones open to the live console:
// never in a show being planned, whose console nobody plays.
inline constexpr Marks kLiveLinks = Marks::Of(1u << 3);
// Switches saved setups: never in a show being planned.
inline constexpr Marks kSetups = Marks::Of(1u << 4);
// Reads or reverses the undo history: held with "Still reading the undo
// history (N%)…" while the journal's file is read at start, as every route
// marked kConsole is (they write through it).
inline constexpr Marks kJournal = Marks::Of(1u << 5);

// Which paired phones may call it, by role; none of these: no phone.
inline constexpr Marks kReadonly = Marks::Of(1u << 8);
inline constexpr Marks kOperator = Marks::Of(1u << 9);
inline constexpr Marks kBand = Marks::Of(1u << 10);
inline constexpr Marks kVolunteer = Marks::Of(1u << 11);
inline constexpr Marks kAnyPhone = kReadonly | kOperator | kBand | kVolunteer;
// What an operator's, a volunteer's and a band member's phone may all post.
inline constexpr Marks kPlayers = kOperator | kBand | kVolunteer;

}  // namespace mark

// The marks in words, as `tovanel-engine routes -marks` prints them:
// "console operator band", "none" for kNone, "unmarked" for none given.
std::string MarkWords(Marks m);

}  // namespace tovanel::httpd

namespace tovanel {
// Short enough to stand beside every registration.
namespace mark = httpd::mark;
}  // namespace tovanel
