// Outside bytes of the native protocol: a connection's byte stream (framing,
// meter requests, control tokens and the writes they make), native requests
// inside OSC blobs, and runs of definition records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/net.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/trees_test.h"

using namespace tovanel;
using namespace tovanel::wingsim;

namespace {

// A small console with every kind of leaf.
Snapshot tree() {
  Snapshot s;
  s.Nodes["/"] = {"$stat", "ch", "cfg"};
  s.Nodes["/$stat"] = {"up"};
  s.Nodes["/ch"] = {"1", "2"};
  s.Nodes["/cfg"] = {"name", "v"};
  for (std::string ch : {"/ch/1", "/ch/2"}) {
    s.Nodes[ch] = {"fdr", "mute", "cnt", "mode", "rate", "trim", "name", "lock", "raw"};
    s.Descs[ch] = DescLine("fdr", "", "fader [-oo .. 10.0 dB], 1024 steps") + "\n" +
                  DescLine("mute", "", "int [0 .. 1]") + "\n" + DescLine("cnt", "", "int [1 .. 76]") + "\n" +
                  DescLine("mode", "", "list [NORM, FINE, AUTO]") + "\n" +
                  DescLine("rate", "", "list [48000.0, 44100.0]") + "\n" +
                  DescLine("trim", "", "lin [-18.0 .. +18.0 dB], 145 steps") + "\n" +
                  DescLine("name", "", "string [16]") + "\n" + DescLine("lock", "", "string [8]", true);
    s.Leaves[ch + "/fdr"] = Reply{"sff", {std::string("-oo"), 0.0, -144.0}};
    s.Leaves[ch + "/mute"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
    s.Leaves[ch + "/cnt"] = Reply{"sfi", {std::string("65"), 0.85, int64_t{64}}};
    s.Leaves[ch + "/mode"] = Reply{"s", {std::string("NORM")}};
    s.Leaves[ch + "/rate"] = Reply{"sff", {std::string("48000.0"), 0.0, 48000.0}};
    s.Leaves[ch + "/trim"] = Reply{"sff", {std::string("0.0"), 0.5, 0.0}};
    s.Leaves[ch + "/name"] = Reply{"s", {std::string("Kick")}};
    s.Leaves[ch + "/lock"] = Reply{"s", {std::string("")}};
    s.Leaves[ch + "/raw"] = Reply{"sfi", {std::string("300"), 0.0, int64_t{300}}};
  }
  s.Leaves["/$stat/up"] = Reply{"s", {std::string("1")}};
  s.Leaves["/cfg/name"] = Reply{"s", {std::string("FOH")}};
  s.Leaves["/cfg/v"] = Reply{"s", {std::string("")}};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Snapshot base = tree();
  if (size == 0) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: {
      // A connection's byte stream, read in pieces of varying size.
      auto sim = New(base);
      NativeConn conn;
      ReadStream(*sim, conn, rest, 1 + data[0] / 4 % 7);
      for (const auto& [id, r] : conn.Reports()) {
        Frame f = sim->Native().Meters(r.Until);
        (void)f.Packet(id, r.Items);
      }
      (void)conn.TakeOutput();
      break;
    }
    case 1: {
      // A native request inside an OSC blob, at a path named by the first byte.
      static const char* const paths[] = {"/", "/ch", "/ch/1", "/ch/1/trim", "/ch/2/mode", "/cfg/", "/nope"};
      auto sim = New(base);
      std::string path = rest.empty() ? "/" : paths[rest[0] % 7];
      osc::Message m{path, "b", {osc::Blob(rest.begin() + (rest.empty() ? 0 : 1), rest.end())}};
      (void)sim->Native().Blob(m, base::Endpoint::Loopback(10024));
      break;
    }
    case 2: {
      // Definition records: never read past the input; what reads without an
      // error ends at its 0xDE.
      auto r = ParseDefs(rest);
      if (!r.Err && r.Rest.size() >= rest.size()) std::abort();
      break;
    }
    case 3: {
      // Whatever bytes a text holds reach the leaf unchanged through the
      // escaping of the stream.
      if (rest.empty() || rest.size() > 256) break;
      auto sim = New(base);
      std::vector<uint8_t> token = BytesOf({0xD7}) + Be32(HashOf(*sim, "/cfg/v")) +
                                   BytesOf({0xD1, static_cast<int>(rest.size() - 1)}) + rest;
      std::vector<uint8_t> stream = BytesOf({0xDF, 0xD1});
      AppendEscaped(stream, token);
      NativeConn conn;
      ReadStream(*sim, conn, stream, 1 + data[0] / 4 % 5);
      auto v = sim->Leaf("/cfg/v");
      if (!v || v->Args.empty() || TextOf(v->Args[0]) != std::string(rest.begin(), rest.end())) std::abort();
      break;
    }
  }
  return 0;
}
