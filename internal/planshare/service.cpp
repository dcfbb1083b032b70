// The plan-share state, what is shared now, sending one plan and the plain
// sentences for failures.

#include "internal/planshare/service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/band/sheet.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/planshare/allow.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::planshare {

namespace {

// Two lower-case digits a byte, leading zero included: the bytes 1 and 171 give "01ab".
std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

// 32 bytes of digest, so 64 hexadecimal digits.
std::string SHA256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return Hex(md, n);
}

// Leaves the field as it was when the key is missing or null, so a record from a shorter or partly
// damaged file still loads with its defaults.
template <class T>
void Read(const base::Json& j, const char* key, T& into) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    into = it->template get<T>();
  } catch (const std::exception&) {
    // A value of the wrong type is skipped; the rest is used.
  }
}

void Put(base::Json& j, const char* key, const base::Time& t) { j[key] = t; }

}  // namespace

// ---- JSON of the records ----

void to_json(base::Json& j, const Code& v) {
  j = {{"code", v.Value}, {"url", v.URL}, {"accept_url", v.AcceptURL}};
  Put(j, "made", v.Made);
}
void from_json(const base::Json& j, Code& v) {
  Read(j, "code", v.Value);
  Read(j, "url", v.URL);
  Read(j, "accept_url", v.AcceptURL);
  Read(j, "made", v.Made);
}
void to_json(base::Json& j, const Plan& v) {
  j = {{"kind", v.Kind}, {"key", v.Key},   {"title", v.Title},     {"id", v.ID},
       {"photo", v.Photo}, {"hash", v.Hash}, {"version", v.Version}};
  Put(j, "sent", v.Sent);
}
void from_json(const base::Json& j, Plan& v) {
  Read(j, "kind", v.Kind);
  Read(j, "key", v.Key);
  Read(j, "title", v.Title);
  Read(j, "id", v.ID);
  Read(j, "photo", v.Photo);
  Read(j, "hash", v.Hash);
  Read(j, "version", v.Version);
  Read(j, "sent", v.Sent);
}
void to_json(base::Json& j, const Queued& v) {
  j = {{"kind", v.Kind}, {"key", v.Key}};
  Put(j, "since", v.Since);
  Put(j, "next", v.Next);
  j["tries"] = v.Tries;
  // Left out while empty, so an entry that hasn't failed has no "error" key.
  if (!v.Error.empty()) j["error"] = v.Error;
}
void from_json(const base::Json& j, Queued& v) {
  Read(j, "kind", v.Kind);
  Read(j, "key", v.Key);
  Read(j, "since", v.Since);
  Read(j, "next", v.Next);
  Read(j, "tries", v.Tries);
  Read(j, "error", v.Error);
}
void to_json(base::Json& j, const State& v) {
  j = {{"salt", v.Salt}, {"plans", base::Json::object()}, {"codes", base::Json::object()}, {"queue", base::Json::object()}};
  for (const auto& [k, p] : v.Plans) j["plans"][k] = p;
  for (const auto& [k, c] : v.Codes) j["codes"][k] = c;
  for (const auto& [k, q] : v.Queue) j["queue"][k] = q;
}

namespace {

// Each entry on its own, so one of the wrong type leaves the rest.
template <class T>
void ReadTable(const base::Json& j, const char* key, std::map<std::string, T>& into) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return;
  for (const auto& [k, v] : it->items()) {
    // The record readers look up keys by name, so an entry that isn't an object is passed over
    // before it gets to them.
    if (!v.is_object()) continue;
    T rec;
    from_json(v, rec);
    into[k] = std::move(rec);
  }
}

}  // namespace

// ---- The service ----

Service::Service() = default;
Service::~Service() = default;

base::Time Service::now() { return base::ClockOr(clock).Now(); }

// Zero or less means the default of 8 s.
base::Duration Service::debounce() const { return Debounce > base::Duration::zero() ? Debounce : std::chrono::seconds(8); }

std::string Service::host() const {
  std::string base = Cloud ? Cloud->Base() : std::string();
  if (base.empty()) base = cloud::Site("");
  std::string_view h = base;
  if (auto p = h.find("://"); p != std::string_view::npos) h.remove_prefix(p + 3);
  h = h.substr(0, h.find('/'));
  // A bracketed address has colons of its own, so it is cut at the bracket and not at the first
  // colon: "[x:y]:80" has its "]" at 4, and the 3 characters from 1 on are "x:y".
  if (!h.empty() && h.front() == '[') {
    h = h.substr(1, h.find(']') - 1);
  } else {
    h = h.substr(0, h.find(':'));
  }
  return h.empty() ? std::string("the cloud service") : std::string(h);
}

void Service::logf(std::string_view msg, std::initializer_list<base::Attr> attrs) {
  if (Log) Log->Info("plan shares: " + std::string(msg), attrs);
}

// Reads the file once and keeps the state in st_ from then on; the shown callers hold mu_. A file
// that is missing or doesn't parse gives an empty state. The reference stays good after the call,
// but use it only under the lock.
State& Service::load() {
  if (st_) return *st_;
  State s;
  if (auto bytes = base::ReadFile(Dir + "/plan-shares.json")) {
    auto j = base::ParseJSON(*bytes);
    if (j && j->is_object()) {
      Read(*j, "salt", s.Salt);
      ReadTable(*j, "plans", s.Plans);
      ReadTable(*j, "codes", s.Codes);
      ReadTable(*j, "queue", s.Queue);
    }
  }
  // The salt goes into every source ID, so it must stay the same for as long as the plans are to
  // be known by the same source. A new one is 16 random bytes as 32 digits and reaches the disk
  // with the next save.
  if (s.Salt.empty()) {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    s.Salt = Hex(b, sizeof b);
  }
  st_ = std::move(s);
  return *st_;
}

// Needs load to have run before it, as it writes what st_ points to, and needs mu_ held for the
// same reason load does. The file holds share codes and the salt, hence the mode for the owner
// only.
base::Error Service::save() {
  if (auto err = base::EnsureDir(Dir, 0750)) return err;
  base::Json j = *st_;
  auto text = base::MarshalJSONIndent(j);
  if (!text) return text.error();
  return base::WriteFileAtomic(Dir + "/plan-shares.json", *text, 0600);
}

// A steady ID for one plan: the same key and salt give the same source, and the key itself, which
// can be a band's name, isn't used as the ID. Half of the 64 digits are kept, which is 128 bits.
// It calls load, so mu_ must be held.
std::string Service::source(std::string_view key) {
  const std::string digest = SHA256("tovanel-plan-source|" + load().Salt + "|" + std::string(key));
  return digest.substr(0, 32);
}

// A Remote that was put in wins; otherwise a thin wrapper around Cloud is made on first use and
// kept. The service owns what it returns, so callers don't free it. It takes mu_, so it must be
// called without the lock.
planshare::Remote* Service::remote() {
  if (Remote) return Remote.get();
  if (!Cloud) return nullptr;
  struct ClientRemote final : planshare::Remote {
    // Borrowed from Cloud, not owned; the wrapper only passes calls on.
    cloud::Client* c;
    explicit ClientRemote(cloud::Client* client) : c(client) {}
    base::Result<cloud::SharedPlan> FetchSharedPlan(const base::Context& ctx, std::string_view id) override {
      return c->FetchSharedPlan(ctx, id);
    }
    base::Result<cloud::PlanShareLists> PlanShares(const base::Context& ctx) override { return c->PlanShares(ctx); }
  };
  base::MutexLock lock(mu_);
  if (!clientRemote_) clientRemote_ = std::make_unique<ClientRemote>(Cloud.get());
  return clientRemote_.get();
}

base::Result<cloud::PlanSent> Service::upload(const base::Context& ctx, const cloud::PlanUpload& up) {
  // A Sender that was put in takes the place of the cloud client, so sending works even without
  // Cloud.
  if (Sender) return Sender(ctx, up);
  if (!Cloud) return std::unexpected(cloud::ErrNotSetUp);
  return Cloud->SendPlan(ctx, up);
}

// Known causes come first, then the cloud's own message made into a sentence ("too many shares"
// becomes "Too many shares."). Whatever is left is told as the service being out of reach.
std::string plainErr(const base::Error& err, std::string_view host) {
  if (base::Is(err, cloud::ErrNotRegistered)) return fmt::format("Register this mixer on {} to share plans.", host);
  if (base::Is(err, cloud::ErrNotSetUp)) return fmt::format("Tovanel isn't connected to {}.", host);
  if (const auto* ps = base::As<cloud::ErrPlanStatus>(err)) {
    std::string msg = ps->Msg;
    if (!msg.empty() && msg[0] >= 'a' && msg[0] <= 'z') msg[0] = static_cast<char>(msg[0] - 'a' + 'A');
    return msg + ".";
  }
  return fmt::format("{} couldn't be reached: it goes when it can.", host);
}

// ---- What is shared now ----

base::Result<Service::Current> Service::current(std::string_view kind) {
  const auto nothing = [] { return std::unexpected(base::NewError("there's nothing to share yet")); };
  // Builds what would be sent at this moment. Source stays empty here, as send fills it in under
  // the lock. Call it without mu_, which the photo cache takes below.
  if (!Stage) return nothing();
  Current cur;
  if (kind == "floorplan") {
    if (!Stage->Venues) return nothing();
    auto venue = Stage->Venues->Current();
    if (!venue) return std::unexpected(base::NewError("name the room first: the floorplan belongs to it"));
    auto file = stage::floor::ExportPlanOf(*Stage, "");
    if (!file) return std::unexpected(file.error());
    // The photo is taken out before the plan goes through Floorplan and is put back only after
    // CleanPhoto, so the original bytes don't travel with the shared plan.
    std::optional<stage::floor::PlanPhoto> photo = std::move(file->Photo);
    file->Photo.reset();
    auto shared = Floorplan(*file, Stage->DecodeTurn.get());
    if (!shared) return std::unexpected(shared.error());
    if (photo && !photo->Data.empty()) {
      // Keyed by the hash of the original bytes: the same picture is cleaned once, though the plan
      // is built again for each send, and a new picture misses the cache.
      const std::string key = SHA256(photo->Data);
      std::optional<std::string> clean;
      {
        base::MutexLock lock(mu_);
        if (auto it = photos_.find(key); it != photos_.end()) clean = it->second;
      }
      if (!clean) {
        auto made = CleanPhoto(photo->Data, Stage->DecodeTurn.get());
        if (!made) {
          return std::unexpected(
              base::WrapMessage("the floorplan's photo can't be shared: " + made.error().Message(), made.error()));
        }
        clean = std::move(*made);
        base::MutexLock lock(mu_);
        // Only the latest picture is kept, so the cache doesn't grow as photos are replaced.
        photos_.clear();
        photos_[key] = *clean;
      }
      // The hash of the cleaned bytes, not the original ones, because send compares it with the
      // photo hash recorded from the last answer.
      cur.Photo = SHA256(*clean);
      shared->Photo = stage::floor::PlanPhoto{.Type = "image/jpeg", .Data = std::move(*clean)};
    }
    // The key uses the room's ID and the title its name, so renaming the room keeps the same plan.
    // A stage plot has only the band's name for both, so a renamed band makes another plan.
    cur.Key = "floorplan:" + venue->ID;
    cur.Title = venue->Name;
    cur.Upload = {.Kind = "floorplan", .Source = "", .Plan = stage::floor::PlanFileJSON(*shared), .Inputs = "", .Monitors = ""};
    return cur;
  }
  if (kind == "stageplot") {
    auto file = stage::floor::ExportStagePlot(*Stage);
    if (!file) return std::unexpected(file.error());
    if (file->Band.empty()) return std::unexpected(base::NewError("choose the band first: the stage plot is theirs"));
    auto shared = StagePlot(*file);
    // Parsed and written again to get the JSON without extra spacing.
    auto compact = base::ParseJSON(stage::floor::StagePlotJSON(shared));
    cur.Key = "stageplot:" + file->Band;
    cur.Title = file->Band;
    cur.Upload = {.Kind = "stageplot", .Source = "", .Plan = compact ? compact->dump() : std::string(), .Inputs = "", .Monitors = ""};
    // If the band can't be loaded the plot is still shared, just without inputs and monitors.
    if (auto band = Stage->Load()) {
      auto [inputs, monitors] = Lists(band->Sheet(now()));
      base::Json in = base::Json::array(), mon = base::Json::array();
      for (const auto& i : inputs) in.push_back(i);
      for (const auto& m : monitors) mon.push_back(m);
      cur.Upload.Inputs = in.dump();
      cur.Upload.Monitors = mon.dump();
    }
    return cur;
  }
  return std::unexpected(base::Errorf("share a floorplan or a stage plot, not \"{}\"", kind));
}

namespace {

// The hash over the upload's JSON with the export time cleared, keys in a
// fixed order, so exporting again without a change gives the same hash.
std::string HashOf(const cloud::PlanUpload& up) {
  base::Json j = {{"kind", up.Kind}, {"source", up.Source}};
  auto doc = base::ParseJSON(up.Plan);
  if (doc && doc->is_object()) {
    const std::string format = doc->value("format", "");
    // Only the two known formats lose "exported"; in another document a key of that name may
    // matter and stays in the hash.
    if (format == stage::floor::kFloorplanFormat || format == stage::floor::kStagePlotFormat) doc->erase("exported");
    j["plan"] = *doc;
  } else {
    // Text that isn't a JSON object is hashed as it stands, so a difference in it still shows.
    j["plan"] = up.Plan;
  }
  auto in = base::ParseJSON(up.Inputs);
  j["inputs"] = in ? *in : base::Json();
  auto mon = base::ParseJSON(up.Monitors);
  j["monitors"] = mon ? *mon : base::Json();
  return SHA256(j.dump());
}

// The upload with its photo by reference: every key of the plan, the photo
// as its type and hash.
cloud::PlanUpload ByReference(cloud::PlanUpload up, const std::string& hash) {
  // The copy passed in is changed and returned. A plan that isn't an object comes back as it was,
  // photo and all.
  auto doc = base::ParseJSON(up.Plan);
  if (!doc || !doc->is_object()) return up;
  (*doc)["photo"] = {{"type", "image/jpeg"}, {"sha256", hash}};
  up.Plan = doc->dump();
  return up;
}

}  // namespace

// Builds the plan, compares it with what was last sent, uploads it and records the answer. mu_ is
// held for the comparison and again for the record, but not during the upload, which can take
// long. With force an unchanged plan is uploaded too; without it the old record is returned.
base::Result<Plan> Service::send(const base::Context& ctx, std::string_view kind, bool force) {
  auto cur = current(kind);
  if (!cur) return std::unexpected(cur.error());
  Plan rec;
  std::string hash;
  bool unchanged = false;
  {
    base::MutexLock lock(mu_);
    State& s = load();
    // Set before the hash, because the source is part of what is hashed.
    cur->Upload.Source = source(cur->Key);
    if (auto it = s.Plans.find(cur->Key); it != s.Plans.end()) {
      rec = it->second;
    } else {
      rec = Plan{.Kind = std::string(kind), .Key = cur->Key};
    }
    hash = HashOf(cur->Upload);
    // Without an ID the plan never got an answer from the cloud, so it counts as changed whatever
    // its hash is.
    unchanged = !rec.ID.empty() && rec.Hash == hash;
    if (unchanged && !force) {
      // Nothing is left to send, so a waiting entry goes; the file is written only if there was
      // one.
      if (s.Queue.erase(cur->Key) > 0) (void)save();
      return rec;
    }
  }
  // Kept whole for a second try, since up may be cut down to a reference.
  const cloud::PlanUpload full = cur->Upload;
  cloud::PlanUpload up = full;
  // A photo the cloud answered with last time is sent as its hash instead of its bytes.
  if (!cur->Photo.empty() && cur->Photo == rec.Photo) up = ByReference(std::move(up), cur->Photo);
  auto sent = upload(ctx, up);
  if (!sent) {
    const auto* ps = base::As<cloud::ErrPlanStatus>(sent.error());
    // When the refusal is about the photo, the plan goes once more with the bytes in it. Other
    // failures go back to the caller, and flush does the waiting.
    if (ps != nullptr && ps->Photo) sent = upload(ctx, full);
  }
  if (!sent) return std::unexpected(sent.error());
  base::MutexLock lock(mu_);
  State& s = load();
  rec.Title = cur->Title;
  rec.ID = sent->Plan.ID;
  rec.Photo = sent->Photo;
  // Taken from the full upload, before the photo became a reference, so the same plan has the same
  // hash whichever way it went. An edit made during the upload isn't in this hash and shows as a
  // change next time.
  rec.Hash = hash;
  rec.Version = sent->Plan.Version;
  rec.Sent = now();
  s.Plans[cur->Key] = rec;
  s.Queue.erase(cur->Key);
  if (auto err = save()) return std::unexpected(err);
  return rec;
}

void Service::keepCode(const cloud::PlanShareMade& made) {
  base::MutexLock lock(mu_);
  // Stored by share ID, so the code from Again replaces the earlier one.
  load().Codes[made.Share.ID] = Code{.Value = made.Code, .URL = made.URL, .AcceptURL = made.AcceptURL, .Made = now()};
  (void)save();
}

}  // namespace tovanel::planshare
