#pragma once
// The mix typer: what each output mix of the console is for, the same way
// everywhere. It weighs what was set by hand for the current venue, then
// the band file's monitors, then a guess from the mix's name and number.
//
//   auto typer = stage::mixes::TyperOf(svc, model);          // mixes/mixtypes.h
//   auto t = typer.Of(model.Strips.at("/bus/3"));  // {"iem", "Elin", "the band file's"}

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/stage/people.h"

namespace tovanel::stage {

class MixTyper {
 public:
  // model: the console whose channel names name people, read through
  // persons (LabelPersonsOf the service); both used while building only.
  MixTyper(const assistant::Model& model, std::optional<band::File> file,
           std::optional<std::map<std::string, std::string>> set, LabelPersons& persons);

  // The mix's type, owner and reason.
  MixGuess Of(const assistant::Strip& strip) const;

 private:
  MixGuess guess(const assistant::Strip& strip) const;

  std::optional<band::File> f_;
  std::optional<std::map<std::string, std::string>> set_;
  KnownPeople known_;
  // A view asks the same mixes several times, and the name patterns are the
  // dear part. The answer depends on the strip only through its kind,
  // number, path and name, so those are the key. A typer serves one reading
  // on one thread.
  mutable std::map<std::tuple<std::string, int, std::string, std::string>, MixGuess> memo_;
};

}  // namespace tovanel::stage
