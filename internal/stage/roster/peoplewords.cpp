/*
 * Puts console strips into words for people: who is on a channel and what they play, what a bus is
 * for, what the main mix is called. MakePeopleWords boils the band's channels down to a ChanWho
 * per path, and the PeopleWords made from it answers from that map first and from the strip's
 * label otherwise. Name picks the wording by strip kind; Person, Names and NamesWords build on it.
 * What a label says by itself is remembered in the service's state, while finished names are kept
 * per object in named_.
 */
#include "internal/stage/roster/peoplewords.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/labelmemo.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::roster {

namespace {

// Gives nothing for other kinds, a plain vocal-mic included, so the caller keeps the words it has
// from the source type.
std::string MicKindWords(std::string_view kind) {
  const std::string k = base::ToLowerUnicode(kind);
  if (k == "lav" || k == "lavalier") return "lavalier";
  if (k == "headset") return "headset";
  if (k == "handheld") return "handheld mic";
  return "";
}

}  // namespace

std::string firstToken(std::string_view text) {
  std::vector<std::string> t = NameTokens(text);
  return t.empty() ? "" : t.front();
}

// A name without a dot or underscore is taken as typed, capitals and all. Otherwise its tokens are
// lowercased, abbreviations written out and the first letter raised: tokens DRUM and ROOM, with
// neither in the tables, give "Drum room".
std::string humanName(std::string_view name) {
  if (name.find('.') == std::string_view::npos && name.find('_') == std::string_view::npos) return std::string(name);
  std::vector<std::string> words;
  for (const std::string& tok : NameTokens(name)) {
    const std::string lower = base::ToLowerUnicode(tok);
    // A stereo word is dropped only after another word, so a label that starts with one isn't left
    // empty.
    if (StereoWords().contains(lower) && !words.empty()) continue;
    auto it = Abbreviations().find(lower);
    words.push_back(it == Abbreviations().end() ? lower : it->second);
  }
  // Without any token there is no front() to take, so the name is returned as it came.
  if (words.empty()) return std::string(name);
  std::string out = words.front();
  for (size_t i = 1; i < words.size(); ++i) out += " " + words[i];
  return UpperFirst(out);
}

std::vector<floor::Space> savedSpaces(const Service& svc) {
  if (!svc.Venues) return {};
  auto venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan) return {};
  return venue->Floorplan->Spaces;
}

// A named main space of the saved floorplan goes before the name the model gives: Chapel becomes
// "Chapel (main mix)". The comparison ignoring case prevents "Main mix (main mix)".
std::string HouseName(const Service& svc, const assistant::Model& model) {
  std::string name;
  for (const floor::Space& s : savedSpaces(svc)) {
    // The loop doesn't stop at a match, so with several named main spaces the last one counts.
    if (s.Main && !base::TrimSpaceUnicode(s.Name).empty()) name = s.Name;
  }
  if (name.empty()) name = mainRoomName(svc, model);
  if (name.empty() || base::EqualFoldUnicode(name, "main mix")) return "Main mix";
  return name + " (main mix)";
}

PeopleWords MakePeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model) {
  // Must come before the return, which moves the model away.
  const BandChannels band = bandChannels(svc, *model);
  return MakePeopleWords(svc, std::move(model), band);
}

// What is settled in three steps, each overriding the one before: the words for the source type,
// the kind of mic, the first word of the source's name. Every entry needs a Type and a Source;
// only Musician may be null.
PeopleWords MakePeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model,
                            const BandChannels& band) {
  std::map<std::string, ChanWho, std::less<>> channels;
  for (const BandChannel& c : band.List) {
    const sourcetypes::Type& type = *c.Type;
    ChanWho who{.TypeID = type.ID};
    if (auto it = InstrumentWords().find(type.ID); it != InstrumentWords().end()) who.What = it->second;
    if (std::string mic = MicKindWords(c.Source->Kind); !mic.empty()) who.What = mic;
    // PersonIn only decides whether the musician's name is a person's; the full name is what is
    // kept.
    if (c.Musician && !PersonIn(c.Musician->Name).empty()) who.Person = c.Musician->Name;
    const std::string tok = firstToken(c.Source->Name);
    const std::string lower = base::ToLowerUnicode(tok);
    // The source's own word is used when it is neither a person nor a known non-name, and never
    // for voices: a speech mic named Pulpit doesn't turn into "pulpit".
    if (!tok.empty() && PersonIn(tok).empty() && !NonNameWords().contains(lower) && type.ID != "lead-vocal" &&
        type.ID != "backing-vocal" && type.ID != "speech") {
      who.What = lower;
    }
    // emplace keeps the first entry when two sources share a channel.
    channels.emplace(c.Path, std::move(who));
  }
  // A statement of its own because the order of arguments isn't fixed: inside the call below, the
  // model could already be moved from.
  std::string house = HouseName(svc, *model);
  return PeopleWords(svc, std::move(model), std::move(channels), std::move(house));
}

// Depends on the label text alone, not on the band or the model, which is why it can be shared
// between PeopleWords objects.
struct PeopleWords::LabelWords {
  bool none = false;     // empty, a bare channel number or talkback
  std::string human{};   // humanName of the trimmed label
  std::string person{};  // PersonIn of it
};

// said_ points into the service's state, so the service must outlive this object.
PeopleWords::PeopleWords(const Service& svc, std::shared_ptr<const assistant::Model> model,
                         std::map<std::string, ChanWho, std::less<>> channels, std::string house)
    : m_(std::move(model)),
      ch_(std::move(channels)),
      house_(std::move(house)),
      said_(&svc.State<LabelMemo<LabelWords>>()) {}

const ChanWho* PeopleWords::known(std::string_view path) const {
  auto it = ch_.find(path);
  return it == ch_.end() ? nullptr : &it->second;
}

// Empty for a path the model doesn't have. Only main 1 gets the house name; other mains go by
// their own name, or by the room's when they have none.
std::string PeopleWords::Name(std::string_view path) const {
  const assistant::Strip* s = m_->StripAt(path);
  if (!s) return "";
  if (s->Kind == "ch" || s->Kind == "aux") return channel(*s);
  if (s->Kind == "bus" || s->Kind == "mtx") return bus(*s);
  if (s->Kind == "main") {
    if (s->Num == 1) return house_;
    return s->Name.empty() ? RoomName(*s) : s->Name;
  }
  return s->Label;
}

// Remembered under the raw label, so two spellings that differ in spaces are worked out
// separately. The result is a copy, which lets channel move strings out of it.
PeopleWords::LabelWords PeopleWords::labelWords(const std::string& raw) const {
  return said_->Of(raw, [&] {
    const NamePatterns& p = Patterns();
    const std::string label(base::TrimSpaceUnicode(raw));
    if (label.empty() || re2::RE2::FullMatch(label, p.ChNumberPattern) || Matches(label, p.TalkbackWordPattern)) {
      return LabelWords{.none = true};
    }
    return LabelWords{.human = humanName(label), .person = PersonIn(label)};
  });
}

// The label is judged first: a channel with no usable label stays nameless even when the band file
// knows it. Then Ana with ukulele gives "Ana – ukulele", and either one alone stands by itself.
std::string PeopleWords::channel(const assistant::Strip& s) const {
  LabelWords label = labelWords(s.Label);
  if (label.none) return "";
  if (const ChanWho* w = known(s.Path)) {
    if (w->TypeID == "talkback") return "";
    if (!w->Person.empty() && !w->What.empty()) return w->Person + " \u2013 " + w->What;
    if (!w->Person.empty()) return w->Person;
    if (!w->What.empty()) return UpperFirst(w->What);
    return std::move(label.human);
  }
  if (!label.person.empty()) return std::move(label.person);
  return std::move(label.human);
}

// The first pattern that fits wins, so the order matters: a label fitting both choir and vocals is
// "Choir". A bus that fits none and has no name of its own gives nothing.
std::string PeopleWords::bus(const assistant::Strip& s) const {
  const NamePatterns& p = Patterns();
  const std::string& label = s.Label;
  if (Matches(label, p.TalkbackWordPattern) || Matches(label, p.ClickTalkbackPattern)) return "";
  if (Matches(label, p.BusFXPattern)) return Matches(label, p.BusDelayPattern) ? "Effects (delay)" : "Effects (reverb)";
  if (Matches(label, p.BusTracksPattern)) return "Backing tracks";
  if (Matches(label, p.BusChoirPattern)) return "Choir";
  if (Matches(label, p.BusVocalsPattern)) return "Singers";
  if (Matches(label, p.BusDrumsPattern)) return "Drums";
  if (Matches(label, p.BusBandPattern)) {
    const std::vector<std::string> words = inside(s.Path);
    if (words.empty()) return "Band";
    std::string out = "Band: " + words.front();
    for (size_t i = 1; i < words.size(); ++i) out += ", " + words[i];
    return out;
  }
  return s.Name.empty() ? "" : label;
}

// Words come in the model's strip order, each once, so two guitar channels say "guitar" once.
// Every path in Order must be in Strips, or at() throws.
std::vector<std::string> PeopleWords::inside(std::string_view bus) const {
  std::vector<std::string> out;
  for (const std::string& path : m_->Order) {
    const assistant::Strip& s = m_->Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    for (const assistant::Route& r : s.Sends) {
      // A send at -100 or below counts as feeding nothing.
      if (r.To != bus || r.Level <= -100) continue;
      std::string word;
      if (const ChanWho* w = known(s.Path)) {
        // For a channel the band file knows, an empty What adds nothing; the label isn't tried
        // instead.
        word = w->What;
      } else if (std::string tok = firstToken(s.Label);
                 !tok.empty() && PersonIn(tok).empty() && !re2::RE2::FullMatch(s.Label, Patterns().ChNumberPattern)) {
        word = base::ToLowerUnicode(tok);
      }
      if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end()) out.push_back(std::move(word));
    }
  }
  return out;
}

std::string PeopleWords::Person(std::string_view path) const {
  if (const ChanWho* w = known(path); w && !w->Person.empty()) return w->Person;
  if (const assistant::Strip* s = m_->StripAt(path); s && (s->Kind == "ch" || s->Kind == "aux")) {
    if (std::string person = PersonIn(s->Label); !person.empty()) return person;
  }
  return Name(path);
}

// Keeps the order and repeats of the paths. Talkback strips and unknown paths are neither named
// nor counted.
std::pair<std::vector<std::string>, int> PeopleWords::Names(const std::vector<std::string>& paths) const {
  std::vector<std::string> names;
  int unnamed = 0;
  for (const std::string& path : paths) {
    const Named& n = named(path);
    if (!n.name.empty()) {
      names.push_back(n.name);
    } else if (n.unnamed) {
      ++unnamed;
    }
  }
  return {std::move(names), unnamed};
}

const PeopleWords::Named& PeopleWords::named(const std::string& path) const {
  if (auto it = named_.find(path); it != named_.end()) return it->second;
  Named n{.name = Name(path)};
  if (n.name.empty()) {
    const assistant::Strip* s = m_->StripAt(path);
    const ChanWho* w = known(path);
    // Talkback is told by the label or by the band file's type, since either one makes Name return
    // nothing on purpose.
    n.unnamed = s && !Matches(s->Label, Patterns().TalkbackWordPattern) && !(w && w->TypeID == "talkback");
  }
  return named_.emplace(path, std::move(n)).first->second;
}

// Two names and two nameless strips read "Ana, Drums, 2 unnamed channels"; with nothing to say the
// result is empty.
std::string PeopleWords::NamesWords(const std::vector<std::string>& paths) const {
  auto [names, unnamed] = Names(paths);
  if (unnamed == 1) names.emplace_back("1 unnamed channel");
  if (unnamed > 1) names.push_back(fmt::format("{} unnamed channels", unnamed));
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace tovanel::stage::roster
