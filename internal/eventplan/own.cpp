// The user's own templates and the mic check's setup swaps, both kept in
// the events store.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/store.h"

namespace tovanel::eventplan {
namespace {

// The limit templateName hands to line(): a name of 60 characters passes and one of 61 is refused.
constexpr int kMostTemplateName = 60;
// Caps the slug alone. SaveTemplate puts "my-" before it and may add a number after it, so an id
// can be longer than this.
constexpr size_t kMostSlug = 40;

// The number of a swap id "w<number>" (reading stops after the number);
// none when the id does not read so.
std::optional<int64_t> swapNumber(std::string_view id) {
  if (id.empty() || id[0] != 'w') return std::nullopt;
  id.remove_prefix(1);
  // std::from_chars takes a minus sign but no plus, so a plus is dropped by hand: "w+5" reads as
  // 5.
  if (!id.empty() && id[0] == '+') id.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // Covers both an id without digits, "w", and a number too large for int64_t. The end of the
  // reading is ignored, which is why "w40x" gives 40.
  if (ec != std::errc()) return std::nullopt;
  return n;
}

}  // namespace

// The empty check comes after line() has trimmed the name, so a name of blanks alone is refused
// too. Saving and renaming both call this before they take the lock, so a bad name never reaches
// the store.
base::Result<std::string> templateName(std::string_view name) {
  auto clean = line("The template's name", name, kMostTemplateName);
  if (!clean) return clean;
  if (clean->empty()) return std::unexpected(base::NewError("give the template a name, like Miller wedding"));
  return clean;
}

// Makes the readable part of a template's id: ASCII letters and digits in lower case, with one
// hyphen for each run of anything else. Different names can give the same slug, so SaveTemplate
// adds a number where needed.
std::string slug(std::string_view name) {
  // Lower case by the full rules: the one letter whose lower case is longer
  // than itself is İ, "i" and a combining dot above.
  std::string upper_dotted;
  for (size_t at = 0; at < name.size();) {
    const base::Rune r = base::DecodeRune(name.substr(at));
    if (r.r == U'\u0130') {
      // The combining dot is not an ASCII letter, so it turns into a hyphen below: "İzmir" gives
      // "i-zmir".
      upper_dotted += "i\u0307";
    } else {
      upper_dotted.append(name.substr(at, r.len));
    }
    at += r.len;
  }
  const std::string lower = base::ToLowerUnicode(upper_dotted);
  std::string out;
  std::string_view rest = lower;
  while (!rest.empty()) {
    const base::Rune r = base::DecodeRune(rest);
    rest.remove_prefix(r.len);
    if ((r.r >= 'a' && r.r <= 'z') || (r.r >= '0' && r.r <= '9')) {
      // Only ASCII gets here, so the cast loses nothing and every byte of the result is one
      // character, which lets the cut below count bytes.
      out += static_cast<char>(r.r);
    } else if (!out.empty() && out.back() != '-') {
      // A hyphen is added only after a kept character and never after another hyphen, so "
      // --Gala--  2 " gives "gala-2" with at most one hyphen left to trim at the end.
      out += '-';
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  // The cut can land just after a hyphen, which is then dropped too. As hyphens never come in
  // pairs, one step back is enough: 39 letters, a hyphen and more text give the 39 letters.
  if (out.size() > kMostSlug) out.resize(out[kMostSlug - 1] == '-' ? kMostSlug - 1 : kMostSlug);
  return out.empty() ? "template" : out;
}

// Takes the first segment in the order given and does not look for the earliest. A time that
// Twelve cannot read appears as typed: "1 segment at soon".
std::string coverLine(const std::vector<Segment>& segments) {
  if (segments.empty()) return "No segments yet";
  const std::string first = Twelve(segments.front().Time);
  if (segments.size() == 1) return "1 segment at " + first;
  return fmt::format("{} segments from {}", segments.size(), first);
}

// Looks only among the user's own templates, so a built-in id finds nothing. It neither locks nor
// loads, so callers hold mu_ and have called load(). The place returned is good until
// data_.Templates next changes.
std::optional<size_t> Store::findTemplate(std::string_view id) {
  for (size_t i = 0; i < data_.Templates.size(); ++i) {
    if (data_.Templates[i].ID == id) return i;
  }
  return std::nullopt;
}

// Compares names without regard to letter case, so "garden PARTY" finds "Garden Party". The same
// conditions hold as for findTemplate.
std::optional<size_t> Store::templateNamed(std::string_view name) {
  for (size_t i = 0; i < data_.Templates.size(); ++i) {
    if (base::EqualFoldUnicode(data_.Templates[i].Name, name)) return i;
  }
  return std::nullopt;
}

// Own templates are searched before the built-in ones. An unknown id is an empty optional, not an
// error; an error means the store could not be loaded.
base::Result<std::optional<eventplan::Template>> Store::Template(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  // Converting to the plain Template leaves the band file's text behind; callers get that only
  // through TemplateSetup.
  if (auto at = findTemplate(id)) return static_cast<const eventplan::Template&>(data_.Templates[*at]);
  for (eventplan::Template& t : Templates()) {
    if (t.ID == id) return std::move(t);
  }
  return std::nullopt;
}

// Unlike Template, this knows own templates only and gives ErrNoTemplate for a built-in id. A
// template saved without a band file gives an empty SavedSetup, not an error.
base::Result<SavedSetup> Store::TemplateSetup(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  auto at = findTemplate(id);
  if (!at) return std::unexpected(ErrNoTemplate);
  const OwnTemplate& t = data_.Templates[*at];
  if (t.SetupYAML.empty()) return SavedSetup{};
  return SavedSetup{.Name = t.SetupName, .YAML = t.SetupYAML};
}

// Copies the event into an own template, either over the one with the same name or as a new one.
// When the name is taken and replace is false, the existing template comes back along with
// ErrTemplateExists, so the caller can tell which one is in the way.
std::pair<eventplan::Template, base::Error> Store::SaveTemplate(std::string_view event_id, std::string_view name,
                                                                bool replace, std::string_view setup_name,
                                                                std::string_view setup_yaml) {
  auto clean = templateName(name);
  if (!clean) return {eventplan::Template{}, clean.error()};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Template{}, err};
  auto at = find(event_id);
  if (!at) return {eventplan::Template{}, ErrNoEvent};
  const Event& e = data_.Events[*at];

  OwnTemplate t;
  t.Name = *clean;
  t.For = coverLine(e.Segments);
  t.Title = *clean;
  t.Setup = e.Setup;
  t.Roles = e.Roles;
  t.Segments = e.Segments;
  // Segment ids belong to one event; an event started from this template numbers its segments
  // afresh.
  for (Segment& s : t.Segments) s.ID.clear();
  t.Own = true;
  // A chain of own templates keeps naming the built-in one it grew from.
  t.Base = e.Template;
  if (auto from = findTemplate(e.Template)) t.Base = data_.Templates[*from].Base;
  t.Notes = e.Notes;
  if (!setup_yaml.empty()) {
    t.SetupName = std::string(setup_name);
    t.SetupYAML = std::string(setup_yaml);
  }
  t.Updated = now();

  // Checked before the limit on templates, so replacing still works when the store is full.
  if (auto same = templateNamed(t.Name)) {
    OwnTemplate& old = data_.Templates[*same];
    if (!replace) return {static_cast<const eventplan::Template&>(old), ErrTemplateExists};
    // The old id has to be taken over before the assignment below overwrites it; events name their
    // template by that id.
    t.ID = old.ID;
    old = std::move(t);
    const eventplan::Template saved = old;
    return {saved, save()};
  }
  if (data_.Templates.size() >= kMostTemplates) {
    return {eventplan::Template{}, base::Errorf("you can keep {} templates: delete one first", kMostTemplates)};
  }
  const std::string part = slug(t.Name);
  t.ID = "my-" + part;
  // Numbers start at 2 and rise until the id is free. If "Gala!" already holds "my-gala-2", then
  // "Gala 2" becomes "my-gala-2-2".
  for (int n = 2; findTemplate(t.ID); ++n) t.ID = fmt::format("my-{}-{}", part, n);
  data_.Templates.push_back(std::move(t));
  const eventplan::Template saved = data_.Templates.back();
  return {saved, save()};
}

// Changes the name and never the id, so events that name this template still find it. Built-in
// templates are not in data_.Templates and give ErrNoTemplate.
std::pair<eventplan::Template, base::Error> Store::RenameTemplate(std::string_view id, std::string_view name) {
  auto clean = templateName(name);
  if (!clean) return {eventplan::Template{}, clean.error()};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Template{}, err};
  auto at = findTemplate(id);
  if (!at) return {eventplan::Template{}, ErrNoTemplate};
  for (size_t i = 0; i < data_.Templates.size(); ++i) {
    // The template itself is skipped, so changing only the letter case of its own name is allowed.
    if (i != *at && base::EqualFoldUnicode(data_.Templates[i].Name, *clean)) {
      return {eventplan::Template{}, ErrTemplateExists};
    }
  }
  OwnTemplate& t = data_.Templates[*at];
  // The title follows the name only while the two are equal, so a title edited by hand stays. This
  // has to run before Name is overwritten, and it copies the new name because the next line moves
  // it away.
  if (t.Title == t.Name) t.Title = *clean;
  t.Name = std::move(*clean);
  t.Updated = now();
  const eventplan::Template renamed = t;
  return {renamed, save()};
}

base::Error Store::DeleteTemplate(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto at = findTemplate(id);
  if (!at) return ErrNoTemplate;
  data_.Templates.erase(data_.Templates.begin() + static_cast<std::ptrdiff_t>(*at));
  return save();
}

// Stores the swap under a fresh id and the current time, replacing whatever ID and At the caller
// passed, and returns it as stored.
std::pair<eventplan::Swap, base::Error> Store::AddSwap(eventplan::Swap s) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Swap{}, err};
  s.At = now();
  // Numbers keep rising while swaps are kept, so an id is never given to
  // two swaps the pages may still name.
  int64_t next = 1;
  for (const eventplan::Swap& kept : data_.Swaps) {
    auto k = swapNumber(kept.ID);
    // Takes one more than the highest number kept: w2 to w21 give w22. The largest int64_t is
    // passed over, because adding one to it would overflow.
    if (k && *k >= next && *k < std::numeric_limits<int64_t>::max()) next = *k + 1;
  }
  s.ID = fmt::format("w{}", next);
  data_.Swaps.push_back(s);
  if (data_.Swaps.size() > kMostSwaps) {
    // Trimming after the append drops the oldest from the front, so the new swap is always among
    // those kept.
    data_.Swaps.erase(data_.Swaps.begin(), data_.Swaps.end() - static_cast<std::ptrdiff_t>(kMostSwaps));
  }
  return {std::move(s), save()};
}

// Walks from the newest back and skips swaps already undone, so repeated undoing steps back
// through a file's history. The file must match exactly; no match is an empty optional.
base::Result<std::optional<eventplan::Swap>> Store::LastSwap(std::string_view file) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  for (auto it = data_.Swaps.rbegin(); it != data_.Swaps.rend(); ++it) {
    if (it->File == file && !it->Undone) return *it;
  }
  return std::nullopt;
}

base::Result<std::optional<eventplan::Swap>> Store::GetSwap(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  for (const eventplan::Swap& s : data_.Swaps) {
    if (s.ID == id) return s;
  }
  return std::nullopt;
}

// Marks the swap and keeps it in the list, so GetSwap still finds it while LastSwap passes over
// it. Marking it a second time succeeds and changes nothing.
base::Error Store::SwapUndone(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  for (eventplan::Swap& s : data_.Swaps) {
    if (s.ID != id) continue;
    s.Undone = true;
    return save();
  }
  return base::NewError("there's no such swap");
}

}  // namespace tovanel::eventplan
