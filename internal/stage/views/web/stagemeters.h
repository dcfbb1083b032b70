#pragma once
// The Stage page's meters: one snapshot of the 40 input channels and a live
// stream of them as server-sent events; the phone handoff's mix page streams
// them too.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"
#include "internal/meters/meters.h"

namespace tovanel::admin {
class Phones;
}

namespace tovanel::stage::viewsweb {

inline constexpr std::string_view kMetersOff = "meters are off (meters.enabled)";

// What the meter routes read of a meters client; tests put their own.
struct MeterSource {
  std::function<meters::Status()> Status;
  std::function<std::optional<std::vector<meters::Level>>()> Levels;
  std::function<std::optional<meters::Level>(int aux)> AuxLevel;
  std::function<meters::Subscription()> Subscribe;
};
MeterSource SourceOf(std::shared_ptr<meters::Client> c);

// The numbers of a list such as "3, 5,x,41" that lie between 1 and max, in
// the order given, repeats kept; anything else is dropped.
std::vector<int> MeterNumbers(std::string_view list, int max);

// The snapshot; src null: the meters are off.
base::Json MeterSnapshot(const MeterSource* src);

// Streams frames of the channels and aux inputs until stop (the request's,
// or one derived from it), the client going or a frame that cannot be
// written; a frame at most every interval, and one at least a second after
// the last live one. src null: one "meters are off" frame, then nothing
// until the client goes.
void MeterStream(httpd::ResponseWriter& w, httpd::Request& r, std::stop_token stop, const MeterSource* src,
                 base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes,
                 base::Duration interval);

// The stream route's whole work once its checks passed: a relayed phone's
// request (admin::ThroughRelay) streams every 250 ms as that phone's one
// meter stream among phones (a newer one ends it), any other every 33 ms;
// without phones every stream is a local one.
void PhoneAwareMeterStream(admin::Phones* phones, httpd::ResponseWriter& w, httpd::Request& r, const MeterSource* src,
                           base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes);

}  // namespace tovanel::stage::viewsweb
