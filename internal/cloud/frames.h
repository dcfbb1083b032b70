#pragma once
// The relay's frames: what the engine and the cloud service say to each
// other over the relay's WebSocket, one JSON text message each. Both ends
// (the engine's client and the mock service) read and write them here.
//
//   std::string text = cloud::frame::Encode(cloud::frame::Chunk{.ID = 7, .Data = "data: …\n\n"});
//   auto f = cloud::frame::Decode(text);
//   if (auto* req = std::get_if<cloud::frame::Request>(&*f)) ...
//
// Bytes (bodies, chunks) travel in Base64, as JSON carries bytes; or raw,
// after the frame's JSON and a newline, in the form EncodeRaw writes for
// a link that carries bytes as they are (a WebSocket's binary messages):
// `{"type":"chunk","id":7,"raw":9}\n` and the 9 bytes. Compact JSON holds
// no newline of its own, so Decode reads either form.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/cloud/cloud.h"

namespace tovanel::cloud::frame {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Service → engine, first after the upgrade: the public origin phones use
// and the engine's own public address as the service saw it connect.
struct Hello {
  std::string PublicURL;  // `public_url`
  std::string Address;    // `address`: the engine's public IP
  // `rigs`, left out when empty: the rig ids whose links and phones the
  // service hands to this engine, its own and those it ran under before
  // it registered. A service that leaves it out routes the engine's own
  // rig id alone.
  std::vector<std::string> Rigs;

  bool operator==(const Hello&) const = default;
};

// Service → engine: a request to hand to the web server.
struct Request {
  int64_t ID = 0;        // `id`, unique on the link
  std::string Method;    // `method`
  std::string Target;    // `target`: path and query as sent
  HeaderList Headers;    // `headers`
  std::string Body;      // `body` (Base64 on the wire)
  std::string Remote;    // `remote`: the phone's public address (IP, or IP and port)
  bool Phone = false;    // `phone`: came in at the phone pages' public address

  bool operator==(const Request&) const = default;
};

// Engine → service: the answer's status and header, before its body. An
// answer complete before its first piece went out comes whole: its body in
// Data and End set, with no chunk or end frame after it.
struct Response {
  int64_t ID = 0;
  int Status = 200;
  HeaderList Headers{};
  std::string Data{};  // `data` (Base64 on the wire)
  bool End = false;  // `end`

  bool operator==(const Response&) const = default;
};

// Engine → service: the next piece of an answer's body.
struct Chunk {
  int64_t ID = 0;
  std::string Data;  // `data` (Base64 on the wire)

  bool operator==(const Chunk&) const = default;
};

// Engine → service: the answer is complete.
struct End {
  int64_t ID = 0;

  bool operator==(const End&) const = default;
};

// Service → engine: the phone went away; stop answering.
struct Cancel {
  int64_t ID = 0;

  bool operator==(const Cancel&) const = default;
};

// Engine → service: the paths phones may open through the relay.
struct Links {
  std::vector<Link> List;  // `links`

  bool operator==(const Links&) const = default;
};

// Service → engine: plans shared with this rig changed.
struct Plans {
  bool operator==(const Plans&) const = default;
};

// Engine → service: asks for the rig's own address, forwarded to this
// loopback port by the tunnel client.
struct TunnelAsk {
  int Port = 0;

  bool operator==(const TunnelAsk&) const = default;
};

// Service → engine: the tunnel it made (host and token) or why it made none.
struct Tunnel {
  std::string Host;
  std::string Token;  // a secret
  std::string Error;

  bool operator==(const Tunnel&) const = default;
};

using Any = std::variant<Hello, Request, Response, Chunk, End, Cancel, Links, Plans, TunnelAsk, Tunnel>;

std::string Encode(const Any& f);
// The frame with its bytes raw after its JSON (`raw`: how many), for a
// frame that carries bytes; as Encode for the others.
std::string EncodeRaw(const Any& f);
// The frame in text; an error for anything else (not JSON, an unknown
// type, a missing id, bad Base64).
base::Result<Any> Decode(std::string_view text);

}  // namespace tovanel::cloud::frame
