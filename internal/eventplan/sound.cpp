// The console's inputs in the event's words: the band file's sources sorted
// into speech, panel, music and mics, and their names for people.

#include "internal/eventplan/sound.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/base/words.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/stage/levels/levels.h"

namespace tovanel::eventplan {
namespace {

// Matched against a speech source name's suffix: a word of these followed
// by nothing but digits names a discussion panel's mic.
const RE2& panelName() {
  static const RE2 kPanel(R"((?i)^(TABLE|PANEL)\d*$)");
  return kPanel;
}

// The pieces of a source name between ".", " " and "_", empty ones left
// out: BRIDE_LAV.2 gives BRIDE, LAV and 2.
std::vector<std::string> nameWords(std::string_view name) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != ' ' && name[i] != '_') continue;
    if (i > from) out.emplace_back(name.substr(from, i - from));
    from = i + 1;
  }
  return out;
}

// The word is one of the words of the person's name (case aside).
bool ownWord(std::string_view word, std::string_view who) {
  // Spaced by appending: GCC 12 warns of an overlap that can't happen in
  // the chain of " " + text + " ".
  auto spaced = [](std::string_view text) {
    std::string out(" ");
    out.append(base::ToLowerUnicode(text));
    out.push_back(' ');
    return out;
  };
  return spaced(who).find(spaced(word)) != std::string::npos;
}

bool anyBusNamed(const band::Source& s, std::string_view bus) {
  return std::any_of(s.Buses.begin(), s.Buses.end(),
                     [bus](const std::string& b) { return base::EqualFoldUnicode(b, bus); });
}

bool leftOut(const band::Source& s) {
  if (anyBusNamed(s, "CLICK") || base::HasSuffix(base::ToUpperUnicode(s.Name), ".IEM")) return true;
  if (s.Channel < 1 || s.Channel > 40) return true;
  return s.IEMOnly || s.Kind == "talkback" || s.Kind == "room-mic";
}

}  // namespace

std::string suffix(std::string_view name) {
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) return std::string(name.substr(dot + 1));
  std::vector<std::string> words = base::SplitSpaceUnicode(name);
  if (words.size() >= 2) return words.back();
  return std::string(name);
}

std::string micWord(std::string_view name) {
  const std::string s = base::ToUpperUnicode(suffix(name));
  auto begins = [&s](std::initializer_list<std::string_view> heads) {
    return std::any_of(heads.begin(), heads.end(), [&s](std::string_view h) { return base::HasPrefix(s, h); });
  };
  if (begins({"LAV", "LAPEL"})) return "lav";
  if (begins({"LECTERN", "PODIUM"})) return "lectern mic";
  if (begins({"TABLE"})) return "table mic";
  if (begins({"HEADSET"})) return "headset";
  if (begins({"MIC", "HH", "HANDHELD"})) return "handheld";
  return "mic";
}

std::string descriptor(std::string_view name, std::string_view who) {
  std::vector<std::string> words = nameWords(name);
  if (!words.empty()) words.pop_back();
  std::string out;
  for (const std::string& w : words) {
    if (ownWord(w, who)) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string partWords(std::string_view name, std::string_view who) {
  std::vector<std::string> left;
  for (std::string& w : nameWords(name)) {
    if (ownWord(w, who)) continue;
    left.push_back(w.size() > 2 ? base::ToLowerUnicode(w) : std::move(w));
  }
  if (left.empty()) return base::ToLowerUnicode(suffix(name));
  if (name.find('.') != std::string_view::npos) return left.back();
  std::string out;
  for (const std::string& w : left) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string> splitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= names.size()) {
    size_t comma = names.find(',', from);
    if (comma == std::string_view::npos) comma = names.size();
    std::string_view piece = base::TrimSpaceUnicode(names.substr(from, comma - from));
    if (!piece.empty()) out.emplace_back(piece);
    from = comma + 1;
  }
  return out;
}

std::string Input::Label() const {
  if (!Speech) {
    if (Who.empty() || Who == "Playback") return Name;
    return Part.empty() ? Who : Who + " " + Part;
  }
  const std::string d = descriptor(Name, Who);
  // The first character in upper case and the rest in lower case, so
  // BRIDE and bride both read Bride; a name in another script keeps its
  // letters.
  std::string label;
  if (d.empty()) {
    label = Who;
  } else {
    const base::Rune first = base::DecodeRune(d);
    label = base::ToUpperUnicode(d.substr(0, first.len)) + base::ToLowerUnicode(std::string_view(d).substr(first.len));
  }
  label += "'s " + Word;
  // Two speech mics that would read the same carry their source's name.
  if (!Part.empty()) label += " (" + Part + ")";
  return label;
}

std::pair<std::vector<Input>, std::vector<std::string>> Setup::People(std::string_view names) const {
  std::vector<Input> found;
  std::vector<std::string> missing;
  auto add = [&found](const Input& in) {
    const bool seen = std::any_of(found.begin(), found.end(), [&in](const Input& f) { return f.Path == in.Path; });
    if (!seen) found.push_back(in);
  };
  for (const std::string& name : splitNames(names)) {
    std::vector<const Input*> matches;
    for (const Input& in : Speech) {
      if (base::EqualFoldUnicode(in.Who, name)) matches.push_back(&in);
    }
    if (matches.empty()) {
      const std::string lower = base::ToLowerUnicode(name);
      for (const Input& in : Speech) {
        if (base::HasPrefix(base::ToLowerUnicode(in.Who), lower)) matches.push_back(&in);
      }
    }
    if (matches.empty()) missing.push_back(name);
    for (const Input* in : matches) add(*in);
  }
  return {std::move(found), std::move(missing)};
}

Setup Classify(const band::File* file, const sourcetypes::Set* types, const assistant::Model* console) {
  Setup out;
  if (file == nullptr && console == nullptr) return out;
  auto take = [&out, file, types](const band::Musician* musician, const std::string& who, const band::Source& s) {
    if (leftOut(s)) return;
    Input in{.Who = who,
             .Name = s.Name,
             .Kind = s.Kind,
             .Channel = static_cast<int>(s.Channel),
             .Path = fmt::format("/ch/{}", s.Channel),
             .Mic = s.Kind == "vocal-mic" || s.Kind == "instrument-mic"};
    // What is talking, what is music and what is neither (a singer) is the
    // volunteers' groups' rule, so an event's Music down takes down what
    // theirs does and a speech mic is one whatever its name ends with.
    const std::string group = stage::levels::groupOf(types, *file, musician, s);
    const std::string end = suffix(s.Name);
    in.Speech = group == "talking";
    if (in.Speech) {
      in.Word = micWord(s.Name);
      in.Panel = s.Stand == "table" || RE2::PartialMatch(end, panelName());
      out.Speech.push_back(in);
      if (in.Panel) out.Panel.push_back(in);
    } else if (group == "music") {
      // Lowered under the talking and by Music down: never a singer.
      out.Music.push_back(in);
    }
    if (in.Mic) out.Mics.push_back(in);
  };
  if (file) {
    for (const band::Musician& m : file->Musicians) {
      for (const band::Source& s : m.Sources) take(&m, m.Name, s);
    }
    if (file->Playback) {
      for (const band::Source& s : file->Playback->Sources) take(nullptr, "Playback", s);
    }
  }
  if (console) {
    // A channel only the console has is music by its label as the
    // volunteers' Music down finds it (Guitar, Walk-in), never a voice
    // (Music Vox). It has nobody to open it for, so it is no speech input.
    for (const stage::levels::ConsoleOnly& c : stage::levels::consoleOnly(types, *console, file)) {
      if (c.Group != "music") continue;
      const int n = c.Path.starts_with("/ch/") ? stage::levels::stripOrder(c.Path) : 0;
      out.Music.push_back(Input{.Name = c.Label, .Channel = n, .Path = c.Path});
    }
  }

  // Speech mics that would read the same (a person's two table mics named
  // PANEL.1 and PANEL.2, two people's of one descriptor) are told apart by
  // their source's names as written, else by their people's, else by their
  // channels, on every copy of them.
  std::map<std::string, std::vector<const Input*>> said;
  for (const Input& in : out.Speech) said[in.Label()].push_back(&in);
  std::map<std::string, std::string> named;  // strip path to what tells it apart
  for (const auto& [label, same] : said) {
    if (same.size() < 2) continue;
    for (const Input* in : same) {
      const auto alone = [&same, in](auto field) {
        return std::none_of(same.begin(), same.end(),
                            [&](const Input* other) { return other != in && field(*other) == field(*in); });
      };
      if (alone([](const Input& i) { return i.Name; })) {
        named[in->Path] = in->Name;
      } else if (alone([](const Input& i) { return i.Who; })) {
        named[in->Path] = in->Who;
      } else {
        named[in->Path] = fmt::format("ch {}", in->Channel);
      }
    }
  }
  for (auto* list : {&out.Speech, &out.Panel, &out.Mics}) {
    for (Input& in : *list) {
      if (auto it = named.find(in.Path); in.Speech && it != named.end()) in.Part = it->second;
    }
  }

  // Part words only where a person has two music inputs or more; a
  // person's speech mics do not count.
  std::map<std::string, int> music;
  for (const Input& in : out.Music) ++music[in.Who];
  auto parts = [&music](Input& in) {
    if (!in.Speech && music[in.Who] >= 2) in.Part = partWords(in.Name, in.Who);
  };
  std::for_each(out.Music.begin(), out.Music.end(), parts);
  std::for_each(out.Mics.begin(), out.Mics.end(), parts);

  // By the console's order of strips, channels first: an aux input has no
  // channel number.
  for (auto* list : {&out.Speech, &out.Panel, &out.Music, &out.Mics}) {
    std::stable_sort(list->begin(), list->end(), [](const Input& a, const Input& b) {
      return stage::levels::stripOrder(a.Path) < stage::levels::stripOrder(b.Path);
    });
  }
  return out;
}

void to_json(base::Json& j, const Input& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Input& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Setup& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Setup& v) { base::FromJSON(j, v); }

}  // namespace tovanel::eventplan
