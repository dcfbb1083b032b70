// The paired phones' stream record (their open requests and streams,
// their buckets, each relayed phone's one meter stream), a pairing code as
// the pages show it, and the band members' mixes a phone's person has.

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>
#include <stop_token>

#include "internal/base/text.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::phones {

namespace {

// Each phone's bucket: 20 requests a second, 40 at once.
constexpr double kPhoneRate = 20;
constexpr int kPhoneBurst = 40;
// More phones than this and the buckets start again, so the table stays
// bounded.
constexpr size_t kMaxPhoneBuckets = 1000;

std::optional<pairing::RoleInfo> RoleOf(std::string_view id) {
  for (pairing::RoleInfo& r : pairing::Roles()) {
    if (r.ID == id) return std::move(r);
  }
  return std::nullopt;
}

// One path segment, every byte outside the unreserved set escaped.
std::string CodeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

}  // namespace

std::string PhoneRoleLabel(std::string_view id) {
  auto r = RoleOf(id);
  return r ? r->Label : std::string(id);
}

std::function<void()> Phones::TrackPhone(httpd::Request& r, const std::string& session) {
  std::stop_source cut;
  // The server's own stop still ends the request.
  auto follow = std::make_shared<std::stop_callback<std::function<void()>>>(
      r.Stop(), std::function<void()>([cut]() mutable { cut.request_stop(); }));
  r.SetStop(cut.get_token());
  uint64_t number = 0;
  {
    base::MutexLock lock(streams_.mu);
    number = ++streams_.n;
    streams_.open[session][number] = [cut]() mutable { cut.request_stop(); };
  }
  return [this, session, number, cut, follow]() mutable {
    cut.request_stop();
    follow.reset();
    base::MutexLock lock(streams_.mu);
    auto it = streams_.open.find(session);
    if (it == streams_.open.end()) return;
    it->second.erase(number);
    if (it->second.empty()) streams_.open.erase(it);
  };
}

void Phones::EndPhone(const std::string& session) {
  std::vector<std::function<void()>> cancels;
  {
    base::MutexLock lock(streams_.mu);
    if (auto it = streams_.open.find(session); it != streams_.open.end()) {
      for (auto& [n, cancel] : it->second) cancels.push_back(cancel);
    }
    streams_.limiter.erase(session);
  }
  // Cancelled after the lock is let go: a cancelled stream may end its
  // registration on this very thread, and that takes the lock.
  for (auto& cancel : cancels) cancel();
}

int Phones::PhoneStreams(const std::string& session) {
  base::MutexLock lock(streams_.mu);
  auto it = streams_.open.find(session);
  return it == streams_.open.end() ? 0 : static_cast<int>(it->second.size());
}

std::shared_ptr<ratelimit::Limiter> Phones::PhoneLimiter(const std::string& session) {
  base::MutexLock lock(streams_.mu);
  auto& table = streams_.limiter;
  if (table.size() > kMaxPhoneBuckets) table.clear();
  auto& bucket = table[session];
  if (!bucket) bucket = std::make_shared<ratelimit::Limiter>(kPhoneRate, kPhoneBurst);
  return bucket;
}

std::function<void()> Phones::OnePhoneMeterStream(const std::string& session, std::function<void()> cancel) {
  std::function<void()> older;
  uint64_t number = 0;
  {
    base::MutexLock lock(streams_.mu);
    number = ++streams_.n;
    PhoneStream& slot = streams_.meters[session];
    older = std::exchange(slot.Cancel, std::move(cancel));
    slot.Number = number;
  }
  // Cancelled outside the lock: a stream's cancel may wake code that
  // releases its own registration.
  if (older) older();
  return [this, session, number] {
    base::MutexLock lock(streams_.mu);
    auto it = streams_.meters.find(session);
    if (it != streams_.meters.end() && it->second.Number == number) streams_.meters.erase(it);
  };
}

base::Json Phones::ViewCode(const pairing::Code& c, std::string_view base) const {
  base::Time until = c.Until.IsZero() ? pairing::EndOfNight(base::ClockOr(clock).Now()) : c.Until;
  base::Json j{{"code", c.Code}, {"role", c.Role}, {"role_label", PhoneRoleLabel(c.Role)},
               {"expires", c.Expires}, {"until", until}};
  if (!c.From.IsZero()) j["from"] = c.From;
  if (!base.empty()) j["url"] = std::string(base) + "/p/" + CodeSegment(c.Code);
  return j;
}

std::pair<std::vector<std::string>, std::vector<std::string>> MixesOf(const std::vector<BandMix>& mixes,
                                                                      std::string_view name) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  std::string_view who = base::TrimSpace(name);
  if (who.empty()) return out;
  for (const BandMix& m : mixes) {
    if (!base::EqualFold(m.Name, who)) continue;
    out.first.push_back(m.Path);
    out.second.push_back(m.Mix);
  }
  return out;
}

std::string NoMixWords(std::string_view name) {
  if (base::TrimSpace(name).empty()) return "a band member's phone changes only one person's monitor mix: choose whose";
  return std::string(name) + " doesn't have a monitor mix of their own yet, so a band member's phone would change nothing";
}

}  // namespace tovanel::phones
