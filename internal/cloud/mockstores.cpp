/*
 * Holds the state behind a mock cloud service: plans and their shares, posted telemetry, and
 * musicians' profiles proved by a texted code. Plans, shares and telemetry live in memory and go
 * with the process, while profiles and photos are also written under Dir. A plan must be sent
 * before it can be shared; a share made for an organisation waits until its code is accepted, and
 * a page share is live from the start. No timer ends anything: a share's state is brought up to
 * date when a call touches it. A musician's profile takes two calls, SendCode and then Confirm,
 * joined by the normalised number. Each store guards its maps with one mutex, which the public
 * calls take and the private helpers expect to be held or don't need.
 */
#include "internal/cloud/mockstores.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <re2/re2.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/cloud/mock.h"
#include "internal/texting/texting.h"

namespace tovanel::cloud {

namespace detail {

// Gives two digits a byte, so 10 bytes make the 20 digits that MockShares::ID expects and 16 make
// the 32 that PhotoName expects. Change a size here and its pattern has to follow.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::string RandomCode() {
  // Letters people don't misread, in two groups of four.
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string raw(8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  std::string out;
  for (size_t i = 0; i < raw.size(); i++) {
    if (i == 4) out += '-';
    // The 32 letters divide a byte's 256 values evenly, so each letter is equally likely; another
    // count could favour the first ones. A byte of 200 gives 200 % 32 = 8, the letter J.
    out += kLetters[static_cast<unsigned char>(raw[i]) % kLetters.size()];
  }
  return out;
}

}  // namespace detail

namespace {

// The digits are lower case, 64 of them. A photo sent by reference is compared with this as text,
// so the same hash in capitals would not match.
std::string SHA256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; i++) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Notify stays empty, so a refused call tells no organisation anything.
MockAnswer Refuse(int status, std::string sentence) { return {status, base::Json{{"error", std::move(sentence)}}}; }

// A missing key, a value that isn't text and a j that isn't an object all give "", so callers need
// one test for empty and nothing throws on odd input.
std::string Text(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The plan's title as people see it: its name (a stage plot's is its
// band's, a floorplan file's its room's), else its kind.
std::string TitleOf(const base::Json& upload, std::string_view kind) {
  // An empty name counts as none and the search goes on: a stage plot with only {"band": ""} ends
  // up as "Stage plot".
  if (auto p = upload.find("plan"); p != upload.end() && p->is_object()) {
    for (const char* k : {"name", "title", kind == "stageplot" ? "band" : "room"}) {
      if (std::string t = Text(*p, k); !t.empty()) return t;
    }
  }
  return kind == "stageplot" ? "Stage plot" : "Floorplan";
}

}  // namespace

// ---- Shares ----

bool MockShares::ID(std::string_view id, std::string_view prefix) {
  // Static, so the pattern is compiled once. With the prefix "pl_" a matching id is 23 characters
  // long.
  static const re2::RE2 re("^[a-z]{2}_[0-9a-f]{20}$");
  return id.starts_with(prefix) && re2::RE2::FullMatch(id, re);
}

base::Time MockShares::Now() { return base::ClockOr(Clock).Now().UTC(); }

// Copies the plan's present version, time and title into the share, then ends it if its time has
// passed. Call it before reading State, or a lapsed share still looks live. A revoked share keeps
// its state.
void MockShares::Refresh(Kept& k) {
  PlanShare& s = k.Share;
  if (auto p = plans_.find(s.Plan); p != plans_.end()) {
    s.Version = p->second.Version;
    s.Updated = p->second.Updated;
    s.Title = p->second.Title;
  }
  // A zero end means the share doesn't run out. The comparison is strict, so a share is still good
  // at the very moment of its end.
  if ((s.State == "live" || s.State == "waiting") && !s.Ends.IsZero() && Now().After(s.Ends)) s.State = "ended";
}

// For the organisation that makes the share: PlanShare has no field for the code, so answers that
// carry a PlanShare alone don't give it away.
PlanShareMade MockShares::Made(const Kept& k) {
  return {.Share = k.Share, .Code = k.Code, .URL = k.URL, .AcceptURL = k.AcceptURL};
}

// A plan is known by its organisation, kind and source together, so sending the same source again
// updates the stored plan and keeps its id and shares. The photo is decoded and hashed before the
// lock is taken.
MockAnswer MockShares::SendPlan(const MockCaller& who, const base::Json& upload) {
  if (!upload.is_object()) return Refuse(400, "send the plan as JSON");
  const std::string kind = Text(upload, "kind");
  if (kind != "floorplan" && kind != "stageplot") return Refuse(400, "a plan is a floorplan or a stage plot");
  auto plan = upload.find("plan");
  if (plan == upload.end() || !plan->is_object()) return Refuse(400, "the upload has no plan");
  const std::string source = Text(upload, "source");
  // A copy, since a photo sent by reference is replaced in it by the stored one.
  base::Json doc = upload;
  std::string photo;
  if (auto ph = doc["plan"].find("photo"); ph != doc["plan"].end() && ph->is_object()) {
    if (std::string data = Text(*ph, "data"); !data.empty()) {
      auto bytes = base::DecodeBase64(data);
      if (!bytes) return Refuse(400, "the plan's photo isn't Base64");
      photo = SHA256Hex(*bytes);
    } else {
      photo = Text(*ph, "sha256");
    }
  }
  base::MutexLock lock(mu_);
  Stored* s = nullptr;
  for (auto& [id, p] : plans_) {
    if (p.Org == who.Org && p.Kind == kind && p.Source == source) s = &p;
  }
  if (!photo.empty() && doc["plan"]["photo"].contains("sha256") && !doc["plan"]["photo"].contains("data")) {
    // By reference: only the photo this store holds for the plan will do.
    if (s == nullptr || s->Photo != photo) {
      return {409, base::Json{{"error", "send the plan with its photo"}, {"photo", "send"}}};
    }
    // With the full photo back in place the document can be compared with the stored one, and a
    // later page or fetch has the picture itself.
    doc["plan"]["photo"] = s->Doc["plan"]["photo"];
  }
  // Must be settled before the new entry is made below, while a null s still means a plan not seen
  // before.
  bool unchanged = s != nullptr && s->Doc == doc;
  MockAnswer a;
  if (s == nullptr) {
    std::string id = "pl_" + detail::RandomHex(10);
    s = &plans_[id];
    *s = Stored{.ID = id, .Org = who.Org, .Kind = kind, .Source = source};
  }
  if (!unchanged) {
    // Versions start at 0, so the first send makes version 1. Sending the same document again
    // leaves it at 1 and answers unchanged; an edited one makes it 2.
    s->Version++;
    s->Updated = Now();
    s->Doc = std::move(doc);
    s->Photo = photo;
    // Reads the stored document because doc has been moved from by now.
    s->Title = TitleOf(s->Doc, kind);
  }
  int64_t live = 0;
  // Counts live and waiting shares after refreshing them, so lapsed ones drop out. Receivers are
  // notified only when the plan changed; one with two shares of this plan is listed twice.
  for (auto& [id, k] : shares_) {
    if (k.Share.Plan != s->ID) continue;
    Refresh(k);
    if (k.Share.State != "live" && k.Share.State != "waiting") continue;
    live++;
    if (!unchanged && k.Share.To) a.Notify.push_back(k.Share.To->ID);
  }
  a.Body = PlanSent{.Plan = {.ID = s->ID, .Version = s->Version, .Updated = s->Updated},
                    .Photo = s->Photo, .Shares = live, .Unchanged = unchanged};
  return a;
}

MockAnswer MockShares::Share(const MockCaller& who, std::string_view plan_id, const base::Json& req,
                             std::string_view site) {
  const std::string how = Text(req, "how");
  if (how != "org" && how != "page") return Refuse(400, "share with another organisation (org) or as a page (page)");
  base::MutexLock lock(mu_);
  auto p = plans_.find(plan_id);
  // Another organisation's plan gets the same answer as an unknown id, so the caller can't learn
  // that it exists.
  if (p == plans_.end() || !(p->second.Org == who.Org)) return Refuse(404, "no such plan");
  const base::Time now = Now();
  Kept k;
  PlanShare& s = k.Share;
  s.ID = "sh_" + detail::RandomHex(10);
  s.Plan = p->second.ID;
  s.How = how;
  s.Kind = p->second.Kind;
  s.Label = Text(req, "label");
  s.Event = Text(req, "event");
  s.EventDate = Text(req, "event_date");
  s.From = who.Org;
  s.Created = now;
  // Thirty days unless the request names an end.
  s.Ends = now.AddDate(0, 0, 30);
  if (std::string ends = Text(req, "ends"); !ends.empty()) {
    try {
      // Wraps the text as a JSON string so that the usual time reader parses it. A failure returns
      // before k is stored, so no half-made share is left behind.
      s.Ends = base::Json(ends).get<base::Time>();
    } catch (const std::exception&) {
      return Refuse(400, "the end isn't a time");
    }
  }
  if (how == "org") {
    s.State = "waiting";
    k.Code = detail::RandomCode();
    s.CodeExpires = now.AddDate(0, 0, 7);
    k.AcceptURL = std::string(site) + "/accept?code=" + k.Code;
  } else {
    s.State = "live";
    s.Page = true;
    k.URL = std::string(site) + "/plan/" + s.ID;
  }
  // Fills in the plan's version and title for the answer. A requested end that is already past
  // makes the share ended at once.
  Refresh(k);
  MockAnswer a;
  // The answer has to be built before k is moved into the map on the next line.
  a.Body = Made(k);
  shares_[s.ID] = std::move(k);
  return a;
}

MockAnswer MockShares::Again(const MockCaller& who, std::string_view share_id, std::string_view site) {
  base::MutexLock lock(mu_);
  auto it = shares_.find(share_id);
  if (it == shares_.end() || !(it->second.Share.From == who.Org)) return Refuse(404, "no such share");
  Kept& k = it->second;
  Refresh(k);
  if (k.Share.State != "waiting") return Refuse(409, "that share was accepted already");
  // The old code is overwritten and stops matching, so one code at a time opens a share. The new
  // one has seven days from now; the share's own end stays as it was.
  k.Code = detail::RandomCode();
  k.Share.CodeExpires = Now().AddDate(0, 0, 7);
  k.AcceptURL = std::string(site) + "/accept?code=" + k.Code;
  return {200, Made(k)};
}

MockAnswer MockShares::Extend(const MockCaller& who, std::string_view share_id, const base::Json& req) {
  base::Time ends;
  try {
    ends = req.at("ends").get<base::Time>();
  } catch (const std::exception&) {
    return Refuse(400, "the end isn't a time");
  }
  base::MutexLock lock(mu_);
  auto it = shares_.find(share_id);
  if (it == shares_.end() || !(it->second.Share.From == who.Org)) return Refuse(404, "no such share");
  Kept& k = it->second;
  if (k.Share.State == "revoked") return Refuse(409, "that share was taken back");
  k.Share.Ends = ends;
  if (k.Share.State == "ended" && Now().Before(ends)) k.Share.State = k.Share.Accepted ? "live" : "waiting";
  // The new end may also be earlier than the old: one already past ends a live or waiting share
  // here.
  Refresh(k);
  MockAnswer a{200, base::Json{{"share", k.Share}}};
  if (k.Share.To) a.Notify.push_back(k.Share.To->ID);
  return a;
}

MockAnswer MockShares::Revoke(const MockCaller& who, std::string_view share_id) {
  base::MutexLock lock(mu_);
  auto it = shares_.find(share_id);
  if (it == shares_.end() || !(it->second.Share.From == who.Org)) return Refuse(404, "no such share");
  Kept& k = it->second;
  k.Share.State = "revoked";
  k.Share.Revoked = Now();
  // ByCode and Accept turn an empty code away, so clearing it takes the share out of their reach.
  // Page shares rely on the same rule, as their code is empty from the start.
  k.Code.clear();
  MockAnswer a{200, base::Json{{"share", k.Share}}};
  if (k.Share.To) a.Notify.push_back(k.Share.To->ID);
  return a;
}

// Ended and revoked shares stay in the lists with that state. The order is that of the random ids,
// not of when shares were made.
MockAnswer MockShares::Lists(const MockCaller& who) {
  base::MutexLock lock(mu_);
  PlanShareLists l;
  for (auto& [id, k] : shares_) {
    Refresh(k);
    if (k.Share.From == who.Org) l.Made.push_back(k.Share);
    if (k.Share.To && *k.Share.To == who.Org && k.Share.State != "waiting") l.Received.push_back(k.Share);
  }
  return {200, l};
}

MockAnswer MockShares::Fetch(const MockCaller& who, std::string_view share_id) {
  base::MutexLock lock(mu_);
  auto it = shares_.find(share_id);
  // Only the organisation that accepted the share may fetch it. Its maker gets the same 404 as a
  // stranger, and so does everyone while To is unset.
  if (it == shares_.end() || !it->second.Share.To || !(*it->second.Share.To == who.Org)) {
    return Refuse(404, "no such share");
  }
  Kept& k = it->second;
  Refresh(k);
  if (k.Share.State != "live") return Refuse(410, "that share has " + k.Share.State);
  auto p = plans_.find(k.Share.Plan);
  if (p == plans_.end()) return Refuse(404, "that plan is gone");
  // Noted before the answer is built, so the share sent back already shows the version it
  // delivers.
  k.Share.GotVersion = p->second.Version;
  k.Share.GotAt = Now();
  return {200, base::Json{{"share", k.Share}, {"version", p->second.Version}, {"updated", p->second.Updated},
                          {"data", p->second.Doc}}};
}

std::optional<MockShares::Shown> MockShares::ShowPage(std::string_view share_id) {
  base::MutexLock lock(mu_);
  auto it = shares_.find(share_id);
  if (it == shares_.end() || !it->second.Share.Page) return std::nullopt;
  Kept& k = it->second;
  Refresh(k);
  // An ended or revoked page still gives its share, so the caller can tell how it stands, but
  // without the photo and without counting a view.
  if (k.Share.State != "live") return Shown{.Share = k.Share};
  // Counted before the copy is taken, so the share shown includes this view.
  k.Share.Views++;
  Shown s{.Share = k.Share};
  auto p = plans_.find(k.Share.Plan);
  if (p == plans_.end()) return s;
  const base::Json& doc = p->second.Doc;
  if (auto plan = doc.find("plan"); plan != doc.end() && plan->is_object()) {
    if (auto ph = plan->find("photo"); ph != plan->end() && ph->is_object()) {
      // Only a picture's kind goes into the page's image address.
      const std::string type = Text(*ph, "type");
      if (type == "image/jpeg" || type == "image/png" || type == "image/webp") {
        s.PhotoType = type;
        s.Photo = Text(*ph, "data");
      }
    }
  }
  return s;
}

// Only looks: the code stays usable until Accept takes it.
std::optional<PlanShare> MockShares::ByCode(std::string_view code) {
  if (code.empty()) return std::nullopt;
  base::MutexLock lock(mu_);
  for (auto& [id, k] : shares_) {
    if (k.Code != code) continue;
    Refresh(k);
    return k.Share;
  }
  return std::nullopt;
}

MockAnswer MockShares::Accept(std::string_view code, const PlanOrg& to) {
  base::MutexLock lock(mu_);
  for (auto& [id, k] : shares_) {
    if (code.empty() || k.Code != code) continue;
    Refresh(k);
    if (k.Share.State != "waiting") return Refuse(409, "that code was used already or has ended");
    // The code has its own, shorter life: after eight days a default share still has 22 to go, but
    // its code must be renewed through Again.
    if (k.Share.CodeExpires && Now().After(*k.Share.CodeExpires)) return Refuse(410, "that code has ended");
    if (k.Share.From == to) return Refuse(409, "that plan is your own organisation's");
    k.Share.State = "live";
    k.Share.To = to;
    k.Share.Accepted = Now();
    // Makes the code work once; a second try matches no share and falls through to the 404 below.
    k.Code.clear();
    k.AcceptURL.clear();
    return {200, base::Json{{"share", k.Share}}, {to.ID}};
  }
  return Refuse(404, "that code isn't right");
}

// ---- Telemetry ----

void MockTelemetry::Add(std::string kind, base::Json body) {
  base::MutexLock lock(mu_);
  posts_.push_back({std::move(kind), std::move(body), base::Now().UTC()});
  // Trimmed after each addition, so at most 1000 remain: the 1001st post pushes out the oldest.
  if (posts_.size() > 1000) posts_.pop_front();
}

std::vector<MockTelemetry::Post> MockTelemetry::Posts() const {
  base::MutexLock lock(mu_);
  return {posts_.begin(), posts_.end()};
}

// ---- Musicians ----

namespace {

// SendCode's message states the ten minutes in words, so the two have to change together.
constexpr auto kCodeLife = std::chrono::minutes(10);
constexpr int kCodeTries = 5;

std::string File(const std::string& dir) { return dir + "/musicians.json"; }
std::string PhotoDir(const std::string& dir) { return dir + "/photos"; }

// The whole name must match, so nothing with a slash or a parent folder gets into a path built
// from it. Both Photo and the removal in Confirm depend on this.
bool PhotoName(std::string_view name) {
  static const re2::RE2 re("^[0-9a-f]{32}\\.(jpg|png|webp)$");
  return re2::RE2::FullMatch(name, re);
}

// Runs of other characters become one dash, with none at either end: "Ann-Marie O'Neil" gives
// "ann-marie-o-neil" and "Bjørn" gives "bj-rn". A name with no plain letter or digit gives
// "musician".
std::string Slug(std::string_view name) {
  std::string out;
  for (char c : base::ToLower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "musician" : out;
}

}  // namespace

base::Time Musicians::Now() { return base::ClockOr(Clock).Now().UTC(); }

base::Error Musicians::LoadLocked() {
  if (loaded_) return {};
  auto text = base::ReadFile(File(Dir), 16 << 20);
  if (!text) {
    // A missing file is a first run with no profiles; other read errors go back to the caller.
    if (!base::IsNotExist(text.error())) return text.error();
  } else {
    // Parsing without exceptions gives a value that is no object when the text is broken. Confirm
    // stops on that error, so a damaged file isn't overwritten with an almost empty one.
    auto j = base::Json::parse(*text, nullptr, false);
    if (!j.is_object()) return base::Errorf("{} isn't JSON", File(Dir));
    for (auto& [phone, p] : j.items()) profiles_[phone] = p;
  }
  // Set only on success, so a failed load is tried again at the next call.
  loaded_ = true;
  return {};
}

base::Result<std::string> Musicians::SendCode(std::stop_token stop, std::string_view name, std::string_view phone) {
  auto number = texting::Normalize(phone);
  if (!number) return std::unexpected(number.error());
  if (number->empty()) return std::unexpected(base::NewError("give your mobile number"));
  if (!Texter) return std::unexpected(base::NewError("this service sends no texts"));
  unsigned int n = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n);
  // Kept as text with its leading zeros: 1000042 % 1000000 is 42, sent and compared as "000042".
  const std::string code = fmt::format("{:06d}", n % 1000000);
  {
    // The code is stored before the text goes out, so a quick reply finds it, and the lock is
    // released first, so a slow send doesn't hold up other calls. A newer request replaces the
    // earlier code.
    base::MutexLock lock(mu_);
    pending_[*number] = {code, Now().Add(kCodeLife), 0};
  }
  auto sent = Texter->Send(stop, {.To = *number, .Name = std::string(base::TrimSpace(name)),
                                  .Body = "Your Tovanel code is " + code + ". It works for 10 minutes."});
  if (!sent) return std::unexpected(sent.error());
  return *number;
}

// Checks the name, instrument and photo before looking at the code, so a mistake in those doesn't
// use the code up. Then, under the lock, it spends the code, builds the profile, writes the files
// and last of all changes the map.
base::Result<base::Json> Musicians::Confirm(const Join& in) {
  auto number = texting::Normalize(in.Phone);
  if (!number) return std::unexpected(number.error());
  const std::string name(base::TrimSpace(in.Name));
  if (name.empty() || name.size() > 60)
    return std::unexpected(base::NewError("give your name (at most 60 characters)"));
  std::string instrument(base::TrimSpace(in.Instrument));
  if (instrument.size() > 40) return std::unexpected(base::NewError("name the instrument in at most 40 characters"));
  std::optional<PhotoKind> kind;
  if (!in.Photo.empty()) {
    if (!CheckPhoto) return std::unexpected(base::NewError("this service takes no photos"));
    // Measured before CheckPhoto, so oversized bytes don't reach it.
    if (in.Photo.size() > kPhotoBytes) return std::unexpected(base::NewError("the photo is larger than 5 MB"));
    auto k = CheckPhoto(in.Photo);
    if (!k) return std::unexpected(k.error());
    if (k->Width > kPhotoSide || k->Height > kPhotoSide) {
      return std::unexpected(base::Errorf("the photo is {} × {} pixels: the most is {} each way", k->Width, k->Height,
                                          kPhotoSide));
    }
    kind = *k;
  }
  base::MutexLock lock(mu_);
  if (auto err = LoadLocked()) return std::unexpected(err);
  auto p = pending_.find(*number);
  if (p == pending_.end() || Now().After(p->second.Until)) {
    return std::unexpected(base::NewError("that code has ended: ask for a new one"));
  }
  if (p->second.Code != base::TrimSpace(in.Code)) {
    // The fifth wrong code removes the entry, so even the right code after that is answered as
    // ended.
    if (++p->second.Tries >= kCodeTries) pending_.erase(p);
    return std::unexpected(base::NewError("that code isn't right"));
  }
  pending_.erase(p);
  base::Json profile{{"handle", Slug(name)}, {"name", name}, {"available", true}, {"public", true},
                     {"findable", true}, {"updated", Now()}};
  if (!instrument.empty()) {
    // Slug turns "Bass guitar" into the id "bass-guitar"; default_rig below must name this rig's
    // id.
    profile["rigs"] = base::Json::array({{{"id", "r1"}, {"name", "Main"},
                                          {"instruments", base::Json::array({{{"id", Slug(instrument)}}})}}});
    profile["default_rig"] = "r1";
  } else {
    profile["rigs"] = base::Json::array();
  }
  // From here old is the earlier picture's path. It is emptied when the new profile keeps that
  // picture, so whatever is left at the end is to be deleted.
  std::string old;
  if (auto had = profiles_.find(*number); had != profiles_.end()) old = had->second.value("headshot", "");
  if (kind) {
    // The name is the store's own, whatever the request called the file.
    const std::string file = detail::RandomHex(16) + kind->Ext;
    if (auto err = base::EnsureDir(PhotoDir(Dir), 0700)) return std::unexpected(err);
    // The picture is written before musicians.json, so the saved file doesn't name one that isn't
    // there yet.
    if (auto err = base::WriteFileAtomic(PhotoDir(Dir) + "/" + file, in.Photo, 0600)) return std::unexpected(err);
    profile["headshot"] = "/photos/" + file;
  } else if (!old.empty()) {
    profile["headshot"] = old;
    old.clear();
  }
  // Works on a copy and swaps it in only after the write succeeds, so a failed write leaves memory
  // as it was.
  auto next = profiles_;
  next[*number] = profile;
  base::Json all = base::Json::object();
  for (const auto& [k, v] : next) all[k] = v;
  if (auto err = base::WriteFileAtomic(File(Dir), all.dump(), 0600)) return std::unexpected(err);
  profiles_ = std::move(next);
  // Deleted last, when no saved profile of this number points to it. "/photos/" is eight
  // characters, and the rest must be a name of the store's own form before a file is removed.
  if (old.starts_with("/photos/") && PhotoName(old.substr(8))) {
    std::error_code ec;
    // The error is dropped on purpose: a leftover picture shouldn't fail a profile that is already
    // saved.
    std::filesystem::remove(PhotoDir(Dir) + "/" + old.substr(8), ec);
  }
  base::LoggerOr(Log).Info("cloudmock: a musician made a profile", {{"handle", profile["handle"].get<std::string>()}});
  return profile;
}

std::optional<base::Json> Musicians::Find(std::string_view phone) {
  base::MutexLock lock(mu_);
  // A file that can't be loaded looks the same to the caller as a number without a profile.
  if (LoadLocked()) return std::nullopt;
  auto it = profiles_.find(phone);
  if (it == profiles_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock, as it touches no guarded member. Each new picture gets a fresh random name, and
// one removed in the meantime simply gives nothing.
std::optional<std::pair<std::string, std::string>> Musicians::Photo(std::string_view name) {
  if (!PhotoName(name)) return std::nullopt;
  auto bytes = base::ReadFile(PhotoDir(Dir) + "/" + std::string(name), kPhotoBytes);
  if (!bytes) return std::nullopt;
  // PhotoName lets three endings through, so what is neither PNG nor WebP here is a JPEG.
  std::string type = name.ends_with(".png") ? "image/png" : name.ends_with(".webp") ? "image/webp" : "image/jpeg";
  return std::make_pair(std::move(*bytes), std::move(type));
}

}  // namespace tovanel::cloud
