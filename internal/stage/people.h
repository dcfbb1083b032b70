#pragma once
// People in console names. Channel and mix names are short and typed in a
// hurry (Tobi Vox, PASTOR, ELIN.IEM, Bram Wedge); these read the person a
// name stands for, tell two spellings of one person apart from two people,
// and guess what a console mix is for and whose it is.
//
//   stage::PersonIn("Pastor Bram Lav")      "Pastor Bram"
//   stage::SamePerson("Tobi", "Tobias")     true
//   auto known = stage::ChannelPeople(model, &file, stage::LabelPersonsOf(svc));
//   auto g = stage::GuessMix("bus", 3, "ELIN.IEM", known);   // {"iem", "Elin", "named ELIN.IEM"}

#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/stage/labelmemo.h"

namespace tovanel::stage {

// The nine mix types, in their fixed order.
const std::vector<std::string>& MixTypes();
// "iem", "wedge" and "headphones": somebody's own mix.
bool PersonalMixType(std::string_view type);

// The words of a name, split at blanks and . _ - / ( ) , : +
std::vector<std::string> NameTokens(std::string_view name);
// Looks like a written first or last name: Tobi, O'Hara, Ed (not TOBI, DJ).
bool NameWord(std::string_view word);
// Not empty, and letters only (Unicode's).
bool IsLetters(std::string_view text);
// The person the name stands for, one to three words, or "".
std::string PersonIn(std::string_view name);
// Two spellings of one person: Tobi and Tobias, Rafa and Rafael.
bool SamePerson(std::string_view a, std::string_view b);

// The people known so far, in the order they were added.
class KnownPeople {
 public:
  // The entry for the same person (equal but for case first, then
  // SamePerson), in the entry's own spelling; "" when none.
  std::string Find(std::string_view name) const;
  // Appends the name unless an entry equal to it but for case is there.
  void Add(std::string_view name);
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

class Service;

// PersonIn of each channel label, remembered for one service: every view
// builds its people from the same labels.
struct LabelPersons : LabelMemo<std::string> {};
// The service's own (its State).
LabelPersons& LabelPersonsOf(const Service& svc);

// The band file's players that are not groups, then the people the
// console's channel and aux labels stand for (PersonIn through persons);
// file may be nullptr.
KnownPeople ChannelPeople(const assistant::Model& model, const band::File* file, LabelPersons& persons);

struct MixGuess {
  std::string Type;   // one of MixTypes
  std::string Owner;  // a person's name, or ""
  std::string Why;    // the reason in words

  bool operator==(const MixGuess&) const = default;
};
// What a console mix (kind "main", "bus" or "mtx", its number and name) is
// for, and whose it is.
MixGuess GuessMix(std::string_view kind, int num, std::string_view name, const KnownPeople& known);

}  // namespace tovanel::stage
