#include "internal/stage/mixtyper.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

MixTyper::MixTyper(const assistant::Model& model, std::optional<band::File> file,
                   std::optional<std::map<std::string, std::string>> set)
    : f_(std::move(file)), set_(std::move(set)), known_(ChannelPeople(model, f_ ? &*f_ : nullptr)) {}

MixGuess MixTyper::Of(const assistant::Strip& strip) const {
  std::string hand;
  if (set_) {
    if (auto it = set_->find(strip.Path); it != set_->end()) hand = it->second;
  }
  if (!hand.empty() && !PersonalMixType(hand)) return {hand, "", "set by hand"};

  if (f_ && strip.Kind != "main") {
    for (const band::Musician& m : f_->Musicians) {
      if (!m.Monitor) continue;
      const band::Monitor& mon = *m.Monitor;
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

std::optional<std::map<std::string, std::string>> Service::MixTypesSet() const {
  // The hand-set types live with the current venue's floorplan in the venue
  // library, which reads them out when it arrives; without one nothing was
  // set by hand.
  return std::nullopt;
}

MixTyper Service::Typer(const assistant::Model& model) const {
  auto file = Load();
  return MixTyper(model, file ? std::optional<band::File>(std::move(*file)) : std::nullopt, MixTypesSet());
}

std::set<std::string> Service::MonitorMixes(const assistant::Model& model) const {
  const MixTyper typer = Typer(model);
  std::set<std::string> out;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (s && PersonalMixType(typer.Of(*s).Type)) out.insert(path);
  }
  return out;
}

}  // namespace tovanel::stage
