#include "internal/sourcetypes/classify.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::sourcetypes {

namespace {

struct NameRule {
  std::string_view Type;
  const char* Pattern;
};

// Tried in this order; each pattern must match a whole word of the name.
// Talkback and room words must stand alone, the others may carry a number
// (kick2, tom3).
constexpr NameRule kNameRules[] = {
    {"talkback", "^(talkback|tb|talk)$"},
    {"ambient", "^(room|amb|ambient|ambience|aud|audience|crowd|rta)$"},
    {"kick", R"(^(kick|kik|kck|bd|bassdrum)\d*$)"},
    {"snare", R"(^(snare|snr|sn|sd)\d*$)"},
    {"hihat", R"(^(hat|hihat|hats)\d*$)"},
    {"toms", R"(^(tom|toms|rack|floor|ft|rt)\d*$)"},
    {"cymbals", R"(^(oh|ohl|ohr|overhead|overheads|cym|cymbal|cymbals|ride|crash)\d*$)"},
    {"percussion", R"(^(perc|conga|congas|cajon|bongo|bongos|shaker|tamb|vibes)\d*$)"},
    {"choir", R"(^(choir|chr)\d*$)"},
    {"speech", R"(^(lectern|pulpit|podium|table|lav|headset|pastor|speech|reader|mc|host|announce|hh|handheld)\d*$)"},
    {"computer", R"(^(pp|propresenter|pro7|video|laptop|computer|pc|mac|stream|zoom)\d*$)"},
    {"playback", R"(^(trk|track|tracks|click|cue|cues|stems|playback|music|walkin|bgm|dj|2tr)\d*$)"},
    {"bass", R"(^(bass|bss|bgtr|pedals|upright)\d*$)"},
    {"acoustic-guitar", R"(^(ac|acg|acgtr|acoustic|banjo|mando|mandolin|dobro|uke)\d*$)"},
    {"electric-guitar", R"(^(gtr|eg|egtr|guitar|elec)\d*$)"},
    {"piano", R"(^(piano|pno|grand)\d*$)"},
    {"organ", R"(^(organ|org|b3|hammond)\d*$)"},
    {"keys", R"(^(keys|key|kbd|keyboard|synth|nord|rhodes)\d*$)"},
    {"strings", R"(^(fiddle|violin|vln|viola|cello|vc|strings)\d*$)"},
    {"horns", R"(^(sax|tpt|trumpet|tbn|trombone|horn|horns|tuba|flute|whistle|harp|harmonica|clarinet)\d*$)"},
    // A pad is an e-drum's as often as a synth's sound: after every
    // instrument, so Synth Pad is keys, and never on an instrument's source
    // (a keyboard's Pad), only on a drum's or one whose name says no more.
    {"percussion", R"(^pads?\d*$)"},
    // Not a type of its own: lead or backing is the singer's business
    // (Vocal), so this word only says someone sings into the source.
    {"voice", R"(^(vox|voc|vocal|vocals|voice|bv|bvs|bgv|bgvs|sing|singer)\d*$)"},
};

// Every rule in one anchored set, matched once per word: a name is
// classified on every plan and page read, and trying twenty patterns one by
// one on each word was most of the cost. The set answers which rules match
// a word; the lowest index wins, as the rules' order says.
class Rules {
 public:
  Rules() : set_(re2::RE2::Options(), re2::RE2::ANCHOR_BOTH) {
    for (const NameRule& r : kNameRules) {
      if (set_.Add(r.Pattern, nullptr) < 0) std::abort();  // fixed patterns: a typo shows in every test
    }
    if (!set_.Compile()) std::abort();
    voice_word_ = Of({"voice"});
    voice_ = Of({"talkback", "choir", "speech"});
    drum_ = Of({"kick", "snare", "hihat", "toms", "cymbals", "percussion"});
    instrument_ = ~(voice_word_ | Of({"choir", "speech"}) | Pad()) & All();
    unsaid_ = ~voice_word_ & All();
    no_speech_ = unsaid_ & ~Of({"speech"});
  }

  // The rules that may name a source of each kind of what it is. A voice's
  // name may still say it is talkback, a choir or speech; a drum's which
  // drum; an instrument's any instrument (a kick on an instrument mic is
  // common) but never a voice; a source whose kind says nothing, anything,
  // speech only where no kind rules out a handheld.
  uint32_t Voice() const { return voice_; }
  uint32_t Drum() const { return drum_; }
  uint32_t Instrument() const { return instrument_; }
  uint32_t Unsaid(bool speech) const { return speech ? unsaid_ : no_speech_; }

  // Whether a word says someone sings into the source (vox, bgv...).
  bool VoiceWord(const std::vector<std::string_view>& words) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return (Hits(w) & voice_word_) != 0; });
  }

  // The first rule, in order, among allowed that matches any of the words.
  // Empty when none does.
  std::string_view Match(const std::vector<std::string_view>& words, uint32_t allowed) const {
    int best = static_cast<int>(std::size(kNameRules));
    for (std::string_view w : words) {
      const uint32_t hits = Hits(w) & allowed;
      if (hits != 0) best = std::min(best, std::countr_zero(hits));
    }
    return best < static_cast<int>(std::size(kNameRules)) ? kNameRules[best].Type : std::string_view();
  }

 private:
  static_assert(std::size(kNameRules) <= 32, "one bit a rule");

  static constexpr uint32_t All() {
    return std::size(kNameRules) == 32 ? ~uint32_t{0} : (uint32_t{1} << std::size(kNameRules)) - 1;
  }

  // The pad's rule, the last of the percussion's.
  static uint32_t Pad() {
    for (size_t i = std::size(kNameRules); i-- > 0;) {
      if (kNameRules[i].Type == "percussion") return uint32_t{1} << i;
    }
    return 0;
  }

  static uint32_t Of(std::initializer_list<std::string_view> types) {
    uint32_t mask = 0;
    for (size_t i = 0; i < std::size(kNameRules); ++i) {
      if (std::find(types.begin(), types.end(), kNameRules[i].Type) != types.end()) mask |= uint32_t{1} << i;
    }
    return mask;
  }

  // The rules a word matches, a bit a rule. The same few dozen words
  // (kick, vox, 1, 2...) come back on every plan and page read, so each
  // word's answer is remembered; words are typed in band files, so the
  // memo forgets all rather than grow without bound.
  uint32_t Hits(std::string_view word) const EXCLUDES(mu_) {
    {
      base::MutexLock lock(mu_);
      if (auto it = seen_.find(word); it != seen_.end()) return it->second;
    }
    std::vector<int> matched;
    uint32_t hits = 0;
    if (set_.Match(word, &matched)) {
      for (int i : matched) hits |= uint32_t{1} << i;
    }
    base::MutexLock lock(mu_);
    if (seen_.size() >= kMaxWords) seen_.clear();
    seen_.emplace(std::string(word), hits);
    return hits;
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static constexpr size_t kMaxWords = 4096;

  re2::RE2::Set set_;
  uint32_t voice_word_ = 0, voice_ = 0, drum_ = 0, instrument_ = 0, unsaid_ = 0, no_speech_ = 0;
  mutable base::Mutex mu_;
  mutable std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> seen_ GUARDED_BY(mu_);
};

// Compiled once, on first use, and shared by every thread (RE2::Set::Match
// is safe to call at the same time).
const Rules& NameRules() {
  static const Rules rules;
  return rules;
}

// The words of a lower-cased name: the runs of a-z and 0-9 (the splitter
// [^a-z0-9]+); empty words never occur. "Bass Drum" is one word, the kick's,
// else its first word would make it a bass.
std::vector<std::string_view> Words(std::string_view lower) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i <= lower.size(); ++i) {
    const bool word = i < lower.size() && ((lower[i] >= 'a' && lower[i] <= 'z') || (lower[i] >= '0' && lower[i] <= '9'));
    if (word && start == std::string_view::npos) start = i;
    if (!word && start != std::string_view::npos) {
      const std::string_view w = lower.substr(start, i - start);
      if (!out.empty() && out.back() == "bass" && (w == "drum" || w == "drums")) {
        out.back() = "bassdrum";
      } else {
        out.push_back(w);
      }
      start = std::string_view::npos;
    }
  }
  return out;
}

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool HasAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (Has(s, p)) return true;
  }
  return false;
}

// A voice's name that ends in a word for a mic people talk into (Officiant
// Mic, Lapel, QA2, Q&A): an event's handheld or lav, said nowhere else.
bool TalkEnding(const std::vector<std::string_view>& words) {
  static const RE2 kEnd(R"(^(mic|hh|handheld|lectern|podium|table|headset|lav|lapel|pa|announce|speech|qa)\d*$)");
  static const RE2 kAnswer(R"(^a\d*$)");
  if (words.empty()) return false;
  if (RE2::FullMatch(words.back(), kEnd)) return true;
  return words.size() >= 2 && words[words.size() - 2] == "q" && RE2::FullMatch(words.back(), kAnswer);
}

std::string_view Vocal(const band::Musician* m, const band::Source& s, std::string_view role,
                       const std::vector<std::string_view>& words) {
  if (s.Stand == "lectern" || s.Stand == "table") return "speech";
  for (const auto& bus : s.Buses) {
    const std::string up = base::ToUpperUnicode(bus);
    if (up == "CHOIR") return "choir";
    if (up == "SPEECH") return "speech";
  }
  // Whoever sings into it says first what it is; only a mic nobody is said
  // to sing into is speech by how its name ends.
  if (m == nullptr) return TalkEnding(words) ? "speech" : "backing-vocal";
  if (m->Sings == "speaking" || HasAny(role, {"speak", "pastor", "speech"})) return "speech";
  if (Has(role, "choir")) return "choir";
  if (m->Sings == "lead" || m->Sings == "trades-lead") return "lead-vocal";
  if (m->Sings == "backing") return "backing-vocal";
  if (HasAny(role, {"vocal", "sing"})) return "lead-vocal";
  return TalkEnding(words) ? "speech" : "backing-vocal";
}

// The instrument a role names, or empty.
std::string_view PlayedBy(std::string_view role) {
  if (Has(role, "drum")) return "drums";
  if (Has(role, "perc")) return "percussion";
  if (Has(role, "bass")) return "bass";
  if (HasAny(role, {"acoustic", "banjo", "mandolin"})) return "acoustic-guitar";
  if (Has(role, "guitar")) return "electric-guitar";
  if (Has(role, "piano")) return "piano";
  if (Has(role, "organ")) return "organ";
  if (HasAny(role, {"key", "synth"})) return "keys";
  if (HasAny(role, {"fiddle", "violin", "cello", "viola"})) return "strings";
  if (HasAny(role, {"sax", "trumpet", "horn", "flute", "trombone"})) return "horns";
  return {};
}

// What a source is, before anything its name says.
enum class What {
  kUnsaid,      // its kind says nothing: the name decides
  kVoice,       // someone sings or speaks into it
  kDrum,        // a mic on the kit, a pad
  kInstrument,  // any other instrument's mic or line, never a voice
};

// The kinds band files give their sources, by what each says the source
// is. Playback, room mics and talkback are typed before any of this.
struct KindRule {
  std::string_view Kind;
  What Is;
};
constexpr KindRule kKinds[] = {
    {"vocal-mic", What::kVoice},       {"md-mic", What::kVoice},          {"drum-mic", What::kDrum},
    {"drum", What::kDrum},             {"drums", What::kDrum},            {"kick-mic", What::kDrum},
    {"e-drum", What::kDrum},           {"instrument-mic", What::kInstrument}, {"di", What::kInstrument},
    {"modeler", What::kInstrument},    {"keyboard", What::kInstrument},   {"amp", What::kInstrument},
    {"dj-deck", What::kInstrument},
};

// The words of a kind that name a drum, "mic" left out: tom, snare-mic,
// floor-tom and overhead are a drum's kinds as much as drum-mic is.
std::vector<std::string_view> KindWords(const std::string& lower) {
  std::vector<std::string_view> out;
  for (std::string_view w : Words(lower)) {
    if (w != "mic") out.push_back(w);
  }
  return out;
}

// What the kind says the source is; nullopt for a kind nobody knows (and
// for no kind), whose name is all there is to go on.
std::optional<What> WhatTheKindSays(std::string_view kind) {
  for (const KindRule& k : kKinds) {
    if (k.Kind == kind) return k.Is;
  }
  const std::string lower = base::ToLowerUnicode(kind);
  if (!NameRules().Match(KindWords(lower), NameRules().Drum()).empty()) return What::kDrum;
  return std::nullopt;
}

// A word of a source's name that says it is an instrument's line, though
// no type is named after it: a lead singer's "Ben DI" is his guitar.
bool LineWord(const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return w == "di" || w == "amp" || w == "cab" || w == "line" || w == "pickup" || w == "box";
  });
}

What WhatItIs(const band::Musician* musician, const band::Source& source, std::string_view role,
              const std::vector<std::string_view>& words) {
  // Read your setup's answers, kept on the source.
  if (source.SourceType == "vocal") return What::kVoice;
  if (source.SourceType == "instrument") return What::kInstrument;
  if (const std::optional<What> said = WhatTheKindSays(source.Kind)) return *said;
  // Of a source of no kind, a word like "Vox" says who uses it, and so
  // does an owner who sings and plays nothing: Kick Vox is the kick
  // player's mic to sing into, Hat Trick Lead the singer's.
  if (NameRules().VoiceWord(words)) return What::kVoice;
  if (musician && PlayedBy(role).empty() &&
      (!musician->Sings.empty() || HasAny(role, {"vocal", "sing", "choir", "speak", "pastor", "speech"}))) {
    return What::kVoice;
  }
  // The one who sings lead, by the band file or by the answer given in
  // Read your setup, sings into a source of theirs whose name names no
  // instrument, whatever else they play: the guitarist's "Ben" is his mic.
  if (musician && (musician->Sings == "lead" || musician->Sings == "trades-lead") &&
      NameRules().Match(words, NameRules().Unsaid(false)).empty() && !LineWord(words)) {
    return What::kVoice;
  }
  return What::kUnsaid;
}

// The first name rule among allowed that matches. "Tom" beside other
// words is more often the player's name than the drum: Tom Gtr is a
// guitar. It stays the drum when it stands alone, carries a number (Tom1)
// or another word is a tom too (Floor Tom).
std::string_view ByName(const std::vector<std::string_view>& words, uint32_t allowed) {
  std::string_view type = NameRules().Match(words, allowed);
  if (type == "toms" && words.size() > 1 && std::find(words.begin(), words.end(), "tom") != words.end()) {
    std::vector<std::string_view> rest;
    for (std::string_view w : words) {
      if (w != "tom") rest.push_back(w);
    }
    const std::string_view other = NameRules().Match(rest, allowed);
    if (other != "toms" && !other.empty()) type = other;
  }
  return type;
}

}  // namespace

bool KnownKind(std::string_view kind) {
  if (kind.empty() || kind == "playback" || kind == "room-mic" || kind == "talkback") return true;
  return WhatTheKindSays(kind).has_value();
}

std::string UnknownKindWords(std::string_view kind) {
  if (KnownKind(kind)) return "";
  std::string out = "kind " + base::Quote(kind) + " isn't one Tovanel knows: pick one of ";
  bool first = true;
  for (std::string_view k : OfferedKinds()) {
    if (!first) out += ", ";
    out += k;
    first = false;
  }
  return out + ", or none to type it by its name";
}

std::string_view ClassifyWords(std::string_view words) {
  const std::string lower = base::ToLowerUnicode(words);
  const std::vector<std::string_view> list = Words(lower);
  if (NameRules().VoiceWord(list)) return "backing-vocal";
  const std::string_view type = ByName(list, NameRules().Unsaid(false));
  return type.empty() ? "other" : type;
}

std::string_view Classify(const band::Musician* musician, const band::Source& source) {
  // A type someone chose stands, whatever the name.
  if (const Type* chosen = Default(source.SourceType)) return chosen->ID;
  if (source.Kind == "playback") return "playback";
  if (source.Kind == "room-mic") return "ambient";
  if (source.Kind == "talkback") return "talkback";

  const std::string name = base::ToLowerUnicode(source.Name);
  const std::vector<std::string_view> words = Words(name);
  const std::string role = musician ? base::ToLowerUnicode(musician->Role) : std::string();
  const Rules& rules = NameRules();

  switch (WhatItIs(musician, source, role, words)) {
    case What::kVoice: {
      const std::string_view type = ByName(words, rules.Voice());
      return type.empty() ? Vocal(musician, source, role, words) : type;
    }
    case What::kDrum: {
      std::string_view type = ByName(words, rules.Drum());
      // A kind that names the drum says which when the name doesn't: a
      // "tom" named for its player is a tom.
      if (type.empty()) type = ByName(KindWords(base::ToLowerUnicode(source.Kind)), rules.Drum());
      if (!type.empty()) return type;
      return Has(role, "perc") ? "percussion" : "drums";
    }
    case What::kInstrument: {
      const std::string_view type = ByName(words, rules.Instrument());
      if (!type.empty()) return type;
      if (const std::string_view played = PlayedBy(role); !played.empty()) return played;
      break;
    }
    case What::kUnsaid: {
      // A handheld is speech only on a source of no kind; "HH" on a mic
      // of some other kind is the hi-hat player's business.
      const std::string_view type = ByName(words, rules.Unsaid(source.Kind.empty()));
      if (!type.empty()) return type;
      if (const std::string_view played = PlayedBy(role); !played.empty()) return played;
      if (Has(role, "choir")) return "choir";
      if (HasAny(role, {"speak", "pastor", "speech"})) return "speech";
      break;
    }
  }
  if (source.Kind == "modeler") return "electric-guitar";
  if (source.Kind == "keyboard") return "keys";
  return "other";
}

}  // namespace tovanel::sourcetypes
