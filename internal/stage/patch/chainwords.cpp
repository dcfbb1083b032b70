// The small wording rules the stage-box sentences are built from.

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/plain.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::patch {

namespace {

// The first word of a text, split at white space of any kind.
std::string_view firstWord(std::string_view s) {
  size_t end = 0;
  while (end < s.size()) {
    const base::Rune r = base::DecodeRune(s.substr(end));
    // A length of zero must end the loop, since end would otherwise stop advancing.
    if (r.len == 0 || base::IsSpace(r.r)) break;
    end += r.len;
  }
  return s.substr(0, end);
}

}  // namespace

std::string listWords(const std::vector<std::string>& words) { return JoinAnd(words); }

std::string an(std::string_view word) {
  // The space stays even without a word, so a caller can append its own text straight after the
  // article.
  if (word.empty()) return "a ";
  // Letters whose names start with a vowel sound: an F8, an S16, an M32.
  static constexpr std::string_view kVowelSound = "AEFHILMNORSX";
  const char c = word.front();
  // Only ASCII letters are raised here. The first byte of an accented letter stays as it is,
  // matches nothing in the list and so gets "a".
  const char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (kVowelSound.find(up) != std::string_view::npos) return "an " + std::string(word);
  return "a " + std::string(word);
}

std::string chainWords(const std::vector<std::string>& models) {
  std::string out;
  for (size_t i = 0; i < models.size(); ++i) {
    if (i > 0) out += " then ";
    out += an(models[i]);
  }
  return out;
}

std::string atWhere(std::string_view where) {
  const std::string_view text = base::TrimSpaceUnicode(where);
  if (text.empty()) return "";
  const base::Rune r = base::DecodeRune(text);
  // Only the first character is lowered, decoded as a whole so that a multi-byte letter isn't cut;
  // capitals later in a name survive.
  const std::string phrase = base::ToLowerUnicode(text.substr(0, r.len)) + std::string(text.substr(r.len));
  // Words that already say where, so the phrase needs nothing in front. The three sets hold
  // lower-case words, since they are looked up with the lowered first word, and they share no
  // entry, so the order of the checks below doesn't change the result.
  static const std::set<std::string, std::less<>> says = {
      "at",    "by",     "in",     "on",     "up",     "off",     "down",     "near",
      "under", "behind", "beside", "inside", "outside", "upstage", "downstage"};
  static const std::set<std::string, std::less<>> rooms = {"pit",     "loft",    "booth",   "choir",    "balcony",
                                                           "chancel", "gallery", "narthex", "sanctuary"};
  static const std::set<std::string, std::less<>> spots = {"back",  "fohs",  "left",   "front", "house",
                                                           "right", "stage", "center", "centre"};
  // The whole first word is lowered for the lookup only; the sentence is built from phrase.
  const std::string word = base::ToLowerUnicode(firstWord(text));
  if (says.contains(word)) return phrase;
  if (rooms.contains(word)) return "in the " + phrase;
  if (spots.contains(word)) return "at " + phrase;
  return "at the " + phrase;
}

std::string linkWords(std::string_view status, std::string_view box) {
  const std::string s = base::ToUpperUnicode(base::TrimSpaceUnicode(status));
  // An empty result means there is nothing to tell.
  if (s.empty() || s == "OK") return "";
  if (s == "ERR") return "the link has errors: check the cable, and that the box and the console share a clock";
  if (s == "UPD") {
    const std::string who = box.empty() ? std::string("the box") : "the " + std::string(box);
    return "the console flags an update for " + who + ": see its AES50 page on the console";
  }
  return "the console shows an unusual link state: see its AES50 page on the console";
}

std::string errorWords(int64_t corrected, int64_t uncorrected) {
  const int64_t total = corrected + uncorrected;
  if (total == 0) return "";
  std::string out =
      fmt::format("{} error{} since it was plugged in or the count was cleared", total, total == 1 ? "" : "s");
  if (uncorrected == 0) {
    out += " (all corrected, no sound lost)";
  } else if (corrected == 0) {
    // With nothing corrected, total equals uncorrected, so it can choose between "it" for one and
    // "each" for more.
    out += fmt::format(" ({} lost a little sound)", total == 1 ? "it" : "each");
  } else {
    out += fmt::format(" ({} corrected, {} lost a little sound)", corrected, uncorrected);
  }
  return out;
}

// Finds the type by looking for words anywhere in Mic and Notes, first match wins: a source with
// "lav" in Mic and "headset" in Notes is a lav receiver. Kind is the fallback, so a DI whose notes
// say "handheld" is still called a handheld receiver.
std::string receiverWords(const band::Source& source) {
  const std::string text = base::ToLowerUnicode(source.Mic + " " + source.Notes);
  if (contains(text, "lav")) return "lav receiver";
  if (contains(text, "headset")) return "headset receiver";
  if (contains(text, "handheld")) return "handheld receiver";
  if (source.Kind == "di" || source.Kind == "instrument-mic") return "instrument receiver";
  return "wireless receiver";
}

std::string rxWords(const band::Source& source) {
  std::string rx = receiverWords(source);
  // The general fallback already begins with "wireless", and this check keeps it from being
  // doubled.
  if (!base::HasPrefix(rx, "wireless")) rx = "wireless " + rx;
  return rx;
}

}  // namespace tovanel::stage::patch
