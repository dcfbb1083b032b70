/*
 * Settles what an output mix is for: a type set by hand for its path wins, then the band file's
 * monitors, then a guess from its kind, number and name. Of answers from the memo and runs guess
 * on a miss; the known people come from the channel names once, when the typer is built.
 */
#include "internal/stage/mixtyper.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

MixTyper::MixTyper(const assistant::Model& model, std::optional<band::File> file,
                   std::optional<std::map<std::string, std::string>> set, LabelPersons& persons)
    : f_(std::move(file)), set_(std::move(set)), known_(ChannelPeople(model, f_ ? &*f_ : nullptr, persons)) {}

MixGuess MixTyper::Of(const assistant::Strip& strip) const {
  auto key = std::make_tuple(strip.Kind, strip.Num, strip.Path, strip.Name);
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  MixGuess g = guess(strip);
  memo_.emplace(std::move(key), g);
  return g;
}

MixGuess MixTyper::guess(const assistant::Strip& strip) const {
  std::string hand;
  if (set_) {
    if (auto it = set_->find(strip.Path); it != set_->end()) hand = it->second;
  }
  // A type that isn't personal needs no owner, so it is settled here. A personal one goes on, to
  // find whose mix it is.
  if (!hand.empty() && !PersonalMixType(hand)) return {hand, "", "set by hand"};

  if (f_ && strip.Kind != "main") {
    for (const band::Musician& m : f_->Musicians) {
      if (!m.Monitor) continue;
      const band::Monitor& mon = *m.Monitor;
      // An unnamed strip matches by path alone, else it would match a monitor whose mix name is
      // empty.
      const bool mine = mon.Path == strip.Path || (!strip.Name.empty() && base::EqualFoldUnicode(mon.Mix, strip.Name));
      if (!mine) continue;
      const std::string type = mon.Type == "wedge" ? "wedge" : mon.Type == "headphones" ? "headphones" : "iem";
      if (!hand.empty()) return {hand, m.Name, "set by hand"};
      return {type, m.Name, "the band file's"};
    }
  }

  MixGuess guess = GuessMix(strip.Kind, strip.Num, strip.Name, known_);
  if (hand.empty()) return guess;
  return {hand, PersonalMixType(guess.Type) ? guess.Owner : "", "set by hand"};
}

// The typer on the stage service, with the venue's hand-set types:
// mixes/mixtypes.h.

}  // namespace tovanel::stage
