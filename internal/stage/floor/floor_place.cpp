// A player's input marked wireless, a player placed from the floorplan
// page, and the words for a console socket.

#include <fmt/format.h>

#include <cctype>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

// The part before the first dot picks the wording and the digit runs after it give the numbers, so
// "AUX.1-2" reads "aux inputs 1 and 2". Without a dot, or without digits after it, no number is
// named. With more than two numbers only the first and last are told.
std::string consoleWords(std::string_view console, std::string_view socket) {
  const size_t dot = socket.find('.');
  const std::string_view group = socket.substr(0, dot);
  std::vector<int64_t> numbers;
  if (dot != std::string_view::npos) {
    // -1 means no digit run is open, which keeps a real 0 apart from no number at all.
    int64_t n = -1;
    for (char c : socket.substr(dot + 1)) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        n = (n < 0 ? 0 : n) * 10 + (c - '0');
      } else if (n >= 0) {
        numbers.push_back(n);
        n = -1;
      }
    }
    // A run that reaches the end of the socket has no character after it to close it.
    if (n >= 0) numbers.push_back(n);
  }
  const std::string_view word = group == "AUX" ? "aux input" : "input";
  if (numbers.empty()) return fmt::format("the {}, {}", console, word);
  if (numbers.size() == 1) return fmt::format("the {}, {} {}", console, word, numbers[0]);
  return fmt::format("the {}, {}s {} and {}", console, word, numbers.front(), numbers.back());
}

base::Error SetWireless(const Service& svc, std::string_view player, std::string_view input,
                        std::optional<bool> wireless) {
  player = base::TrimSpace(player);
  input = base::TrimSpace(input);
  if (player.empty()) return base::NewError("choose the player whose input it is");
  if (input.empty()) return base::Errorf("choose which of {}'s inputs it is", player);
  return svc.Edit([&](band::File& f) -> base::Error {
    for (const auto& r : SourceRefs(f)) {
      if (r.Src && base::EqualFoldUnicode(r.Who, player) && base::EqualFoldUnicode(r.Src->Name, input)) {
        // Stored as given, so an absent value replaces an earlier yes or no. Only the first
        // matching input changes.
        r.Src->Wireless = wireless;
        return {};
      }
    }
    return base::Errorf("{} has no input called {}", player, input);
  });
}

base::Error FloorPlace(const Service& svc, std::string_view player, std::optional<Point> at) {
  auto file = svc.Load();
  if (!file) return file.error();
  if (!svc.Venues) return base::NewError(std::string(kNoVenueList));
  std::string name;
  for (const auto& r : SourceRefs(*file)) {
    // Takes the band file's own spelling, since Places is keyed by the exact name while the
    // request may differ in case.
    if (!player.empty() && base::EqualFoldUnicode(r.Who, player)) name = r.Who;
  }
  if (name.empty()) return base::Errorf("no one called {} in the band file", base::Quote(player));
  auto [venue, fp, err] = Floorplans(svc).currentFloorplan();
  if (!err) {
    auto moved = placeOnStage(svc, *file, fp, name, at);
    if (!moved) return moved.error();
    // Once placeOnStage reports a move, the point is dropped, so the edit below erases the
    // player's entry in Places instead of storing a second position.
    if (*moved) at.reset();
  }
  const std::string band = file->Band;
  auto [_, editErr] = svc.Venues->EditFloorplan("", [&](Floorplan& plan) -> base::Error {
    plan.Place(band, name, at);
    return {};
  });
  return editErr;
}

}  // namespace tovanel::stage::floor
