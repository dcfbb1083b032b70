#pragma once
// The hookup sheet: the load-in list of the band file in use. For every
// person on stage what they plug in, with which cable, into which socket,
// where they stand, how they hear themselves and the power they need; the
// sound tech's headphones at the console; and, on the full sheet, the
// stage boxes' cables and the outputs. Each item carries the key the crew
// ticks on the checklist (linecheck.h); the sheet counts the ticked ones.
//
//   auto sheet = stage::soundcheck::HookupOf(svc);      // gear included
//   auto room = stage::soundcheck::HookupSources(svc);  // sources only, for the room view
//   stage::soundcheck::Tick(svc, sheet->Inputs[0].ID, true, "Ana");

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/stage/memory.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/socketboxes.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


struct HookupItem {
  std::string ID{};    // source name "@" socket; "tech:phones", "tech:<socket>"; gear keys
  std::string Kind{};  // "" for sources and the tech; "cable", "switch", "output", "ultranet" for gear
  std::string Who{};
  std::string Name{};
  std::string What{};
  std::string Cable{};
  std::string Port{};
  std::string Plug{};
  patch::PlugAt At{};
  std::string Label{};
  int64_t Channel = 0;
  bool Wireless = false;
  bool Phantom = false;
  std::string Stand{};
  std::string Notes{};
  std::string Conflict{};
};

struct HookupPerson {
  std::string Name{};
  std::string Role{};
  std::string Monitor{};
  std::string Power{};
  std::vector<HookupItem> Items{};
  std::string Where{};
  std::string Color{};
  std::vector<std::string> Over{};  // sources that come over a card or USB, one sentence each
};

struct Hookup {
  std::string Band{};
  std::vector<HookupPerson> People{};
  std::vector<HookupItem> Inputs{};  // what counts: source items in socket order, then gear
  std::map<std::string, Check, std::less<>> Checked{};
  int64_t Done = 0;
  int64_t Total = 0;
  std::vector<patch::SocketConflict> Conflicts{};
};

void to_json(base::Json& j, const HookupItem& v);
void to_json(base::Json& j, const HookupPerson& v);
void to_json(base::Json& j, const Hookup& v);

// What the source is and the cable it needs.
std::pair<std::string, std::string> describeSource(const band::Source& src);
// An item's headline ("Singer – lead vocal", "Receiver for Ana").
std::string itemLabel(std::string_view who, std::string_view typeName, const band::Source& src);
// "front, stage left"; "middle, center".
std::string whereOnStage(const band::Position& pos, const band::File& file);
// "Tracks: card channels 1 and 2, over the card, ch 31"; "" for a source
// with a cable of its own.
std::string overWords(const band::Source& src);

// What everybody plugs in where, with the ticks of the checklist; the
// load's error unchanged.
base::Result<soundcheck::Hookup> HookupOf(const Service& svc);

// The same without the stage boxes' cables and the outputs.
base::Result<soundcheck::Hookup> HookupSources(const Service& svc);

base::Result<soundcheck::Hookup> hookup(const Service& svc, bool gear);

// Ticks (done) or unticks an item of the full hookup sheet (Tick's
// checklist). A tick for an id the sheet doesn't hold is refused ("that
// item isn't on the hookup sheet any more: reload the page"), so a stale
// page or a slip keeps nothing; an untick of one is let through, clearing
// a tick left from an item since gone.
base::Error TickHookup(const Service& svc, std::string_view id, bool done, std::string_view by);

}  // namespace tovanel::stage::soundcheck
