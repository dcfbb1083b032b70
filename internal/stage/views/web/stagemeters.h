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
#include "internal/stage/web/meterstream.h"

namespace tovanel::phones {
class Phones;
}

namespace tovanel::stage::views::web {

// The stream itself is shared with the handoff phones (stage/web).
using stage::web::kMetersOff;
using stage::web::MeterSource;
using stage::web::MeterStream;
using stage::web::SourceOf;

// The numbers of a list such as "3, 5,x,41" that lie between 1 and max, in
// the order given, repeats kept; anything else is dropped.
std::vector<int> MeterNumbers(std::string_view list, int max);

// The snapshot; src null: the meters are off.
base::Json MeterSnapshot(const MeterSource* src);

// The stream route's whole work once its checks passed: a relayed phone's
// request (admin::kit::ThroughRelay) streams every 250 ms as that phone's one
// meter stream among phones (a newer one ends it), any other every 33 ms;
// without phones every stream is a local one.
void PhoneAwareMeterStream(phones::Phones* phones, httpd::ResponseWriter& w, httpd::Request& r, const MeterSource* src,
                           base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes);

}  // namespace tovanel::stage::views::web
