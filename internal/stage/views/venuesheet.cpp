// The venue sheet: what the act hands the venue's technician, in the
// edition's words for the two sides.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/band/inputs.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/views/fohview.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage::views {

namespace {

// Every "venue" after the text's first from characters becomes place.
std::string placed(std::string_view text, size_t from, std::string_view place) {
  std::string out(text.substr(0, std::min(from, text.size())));
  std::string_view rest = text.substr(std::min(from, text.size()));
  for (size_t at; (at = rest.find("venue")) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    out.append(place);
    rest.remove_prefix(at + 5);
  }
  out.append(rest);
  return out;
}

// The source name of a reference: what follows its first slash, or all of it.
std::string sheetSourceName(std::string_view ref) {
  const size_t slash = ref.find('/');
  return std::string(slash == std::string_view::npos ? ref : ref.substr(slash + 1));
}

// The owners of every source a reference names, in the band file's order:
// one when it resolves, several when a bare name is two players' own.
std::vector<std::string> sheetOwners(const band::File& file, std::string_view ref) {
  const size_t slash = ref.find('/');
  const std::string_view owner = slash == std::string_view::npos ? std::string_view() : ref.substr(0, slash);
  const std::string name = sheetSourceName(ref);
  std::vector<std::string> out;
  auto look = [&](const std::string& who, const std::vector<band::Source>& list) {
    if (!owner.empty() && !base::EqualFoldUnicode(owner, who)) return;
    for (const band::Source& s : list) {
      if (s.Name == name) {
        out.push_back(who);
        return;
      }
    }
  };
  for (const band::Musician& m : file.Musicians) look(m.Name, m.Sources);
  if (file.Playback) look("Playback", file.Playback->Sources);
  return out;
}

// "a", "a or b", "a, b or c".
std::string sheetWords(const std::vector<std::string>& words, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? fmt::format(" {} ", last) : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

std::string chanList(std::vector<int64_t>& channels) {
  std::sort(channels.begin(), channels.end());
  std::vector<std::string> pieces;
  for (size_t i = 0; i < channels.size();) {
    size_t j = i;
    while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1) ++j;
    if (j - i >= 2) {
      pieces.push_back(fmt::format("{}–{}", channels[i], channels[j]));
    } else {
      for (size_t k = i; k <= j; ++k) pieces.push_back(fmt::format("{}", channels[k]));
    }
    i = j + 1;
  }
  return fmt::format("{}", fmt::join(pieces, ", "));
}

band::VenueSheet VenueSheetOf(const band::File& file, const FOHView& view, std::string_view place,
                              std::string_view us) {
  const std::string_view where = place.empty() ? "venue" : place;
  const std::string_view we = us.empty() ? "the band" : us;
  band::VenueSheet s;
  if (view.Runs == "band") {
    s.Parts = {"plot", "asks", "contact"};
  } else if (view.Runs == "venue-pa") {
    s.Parts = {"plot", "mains", "asks", "contact"};
  } else {
    s.Parts = {"plot", "inputs", "patch", "phantom", "asks", "contact"};
  }
  s.Band = file.Band;
  s.Runs = view.Runs;
  s.Place = std::string(place);

  for (const auto& m : view.Modes) {
    if (m.ID != view.Runs) continue;
    // The job's first character is lowered, not replaced: a job that begins
    // with "venue" keeps that word.
    s.RunsWords = placed(m.Title, 0, where) + ": " + lowerFirst(placed(m.Job, 1, where));
  }

  std::map<std::string, band::InputRow> rows;
  for (auto& r : band::InputRows(file)) rows[r.Musician + "/" + r.Source] = std::move(r);
  std::map<std::string, const FOHSource*> sources;
  for (const auto& src : view.Sources) sources[src.Ref] = &src;
  // A feed may name its source alone ("Vox"), or its owner in another
  // case: the band file's own look-up says whose it is, so the row is
  // found under the owner as the file writes it.
  auto keyOf = [&file](const std::string& ref) {
    const band::FoundSource found = file.FindSource(ref);
    return found.source ? found.owner + "/" + found.source->Name : ref;
  };

  std::vector<int64_t> splits;
  for (const auto& f : view.Feeds) {
    band::VenueSheetIn in;
    in.Ch = f.Ch;
    in.Name = f.Name;
    in.Notes = f.Notes;
    if (f.Kind == "mix") {
      in.Who = "Our mix";
      in.MicDI = "line from our console";
    } else if (f.Kind == "stem") {
      in.Who = "Stem: " + f.Stem;
      in.MicDI = "line from our console";
    } else if (f.Kind == "split" || f.Kind == "direct") {
      const std::string key = keyOf(f.Source);
      std::vector<std::string> owners;
      if (auto r = rows.find(key); r != rows.end()) {
        in.Who = r->second.Musician;
        in.MicDI = r->second.MicDI;
        in.Stand = r->second.Stand;
      } else if (auto src = sources.find(key); src != sources.end()) {
        in.Who = src->second->Who;
      } else if (owners = sheetOwners(file, f.Source); owners.size() > 1) {
        // Two players' sources answer to the name: the venue is told both
        // rather than one guessed, and the band what to write.
        in.Who = sheetWords(owners, "or");
        const std::string name = sheetSourceName(f.Source);
        const std::string ask = fmt::format("{} each have a source called {}: give the feed its player, as {}/{}",
                                            sheetWords(owners, "and"), name, owners.front(), name);
        in.Notes = in.Notes.empty() ? ask : in.Notes + "; " + ask;
      }
      if (in.Who.empty()) in.Who = "Playback";
      if (f.Kind == "split") {
        splits.push_back(f.Ch);
        in.Phantom = f.Phantom ? "ours: leave off" : "leave off";
      } else {
        in.MicDI = "line from our console";
      }
    }
    s.Inputs.push_back(std::move(in));
    s.Feeds.push_back({f.Ch, f.Name, f.Carries, f.Socket, f.LevelIs, f.Notes});
  }
  if (!splits.empty()) {
    s.Phantom = fmt::format("Phantom power is supplied by {}: leave 48V off on these channels: {}.", we,
                            chanList(splits));
  }
  for (const auto& m : view.Mains) s.Mains.push_back({m.RoleWords, m.Socket, m.Speaker});

  for (const auto& p : view.Asks.Power) {
    std::string line = fmt::format("{} circuit{}", p.Count, p.Count == 1 ? "" : "s");
    if (p.Amps > 0) line += fmt::format(" of {} A", p.Amps);
    if (!p.Where.empty()) line += ", " + p.Where;
    if (!p.For.empty()) line += " (for " + p.For + ")";
    s.Asks.Power.push_back(std::move(line));
  }
  s.Asks.Space = view.Asks.Space;
  if (view.Runs != "band") {
    s.Asks.LoadIn = view.Asks.LoadIn;
    s.Asks.Other = view.Asks.Other;
    for (const auto& in : view.Asks.Inputs) {
      std::string words;
      for (const auto& c : view.Inputs) {
        if (c.Port == in.Port) words = c.Words;
      }
      std::vector<std::string> how;
      if (!words.empty()) how.push_back("our " + words);
      if (!in.Level.empty()) how.push_back(in.Level + " level");
      std::string line = in.What;
      if (!how.empty()) line += ": " + fmt::format("{}", fmt::join(how, ", "));
      if (!in.Notes.empty()) line += " (" + in.Notes + ")";
      s.Asks.Inputs.push_back(std::move(line));
    }
  }
  if (view.Contact && view.Contact->Share && !base::TrimSpaceUnicode(view.Contact->Name).empty()) {
    s.Contact = *view.Contact;
  }
  return s;
}

}  // namespace tovanel::stage::views
