// The sources of a first connect: every channel and aux strip that carries
// something, with its type, owner and socket in words, and the notes on the
// strips left out.

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/band/fromconsole.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/meters/meters.h"
#include "internal/stage/channelcheck.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/words.h"

namespace tovanel::stage::roster {

namespace {

std::string KindWord(std::string_view kind) { return kind == "aux" ? "Aux" : "Channel"; }

// The first word at white space, in lower case.
std::string FirstLower(std::string_view text) {
  std::string_view t = base::TrimSpaceUnicode(text);
  size_t end = 0;
  while (end < t.size() && !base::IsASCIISpace(t[end])) ++end;
  return base::ToLowerUnicode(t.substr(0, end));
}

bool TitleFirst(std::string_view name) { return TitleWords().contains(FirstLower(name)); }

// The number part of a socket reference in words: 5, or 5–6 for more.
std::string NumberPart(const std::vector<int64_t>& ns) {
  // The list must not be empty. Only the first and last numbers are shown, so the result reads as
  // a run.
  if (ns.size() == 1) return fmt::format("{}", ns.front());
  return fmt::format("{}\u2013{}", ns.front(), ns.back());
}

// One strip taken so far, for telling later strips on its input apart.
struct KeptStrip {
  std::string Group;
  std::vector<int64_t> Numbers;
  std::string Label;
  std::string Kind;
  int Num = 0;
  // Later strips found on this strip's input, in words, gathered for the note that says they were
  // left out.
  std::vector<std::string> Same;
  std::string Port;
};

// Above this peak (dBFS) a strip carries something, as the console's own
// signal light says it.
constexpr double kSignalDB = -60;

// Either is enough: the meter's own signal flag, or a peak strictly above the limit.
bool Carries(const meters::Level& l) { return l.Signal || l.Peak > kSignalDB; }

// One common number in the same group is enough, so a mono strip on input 6 shares with a stereo
// pair on 5 and 6.
bool Shares(const KeptStrip& k, const patch::SocketRef& ref) {
  if (k.Group != ref.Group) return false;
  for (int64_t n : ref.Numbers) {
    for (int64_t m : k.Numbers) {
      if (n == m) return true;
    }
  }
  return false;
}

}  // namespace

// Puts a socket reference in the words a person would look for on stage: an input box if one
// covers it, otherwise the port on the console. A reference without numbers is returned as it
// stands.
std::string DiscCtx::socketOf(std::string_view ref) const {
  const patch::SocketRef s = patch::sockets(ref);
  if (s.Numbers.empty()) return std::string(ref);
  const int64_t n = s.Numbers.front();
  const auto count = static_cast<int64_t>(s.Numbers.size());
  for (const DiscBox& b : Boxes) {
    // The box is chosen by the first number alone.
    if (b.Port != s.Group || n < b.First || n > b.Last) continue;
    // Boxes on one port share its numbering, so the number is counted from the box's own first
    // input: with First 9 and Last 16, socket 10 is input 2 on that box, and a pair on 10 and 11
    // is inputs 2–3.
    const int64_t k = n - b.First + 1;
    if (count == 1) return fmt::format("{} input {}", b.Label, k);
    return fmt::format("{} inputs {}\u2013{}", b.Label, k, k + count - 1);
  }
  const std::string part = NumberPart(s.Numbers);
  if (s.Group == "A" || s.Group == "B" || s.Group == "C") {
    return fmt::format("AES50 {} {} {}", s.Group, count == 1 ? "input" : "inputs", part);
  }
  if (s.Group == "AUX") return "Aux input " + part;
  if (s.Group == "LCL") return "WING input " + part;
  return fmt::format("{} {}", patch::groupName(s.Group), part);
}

// The name is tried first, then the port, then the person, and the first answer wins. A strip with
// a telling name thus keeps that type even when it comes in over USB. Each answer carries its
// reason in words.
TypeWhy sourceType(std::string_view name, std::string_view port, std::string_view person) {
  const NamePatterns& p = Patterns();
  const std::pair<const re2::RE2*, std::string_view> rules[] = {
      {&p.TalkbackPattern, "talkback"}, {&p.AmbientPattern, "ambient"}, {&p.ComputerPattern, "computer"},
      {&p.PlaybackPattern, "playback"}, {&p.SpeechPattern, "speech"},   {&p.VocalPattern, "vocal"},
      {&p.InstrumentPattern, "instrument"},
  };
  const std::string named = "named " + std::string(name);
  // The rule order settles names that fit several patterns, and a match anywhere in the name
  // counts.
  for (const auto& [re, type] : rules) {
    if (re2::RE2::PartialMatch(name, *re)) return {std::string(type), named};
  }
  const std::string group(port.substr(0, port.find('.')));
  if (group == "USB" || group == "CRD" || group == "PLAY" || group == "MOD") {
    return {"computer", "it comes in over " + patch::groupName(group)};
  }
  // A person whose name starts with a title word is taken to speak, any other to sing, so this
  // test has to come first.
  if (!person.empty() && TitleFirst(person)) return {"speech", std::string(person) + " speaks"};
  if (!person.empty()) return {"vocal", fmt::format("named for {}: their mic", person)};
  return {"other", "the name doesn't say"};
}

// Chooses who a source belongs to. In the result Type holds the owner's name, not a source type,
// and an empty one leaves the choice to the user, with the reason saying what to choose.
TypeWhy groupFor(const DiscSource& source, std::string_view person, bool generic) {
  const std::string& t = source.Type;
  // samePeople recognises owners taken from a name by the opening words "named for", so this
  // wording can't change alone.
  if (!person.empty()) return {std::string(person), "named for " + std::string(person)};
  if (t == "ambient" || t == "talkback") return {"Venue mics", "the building's own mics"};
  if (t == "computer" || t == "playback") return {"Playback", "playback and computers go together"};
  // This comes after the venue and playback rules, so a strip with a default name that comes in
  // over USB still goes to Playback. For the rest, a default name can't be used as an owner, which
  // the speech rule below would do.
  if (generic) return {"", "no name on the console says whose it is"};
  if (t == "vocal" && re2::RE2::PartialMatch(source.Name, Patterns().ChoirPattern)) return {"Choir", "a choir mic"};
  if (t == "vocal") return {"", "a singer's mic nobody's named for: choose who sings on it"};
  if (t == "instrument") return {"", "an instrument nobody's named for: choose who plays it"};
  if (t == "speech") return {source.Name, "a mic on its own"};
  return {"", "the name doesn't say whose it is"};
}

// Shortens strips of one kind: "Channel 4" and "Channel 5" become "Channels 4 and 5". A single
// strip, mixed kinds, or a label with more after the number, such as a name in brackets, gives the
// plain list of whole labels.
std::string stripList(const std::vector<std::string>& labels) {
  static const re2::RE2 numbered(R"(^(\S+) ([0-9]+)$)");
  if (labels.size() < 2) return patch::listWords(labels);
  std::string first;
  std::vector<std::string> numbers;
  for (const std::string& l : labels) {
    std::string word, number;
    if (!re2::RE2::FullMatch(l, numbered, &word, &number)) return patch::listWords(labels);
    if (first.empty()) first = word;
    if (word != first) return patch::listWords(labels);
    numbers.push_back(number);
  }
  return first + "s " + patch::listWords(numbers);
}

// Anything that names neither a person nor a title counts as a group. The group and choir tests
// come first, so they win even when a person's name could be read in the text.
bool namesGroup(std::string_view name) {
  band::Musician m;
  m.Name = std::string(name);
  if (IsGroup(m) || re2::RE2::PartialMatch(name, Patterns().ChoirPattern)) return true;
  if (!PersonIn(name).empty()) return false;
  return !TitleFirst(name);
}

// Walks the strips in the console's order and drafts a source for each that is patched, named or
// heard, and not on an input already taken. Strips are dropped in stages, and only some of the
// stages leave a note.
std::pair<std::vector<DiscSource>, std::vector<std::string>> DiscCtx::discoverSources() const {
  std::vector<DiscSource> out;
  std::vector<std::string> notes;
  std::vector<KeptStrip> kept;
  const NamePatterns& p = Patterns();
  // What the meters hear now; none before their first report, when only
  // named strips are taken.
  const std::shared_ptr<meters::Client> meter = Svc != nullptr ? Svc->Meters : nullptr;
  // One snapshot of the channel levels serves the whole walk; aux levels are asked for strip by
  // strip.
  const std::optional<std::vector<meters::Level>> levels = meter ? meter->Levels() : std::nullopt;
  auto signal = [&](const assistant::Strip& strip) {
    if (!meter || strip.Num < 1) return false;
    if (strip.Kind == "aux") {
      const std::optional<meters::Level> l = meter->AuxLevel(strip.Num);
      return l && Carries(*l);
    }
    // Strip numbers start at 1 and the levels at 0, so channel 1 reads entry 0. A number beyond
    // the report counts as silent.
    return levels && static_cast<size_t>(strip.Num) <= levels->size() && Carries((*levels)[strip.Num - 1]);
  };
  int64_t unnamed = 0;  // left out for want of a name or a signal
  for (const std::string& path : Model->Order) {
    const assistant::Strip& strip = Model->Strips.at(path);
    if (strip.Kind != "ch" && strip.Kind != "aux") continue;
    // The group is what stands before the dot; without a dot, find gives npos and the whole source
    // is taken.
    const std::string_view group = std::string_view(strip.Source).substr(0, strip.Source.find('.'));
    if (group == "USR" || group == "OSC") continue;
    const std::string kindNum = fmt::format("{} {}", KindWord(strip.Kind), strip.Num);
    if (strip.Source.empty() || strip.Source.starts_with("OFF")) {
      // A named strip with no input is probably expected in the band, so its absence is explained.
      // An unnamed one is dropped without a word.
      if (!strip.Name.empty()) notes.push_back(fmt::format("{} ({}) has no input patched, so it's left out.", kindNum,
                                                           base::TrimSpaceUnicode(strip.Name)));
      continue;
    }
    // With no name of its own or from its source, and routed nowhere, the strip is dropped even if
    // it has a signal, and isn't counted among the unnamed ones.
    if (strip.Name.empty() && strip.SourceName.empty() && strip.Mains.empty() && strip.Sends.empty()) continue;
    const std::string label(base::TrimSpaceUnicode(strip.Label));
    const bool generic = (strip.Name.empty() && strip.SourceName.empty()) ||
                         re2::RE2::FullMatch(label, p.DefaultStripPattern);
    // A console's unused channels carry its default names and nothing else:
    // drafted, they would crowd the band with sources nobody plays and
    // hold channels a player's instrument is later given.
    if (generic && !signal(strip)) {
      ++unnamed;
      continue;
    }

    const band::Source src = band::SourceFromStrip(*Model, strip);
    const patch::SocketRef ref = patch::sockets(src.Port);
    // Without a group there is no input to compare, so such a strip is kept and never counts as a
    // double.
    if (!ref.Group.empty()) {
      // The first strip in console order keeps the input; later ones are only listed under it.
      auto same = std::find_if(kept.begin(), kept.end(), [&](const KeptStrip& k) { return Shares(k, ref); });
      if (same != kept.end()) {
        std::string tag = kindNum;
        // The name is added only if it differs from the kept strip's, ignoring case, since
        // repeating it would tell the reader nothing.
        if (!strip.Name.empty() && !base::EqualFoldUnicode(label, same->Label)) tag += " (" + label + ")";
        same->Same.push_back(std::move(tag));
        continue;
      }
    }
    // Recorded only after all the tests above, so a strip that was left out never claims an input.
    kept.push_back({ref.Group, ref.Numbers, label, strip.Kind, strip.Num, {}, src.Port});

    DiscSource d;
    d.Name = label;
    std::string person = PersonIn(d.Name);
    // If the name is already known, its known form replaces the one read from the label, so that
    // one person isn't drafted under two spellings.
    if (std::string known = Known.Find(person); !person.empty() && !known.empty()) person = known;
    const TypeWhy type = sourceType(d.Name, src.Port, person);
    d.Key = fmt::format("{}.{}", strip.Kind, strip.Num);
    (strip.Kind == "ch" ? d.Channel : d.Aux) = strip.Num;
    d.Port = src.Port;
    d.Socket = socketOf(src.Port);
    d.Stereo = src.Stereo;
    d.Phantom = src.Phantom;
    d.Wireless = re2::RE2::PartialMatch(d.Name, p.WirelessPattern);
    // Name and Type must be set before groupFor is called below, as it reads both from the source.
    d.Type = type.Type;
    d.TypeWhy = type.Why;
    if (const StripColorOf c = StripColor(*Values, strip.Path); c.Valid) {
      d.Color = c.Index;
      d.Lit = c.Lit;
      d.ColorHex = band::ConsoleColor{.Color = c.Index, .Lit = c.Lit}.Hex();
    }
    // A missing icon and an icon of 0 both leave the field unset.
    if (auto icon = Values->Num(strip.Path + "/icon"); icon && *icon > 0) d.Icon = static_cast<int64_t>(*icon);
    const TypeWhy who = groupFor(d, person, generic);
    d.Person = who.Type;
    d.PersonWhy = who.Why;
    out.push_back(std::move(d));
  }
  // These notes have to wait for the end of the walk, because Same grows as later strips are met.
  for (const KeptStrip& k : kept) {
    if (k.Same.empty()) continue;
    const bool one = k.Same.size() == 1;
    notes.push_back(fmt::format("{} {} the same input as {} on {} {} ({}), so {} left out.", stripList(k.Same),
                                one ? "takes" : "take", k.Label, base::ToLower(KindWord(k.Kind)), k.Num,
                                socketOf(k.Port), one ? "it's" : "they're"));
  }
  // The count goes last, after the notes on single strips.
  if (unnamed > 0) {
    const bool one = unnamed == 1;
    notes.push_back(fmt::format("{} {} with no name and no signal {} left out: name {} on the console, or play {}, "
                                "to take {} along.",
                                unnamed, one ? "channel" : "channels", one ? "is" : "are", one ? "it" : "them",
                                one ? "it" : "them", one ? "it" : "them"));
  }
  return {std::move(out), std::move(notes)};
}

// Brings the short and long forms of one person's name together across sources and mixes. First it
// collects the names, then finds the fullest form of each, then rewrites both lists in place. If a
// source says "Anna", a mix says "Anna Berg" and SamePerson agrees, both end up as "Anna Berg".
void samePeople(std::vector<DiscSource>& sources, std::vector<DiscMix>& mixes) {
  std::vector<std::string> names;
  auto collect = [&](const std::string& n) {
    if (n.empty()) return;
    for (const std::string& have : names) {
      if (base::EqualFoldUnicode(have, n)) return;
    }
    names.push_back(n);
  };
  for (const DiscSource& s : sources) {
    // Owners such as "Venue mics" or "Playback" carry other reasons and stay out, as they aren't
    // people.
    if (s.PersonWhy.starts_with("named for")) collect(s.Person);
  }
  for (const DiscMix& m : mixes) {
    if (m.Owner.empty() || !PersonalMixType(m.Type) || namesGroup(m.Owner)) continue;
    collect(m.Owner);
    // The mix's own label may hold another form of the owner's name, which is collected only if
    // both mean the same person.
    if (std::string p = PersonIn(m.Name); !p.empty() && SamePerson(p, m.Owner)) collect(p);
  }
  std::map<std::string, std::string> fuller;  // lower-case name to its fullest form
  for (const std::string& a : names) {
    std::string best = a;
    for (const std::string& b : names) {
      // A longer form must also begin with the first word of the best one so far. Length has to
      // grow strictly, so between forms of equal length the earlier one stays.
      if (SamePerson(a, b) && b.size() > best.size() && base::ToLowerUnicode(b).starts_with(FirstLower(best))) {
        best = b;
      }
    }
    // Only names that change are stored, so a failed lookup below means that the name is already
    // at its fullest.
    if (best != a) fuller[base::ToLowerUnicode(a)] = best;
  }
  for (DiscSource& s : sources) {
    auto it = fuller.find(base::ToLowerUnicode(s.Person));
    if (it == fuller.end() || !s.PersonWhy.starts_with("named for")) continue;
    // The reason quotes the short name, so it has to be built before the next line replaces it.
    s.PersonWhy = fmt::format("named for {}, and {}'s monitor mix", s.Person, it->second);
    s.Person = it->second;
  }
  for (DiscMix& m : mixes) {
    if (auto it = fuller.find(base::ToLowerUnicode(m.Owner)); it != fuller.end()) m.Owner = it->second;
  }
}

}  // namespace tovanel::stage::roster
