// One assignment of a user control: the preview with its writes, words and
// token, and the apply that writes it as one journal entry and then keeps
// the engine's binding.

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/buttons/internal.h"
#include "internal/buttons/service.h"
#include "internal/state/cache.h"

namespace tovanel::buttons {

// Apply returns this when the token it was given differs from the one it works out afresh. Callers
// recognise it by comparing against this value, as the tests do with base::Is, so it has to stay
// one shared object.
const base::Error ErrStale = base::NewError("that changed since you looked: check the preview again");

namespace {

// Shared by checkTapFX and the "fxmix" branch of Plan, so an empty or out-of-range effect slot
// reads the same for a button and a knob.
const base::Error kPickFX = base::NewError("pick an effect slot");

// Control labels start with a capital, but most sentences use them in the middle: "Layer 1, knob
// 1" becomes "layer 1, knob 1". The cast to unsigned char matters because std::tolower is
// undefined for negative char values.
std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

base::Error refuse(std::string_view text) { return base::NewError(std::string(text)); }

// An absent or unusable number becomes 0, which lies below the ranges Plan accepts. One range
// check then covers both a missing and a wrong value.
int64_t numOr0(const Request& r, std::string_view name) { return r.num(name).value_or(0); }

// Picks the 32-bit integer alternative of osc::Value. The cast narrows, so callers check group,
// DCA and scene numbers against their ranges before the value gets here.
osc::Value i32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

namespace {
// A little accumulator over OpenSSL's SHA-256.
class Digest {
 public:
  // The context belongs to this object from here until the destructor frees it.
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  // Copying is ruled out because two objects would otherwise free the same context.
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Add(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  // The first 16 lower-case hexadecimal digits.
  std::string Token() {
    // Finalising ends the hash, so Token is called once, after the last Add.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Eight bytes give sixteen digits, high half first: a byte of 0x3f adds "3" and then "f".
    for (unsigned int i = 0; i < 8 && i < n; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};
}  // namespace

// The parts are hashed back to back with nothing between them, so {"ab", "c"} and {"a", "bc"} give
// the same token. A caller that needs the boundaries to count passes separators as parts of their
// own.
std::string tokenOf(const std::vector<std::string_view>& parts) {
  Digest d;
  for (auto p : parts) d.Add(p);
  return d.Token();
}

// The range test comes first, so no path is looked up for a slot outside 1 to 16. A slot whose
// model reads as empty counts as having no effect.
bool Service::hasFX(int64_t slot) const {
  return slot >= 1 && slot <= 16 && !str(fmt::format("/fx/{}/mdl", slot)).empty();
}

// An empty slot and a loaded effect without a tempo get different refusals, the second naming the
// effect. A model LookupModel doesn't know is refused like one without a time.
base::Error Service::checkTapFX(int64_t slot) const {
  if (!hasFX(slot)) return kPickFX;
  auto m = tempo::LookupModel(str(fmt::format("/fx/{}/mdl", slot)));
  if (m && m->Kind == tempo::kTime) return {};
  return base::Errorf("{} has no time to tap: pick a delay", fxName(static_cast<int>(slot)));
}

// Notes are how the engine-run buttons are told apart, so a new button takes the lowest note no
// other binding holds. With note 1 bound elsewhere, the answer is 2. A note of 0 in a binding
// means it uses none.
base::Result<int> Service::freeNote(const Config& cfg, std::string_view slot) const {
  std::set<int> taken;
  for (const auto& [s, b] : cfg.Bindings) {
    if (s == slot) continue;
    if (b.Note > 0) taken.insert(b.Note);
  }
  // A control that already has a note keeps it, so previewing the same button again, or switching
  // it from "go" to "songstart", doesn't move it to another number.
  if (auto it = cfg.Bindings.find(std::string(slot)); it != cfg.Bindings.end() && it->second.Note > 0) {
    return it->second.Note;
  }
  for (int n = 1; n <= 127; ++n) {
    if (!taken.contains(n)) return n;
  }
  return std::unexpected(refuse("all the MIDI notes Tovanel could use are taken: clear a button"));
}

// Joins the control's own writes with the changes to talkback B's destinations, so Apply can send
// them as one set. Any bus outside 1 to 16 refuses the whole list before a write is built.
base::Result<std::vector<assistant::SetRequest>> Service::talkWrites(std::string_view slot,
                                                                     const std::vector<int64_t>& buses) const {
  for (int64_t b : buses) {
    if (b < 1 || b > 16) return std::unexpected(refuse("pick buses 1 to 16"));
  }
  auto w = slotWrites(slot, "OTHER", "Talk mixes", {{"other", std::string("TBB")}});
  for (int b = 1; b <= 16; ++b) {
    const std::string path = fmt::format("/cfg/talk/B/B{}", b);
    // A destination the console hasn't reported is left out, so before those nodes are read the
    // result holds the control's writes alone.
    if (!has(path)) continue;
    const double want = std::find(buses.begin(), buses.end(), b) != buses.end() ? 1 : 0;
    // Destinations already right are skipped. With B1 and B2 on and buses 5 and 2 asked for, only
    // B1=0 and B5=1 are added.
    if (num(path) == want) continue;
    w.push_back({path, want});
  }
  return w;
}

// Ties a preview to what it rests on: the request, the planned writes, the present value of each
// written node and what the control does now. If any of these changes, Apply gets a different
// token and refuses. The separators keep neighbouring fields from running together.
std::string Service::token(const Request& req, const ControlView& now, const buttons::Plan& p) const {
  Digest d;
  d.Add(req.Slot);
  d.Add("|");
  d.Add(req.Action);
  d.Add("|");
  for (const auto& [k, v] : req.Params) {  // a std::map: ascending keys
    d.Add(k);
    d.Add("=");
    d.Add(ParamToJSON(v).dump());
    d.Add(";");
  }
  d.Add("|");
  for (const auto& w : p.Changes) {
    d.Add(w.Path);
    d.Add("=");
    d.Add(osc::ValueText(w.Value));
    d.Add(";");
    d.Add("was ");
    // The value read here is the current one, not the planned one. This is what makes a change on
    // the console show up even when the planned writes stay the same.
    d.Add(str(w.Path));
    d.Add(";");
  }
  d.Add(now.Does);
  return d.Token();
}

// Builds the whole preview without writing anything. The checks run from the control to the action
// to whether the two fit, and then each branch checks its own parameters. A branch sets a Binding
// only when the engine has to take part; without one, Apply removes the binding the control had.
base::Result<buttons::Plan> Service::Plan(const Request& req) const {
  const Found f = FindControl(model(), req.Slot);
  if (!f.found) return std::unexpected(refuse("that button isn't on this console"));
  const buttons::Words w = words();
  auto action = FindAction(w, req.Action);
  if (!action) return std::unexpected(refuse("pick what the button should do"));
  const Control& c = f.control;
  if (std::find(action->Kinds.begin(), action->Kinds.end(), c.Kind) == action->Kinds.end()) {
    if (c.Kind == "knob") return std::unexpected(refuse("a knob turns: pick a level, a pan or an effect mix for it"));
    return std::unexpected(refuse("a button presses: pick something it can do"));
  }
  // Without a store the plan works from default settings: no bindings, so the first engine-run
  // button gets note 1.
  const Config cfg = Store ? Store->Get() : Config{};
  buttons::Plan p;
  // These come from the action's own description; the branches for tap, GO, song start and muted
  // effects overwrite them further down.
  p.Status = action->Status;
  p.Fallback = action->Fallback;
  const std::string L = lowerFirst(c.Label);
  const std::string& slot = c.Slot;
  const std::string& id = action->ID;

  if (id == "off") {
    p.Changes = slotWrites(slot, "OFF", "", {});
    p.Words = "Clear " + L;
    p.Lines = {c.Label + " will do nothing."};
  } else if (id == "mute" || id == "solo" || id == "fader" || id == "pan") {
    // The strip becomes one number for the console's "ch" node: channel 3 is 3, and bus 2 is 50.
    auto idx = stripIndex(req.str("strip"));
    if (!idx) return std::unexpected(idx.error());
    const std::string name = stripName(stripOf(*idx));
    if (id == "mute" || id == "solo") {
      const bool mute = id == "mute";
      p.Changes = slotWrites(slot, mute ? "MUTE" : "SOLO", (mute ? "Mute " : "Solo ") + name, {{"ch", i32(*idx)}});
      p.Words = fmt::format("{} on {}: {}", mute ? "Mute" : "Solo", L, name);
      p.Lines = {fmt::format("Pressing {} {}s {}.", L, mute ? "mute" : "solo", name),
                 "Putting this on the button changes no sound."};
    } else {
      const bool fader = id == "fader";
      p.Changes = slotWrites(slot, fader ? "FDR" : "PAN", name, {{"ch", i32(*idx)}});
      p.Words = fmt::format("{} of {} on {}", fader ? "Level" : "Pan", name, L);
      p.Lines = {fmt::format("Turning {} changes the {} of {}.", L, fader ? "level" : "pan", name)};
      if (fader) p.Warnings.push_back("A knob moves the level wherever you turn it: it can make " + name + " louder.");
    }
  } else if (id == "mgrp") {
    const int64_t g = numOr0(req, "mgrp");
    if (g < 1 || g > 8) return std::unexpected(refuse("pick one of the 8 mute groups"));
    p.Changes = slotWrites(slot, "MGRP", fmt::format("Mute grp {}", g), {{"mgrp", fmt::format("MGRP.{}", g)}});
    p.Words = fmt::format("Mute group {} on {}", g, L);
    p.Lines = {fmt::format("Pressing {} mutes group {}.", L, g)};
  } else if (id == "dcamute") {
    const int64_t d = numOr0(req, "dca");
    if (d < 1 || d > 16) return std::unexpected(refuse("pick one of the 16 DCAs"));
    p.Changes = slotWrites(slot, "DCAMUTE", fmt::format("Mute DCA {}", d), {{"dca", i32(d)}});
    p.Words = fmt::format("Mute DCA {} on {}", d, L);
    p.Lines = {fmt::format("Pressing {} mutes DCA {}.", L, d)};
  } else if (id == "scene") {
    const int64_t s = numOr0(req, "scene");
    if (s < 1 || s > 128) return std::unexpected(refuse("pick a scene number from 1 to 128"));
    p.Changes = slotWrites(slot, "SCENES", fmt::format("Scene {}", s), {{"tag", i32(s)}});
    p.Words = fmt::format("Recall scene {} on {}", s, L);
    p.Lines = {fmt::format("Pressing {} recalls scene {}.", L, s)};
    p.Warnings.push_back(fmt::format(
        "A scene can change levels and mutes when it's recalled. Check what scene {} holds before you rely on this "
        "button.",
        s));
  } else if (id == "page") {
    const std::string screen = req.str("page");
    const std::string name = pageName(screen);
    // A name that comes back unchanged is taken to mean the screen isn't known. "FX" gives
    // "Effects" and passes, while "fx" is refused.
    if (name == screen) return std::unexpected(refuse("pick a screen"));
    p.Changes = slotWrites(slot, "PAGE", name, {{"pg", screen}});
    p.Words = fmt::format("Open {} on {}", base::ToLower(name), L);
    p.Lines = {fmt::format("Pressing {} opens the console's {} screen.", L, base::ToLower(name))};
  } else if (id == "talk") {
    const std::string letter = base::ToUpper(req.str("talk"));
    if (letter != "A" && letter != "B") return std::unexpected(refuse("pick talkback A or B"));
    p.Changes = slotWrites(slot, "OTHER", "Talk " + letter, {{"other", "TB" + letter}});
    p.Words = fmt::format("Talkback {} on {}", letter, L);
    p.Lines = {fmt::format("Pressing {} talks to wherever talkback {} is set to go.", L, letter)};
  } else if (id == "fxtap") {
    const int64_t fx = numOr0(req, "tapfx");
    if (base::Error err = checkTapFX(fx)) return std::unexpected(err);
    const std::string name = fxName(static_cast<int>(fx));
    p.Changes = slotWrites(slot, "FXPAR", fmt::format("Tap FX{}", fx), {{"fx", fmt::format("FX{}", fx)}, {"par", i32(1)}});
    p.Words = fmt::format("Tap {} on {}", name, L);
    p.Lines = {fmt::format("Pressing {} taps the tempo of {}.", L, name),
               "A tap only changes a delay's time: nothing gets louder."};
  } else if (id == "fxmix") {
    const int64_t fx = numOr0(req, "fx");
    if (!hasFX(fx)) return std::unexpected(kPickFX);
    const std::string name = fxName(static_cast<int>(fx));
    p.Changes = slotWrites(slot, "FX", fmt::format("FX{} mix", fx), {{"fx", fmt::format("FX{}", fx)}, {"par", i32(41)}});
    p.Words = fmt::format("Effect mix of {} on {}", name, L);
    p.Lines = {fmt::format("Turning {} changes how much of {} you hear.", L, name)};
    p.Warnings.push_back("A knob moves the effect's mix wherever you turn it: it can make the effect louder.");
  } else if (id == "tap") {
    int64_t fx = numOr0(req, "tapfx");
    // With no delay named in the request, the one the console already taps on its own is used.
    if (fx == 0) fx = cfg.Tempo.Main;
    if (base::Error err = checkTapFX(fx)) {
      // Still 0 means neither the request nor the settings name a delay, which deserves a clearer
      // refusal than "pick an effect slot". A slot that was named but doesn't fit keeps the error
      // from checkTapFX.
      if (fx == 0) {
        return std::unexpected(
            refuse("pick the delay the console taps on its own: it keeps time when Tovanel isn't running"));
      }
      return std::unexpected(err);
    }
    const std::string name = fxName(static_cast<int>(fx));
    p.Changes = slotWrites(slot, "FXPAR", "Tap tempo", {{"fx", fmt::format("FX{}", fx)}, {"par", i32(1)}});
    p.Binding = buttons::Binding{.Action = "tap", .FX = static_cast<int>(fx)};
    p.Words = "Tap tempo on " + L;
    p.Lines = {fmt::format("Pressing {} taps the tempo. Every effect that follows the tap takes it, each on its own "
                           "note value.",
                           L),
               fmt::format("On its own, the console taps {}.", name),
               "A tap only changes delay times and modulation speeds: nothing gets louder."};
    // Added only when applying would change the main delay. With slot 2 as the main one, asking
    // for slot 4 adds the line and asking for slot 2 doesn't.
    if (fx != cfg.Tempo.Main) p.Lines.push_back(fmt::format("This also makes {} the delay the console taps on its own.", name));
    p.Status = "partly";
    p.Fallback = "taps " + name;
  } else if (id == "go" || id == "songstart") {
    // The same note goes into the console's writes and into the binding below. The two have to
    // agree, or the engine would wait for a note the button doesn't send.
    auto note = freeNote(cfg, slot);
    if (!note) return std::unexpected(note.error());
    std::string name = "GO";
    if (id == "songstart") {
      const std::string ed = Edition ? Edition() : std::string();
      // With no Edition callback, or with "church" or "standard", the name is "Song start"; any
      // other edition gets "Cue start".
      name = Edition && ed != "church" && ed != "standard" ? "Cue start" : "Song start";
    }
    p.Changes = slotWrites(slot, "MIDINP", name, {{"ch", i32(16)}, {"note", i32(*note)}, {"val", i32(127)}});
    p.Binding = buttons::Binding{.Action = id, .Note = *note};
    p.Words = name + " on " + L;
    if (id == "go") {
      p.Lines = {fmt::format("Pressing {} runs the {}, like GO on the bar.", L, w.Cue)};
    } else {
      p.Lines = {w.StartHelp};
    }
    p.Lines.push_back(fmt::format(
        "The console sends a MIDI note (channel {}, note {}) and Tovanel does the rest, so Tovanel has to be running.",
        16, *note));
    p.Status = "needs";
    p.Fallback = "does nothing without Tovanel";
  } else if (id == "talkmixes") {
    const std::vector<int64_t> buses = req.intList("mixes");
    if (buses.empty()) return std::unexpected(refuse("pick the mixes to talk to"));
    // This has to run before the narrowing to int below, as it is what proves each bus to be in
    // range.
    auto writes = talkWrites(slot, buses);
    if (!writes) return std::unexpected(writes.error());
    p.Changes = std::move(*writes);
    std::vector<int> mixes(buses.begin(), buses.end());  // each checked to be 1 to 16
    mixes = sortedInts(mixes);
    p.Binding = buttons::Binding{.Action = "talkmixes", .Mixes = mixes};
    // The names follow the order of the request, while the binding holds the sorted list: 5 and 2
    // read as "Keys and Drums" but are stored as 2 and 5.
    const std::string names = mixNames(std::vector<int>(buses.begin(), buses.end()));
    p.Words = "Talk to " + names + " on " + L;
    p.Lines = {fmt::format("Pressing {} talks to {}, through talkback B.", L, names),
               "Talkback B then goes only to those mixes: what it reached before is switched off, so that's a change "
               "to check before the show."};
    p.Warnings.push_back(
        "Talkback B only reaches those mixes while the button is held (or toggled, as talkback B is set on the "
        "console). Nothing is heard until then.");
  } else if (id == "mutefx") {
    const std::vector<int> buses = FXBuses ? FXBuses() : std::vector<int>{};
    if (buses.empty()) {
      return std::unexpected(
          refuse("no effects returns found: Tovanel looks for buses named for a reverb, delay or effect"));
    }
    // The console can mute one strip from a button, so it gets the first bus, and the full list
    // goes into the binding for the engine. Buses start after 48 in this numbering: bus 3 is
    // written as 51.
    p.Changes = slotWrites(slot, "MUTE", "Mute FX", {{"ch", i32(48 + buses.front())}});
    p.Binding = buttons::Binding{.Action = "mutefx", .Buses = buses};
    const std::string first = stripName(fmt::format("/bus/{}", buses.front()));
    p.Words = "Mute all effects returns on " + L;
    p.Lines = {fmt::format("Pressing {} mutes {} together.", L, busNames(buses)),
               fmt::format("On its own, the console mutes {} only.", first)};
    p.Status = "partly";
    p.Fallback = "mutes " + first + " only";
  }

  const ControlView now = describe(c, cfg);
  // Clearing a control says nothing about replacing, since removing what is there is the whole
  // point of it.
  if (!now.Empty && id != "off") {
    p.Replaces = now.Does.empty() ? "something set on the console" : now.Does;
    p.Warnings.push_back(fmt::format("This replaces what's on it now ({}).", p.Replaces));
  }
  if (f.page.Group == "gpio" && id != "off") {
    p.Warnings.push_back("A footswitch jack: it presses this action when the pedal is pressed.");
  }
  // Comes last because it hashes the finished writes together with the description taken above.
  p.Token = token(req, now, p);
  return p;
}

// Plans again from the current state and writes only if the token still matches. A failure after
// planning hands back the plan as well, so a stale caller can show the fresh preview at once. An
// error from saving the settings comes with the entry, because by then the console has been
// changed.
std::tuple<std::optional<buttons::Plan>, std::optional<assistant::Entry>, base::Error> Service::Apply(
    const assistant::Context& ctx, const Request& req, std::string_view expect) const {
  auto p = Plan(req);
  if (!p) return {std::nullopt, std::nullopt, p.error()};
  if (p->Token != expect) return {std::move(*p), std::nullopt, ErrStale};
  if (!Assistant) return {std::move(*p), std::nullopt, base::NewError("the console can't be changed here")};
  // The console goes first: if this fails, the settings keep the old binding and still describe
  // what is on the control.
  auto done = Assistant->SetAll(ctx, "Buttons: " + p->Words, p->Changes);
  if (!done) return {std::move(*p), std::nullopt, done.error()};
  // Read before the entry is moved out of the result on the next line.
  p->Warning = assistant::WarningOf(*done);
  assistant::Entry entry = std::move(done->Entry);
  base::Error saved;
  if (Store) {
    Assigned memo;
    memo.Slot = req.Slot;
    // The old binding and main delay are noted in the same edit that replaces them, so Before and
    // After describe one step that FollowReverse can turn either way.
    saved = Store->Edit([&](Config& cfg) {
      if (auto it = cfg.Bindings.find(req.Slot); it != cfg.Bindings.end()) memo.Before = it->second;
      memo.MainBefore = cfg.Tempo.Main;
      if (p->Binding) {
        cfg.Bindings[req.Slot] = *p->Binding;
        if (p->Binding->Action == "tap") cfg.Tempo.Main = p->Binding->FX;
      } else {
        cfg.Bindings.erase(req.Slot);
      }
      memo.After = p->Binding;
      memo.MainAfter = cfg.Tempo.Main;
    });
    // An assignment whose settings weren't saved, or whose entry has no ID, isn't remembered, so a
    // later undo leaves the settings alone.
    if (!saved && entry.ID != 0) {
      base::MutexLock lock(assignedMu_);
      assigned_[entry.ID] = std::move(memo);
      while (assigned_.size() > kKeptAssignments) assigned_.erase(assigned_.begin());
    }
  }
  return {std::move(*p), std::move(entry), saved};
}

// Makes the settings follow when a journal entry written by Apply is undone or redone. An entry it
// has no memo for, because it came from elsewhere or was dropped from the kept ones, changes
// nothing.
void Service::FollowReverse(const assistant::Entry& reversed, std::string_view kind) const {
  if (!Store || !Assistant || !Assistant->Journal) return;
  const assistant::Entry origin = Assistant->Journal->Origin(reversed);
  Assigned memo;
  {
    base::MutexLock lock(assignedMu_);
    auto it = assigned_.find(origin.ID);
    if (it == assigned_.end()) return;
    // Copied so that the lock is released before the store is edited.
    memo = it->second;
  }
  // A redo of the undo puts the assignment back; any other reversal takes
  // it away.
  const bool back = reversed.ID != origin.ID && kind == "redo";
  const std::optional<Binding>& from = back ? memo.Before : memo.After;
  const std::optional<Binding>& to = back ? memo.After : memo.Before;
  const int mainFrom = back ? memo.MainBefore : memo.MainAfter;
  const int mainTo = back ? memo.MainAfter : memo.MainBefore;
  base::Error err = Store->Edit([&](Config& cfg) {
    auto it = cfg.Bindings.find(memo.Slot);
    const std::optional<Binding> now = it == cfg.Bindings.end() ? std::nullopt : std::optional<Binding>(it->second);
    // The binding moves only if it is still the one this assignment left. If the control was given
    // something else since, that newer choice stays.
    if (now == from) {
      if (to) {
        cfg.Bindings[memo.Slot] = *to;
      } else {
        cfg.Bindings.erase(memo.Slot);
      }
    }
    // Checked apart from the binding, since another button may have moved the main delay. After a
    // tap that took it from 0 to 2, an undo restores 0 only while it is still 2. Actions other
    // than tap have the same number on both sides, so nothing changes.
    if (cfg.Tempo.Main == mainFrom) cfg.Tempo.Main = mainTo;
  });
  // The journal's hook answers nothing, but settings left behind the
  // console must not go unnoticed.
  if (err && Log) Log(fmt::format("buttons: the settings didn't follow the {} of entry {}: {}", kind, reversed.ID, err.Message()));
}

// Words, lines, status and token are there in every answer, with lines an array even when empty.
// The other fields are left out when they have nothing to say. The writes and the binding stay on
// the server: a client sends back the request and its token.
void to_json(base::Json& j, const Plan& p) {
  j = base::Json::object();
  j["words"] = p.Words;
  j["lines"] = p.Lines.empty() ? base::Json::array() : base::Json(p.Lines);
  if (!p.Warnings.empty()) j["warnings"] = p.Warnings;
  j["status"] = p.Status;
  if (!p.Fallback.empty()) j["fallback"] = p.Fallback;
  j["token"] = p.Token;
  if (!p.Replaces.empty()) j["replaces"] = p.Replaces;
}

}  // namespace tovanel::buttons
