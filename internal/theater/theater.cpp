// The show record: its JSON, its cleaning against the limits and the
// operations on its current scene.

#include "internal/theater/theater.h"

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/auth/random.h"
#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/theater/theater_internal.h"

namespace tovanel::theater {

// Converts the show's records to and from JSON, makes ids, brings a show within its limits and
// finds the scenes around the current one. The JSON pairs hand over to base::ToJSON and
// base::FromJSON; they sit in the records' own namespace because the JSON library finds them by
// argument type. Show::Clean gives out ids before it checks the references to them. Index, Scene,
// Next and Prev then look the current scene up by id on each call, so no stored position can go
// stale when scenes are reordered.
void to_json(base::Json& j, const CastInfo& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, CastInfo& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const MicLine& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, MicLine& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Scene& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Scene& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Run& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Run& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Check& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Check& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Step& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Step& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Show& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Show& v) { base::FromJSON(j, v); }

// Built on the first call and kept for the program's life, so the reference stays good. Each ID is
// also the key of a run's stored ticks: after an ID is changed here, Show::Clean drops the ticks
// kept under the old one.
const std::vector<Check>& Checks() {
  static const std::vector<Check> kChecks = {
      {.ID = "battery", .Label = "Battery on every pack"},
      {.ID = "fresh-aa", .Label = "Fresh AAs in every pack"},
      {.ID = "walk", .Label = "Walk the stage: no dropouts"},
  };
  return kChecks;
}

bool Run::Ready() const {
  // The namespace is spelled out because the member Checks hides the function of that name. A
  // check missing from the map counts as unticked.
  for (const Check& c : theater::Checks()) {
    auto tick = Checks.find(c.ID);
    if (tick == Checks.end() || !tick->second) return false;
  }
  return true;
}

// Trims first, so outer blanks don't use up the n characters. It counts decoded characters, not
// bytes, and so never cuts inside a multi-byte one.
std::string clip(std::string_view text, size_t n) {
  text = base::TrimSpaceUnicode(text);
  size_t end = 0;
  for (size_t kept = 0; kept < n && end < text.size(); ++kept) end += base::DecodeRune(text.substr(end)).len;
  return std::string(text.substr(0, end));
}

std::string JoinAnd(const std::vector<std::string>& names) { return band::NameList(names); }

std::string countOrNames(const std::vector<std::string>& names) {
  // Three names are still written out; four become "4 others".
  if (names.size() <= 3) return JoinAnd(names);
  return fmt::format("{} others", names.size());
}

std::string NewID() {
  std::array<uint8_t, 5> b{};
  // RandomBytes answers an error, so this branch runs on failure.
  if (auth::RandomBytes(b)) {
    // The system's source failed: the kernel's, through the library.
    std::random_device rd;
    for (uint8_t& x : b) x = static_cast<uint8_t>(rd());
  }
  std::string out;
  out.reserve(2 * b.size());
  // Two digits a byte keep the zero in front: 10 becomes "0a", and the id always has 10 digits.
  for (uint8_t x : b) out += fmt::format("{:02x}", x);
  return out;
}

namespace {

// The id as given when it is new to the list, else a fresh one; either way
// noted as taken.
std::string showUniqueID(std::string_view id, std::set<std::string>& taken) {
  std::string out(id);
  while (out.empty() || taken.contains(out)) out = NewID();
  taken.insert(out);
  return out;
}

bool showIsRunKind(std::string_view kind) { return kind == "tech" || kind == "dress" || kind == "performance"; }

// Empty passes here, unlike for a run's kind: the mic kind may be left unsaid.
bool showIsMicKind(std::string_view kind) {
  return kind.empty() || kind == "lav" || kind == "headset" || kind == "handheld";
}

// position counts from 1 and serves only the fallback name. The name is settled before the mics
// are checked, since their errors quote it.
base::Error cleanScene(Scene& s, size_t position, std::set<std::string>& taken) {
  s.ID = showUniqueID(s.ID, taken);
  s.Name = clip(s.Name, 80);
  if (s.Name.empty()) s.Name = fmt::format("Scene {}", position);
  s.Notes = clip(s.Notes, 2000);
  s.Cue = clip(s.Cue, 40);
  // Counted as they came, before repeats are dropped: the limit is on what
  // the page sent.
  if (s.Mics.size() > kMostSceneMics) return base::Errorf("{}: a scene has {} mics at most", s.Name, kMostSceneMics);
  std::vector<MicLine> kept;
  std::set<std::string> paths;
  for (MicLine& m : s.Mics) {
    // Trimmed before the tests below, so " /ch/01" and "/ch/01" count as one path.
    m.Mic = std::string(base::TrimSpaceUnicode(m.Mic));
    m.Actor = clip(m.Actor, 80);
    if (!m.Mic.starts_with("/ch/") && !m.Mic.starts_with("/aux/")) {
      return base::Errorf("{}: {} isn't a channel", s.Name, base::Quote(m.Mic));
    }
    // The first line for a path wins; a later one is dropped along with its actor.
    if (!paths.insert(m.Mic).second) continue;
    kept.push_back(std::move(m));
  }
  s.Mics = std::move(kept);
  return {};
}

}  // namespace

base::Error Show::Clean() {
  // Tested on the counts as they arrive, in this order, before any entry is
  // dropped.
  if (Scenes.size() > kMostScenes) return base::Errorf("a show has {} scenes at most", kMostScenes);
  if (Runs.size() > kMostRuns) return base::Errorf("a show has {} rehearsals and performances at most", kMostRuns);
  if (Cast.size() > kMostCast) return base::Errorf("a cast has {} people at most", kMostCast);

  std::set<std::string> scene_ids;
  for (size_t i = 0; i < Scenes.size(); ++i) {
    if (base::Error err = cleanScene(Scenes[i], i + 1, scene_ids)) return err;
  }
  // Needs the final ids. Of two scenes sharing an id the first keeps it, so At still names that
  // one.
  if (Index(At) < 0) At.clear();

  std::set<std::string> run_ids;
  for (Run& r : Runs) {
    r.ID = showUniqueID(r.ID, run_ids);
    if (!showIsRunKind(r.Kind)) {
      return base::Errorf("a run is tech, dress or performance, not {}", base::Quote(r.Kind));
    }
    r.Label = clip(r.Label, 80);
    r.Date = clip(r.Date, 10);
    // Rebuilt from the known checks, which drops ticks under other ids; an explicit false is kept.
    std::map<std::string, bool> known;
    for (const Check& c : theater::Checks()) {
      auto tick = r.Checks.find(c.ID);
      if (tick != r.Checks.end()) known[c.ID] = tick->second;
    }
    r.Checks = std::move(known);
  }
  bool tonight = false;
  for (const Run& r : Runs) tonight = tonight || r.ID == Tonight;
  if (!tonight) Tonight.clear();

  for (auto it = Cast.begin(); it != Cast.end();) {
    CastInfo& c = it->second;
    c.Character = clip(c.Character, 80);
    c.Pack = clip(c.Pack, 40);
    if (!showIsMicKind(c.Mic)) {
      return base::Errorf("{}: a mic is a headset, lav or handheld, not {}", it->first, base::Quote(c.Mic));
    }
    if (c.Character.empty() && c.Mic.empty() && c.Pack.empty()) {
      // erase answers the next entry, so only the other branch steps forward.
      it = Cast.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

int Show::Index(std::string_view scene_id) const {
  for (size_t i = 0; i < Scenes.size(); ++i) {
    if (Scenes[i].ID == scene_id) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// The current scene's place; -1 when none is current.
int showCurrent(const Show& s) { return s.At.empty() ? -1 : s.Index(s.At); }

}  // namespace

std::optional<theater::Scene> Show::Scene() const {
  const int i = showCurrent(*this);
  if (i < 0) return std::nullopt;
  return Scenes[static_cast<size_t>(i)];
}

std::optional<theater::Scene> Show::Next() const {
  // With no current scene, -1 + 1 gives 0, the first scene. At the last of 5 it gives 5, which the
  // test below turns into none, as it does for an empty show.
  const size_t next = static_cast<size_t>(showCurrent(*this) + 1);
  if (next >= Scenes.size()) return std::nullopt;
  return Scenes[next];
}

std::optional<theater::Scene> Show::Prev() const {
  const int i = showCurrent(*this);
  // Covers both none current (-1) and the first scene (0), before the cast to an unsigned index.
  if (i < 1) return std::nullopt;
  return Scenes[static_cast<size_t>(i - 1)];
}

}  // namespace tovanel::theater
