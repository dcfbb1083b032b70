#pragma once
// Sessions and reported messages as the relays hand them to their
// listeners, for the tests of what records, shows and audits them. Header
// only: a test that uses them links the relay already.
//
//   relay::Session s = relay::TestSession("foh/osc", 3, "10.0.0.5:9000", start);
//   relay::Message m = relay::TestReported("foh/osc", 3, "10.0.0.5:9000", *osc::New("/ch/1/fdr", 0.5f));

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/relay/records.h"
#include "internal/testkit/endpoints.h"

namespace tovanel::relay {

// An allowed session of the listener that started at start and lasts.
inline Session TestSession(std::string listener, uint64_t id, std::string_view client, base::Time start = {}) {
  Session s;
  s.ID = id;
  s.Listener = std::move(listener);
  s.Client = testkit::EP(client);
  s.Start = start;
  s.Allowed = true;
  return s;
}

// A message of the session as a relay reports it: address, tags, argument
// text, size and hex prefix taken from m, allowed, toward the console, a
// write when it has arguments and a read when it has none.
inline Message TestReported(std::string listener, uint64_t session, std::string_view client, osc::Message m,
                            base::Time at = {}) {
  Message r;
  r.Time = at;
  r.Listener = std::move(listener);
  r.Session = session;
  r.Client = testkit::EP(client);
  r.Dir = Direction::kUp;
  r.Address = m.Address;
  r.Tags = m.Tags;
  r.Args = m.ArgsString();
  if (auto bytes = m.Encode()) {
    r.Size = static_cast<int64_t>(bytes->size());
    r.Hex = HexPrefix(*bytes);
  }
  r.Allowed = true;
  r.Kind = m.Args.empty() ? MessageKind::kQuery : MessageKind::kWrite;
  r.OSC = std::move(m);
  return r;
}

}  // namespace tovanel::relay
