#pragma once
// The stage service: the small core every stage feature builds on. It holds
// the collaborators the features share and the path of the band file in
// use, and gives them the band-file road (Load, Save, Edit), the one
// console write (Apply) with the plan token, the lock filter and the level
// what-if around it, the bus picker, and a place for what a feature keeps
// per service (State).
//
//   stage::Service svc;                    // filled in by the start-up code
//   svc.Assistant = change_service;
//   svc.SetBandFile(stage::ResolveBandFile(cfg_band_file, cfg_path));
//
//   // A feature that changes the plan (and maybe the console):
//   auto err = svc.Edit([&](band::File& f) -> base::Error {
//     f.Musicians[0].Notes = "on the riser";
//     auto applied = svc.Apply(ctx, "lead vocal to Ana", changes);
//     return applied ? base::Error() : applied.error();  // an error saves nothing
//   });
//
// Plain reads (views, planners' previews) call Load, which takes no lock.
// Every change of the band file goes through Edit, which holds that file's
// edit lock from its load through the caller's console changes to its save,
// so of two overlapping edits neither is lost.
//
// The features sit in folders of their own beside this header (floor/,
// patch/, mixes/, roster/, golive/ and the rest), each a library on the
// core and the folders under it, and are functions of the service rather
// than members of it:
//
//   auto bay = stage::patch::PatchBayOf(svc);              // patch/patchbay.h
//   auto mons = stage::mixes::MonitorMixes(svc, model);    // mixes/mixtypes.h
//   auto lead = stage::goplan::LeadChanges(svc, "/ch/2");  // goplan/lead.h
//   auto& devices = stage::devices::DeviceStoreOf(svc);    // devices/store.h
//
// What a feature keeps for the life of one service is a State<T> of its
// own. A lower folder that needs an upper one's answer reads it through a
// hook kept there, which the upper folder sets (floor's ConsoleRoomsHook,
// set by the rooms view; patch's KeptBoxesHook, set by the device store).
// A member joins this class only when several features need it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/cache.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/stage/memory.h"
#include "internal/stage/routingreads.h"
#include "internal/stage/words.h"

namespace tovanel::assistant {
// A change as pages send and read it: {"path", "value"}, the value a
// number, a switch, a text or null.
void to_json(base::Json& j, const SetRequest& r);
void from_json(const base::Json& j, SetRequest& r);
// The text of to_json, without the tree (a page's tips carry many).
void WriteJSONText(base::JSONWriter& w, const SetRequest& r);
}  // namespace tovanel::assistant

namespace tovanel::meters {
class Client;
}
namespace tovanel::sourcetypes {
class Store;
class Set;
}

namespace tovanel::stage {

// The stores the start-up code hands the service (people and their phones,
// the venue library, the consoles seen).
class People;
namespace floor { class Venues; }
class Consoles;

// The path a configured band-file path stands for: relative paths are taken
// from the folder of reference (the configuration file); an empty path, an
// absolute one or an empty reference stays as it is.
std::string ResolveBandFile(std::string_view path, std::string_view reference);

// Puts bytes in place of the band file at path, the version it held (old,
// when it could be read) kept beside it as path.bak. Both stay as the file
// was kept (its owner, group and mode), never open wider than a band file is
// written: it holds the band's contacts.
base::Error ReplaceBandFile(const std::string& path, std::optional<std::string_view> old, std::string_view bytes);

// The freshness check of a plan: "none" for no changes, else the first 6
// bytes of the SHA-256 of "path=value;" per change, as 12 hex digits.
std::string PlanToken(const std::vector<assistant::SetRequest>& changes);

// The plan sent back is the one the person saw: the count (when sent) and
// the token (when sent) of their plan match the fresh changes; else
// ErrStale.
base::Error sameReview(const std::vector<assistant::SetRequest>& fresh, std::optional<int64_t> expect,
                       std::string_view token);

// The edit locks of band files, one per path. Services that may edit one
// file must be handed the same table (the start-up code makes one and gives
// it to each), or two overlapping edits of the file could lose one.
// Entries are few (one per band file ever edited) and never removed.
class BandEditLocks {
 public:
  base::Mutex& For(const std::string& path) EXCLUDES(mu_);
  // The whole-list saves' turn over the lists these services keep (see
  // Service::ListSaves): shared as the band files are.
  base::Mutex& ListSaves() RETURN_CAPABILITY(saves_) { return saves_; }

 private:
  base::Mutex saves_;
  base::Mutex mu_;
  std::map<std::string, std::unique_ptr<base::Mutex>, std::less<>> table_ GUARDED_BY(mu_);
};

class Service {
 public:
  // claims: the bus-claim table to use; nullptr for one of its own.
  explicit Service(ClaimTable* claims = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- Collaborators (filled in by the start-up code; all optional) ----

  std::shared_ptr<assistant::Service> Assistant;        // every console change goes through it
  std::shared_ptr<meters::Client> Meters;               // live meters for the measuring features
  std::shared_ptr<stage::People> People;                // people.json
  std::shared_ptr<floor::Venues> Venues;                // venues.json; absent without a journal
  std::shared_ptr<stage::Consoles> Consoles;            // consoles.json
  std::shared_ptr<sourcetypes::Store> SourceTypes;      // source types with their treatments
  std::function<void()> Saved;                          // after every successful Save
  std::function<std::pair<std::string, std::string>()> Console;  // name and model; empty when unreachable
  std::function<bool()> RackLocked;                     // show mode
  std::function<std::string()> Edition;                 // standard, church, events, ...
  std::function<std::string()> Units;                   // "m" or "ft"
  base::Clock* clock = nullptr;                         // the box memory's time; the system clock when null
  // Shared with every other service that edits the same band files; a
  // service left alone keeps a table of its own. Never null.
  std::shared_ptr<BandEditLocks> EditLocks = std::make_shared<BandEditLocks>();
  // The parsed band files by path, read again only when a file changes: one
  // for the whole engine, which the start-up code hands to every service
  // and the plans that read through them; a service left alone keeps one of
  // its own. Never null.
  std::shared_ptr<band::Cache> BandCache = std::make_shared<band::Cache>();
  // The turn every decode of a picture from outside takes (band/picture.h):
  // the start-up code hands the same one to the venues' photo intake, and
  // the printed sheets and shared photos take it from here. Never null.
  std::shared_ptr<base::Turn> DecodeTurn = std::make_shared<base::Turn>();
  // The hookup ticks, line-check marks and auto-gain runs by band file
  // (memory.h). Never null.
  std::shared_ptr<SoundcheckMemory> Soundcheck = std::make_shared<SoundcheckMemory>();
  // The gear names and sizes and the effects' words, filled once when the
  // web side registers its routes (words.h). Never null.
  std::shared_ptr<RunTables> Tables = std::make_shared<RunTables>();
  // What the last plan on the console's routing read of the live cache
  // (routingreads.h). Never null.
  std::shared_ptr<RoutingReads> Routing = std::make_shared<RoutingReads>();
  // Held by a page's whole-list save of a list kept here (the floorplan's
  // gear, cables and areas, the front-of-house set-up, a player's sources,
  // the power plan) from reading the list's version to writing the list
  // (base/listsave.h), so that of two saves sent with one version only
  // the first passes; one turn with EditLocks, before any band file's lock.
  base::Mutex& ListSaves() const { return EditLocks->ListSaves(); }
  // A whole-list save of such a list (base/listsave.h) under ListSaves: now
  // reads the list as stored, a version sent that is no longer its is
  // refused as a base::StaleSave of stale, and only then save runs.
  base::Error SaveListAt(const std::optional<std::string>& version, const base::Error& stale,
                         const std::function<base::Result<base::Json>()>& now,
                         const std::function<base::Error()>& save) const;

  // ---- The band file in use ----

  // The path; empty when none is set.
  std::string File() const EXCLUDES(mu_);
  // Sets the path; nothing is read or checked until the next Load.
  void SetBandFile(std::string path) EXCLUDES(mu_);

  // A private copy of the band file in use, through the band-file cache.
  // Errors: ErrNoBandFile; "band file <path> doesn't exist: check Settings
  // → Band"; a fault of the file's own (its YAML, its problems: a
  // band::FileFault) as "band file <path>: <reason>"; the cache's other
  // ones (unreadable) unchanged.
  base::Result<band::File> Load() const;
  // Colours, validates and writes the file (Write), then runs Saved.
  base::Error Save(band::File file) const;
  // Save without Saved: the previous file is kept beside it as ".bak" and
  // the new one is written to ".tmp" and renamed over it (mode 0640). A
  // file that does not validate writes nothing.
  base::Error Write(band::File file) const;
  // Write to another band file than the one in use (an act kept for later):
  // the same ".bak", ".tmp" and mode, nothing published.
  base::Error WriteTo(const std::string& path, band::File file) const;

  // Loads the band file under its edit lock, runs change on the copy and
  // saves it when change answers no error and the copy differs from what
  // was loaded. The lock (one per band-file path, from EditLocks, so
  // shared with the services handed the same table) is held until the save is done, so console changes
  // made inside change (Apply) and the save land together. change must not
  // call Edit again.
  base::Error Edit(const std::function<base::Error(band::File&)>& change) const;
  // Edit with Write in place of Save: nothing is published.
  base::Error EditQuietly(const std::function<base::Error(band::File&)>& change) const;

  // ---- Plan and apply ----

  // The change list through the change service as one journal entry, in
  // its ordinary mode (what was written before a failure stays and is
  // recorded, the entry named in the assistant::StoppedError): made, with
  // what the console or the disk left unsure, or the error that refused or
  // stopped it.
  base::Result<assistant::Recorded> Apply(const assistant::Context& ctx, std::string_view reason,
                                          const std::vector<assistant::SetRequest>& changes) const;
  // The same for a press mid-show (a GO, a step): the values before come
  // from the live cache where the console confirmed them
  // (assistant::Service::Live), so the writes go out first. Made, with what
  // the console or the disk left unsure, or the error that refused it.
  base::Result<assistant::Recorded> Press(const assistant::Context& ctx, std::string_view reason,
                                          const std::vector<assistant::SetRequest>& changes) const;

  struct Unlocked {
    std::vector<assistant::SetRequest> Changes;  // those no lock covers, in order
    std::vector<std::string> Notes;              // "Locked, so left alone: <lock> (<reason>)", sorted, unique
  };
  // Drops the changes a console lock covers.
  Unlocked SkipLocked(const std::vector<assistant::SetRequest>& changes) const;
  // "" when the path may be changed, else "<lock>: <reason>".
  std::string LockedWhy(std::string_view path) const;

  struct Impacts {
    std::map<std::string, double> Change;  // per main: dB after minus before, one decimal; -144: no longer reached
    std::map<std::string, double> After;   // per main: the combined level after, above -100 dB only
  };
  // What the changes would do to one strip's level (strip: its path, such as
  // /ch/12) at each main. Two empty maps for a strip the model lacks.
  Impacts Impact(std::string_view strip, const std::vector<assistant::SetRequest>& changes) const;

  // ---- Source types ----

  // The source types for one operation: the store's, else the defaults.
  sourcetypes::Set sourceTypes() const;

  // ---- Bus picker (memory.h) ----

  uint64_t ID() const { return id_; }
  // The table the bus picker claims in (its own unless the service was
  // given one), for a planner that passes over what someone holds.
  const ClaimTable& Claims() const { return *claims_; }

  struct Picked {
    std::string Path;                // empty when every candidate is someone else's
    std::vector<std::string> Notes;  // one per candidate passed over: "bus 5 (already used for Lobby)"
  };
  // Takes the first candidate (paths, in order of preference) that this
  // planner already holds for this purpose (the case of the purpose does
  // not matter), else the first that nobody holds, giving up the planner's
  // earlier claim for the purpose; the claim then runs kClaimLife from now.
  Picked PickBus(const assistant::Model& model, const std::vector<std::string>& candidates, std::string_view by,
                 std::string_view purpose);

  // ---- What a feature keeps for the life of the service ----

  // The one T of this service, made on first use and ended with the
  // service: for a feature whose memory belongs to one service rather than
  // to the process (the boxes' error counts and undo records,
  // patch/consoleboxes.cpp). T guards its own contents; the lock here is
  // held only to find it.
  template <class T>
  T& State() const EXCLUDES(state_mu_) {
    base::MutexLock lock(state_mu_);
    std::shared_ptr<void>& slot = state_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  base::Error EditWith(const std::function<base::Error(band::File&)>& change, bool publish) const;
  base::Error SaveAt(const std::string& path, band::File file, bool publish) const;

  mutable base::SharedMutex mu_;
  std::string band_file_ GUARDED_BY(mu_);
  std::unique_ptr<ClaimTable> own_claims_;  // when no table was handed in
  ClaimTable* claims_;
  uint64_t id_;  // the table's: unique among the services claiming in it
  // What the features keep for this service, by type (State).
  mutable base::Mutex state_mu_;
  mutable std::map<std::type_index, std::shared_ptr<void>> state_ GUARDED_BY(state_mu_);
};

// Impact on a model at hand, so a caller that has one builds no other for
// changes that move no level. heard: the strip's levels at the mains on
// that model (above -100 dB, by main label) when the caller has them.
Service::Impacts ImpactOn(const assistant::Model& model, std::string_view strip,
                          const std::vector<assistant::SetRequest>& changes,
                          const std::map<std::string, double>* heard = nullptr);

// A change's value as the model holds it: numbers as floats, switches as 1
// and 0, texts as they are; anything else as no value.
assistant::Value ModelValue(const osc::Value& v);

// The model rebuilt with the changes laid over its values: numbers as
// floats, switches as 1 and 0, texts as they are.
assistant::Model ModelAfter(const assistant::Model& model, const std::vector<assistant::SetRequest>& changes);

}  // namespace tovanel::stage
