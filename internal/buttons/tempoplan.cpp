// The effect tempo page and the one road by which a tempo reaches the
// effects: the view, its settings, and the plan and apply of one tempo.

#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/buttons/internal.h"
#include "internal/buttons/service.h"
#include "internal/state/cache.h"

namespace tovanel::buttons {

namespace {

// Rounds to one decimal, halves away from zero: 468.75 becomes 468.8.
double round1(double v) { return std::round(v * 10) / 10; }

// What holds for one effect once its saved entry and its model are put together. defaults is true
// when there is no saved entry.
struct Follow {
  bool follow = false;
  std::string note;
  bool defaults = false;
};

// A saved entry decides whether the effect follows, and its note counts unless it is empty, when
// the model's note stands in. With no entry the effect follows if its model is a delay, on the
// model's own note.
Follow effectCfg(const Config& cfg, int slot, const tempo::Model& m) {
  auto it = cfg.Tempo.Effects.find(std::to_string(slot));
  if (it == cfg.Tempo.Effects.end()) return {m.Delay, m.Note, true};
  return {it->second.Follow, it->second.Note.empty() ? m.Note : it->second.Note, false};
}

std::string unitOf(const tempo::Model& m) { return m.Kind == tempo::kSpeed ? "Hz" : "ms"; }

// Leaves out the rounding to tenths that trim does: this text goes into the plan's token, where a
// smaller difference must show too.
std::string shortest(double v) { return base::FormatFloat(v, 'g', 64); }

}  // namespace

std::string trim(double v) { return base::FormatFloat(round1(v), 'f', 64); }

std::string Beats(double bpm) { return std::string(base::TrimSpace(trim(bpm) + " BPM")); }

// SaveTempo checks a note against this same list, so what the page offers and what can be saved
// stay alike.
std::vector<NoteChoice> notesFor(const tempo::Model& m) {
  std::vector<NoteChoice> out;
  for (const tempo::Note& n : m.Kind == tempo::kSpeed ? tempo::SpeedNotes() : tempo::DelayNotes()) {
    out.push_back({n.ID, n.Label});
  }
  return out;
}

// Meant for a result that was clamped. For times, an ideal above the value means the upper limit
// held it, and otherwise the lower one did: an ideal of 2400 ms held at 2000 gets the "can't go
// past" words. Speeds return before that and name only the value they are held at.
std::string clampWords(const tempo::Model& m, const tempo::Note& n, const tempo::Computed& c) {
  if (m.Kind == tempo::kSpeed) return fmt::format("{} can't sweep that {}: it's held at {} Hz.", m.Name, "slow or fast", trim(c.Value));
  if (c.Ideal > c.Value) {
    return fmt::format("{} can't go past {} ms: {} would be {} ms.", m.Name, trim(m.Max), n.Label, trim(c.Ideal));
  }
  return fmt::format("{} can't go under {} ms: {} would be {} ms.", m.Name, trim(m.Min), n.Label, trim(c.Ideal));
}

// Asks the console only when str has nothing for the path, and waits at most 800 ms for it. A
// failure or a missing console gives an empty text, not an error. PlanBPM uses this because the
// factor goes into what it writes; Tempo makes do with str, so showing the page doesn't wait for
// the console.
std::string Service::factorOf(int slot) const {
  const std::string path = fmt::format("/fx/{}/fact", slot);
  std::string f = str(path);
  if (!f.empty() || !Assistant || !Assistant->Console) return f;
  assistant::Context ctx;
  static_cast<base::Context&>(ctx) = base::Context().WithTimeout(std::chrono::milliseconds(800));
  auto v = Assistant->Console->Get(ctx, path);
  return v ? v->String() : std::string();
}

TempoView Service::Tempo() const {
  const Config cfg = Store ? Store->Get() : Config{};
  TempoView v;
  v.BPM = cfg.Tempo.BPM;
  v.Main = cfg.Tempo.Main;
  // With no tempo saved, the main delay's time stands in for one: it plays quarter notes, so 500
  // ms reads as 120 BPM. The derived tempo is only shown, not saved.
  if (v.BPM == 0 && v.Main > 0) {
    auto t = num(fmt::format("/fx/{}/time", v.Main));
    if (t && *t > 0) v.BPM = tempo::BPMFromTime(*t);
  }
  if (v.BPM > 0) v.Beat = round1(tempo::BeatMS(v.BPM));
  for (const FXSlot& s : FXSlots()) {
    // Comes before the model lookup, so a slot with a tap can be picked as main even if its model
    // isn't known here.
    if (s.Tap) v.Delays.push_back(s);
    auto m = tempo::LookupModel(s.Model);
    if (!m) continue;
    Follow f = effectCfg(cfg, s.Slot, *m);
    EffectView e{.Slot = s.Slot, .Label = s.Label, .Name = s.Name, .Kind = m->Kind};
    e.Follow = f.follow;
    e.Default = f.defaults;
    e.Main = s.Slot == cfg.Tempo.Main;
    // The main effect plays quarter notes at factor "1" whatever is saved for it, as in PlanBPM,
    // so the page shows what a tap would set.
    e.Note = e.Main ? "1/4" : f.note;
    const tempo::Note note = tempo::FindNote(e.Note).value_or(tempo::Note{});
    e.Now = num(fmt::format("/fx/{}/{}", s.Slot, m->Param)).value_or(0);
    e.Unit = unitOf(*m);
    e.Notes = notesFor(*m);
    if (!m->Factors.empty()) e.Factor = str(fmt::format("/fx/{}/fact", s.Slot));
    // Without a tempo the effects are still listed, with their present value but nothing computed.
    if (v.BPM > 0) {
      const tempo::Computed c = m->Compute(v.BPM, note, e.Main ? "1" : e.Factor);
      e.Value = c.Value;
      e.Plays = c.Plays;
      e.Clamped = c.Clamped;
      if (c.Clamped) e.Warn = clampWords(*m, note, c);
    }
    if (e.Follow) ++v.Followers;
    v.Effects.push_back(std::move(e));
  }
  if (v.Main > 0) v.MainLabel = fxName(v.Main);
  return v;
}

// Checks everything before the one Edit, so a bad entry anywhere leaves the settings untouched.
// Members that weren't sent keep their saved value, and a main of 0 clears the choice. The answer
// is a fresh view, taken after the save.
base::Result<TempoView> Service::SaveTempo(const TempoSettings& s) const {
  std::map<int, FXSlot> slots;
  for (FXSlot& f : FXSlots()) slots[f.Slot] = std::move(f);
  if (s.Main && *s.Main != 0) {
    auto it = slots.find(*s.Main);
    if (it == slots.end() || !it->second.Tap) {
      return std::unexpected(base::NewError("the console's own tap needs a delay with a time: pick a delay"));
    }
  }
  for (const auto& [key, e] : s.Effects) {
    auto n = base::ParseInt(key);
    // The range is tested before the cast to int, so a huge number can't wrap round to a real
    // slot. "x", "0" and "17" all end as no slot.
    auto it = n && *n >= 1 && *n <= 16 ? slots.find(static_cast<int>(*n)) : slots.end();
    if (it == slots.end()) return std::unexpected(base::NewError("pick an effect slot"));
    auto m = tempo::LookupModel(it->second.Model);
    if (!m) return std::unexpected(base::Errorf("{} can't follow a tempo", it->second.Label));
    // An empty note passes unchecked: it stands for the model's own note, as effectCfg reads it.
    if (e.Note && !e.Note->empty()) {
      bool offered = false;
      for (const NoteChoice& c : notesFor(*m)) offered = offered || c.ID == *e.Note;
      if (!offered) return std::unexpected(base::Errorf("{} can't follow that note value", it->second.Name));
    }
  }
  if (Store) {
    base::Error err = Store->Edit([&](Config& cfg) {
      if (s.Main) cfg.Tempo.Main = *s.Main;
      for (const auto& [key, e] : s.Effects) {
        // Erasing the entry, rather than setting it to false, brings the model's default back.
        if (e.Drop) {
          cfg.Tempo.Effects.erase(key);
          continue;
        }
        EffectConfig& kept = cfg.Tempo.Effects[key];
        if (e.Follow) kept.Follow = *e.Follow;
        if (e.Note) kept.Note = *e.Note;
      }
    });
    if (err) return std::unexpected(err);
  }
  return Tempo();
}

// Works out what a tempo would change and writes nothing. Each effect that takes part gets a line
// in Changes, while Writes holds only those that need a new value. The token covers the tempo,
// skip, and each target with its present value.
base::Result<TempoPlan> Service::PlanBPM(double bpm, int skip) const {
  // The limits leave 0.05 on either side, so 29.96, which reads as 30 to one decimal, is still
  // taken and goes through ClampBPM. NaN needs its own test because it compares false with both
  // limits.
  if (std::isnan(bpm) || bpm < 29.95 || bpm > 300.05) {
    return std::unexpected(base::Errorf("a tempo from {} to {} BPM", 30, 300));
  }
  const Config cfg = Store ? Store->Get() : Config{};
  TempoPlan p;
  p.BPM = tempo::ClampBPM(bpm);
  p.Beat = round1(tempo::BeatMS(p.BPM));
  std::string hash = fmt::format("{}|{}|", shortest(p.BPM), skip);
  for (const FXSlot& s : FXSlots()) {
    auto m = tempo::LookupModel(s.Model);
    if (!m) continue;
    Follow f = effectCfg(cfg, s.Slot, *m);
    // The main effect takes part even when it isn't set to follow.
    const bool main = s.Slot == cfg.Tempo.Main;
    if (main) {
      f.note = "1/4";
    } else if (!f.follow) {
      continue;
    }
    auto note = tempo::FindNote(f.note);
    if (!note) continue;
    // The main effect's factor is fixed, so factorOf, which may wait for the console, is called
    // only for other followers whose model has factors.
    const std::string factor = m->Factors.empty() ? "" : main ? "1" : factorOf(s.Slot);
    const std::string path = fmt::format("/fx/{}/{}", s.Slot, m->Param);
    const double now = num(path).value_or(0);
    const tempo::Computed c = m->Compute(p.BPM, *note, factor);
    TempoChange ch{.Slot = s.Slot, .Label = s.Label, .Note = note->Label, .From = now, .To = c.Value, .Unit = unitOf(*m)};
    ch.Clamped = c.Clamped;
    if (c.Clamped) ch.Warn = clampWords(*m, *note, c);
    // The present value is part of the token: if an effect moves from 480 to 470 between the
    // preview and the apply, the tokens differ and ApplyBPM answers ErrStale.
    hash += fmt::format("{}={}@{};", path, shortest(c.Value), shortest(now));
    ++p.Followed;
    const double diff = std::fabs(c.Value - now);
    // skip names the slot the console has set by itself. It is tested first, so that slot isn't
    // written even if its value differs, but it still counts as followed.
    if (s.Slot == skip) {
      // Times within half a millisecond are left alone: 500.4 against 500 needs no write. Speeds
      // are in Hz, where 0.4 is a large step, so they must match almost exactly.
      ch.Skipped = "the console's own tap already set it";
    } else if (diff < 0.000000001 || (m->Kind == tempo::kTime && diff < 0.5)) {
      ch.Skipped = "already there";
    } else {
      p.Writes.push_back({path, c.Value});
    }
    p.Changes.push_back(std::move(ch));
  }
  // Followed counts the skipped effects too, so this error means that nothing takes part, not that
  // all is already in place.
  if (p.Followed == 0) {
    return std::unexpected(
        base::NewError("no effect follows the tap yet: turn on \"Follows the tap\" for the delays you want"));
  }
  p.Words = fmt::format("Tap tempo: {} BPM", trim(p.BPM));
  p.Lines = {fmt::format("{} BPM: a quarter note is {} ms.", trim(p.BPM), trim(p.Beat)),
             "This only changes delay times and modulation speeds: nothing gets louder."};
  p.Token = tokenOf({hash});
  return p;
}

// Plans afresh and applies that plan; a token given by the caller must match it, and an empty
// token skips the check. After a failure the plan still comes back, unless planning itself failed,
// so the caller can show the current one beside the error. The entry is there only when the
// console was written.
std::tuple<std::optional<TempoPlan>, std::optional<assistant::Entry>, base::Error> Service::ApplyBPM(
    const assistant::Context& ctx, double bpm, int skip, std::string_view token, std::string_view source) const {
  auto p = PlanBPM(bpm, skip);
  if (!p) return {std::nullopt, std::nullopt, p.error()};
  if (!token.empty() && token != p->Token) return {std::move(*p), std::nullopt, ErrStale};
  // Saved before the console is touched, so the tempo stays saved when there is nothing to write
  // or when SetAll fails. If the save fails, the console is left alone.
  if (Store) {
    const double saved = p->BPM;
    if (base::Error err = Store->Edit([saved](Config& cfg) { cfg.Tempo.BPM = saved; })) {
      return {std::move(*p), std::nullopt, err};
    }
  }
  if (p->Writes.empty()) return {std::move(*p), std::nullopt, base::Error{}};
  std::string reason = p->Words;
  if (!source.empty()) reason += " (" + std::string(source) + ")";
  if (!Assistant) return {std::move(*p), std::nullopt, base::NewError("the console can't be changed here")};
  auto done = Assistant->SetAll(ctx, reason, p->Writes);
  if (!done) return {std::move(*p), std::nullopt, done.error()};
  // Taken before the return moves the entry out of done.
  p->Warning = assistant::WarningOf(*done);
  return {std::move(*p), std::move(done->Entry), base::Error{}};
}

void to_json(base::Json& j, const NoteChoice& n) {
  j = base::Json::object();
  j["id"] = n.ID;
  j["label"] = n.Label;
}

void to_json(base::Json& j, const EffectView& e) {
  j = base::Json::object();
  j["slot"] = e.Slot;
  j["label"] = e.Label;
  j["name"] = e.Name;
  j["kind"] = e.Kind;
  j["follow"] = e.Follow;
  j["default"] = e.Default;
  j["main"] = e.Main;
  j["note"] = e.Note;
  j["notes"] = e.Notes;
  j["now"] = e.Now;
  j["plays"] = e.Plays;
  j["value"] = e.Value;
  j["clamped"] = e.Clamped;
  if (!e.Warn.empty()) j["warn"] = e.Warn;
  if (!e.Factor.empty()) j["factor"] = e.Factor;
  j["unit"] = e.Unit;
}

void to_json(base::Json& j, const TempoView& v) {
  j = base::Json::object();
  j["bpm"] = v.BPM;
  j["beat_ms"] = v.Beat;
  j["main"] = v.Main;
  if (!v.MainLabel.empty()) j["main_label"] = v.MainLabel;
  j["effects"] = v.Effects.empty() ? base::Json::array() : base::Json(v.Effects);
  j["delays"] = v.Delays.empty() ? base::Json::array() : base::Json(v.Delays);
  // The same limits as in PlanBPM's check and its message; the three must change together.
  j["min_bpm"] = 30;
  j["max_bpm"] = 300;
  j["followers"] = v.Followers;
}

void from_json(const base::Json& j, EffectConfig& e) {
  base::ReadField(j, "follow", e.Follow);
  base::ReadField(j, "note", e.Note);
}

namespace {
// Whether j names key as null: a clearing, where ReadField reads nothing.
bool SaysNull(const base::Json& j, std::string_view key) {
  // Anything but an object yields end() and so false, without a lookup by key.
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_null();
}
}  // namespace

// Null for the whole slot drops its saved entry. Null for a member clears just that one: follow
// becomes false and note becomes empty, which means the model's note. A member that isn't sent
// stays unset, and SaveTempo leaves it alone.
void from_json(const base::Json& j, EffectChange& e) {
  if (j.is_null()) {
    e.Drop = true;
    return;
  }
  base::ReadField(j, "follow", e.Follow);
  base::ReadField(j, "note", e.Note);
  if (SaysNull(j, "follow")) e.Follow = false;
  if (SaysNull(j, "note")) e.Note = std::string();
}

// A null main is read as 0, which clears it, while an absent one stays unset. Null for all of
// effects counts as not sent and drops nothing; only a null under a slot does that.
void from_json(const base::Json& j, TempoSettings& s) {
  base::ReadField(j, "main", s.Main);
  if (SaysNull(j, "main")) s.Main = 0;
  if (!j.is_object() || !j.contains("effects") || j["effects"].is_null()) return;
  const base::Json& effects = j["effects"];
  if (!effects.is_object()) {
    base::ReadField(j, "effects", s.Effects);  // refused in the field's words
    return;
  }
  // A slot sent as null is read here: ReadField would leave it out. The
  // others are read as the effects field, so a wrong kind is named by its
  // whole path (effects.5).
  base::Json sent = base::Json::object();
  // given refers into sent, so sent must get no further member while it is in use.
  base::Json& given = sent["effects"] = base::Json::object();
  for (auto it = effects.begin(); it != effects.end(); ++it) {
    if (it->is_null()) {
      s.Effects[it.key()] = EffectChange{.Drop = true};
    } else {
      given[it.key()] = *it;
    }
  }
  // Read into a map of its own and then merged, so the drops already noted stay: with slot 2 null
  // and slot 5 an object, s.Effects ends up holding both.
  std::map<std::string, EffectChange> read;
  base::ReadField(sent, "effects", read);
  for (auto& [key, e] : read) s.Effects[key] = std::move(e);
}

void to_json(base::Json& j, const TempoChange& c) {
  j = base::Json::object();
  j["slot"] = c.Slot;
  j["label"] = c.Label;
  j["note"] = c.Note;
  j["from"] = c.From;
  j["to"] = c.To;
  j["unit"] = c.Unit;
  if (c.Clamped) j["clamped"] = true;
  if (!c.Warn.empty()) j["warn"] = c.Warn;
  if (!c.Skipped.empty()) j["skipped"] = c.Skipped;
}

// Writes are left out. The caller hands back the token, and ApplyBPM works the writes out again
// instead of taking them from outside.
void to_json(base::Json& j, const TempoPlan& p) {
  j = base::Json::object();
  j["bpm"] = p.BPM;
  j["beat_ms"] = p.Beat;
  j["words"] = p.Words;
  j["lines"] = p.Lines;
  j["changes"] = p.Changes.empty() ? base::Json::array() : base::Json(p.Changes);
  j["token"] = p.Token;
  j["followed"] = p.Followed;
}

}  // namespace tovanel::buttons
