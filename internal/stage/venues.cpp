/*
 * Turns venues into JSON and back, and keeps the list in memory behind one lock. The list is read
 * from disk once and written whole after an edit. The public calls here take mu_, call load(),
 * then look a venue up by id and hand out copies. An edit changes a copy of the plan, which
 * replaces the stored one after the caller's function has succeeded. Members the records do not
 * know travel through Extra as JSON text, so a read followed by a save keeps them.
 */
#include "internal/stage/venues.h"

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::stage {

namespace {

// Members the record does not know go back into the object as they came.
void PutExtra(base::Json& j, const std::map<std::string, std::string>& extra) {
  // The record's own members are already in j and win over a kept member of the same name.
  // `floorplan` is refused because the venue writes it after this call.
  for (const auto& [k, text] : extra) {
    if (j.contains(k) || k == "floorplan") continue;
    auto v = base::ParseJSON(text);
    if (v) j[k] = std::move(*v);
  }
}

void TakeExtra(const base::Json& j, std::initializer_list<std::string_view> known,
               std::map<std::string, std::string>& extra) {
  extra.clear();
  for (const auto& [k, v] : j.items()) {
    bool isKnown = false;
    for (std::string_view n : known) isKnown = isKnown || n == k;
    if (!isKnown) extra[k] = v.dump();
  }
}

}  // namespace

void to_json(base::Json& j, const Venue& v) {
  j = base::Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  if (!v.Created.empty()) j["created"] = v.Created;
  PutExtra(j, v.Extra);  // tunings, which the file keeps before the plan
  if (v.Floorplan) j["floorplan"] = *v.Floorplan;
}

void from_json(const base::Json& j, Venue& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "notes", v.Notes);
  base::ReadField(j, "created", v.Created);
  base::ReadField(j, "floorplan", v.Floorplan);
  if (j.is_object()) TakeExtra(j, {"id", "name", "notes", "created", "floorplan"}, v.Extra);
}

void to_json(base::Json& j, const VenueList& v) {
  j = base::Json::object();
  j["current"] = v.Current;
  j["venues"] = v.Venues;
  PutExtra(j, v.Extra);
}

void from_json(const base::Json& j, VenueList& v) {
  base::ReadField(j, "current", v.Current);
  base::ReadField(j, "venues", v.Venues);
  if (j.is_object()) TakeExtra(j, {"current", "venues"}, v.Extra);
}

base::Error Venues::load() {
  // After one good read the copy in memory counts: a later change to the file from elsewhere is
  // not seen, and the next save writes over it.
  if (read_) return {};
  auto bytes = base::ReadFile(File);
  if (!bytes) {
    // A missing file is an empty list. Any other read error, or a decode error below, leaves read_
    // false, so the next call tries again and an edit stops before it could save over a list that
    // was not understood.
    if (!base::IsNotExist(bytes.error())) return bytes.error();
    data_ = {};
    read_ = true;
    return {};
  }
  auto list = base::DecodeJSON<VenueList>(*bytes);
  if (!list) return list.error();
  data_ = std::move(*list);
  read_ = true;
  return {};
}

base::Error Venues::save() {
  auto text = base::MarshalJSONIndent(base::Json(data_), "  ");
  if (!text) return text.error();
  return base::WriteFileAtomic(File, *text, 0640);
}

base::Result<size_t> Venues::resolve(std::string_view id) const {
  const std::string want = id.empty() ? data_.Current : std::string(id);
  for (size_t i = 0; i < data_.Venues.size(); ++i) {
    if (data_.Venues[i].ID == want) return i;
  }
  if (want.empty()) return std::unexpected(base::NewError("choose or add the venue first"));
  return std::unexpected(base::Errorf("no venue {}", base::Quote(want)));
}

std::optional<Venue> Venues::Current() {
  base::MutexLock lock(mu_);
  if (load()) return std::nullopt;
  if (data_.Current.empty()) return std::nullopt;
  for (const Venue& v : data_.Venues) {
    if (v.ID == data_.Current) return v;
  }
  return std::nullopt;
}

base::Result<Venue> Venues::get(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  auto i = resolve(id);
  if (!i) return std::unexpected(i.error());
  return data_.Venues[*i];
}

base::Result<VenueList> Venues::List() {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  return data_;
}

std::pair<Venue, base::Error> Venues::EditFloorplan(std::string_view id,
                                                    const std::function<base::Error(Floorplan&)>& fn) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = resolve(id);
  if (!i) return {Venue{}, i.error()};
  // A plan is a value: the copy shares nothing with the stored one, so a
  // failing fn leaves no trace.
  Floorplan work;
  if (data_.Venues[*i].Floorplan) {
    work = *data_.Venues[*i].Floorplan;
  } else {
    work.Drops.emplace();
  }
  // The clock is lent for the edit: fn and syncItems() run with it set, and it is cleared before
  // the plan is stored.
  work.clock = clock;
  if (auto err = fn(work)) return {Venue{}, err};
  work.syncItems();
  work.clock = nullptr;
  // The plan must be in data_ before save(), which writes data_ and nothing else.
  data_.Venues[*i].Floorplan = std::move(work);
  base::Error err = save();
  return {data_.Venues[*i], err};
}

}  // namespace tovanel::stage
