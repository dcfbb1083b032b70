#pragma once
// A live stream of meters as server-sent events, shared by the pages that
// show levels moving (the Stage page, a handoff phone).

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/httpd/httpd.h"
#include "internal/meters/meters.h"

namespace tovanel::stage::web {

inline constexpr std::string_view kMetersOff = "meters are off (meters.enabled)";

// What the meter routes read of a meters client; tests put their own.
struct MeterSource {
  std::function<meters::Status()> Status;
  std::function<std::optional<std::vector<meters::Level>>()> Levels;
  std::function<std::optional<meters::Level>(int aux)> AuxLevel;
  std::function<meters::Subscription()> Subscribe;
};
MeterSource SourceOf(std::shared_ptr<meters::Client> c);

// Streams frames of the channels and aux inputs until stop (the request's,
// or one derived from it), the client going or a frame that cannot be
// written; a frame at most every interval, and one at least a second after
// the last live one. src null: one "meters are off" frame, then nothing
// until the client goes.
void MeterStream(httpd::ResponseWriter& w, httpd::Request& r, std::stop_token stop, const MeterSource* src,
                 base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes,
                 base::Duration interval);

// Makes a phone's stream its one meter stream: cancel ends it when a newer
// one starts; the answer releases it once it ends (phones::Phones).
using OnePhoneStream = std::function<std::function<void()>(const std::string& session, std::function<void()> cancel)>;

// The stream route's whole work once its checks passed: a relayed phone's
// request (admin::kit::ThroughRelay) streams every 250 ms as that phone's one
// meter stream (a newer one ends it), any other every 33 ms.
void PhoneAwareMeterStream(const OnePhoneStream& one, httpd::ResponseWriter& w, httpd::Request& r,
                           const MeterSource* src, base::Clock& clock, const std::vector<int>& chans,
                           const std::vector<int>& auxes);

}  // namespace tovanel::stage::web
