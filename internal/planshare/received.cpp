// The plans other engines share with this one: one file per share in
// "received", compact JSON, each replaced whole through its temporary file
// (base::WriteFileAtomic keeps two writers of one file apart).

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/cloud/client.h"
#include "internal/planshare/allow.h"
#include "internal/planshare/changes.h"
#include "internal/planshare/service.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/service.h"

namespace tovanel::planshare {

namespace {

const char kNoSuchPlan[] = "no such shared plan";

}  // namespace

// Data is held as text but written as a nested JSON value. Text that doesn't parse is written as
// null, and from_json reads a null as no data.
void to_json(base::Json& j, const Received& v) {
  j = base::Json::object();
  j["share"] = v.Share;
  j["version"] = v.Version;
  j["updated"] = v.Updated;
  if (!v.Data.empty()) {
    auto data = base::ParseJSON(v.Data);
    j["data"] = data ? *data : base::Json();
  }
  if (!v.Changes.empty()) j["changes"] = v.Changes;
  if (v.ChangedAt) j["changed_at"] = *v.ChangedAt;
  j["seen"] = v.Seen;
  j["got"] = v.Got;
}

void from_json(const base::Json& j, Received& v) {
  if (!j.is_object()) throw base::JSONError("a received plan should be an object");
  // The one field that must be there: a record without a share throws, which Shared turns into an
  // error. The other fields fall back to their defaults when absent.
  v.Share = j.at("share").get<cloud::PlanShare>();
  v.Version = j.value("version", int64_t{0});
  if (auto it = j.find("updated"); it != j.end()) v.Updated = it->get<base::Time>();
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) v.Data = it->dump();
  if (auto it = j.find("changes"); it != j.end() && !it->is_null()) v.Changes = it->get<std::vector<std::string>>();
  if (auto it = j.find("changed_at"); it != j.end() && !it->is_null()) v.ChangedAt = it->get<base::Time>();
  v.Seen = j.value("seen", false);
  if (auto it = j.find("got"); it != j.end()) v.Got = it->get<base::Time>();
}

// The ID becomes part of the path, so Shared and keep test it with IsShareID before they come
// here.
std::string Service::receivedFile(std::string_view share_id) const {
  return Dir + "/received/" + std::string(share_id) + ".json";
}

// Writes the whole record, so callers that change one field must start from a full one read with
// Shared, not from an entry of SharedList, whose Data is empty.
base::Error Service::keep(const Received& r) {
  if (!IsShareID(r.Share.ID)) return base::NewError(kNoSuchPlan);
  if (auto err = base::EnsureDir(Dir + "/received", 0750)) return err;
  base::Json j = r;
  auto text = base::MarshalJSON(j);
  if (!text) return text.error();
  return base::WriteFileAtomic(receivedFile(r.Share.ID), *text, 0600);
}

base::Result<Received> Service::Shared(std::string_view share_id) {
  if (!IsShareID(share_id)) return std::unexpected(base::NewError(kNoSuchPlan));
  auto bytes = base::ReadFile(receivedFile(share_id));
  if (!bytes) return std::unexpected(base::NewError("no such shared plan here"));
  auto j = base::ParseJSON(*bytes);
  if (!j) return std::unexpected(j.error());
  try {
    // The record's from_json throws on a missing or wrongly typed field; the throw ends here and
    // becomes an ordinary error.
    return j->get<Received>();
  } catch (const std::exception& e) {
    return std::unexpected(base::NewError(e.what()));
  }
}

std::vector<Received> Service::SharedList() {
  std::vector<Received> out;
  std::error_code ec;
  // With an error code passed in, a directory that doesn't exist yet gives an empty list instead
  // of a throw.
  for (const auto& entry : std::filesystem::directory_iterator(Dir + "/received", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    // Cuts the 5 characters of ".json". Names that don't leave a share ID are passed over.
    const std::string id = name.substr(0, name.size() - 5);
    if (!IsShareID(id)) continue;
    auto r = Shared(id);
    // One file that can't be read is left out, so it doesn't hide the others.
    if (!r) continue;
    r->Data.clear();
    out.push_back(std::move(*r));
  }
  // The latest update comes first.
  std::sort(out.begin(), out.end(), [](const Received& a, const Received& b) { return a.Updated > b.Updated; });
  return out;
}

base::Error Service::Seen(std::string_view share_id) {
  auto r = Shared(share_id);
  if (!r) return r.error();
  r->Seen = true;
  return keep(*r);
}

base::Error Service::Forget(std::string_view share_id) {
  auto r = Shared(share_id);
  if (!r) return r.error();
  std::error_code ec;
  // remove gives false without an error when the file has gone already, and that counts as done.
  if (!std::filesystem::remove(receivedFile(r->Share.ID), ec) && ec) {
    return base::Errorf("remove {}: {}", receivedFile(r->Share.ID), ec.message());
  }
  return {};
}

base::Result<stage::floor::SavedPlan> Service::Copy(std::string_view share_id) {
  auto r = Shared(share_id);
  if (!r) return std::unexpected(r.error());
  // Covers data that is empty, doesn't parse, isn't an object or has no plan in it.
  const auto damaged = [] { return std::unexpected(base::NewError("that shared plan is damaged: wait for the next update")); };
  auto data = base::ParseJSON(r->Data);
  if (!data || !data->is_object()) return damaged();
  auto file = data->find("plan");
  if (file == data->end() || file->is_null()) return damaged();
  if (!Stage) return std::unexpected(base::NewError("there's nothing to share yet"));
  // The name tells where the copy came from, for example "Hall (from Club, Mar 4)", with the day
  // of the update in local time.
  const std::string name =
      fmt::format("{} (from {}, {})", r->Share.Title, r->Share.From.Name, r->Updated.Local().Format("Jan 2"));
  return stage::floor::SavePlanFileVersion(*Stage, r->Share.Kind, name, file->dump());
}

base::Error Service::receive(const base::Context& ctx, const cloud::PlanShare& listed) {
  auto held = Shared(listed.ID);
  // With version 3 held, a listed 3 needs no fetch and a listed 4 does. When only the state, end
  // or title differs, the share record is replaced, and the data, change lines and seen mark stay.
  if (held && listed.Version <= held->Version) {
    if (listed.State != held->Share.State || listed.Ends != held->Share.Ends || listed.Title != held->Share.Title) {
      held->Share = listed;
      return keep(*held);
    }
    return {};
  }
  planshare::Remote* from = remote();
  if (from == nullptr) return cloud::ErrNotSetUp;
  auto got = from->FetchSharedPlan(ctx, listed.ID);
  if (!got) return got.error();
  // A plan that arrives for the first time has nothing to be compared with, so it starts as seen
  // and without change lines.
  Received r{.Share = got->Share, .Version = got->Version, .Updated = got->Updated, .Data = got->Data, .Seen = true, .Got = now()};
  // Kept under the id that was listed, whatever the answer's record says.
  if (r.Share.ID != listed.ID) r.Share = listed;
  if (held) {
    // Compared with the copy held here, so versions missed in between come together: from 3
    // straight to 6 gives one set of lines. If no line comes out, there is nothing to point at and
    // the plan counts as seen.
    r.Changes = Changes(listed.Kind, held->Data, got->Data);
    r.ChangedAt = now();
    r.Seen = r.Changes.empty();
  }
  return keep(r);
}

}  // namespace tovanel::planshare
