#pragma once
// House music: the background music before and after a show. It plays
// either from SD card 2 of the console's WING-LIVE card (card 2 set apart
// from card 1, card inputs 33-34 one stereo input, one strip named HOUSE on
// main 1 only) or from the Mac over the console's USB inputs 1-2 (one strip
// named MAC MUSIC, or the console's own strip for the Mac, on main 1 only).
// Each set-up is a preview applied as one journal entry; the card's state
// and transport are read and driven here, and three fade cues are offered.
//
//   auto plan = stage::house::House(svc, ctx);            // strip, changes, warnings, card
//   auto [fresh, made, err] = stage::house::ApplyHouse(svc, ctx, plan->Changes.size(), plan->Token);
//   auto card = stage::house::HouseTransport(svc, ctx, "play", 0);
//   auto cues = stage::house::HouseCues(plan->Strip);     // "Walk-in music", "Band on", "Walk-out music"
//
//   auto mac = stage::house::MacHouse(svc);               // with the level check in words
//   stage::house::ApplyMacHouse(svc, ctx, mac->Changes.size(), mac->Token);
//
// Without the card, House, HouseStatus and HouseTransport return
// ErrNoLiveCard itself; callers compare by identity. Nothing is stored: each
// preview is made afresh from the console's values.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/osc/osc.h"

namespace tovanel::assistant {
struct Model;
class Values;
}  // namespace tovanel::assistant

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::house {


// ---- SD card 2 ----

// The state of SD card 2, each text as the console reports it, trimmed.
struct HouseCard {
  std::string SD{};       // "READY", "NONE", "PROTECT" or another word
  std::string State{};    // "PLAY", "PPAUSE", "STOP", "REC"
  std::string Elapsed{};  // as the console words it
  std::string Length{};
  int64_t Sessions = 0;            // 0 when the text is no whole number
  int64_t Session = 0;             // the open one, from 1
  std::vector<std::string> List{};  // one entry per session: its name, else its id
  std::string Mode{};               // the play mode
  std::string Problem{};            // one sentence when the card needs attention
  // Set (kCardCopy) when the console is known gone, or didn't answer the
  // card's first read: the card is the engine's copy of what it last said,
  // not read from it.
  std::string Copy{};
};

// What a card read while the console is known gone says of itself.
inline constexpr std::string_view kCardCopy =
    "The console isn't answering: this is the engine's copy of SD card 2 from before it went, not what the card "
    "shows now. Check that the console is on and connected.";

struct HousePlan {
  std::string Strip{};  // "/aux/3" or "/ch/39"
  std::string Label{};  // "Aux 3", "Ch 39"
  bool Fresh = false;   // not yet the house strip: only then mute and fader are set
  std::vector<assistant::SetRequest> Changes{};  // locked strips left out
  std::vector<std::string> Warnings{};
  bool Ready = false;  // no change left
  std::optional<HouseCard> Card{};
  // PlanToken of Changes: an apply of another token was reviewed on other
  // changes, even when there were as many.
  std::string Token{};
};

void to_json(base::Json& j, const HouseCard& v);
void to_json(base::Json& j, const HousePlan& v);

// The set-up still needed for house music on SD card 2. Errors:
// ErrNoLiveCard; ErrNoHouseStrip. ctx is used only to read the card,
// which is the engine's copy while the console is known gone: a warning
// says so.
base::Result<HousePlan> House(const Service& svc, const base::Context& ctx);

// Plans again and writes the plan as one journal entry ("house music on SD
// card 2") when expect (the number of changes reviewed) and token (the
// reviewed plan's), each when sent, match it; else ErrStale and no plan.
// No entry when nothing is left to change; a failed write keeps the plan.
// An entry the console took but didn't confirm (or the history doesn't
// hold yet) is made, with that said in its Unsure.
std::tuple<std::optional<HousePlan>, std::optional<assistant::Recorded>, base::Error> ApplyHouse(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token);

// The card's state now, from the engine's copy alone (said in its Copy)
// while the console is known gone; ErrNoLiveCard without the card.
base::Result<HouseCard> HouseStatus(const Service& svc, const base::Context& ctx);

// One transport command ("play", "pause", "stop", or "open" with a session
// from 1 to 100) sent straight to SD card 2, never journalled, and the
// card's state read afterwards. Errors: ErrNoLiveCard; "choose a session on
// SD card 2"; "\"PLAY\": play, pause, stop or open"; the send's own.
base::Result<HouseCard> HouseTransport(const Service& svc, const assistant::Context& ctx, std::string_view action,
                                       int64_t session);

// ---- The fade cues ----

struct HouseStep {
  std::string Path{};
  osc::Value Value{};  // a number or a text
  int64_t At = 0;      // milliseconds from the cue's start
};

struct HouseCue {
  std::string Name{};
  std::string Style{};  // "snap" or "timed"
  int64_t FadeMs = 0;   // a snap cue's fade
  std::string Color{};  // "emerald", "amber", "violet"
  std::vector<HouseStep> Steps{};
};

void to_json(base::Json& j, const HouseStep& v);
void to_json(base::Json& j, const HouseCue& v);

// "Walk-in music", "Band on", "Walk-out music": the names pages find the
// cues by.
const std::array<std::string, 3>& HouseCueNames();
// The three cues for house music on SD card 2 from the strip at path, in
// the order of HouseCueNames, with the card's play and stop in them.
std::vector<HouseCue> HouseCues(std::string_view strip);
// The same cues with the fader steps only: the Mac has no transport here.
std::vector<HouseCue> MacHouseCues(std::string_view strip);

// ---- From the Mac ----

struct MacHousePlan {
  std::string Strip{};
  int64_t Ch = 0;   // when the strip is a channel
  int64_t Aux = 0;  // when it is an aux
  std::string Label{};
  std::string Name{};  // "MAC MUSIC", or the strip's own name it keeps
  int64_t USB = 1;     // the first input of the Mac's pair
  std::string USBWords{};  // "USB 1–2"
  std::string Hears{};     // what the strip listens to now, on a USB input
  bool Mismatch = false;   // that input is not the Mac's stereo pair
  bool Fresh = false;
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Warnings{};
  bool Ready = false;
  std::map<std::string, double> Before{};  // main label → dB, the strip now
  std::map<std::string, double> After{};   // the same once applied
  std::map<std::string, std::map<std::string, double>> Others{};  // other strips whose level moves
  std::string LevelWords{};
  std::string Token{};  // PlanToken of Changes
};

void to_json(base::Json& j, const MacHousePlan& v);

// The set-up still needed for house music from the Mac, with its level
// check. Error: "no free channel for house music from the Mac: free one up
// (no name, no source), or name one MAC MUSIC".
base::Result<MacHousePlan> MacHouse(const Service& svc);

// As ApplyHouse, with the reason "house music from the Mac (USB 1–2)".
std::tuple<std::optional<MacHousePlan>, std::optional<assistant::Recorded>, base::Error> ApplyMacHouse(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token);

// ---- For this folder's files ----

// "Aux 3" for "/aux/3", else "Ch 5" for "/ch/5", else "Ch 0".
std::string stripLabel(std::string_view path);

// The plan collector: set adds a change unless the console holds a number
// within 0.05 of it or the same text; off sets 0 where the console has a
// switch on. Both append to the list in call order.
struct PlanSetter {
  const assistant::Values& values;
  std::vector<assistant::SetRequest>& out;
  void set(const std::string& path, const osc::Value& want) const;
  void off(const std::string& path) const;
};
PlanSetter planSetter(const assistant::Values& values, std::vector<assistant::SetRequest>& out);
// Main 1 on at 0 dB; mains 2-4, buses 1-16 and matrices 1-8 off.
void mainsOnly(const PlanSetter& set, const std::string& strip);

// The channels the band's musicians use ("/ch/5"); none when the band file
// does not load.
std::set<std::string> bandChannels(const Service& svc);
// The strip for SD card 2's music; the no-free-strip error.
base::Result<std::string> houseStrip(const Service& svc, const assistant::Values& values);
// SD card 2 read key by key from the console, the cache standing in.
HouseCard houseCard(const Service& svc, const base::Context& ctx, const assistant::Values& values);
// Trimmed, split at every comma, each piece trimmed, empty pieces kept;
// nothing for an empty text.
std::vector<std::string> splitList(std::string_view text);

struct MacStrip {
  std::string Path{};
  int64_t USB = 0;        // the USB input it listens to now, 0 for none
  bool KeepName = false;  // the console's own strip for the Mac
};
base::Result<MacStrip> macHouseStrip(const Service& svc, const assistant::Values& values);
// "USB 1–2" for a pair (an en dash), "USB 3" for one input.
std::string usbWords(int64_t first, bool pair);

struct MacLevels {
  std::map<std::string, double> Before{};
  std::map<std::string, double> After{};
  std::map<std::string, std::map<std::string, double>> Others{};
};
// The strip's levels at the mains now and with the changes laid over the
// console's values, and every other channel or aux whose level moves.
MacLevels macLevelCheck(const assistant::Model& model, std::string_view strip,
                        const std::vector<assistant::SetRequest>& changes);
// "Plays to the Sanctuary speakers only, 6.0 dB louder than before".
std::string macLevelWords(const Service& svc, const assistant::Model& model, const std::map<std::string, double>& before,
                          const std::map<std::string, double>& after);

}  // namespace tovanel::stage::house
