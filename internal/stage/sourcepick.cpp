#include "internal/stage/sourcepick.h"

#include "internal/base/text.h"
#include "internal/sourcetypes/classify.h"

namespace tovanel::stage {

namespace {

// A type's group as shipped for a built-in one, so a renamed or regrouped
// built-in keeps what it is; a type of the band's own by its group.
std::string_view GroupOf(const sourcetypes::Type& type) {
  if (const sourcetypes::Type* shipped = sourcetypes::Default(type.ID)) return shipped->Group;
  return type.Group;
}

bool Instrumental(std::string_view group) { return group == "drums" || group == "instruments"; }

// The built-in type a pattern is for, read from the words it is written
// with; "" when its name alone decides. A pattern without a wildcard names
// one source by its name. The band's names read player.what ("Joe.Sax"),
// so past a dot only the rest says what a pattern is for: "TOM.*" is
// everything of Tom's, "*.SAX*" the saxes. A word for a voice ("vocal*",
// "*.VOX") makes it a pattern for voices, whatever else it says
// (sourcetypes::ClassifyWords).
std::string TypeOf(std::string_view pattern) {
  if (pattern.find_first_of("*?[") == std::string_view::npos) return "";
  std::string_view what = pattern;
  if (const size_t dot = what.find('.'); dot != std::string_view::npos) what = what.substr(dot + 1);
  std::string words;
  bool inClass = false;
  for (char c : what) {
    if (inClass) {
      inClass = c != ']';
      continue;
    }
    if (c == '[') inClass = true;
    words.push_back(c == '*' || c == '?' || c == '\\' || c == '[' ? ' ' : c);
  }
  // A voice's type stands for any voice: Is reads the wanted type's group.
  const std::string_view type = sourcetypes::ClassifyWords(words);
  return type == "other" ? "" : std::string(type);
}

// What a pattern for any player's what ("*.VOX") says of a source named
// without its player ("Vox"); "" for other patterns.
std::string Unowned(std::string_view pattern) {
  if (!pattern.starts_with("*.")) return "";
  return std::string(pattern.substr(2));
}

// Whether a source of this type is what a pattern for the built-in type
// want is for.
bool Is(std::string_view want, const band::Source& source, const sourcetypes::Type& type) {
  const sourcetypes::Type* wanted = sourcetypes::Default(want);
  if (!wanted) return true;
  if (SungInto(source, type)) return !Instrumental(wanted->Group);
  if (type.ID == want) return true;
  if (!sourcetypes::Default(type.ID)) {
    // The band's own type says what it is by its group.
    const std::string_view group = GroupOf(type);
    return group == wanted->Group || (!Instrumental(group) && group != "voices");
  }
  // A track carries whatever is on it, and "other" is no word on what a
  // source is: their names decide.
  if (type.ID == "other" || type.ID == "playback") return true;
  // A kit on one mic, an electronic kit: a drum of any kind.
  if (type.ID == "drums") return wanted->Group == "drums";
  return false;
}

}  // namespace

bool SungInto(const band::Source& source, const sourcetypes::Type& type) {
  // A person's answer in Read your setup, or a type chosen for the source,
  // is what the type already says: a vocal mic answered "instrument" is
  // played, not sung into.
  if (!source.SourceType.empty()) return GroupOf(type) == "voices";
  return source.Kind == "vocal-mic" || GroupOf(type) == "voices";
}

SourcePick::SourcePick(const std::vector<std::string>& patterns, const sourcetypes::Set& types) : types_(types) {
  rules_.reserve(patterns.size());
  for (const std::string& p : patterns) {
    std::string lower = base::ToLowerUnicode(p);
    std::string type = TypeOf(lower);
    std::string unowned = Unowned(lower);
    rules_.push_back(Rule{.pattern = std::move(lower), .type = std::move(type), .unowned = std::move(unowned)});
  }
}

bool SourcePick::Takes(const band::Musician* musician, const band::Source& source) const {
  return TakesLower(base::ToLowerUnicode(source.Name), musician, source);
}

bool SourcePick::TakesLower(std::string_view name, const band::Musician* musician, const band::Source& source) const {
  const sourcetypes::Type* type = nullptr;  // found once, and only when a rule asks
  for (const Rule& r : rules_) {
    const bool named = band::MatchesLower(r.pattern, name) ||
                       (!r.unowned.empty() && name.find('.') == std::string_view::npos &&
                        band::MatchesLower(r.unowned, name));
    if (!named) continue;
    if (r.type.empty()) return true;
    if (!type) type = &types_.For(musician, source);
    if (Is(r.type, source, *type)) return true;
  }
  return false;
}

bool canSolo(const band::File& file, const band::Musician* musician, const band::Source& source,
             const sourcetypes::Set& types) {
  if (!file.Mix || !file.Mix->Boost) return false;
  return SourcePick(file.Mix->Boost->Solos, types).Takes(musician, source);
}

}  // namespace tovanel::stage
