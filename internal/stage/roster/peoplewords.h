#pragma once
// Console paths in plain words for volunteers, musicians and stage hands:
// a channel as the person and what they play (Juno – electric guitar) or
// what it is (Kick), a bus by its job (Effects (reverb), Backing tracks,
// Band: kick, bass, keys), main 1 as the main room's mix, and a list of
// paths as one phrase that counts the channels without a name.
//
//   const stage::roster::PeopleWords w = stage::roster::MakePeopleWords(svc, model);
//   w.Name("/ch/3")                       "Juno – electric guitar"
//   w.NamesWords({"/ch/1", "/ch/2"})      "Kick, 1 unnamed channel"
//
// Built once per operation from the model and the band file of the moment;
// never updated afterwards.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/labelmemo.h"

namespace tovanel::stage {
class Service;
struct BandChannels;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// One console channel as the band file knows it.
struct ChanWho {
  std::string Person{};  // the player's name when it holds a person's name
  std::string What{};    // lower-case words: kick, electric guitar, vocal
  std::string TypeID{};  // the source type's id
  bool operator==(const ChanWho&) const = default;
};

class PeopleWords {
 public:
  // svc: whose memo of what labels say it reads (the service outlives the
  // words, which serve one operation).
  PeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model,
              std::map<std::string, ChanWho, std::less<>> channels, std::string house);

  // The strip's plain name; "" when it has none worth showing.
  std::string Name(std::string_view path) const;
  // The person on that channel, else the strip's plain name.
  std::string Person(std::string_view path) const;
  // The non-empty names in order, and how many paths have none (talkback
  // and paths the model does not know are not counted).
  std::pair<std::vector<std::string>, int> Names(const std::vector<std::string>& paths) const;
  // The names and the unnamed count as one phrase.
  std::string NamesWords(const std::vector<std::string>& paths) const;

 private:
  std::string channel(const assistant::Strip& s) const;
  std::string bus(const assistant::Strip& s) const;
  std::vector<std::string> inside(std::string_view bus) const;
  const ChanWho* known(std::string_view path) const;
  // What a channel's label alone gives its plain name.
  struct LabelWords;
  LabelWords labelWords(const std::string& raw) const;

  // One path's part of Names: its name, or whether it counts as unnamed.
  struct Named {
    std::string name;
    bool unnamed = false;
  };
  const Named& named(const std::string& path) const;

  std::shared_ptr<const assistant::Model> m_;
  std::map<std::string, ChanWho, std::less<>> ch_;
  std::string house_;
  LabelMemo<LabelWords>* said_;  // the service's own (its State)
  // The rooms view names the same channels for every room it lists; the
  // words never change for one instance, which serves one operation on one
  // thread.
  mutable std::map<std::string, Named, std::less<>> named_;
};

PeopleWords MakePeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model);
// The same on the band's channels read already for that model.
PeopleWords MakePeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model,
                            const BandChannels& band);
// The main mix's plain name: "Sanctuary (main mix)", or "Main mix".
std::string HouseName(const Service& svc, const assistant::Model& model);
// The spaces saved on the current venue's floorplan; none without one.
std::vector<floor::Space> savedSpaces(const Service& svc);
// A console name made readable: gtr.L gives Guitar, BGV_2 Backing vocals 2.
std::string humanName(std::string_view name);
// The first word of a text by the name separators; "" for none.
std::string firstToken(std::string_view text);

}  // namespace tovanel::stage::roster
