#pragma once
// The mock cloud service's stores: plans and their shares between two
// organisations, the telemetry engines post, and musicians' accounts with
// their one-time codes and photos. The mock's routes call them; each takes
// the caller the mock has already recognised.
//
//   auto musicians = std::make_shared<cloud::Musicians>();
//   musicians->Dir = "cloudmock-data";            // musicians.json and photos/
//   musicians->Texter = outbox;                   // a texting::Sender
//   musicians->CheckPhoto = ...;                  // a picture's kind from its header
//   musicians->SendCode(stop, "Ann", "+4712345678");
//   auto made = musicians->Confirm({.Phone = "+4712345678", .Code = "123456", .Name = "Ann"});
//
// Files in Dir are 0600 in folders of 0700: they hold numbers and photos.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cloud/plans.h"

namespace tovanel::texting {
class Sender;
}

namespace tovanel::cloud {

// Whom a plan call comes from, as the mock knows the signed-in mixer.
struct MockCaller {
  std::string Mixer;
  PlanOrg Org;
};

// A route's answer: its status, its JSON and the organisations whose
// engines are to hear that their received plans changed.
struct MockAnswer {
  int Status = 200;
  base::Json Body;
  std::vector<std::string> Notify{};
};

class MockShares {
 public:
  base::Clock* Clock = nullptr;

  // POST /api/plans: a new plan, or a new version when it changed. A photo
  // sent by reference ({type, sha256}) that the store lacks is answered
  // 409 with photo "send".
  MockAnswer SendPlan(const MockCaller& who, const base::Json& upload);
  // POST /api/plans/{id}/shares: "org" waits for the other organisation to
  // accept its code; "page" is live at once.
  MockAnswer Share(const MockCaller& who, std::string_view plan_id, const base::Json& req, std::string_view site);
  MockAnswer Again(const MockCaller& who, std::string_view share_id, std::string_view site);
  MockAnswer Extend(const MockCaller& who, std::string_view share_id, const base::Json& req);
  MockAnswer Revoke(const MockCaller& who, std::string_view share_id);
  MockAnswer Lists(const MockCaller& who);
  MockAnswer Fetch(const MockCaller& who, std::string_view share_id);

  // A page share as anyone with its link sees it, counted as a view while
  // it is live, with its plan's photo (type and Base64, empty without one);
  // nothing for an id that isn't a page share's.
  struct Shown {
    PlanShare Share;
    std::string PhotoType, Photo;
  };
  std::optional<Shown> ShowPage(std::string_view share_id);

  // The share a waiting code opens, for the accept page.
  std::optional<PlanShare> ByCode(std::string_view code);
  // The code's share accepted by the organisation to.
  MockAnswer Accept(std::string_view code, const PlanOrg& to);

  // Whether id is a plan's or a share's: the prefix and 20 hex digits.
  static bool ID(std::string_view id, std::string_view prefix);

 private:
  struct Stored {
    std::string ID;
    PlanOrg Org;
    std::string Kind, Source, Title;
    int64_t Version = 0;
    base::Time Updated;
    base::Json Doc;     // the upload, photo in full
    std::string Photo;  // its photo's SHA-256 in hex; "" without one
  };
  struct Kept {
    PlanShare Share;
    std::string Code;
    std::string AcceptURL, URL;
  };
  base::Time Now();
  void Refresh(Kept& k) REQUIRES(mu_);
  PlanShareMade Made(const Kept& k);

  base::Mutex mu_;  // a leaf
  std::map<std::string, Stored, std::less<>> plans_ GUARDED_BY(mu_);
  std::map<std::string, Kept, std::less<>> shares_ GUARDED_BY(mu_);
};

// What engines post to /v1/telemetry/{kind}, kept in memory (the newest
// thousand).
class MockTelemetry {
 public:
  struct Post {
    std::string Kind;
    base::Json Body;
    base::Time At;
  };
  void Add(std::string kind, base::Json body);
  std::vector<Post> Posts() const;

 private:
  mutable base::Mutex mu_;  // a leaf
  std::deque<Post> posts_ GUARDED_BY(mu_);
};

// A picture's kind and size, read from its header.
struct PhotoKind {
  std::string Type;  // "image/jpeg"
  std::string Ext;   // ".jpg"
  int64_t Width = 0;
  int64_t Height = 0;
};

class Musicians {
 public:
  std::string Dir;                          // musicians.json and photos/
  std::shared_ptr<texting::Sender> Texter;  // where one-time codes go
  std::shared_ptr<base::Logger> Log;
  // A picture's kind and pixel size from its header, or why it is refused;
  // unset: profiles take no photo.
  std::function<base::Result<PhotoKind>(std::string_view)> CheckPhoto;
  base::Clock* Clock = nullptr;

  static constexpr size_t kPhotoBytes = 5 << 20;
  static constexpr int64_t kPhotoSide = 4096;

  // Texts a one-time code to the number (any form a person types); the
  // number in international form.
  base::Result<std::string> SendCode(std::stop_token stop, std::string_view name, std::string_view phone);

  struct Join {
    std::string Phone, Code, Name, Instrument;
    std::string Photo;  // the picture's bytes; "" for none
  };
  // Makes (or replaces) the profile of the number once its code is right.
  base::Result<base::Json> Confirm(const Join& j);

  // The profile of a number in international form.
  std::optional<base::Json> Find(std::string_view phone);
  // A stored photo by the name the store gave it: its bytes and type.
  std::optional<std::pair<std::string, std::string>> Photo(std::string_view name);

 private:
  struct Pending {
    std::string Code;
    base::Time Until;
    int Tries = 0;
  };
  base::Time Now();
  base::Error LoadLocked() REQUIRES(mu_);

  base::Mutex mu_;  // a leaf
  bool loaded_ GUARDED_BY(mu_) = false;
  std::map<std::string, base::Json, std::less<>> profiles_ GUARDED_BY(mu_);  // by number
  std::map<std::string, Pending, std::less<>> pending_ GUARDED_BY(mu_);      // by number
};

}  // namespace tovanel::cloud
