#pragma once
// Sessions and reported messages as the relays hand them to their
// listeners, for the tests of what records, shows and audits them. Header
// only: a test that uses them links the relay already.
//
//   relay::Session s = testkit::Session("foh/osc", 3, "10.0.0.5:9000", start);
//   relay::Message m = testkit::Reported("foh/osc", 3, "10.0.0.5:9000", *osc::New("/ch/1/fdr", 0.5f));

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/relay/records.h"
#include "internal/testkit/endpoints.h"

namespace tovanel::testkit {

// An allowed session of the listener that started at start and lasts.
inline relay::Session Session(std::string listener, uint64_t id, std::string_view client, base::Time start = {}) {
  relay::Session s;
  s.ID = id;
  s.Listener = std::move(listener);
  s.Client = EP(client);
  s.Start = start;
  s.Allowed = true;
  return s;
}

// A message of the session as a relay reports it: address, tags, argument
// text, size and hex prefix taken from m, allowed, toward the console, a
// write when it has arguments and a read when it has none.
inline relay::Message Reported(std::string listener, uint64_t session, std::string_view client, osc::Message m,
                               base::Time at = {}) {
  relay::Message r;
  r.Time = at;
  r.Listener = std::move(listener);
  r.Session = session;
  r.Client = EP(client);
  r.Dir = relay::Direction::kUp;
  r.Address = m.Address;
  r.Tags = m.Tags;
  r.Args = m.ArgsString();
  if (auto bytes = m.Encode()) {
    r.Size = static_cast<int64_t>(bytes->size());
    r.Hex = relay::HexPrefix(*bytes);
  }
  r.Allowed = true;
  r.Kind = m.Args.empty() ? relay::MessageKind::kQuery : relay::MessageKind::kWrite;
  r.OSC = std::move(m);
  return r;
}

}  // namespace tovanel::testkit
