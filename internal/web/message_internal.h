#pragma once
// The browser console's WebSocket messages: one JSON object each way. From
// the browser an inbound (OSC as text, or an address with JSON arguments,
// or a subscription request); to the browser an Outbound ("hello", "osc",
// "ack", "denied", "error").
//
//   auto in = web::parseInbound(R"({"id":1,"address":"/ch/1/fdr","args":[-10]})");
//   auto m = in->message();                  // /ch/1/fdr ,i -10
//   web::Outbound{.type = "osc", .address = m->Address, .tags = m->Tags,
//                 .args = web::jsonArgs(m->Args)}.Marshal();
//
// The numbers of an inbound message keep their literal text, so that -10
// is an integer and -10.0 a float, and 3000000000 is too big for ,i rather
// than silently narrowed. They are held as raw values (rawNumber) until a
// tag or inference decides what they are.
//
// Internal to the package (it carries nlohmann's whole header).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/osc/osc.h"

namespace tovanel::web {

// A JSON text as a value whose numbers are kept as their literal text
// (see rawNumber). Errors: the reader's reason, "exceeded max depth".
base::Result<base::Json> parseRaw(std::string_view text);
// The literal text of a number parseRaw kept; none for any other value.
std::optional<std::string> rawNumber(const base::Json& v);
// A raw value as JSON text again, numbers as they were written.
std::string rawText(const base::Json& v);
// A raw value with its numbers made numbers again (for an id sent back).
base::Json cooked(const base::Json& v);

struct Inbound {
  std::optional<base::Json> id;  // copied into the answers as it came
  std::string text;
  std::string address;
  std::optional<std::string> tags;  // absent: inferred from the arguments
  std::vector<base::Json> args;     // raw values
  std::optional<std::vector<std::string>> subscribe;  // present: a subscription request
  std::string format;

  // The one OSC message this (not a subscription request) stands for, or
  // the error sentence for the "error" answer. When reading it encoded the
  // message (to check it), its bytes are put in packet if one is given.
  base::Result<osc::Message> message(std::vector<uint8_t>* packet = nullptr) const;
};

// Reads one frame. A frame that is not a JSON object, or whose keys have
// the wrong types, is an error; unknown keys are ignored. When the frame
// was an object whose id could be read, the error still carries it.
struct InboundError {
  base::Error err;
  std::optional<base::Json> id;
};
std::expected<Inbound, InboundError> parseInbound(std::string_view frame);
// The same, always through the whole JSON reader: parseInbound reads the
// plainest frames without it, and must make of them what this makes.
std::expected<Inbound, InboundError> parseInboundFully(std::string_view frame);

// One raw JSON value to an OSC argument, its kind read from the value.
base::Result<osc::Value> inferArg(const base::Json& raw);
// One raw JSON value to an OSC argument of the tag (i, h, f, d or s).
base::Result<osc::Value> typedArg(char32_t tag, const base::Json& raw);
// OSC arguments as JSON values for an "osc" answer.
base::Json jsonArgs(const std::vector<osc::Value>& args);

struct Outbound {
  std::string type{};
  std::optional<base::Json> id{};
  std::string address{};
  std::string tags{};
  base::Json args{};  // a list; left out when empty
  std::string sent{};
  bool clamped = false;
  std::string rule{};
  std::string reason{};
  std::string error{};
  std::string user{};
  std::string role{};

  base::Json ToJSON() const;
  // The frame's text; a value the writer refuses leaves the id out.
  std::string Marshal() const;
};

// The "osc" answer that shows a message.
Outbound oscOutbound(const osc::Message& m);
// That answer's frame, written as it goes (the same text as marshalling
// oscOutbound, without building the record): for the console's echoes.
base::Result<std::string> oscFrame(const osc::Message& m);

}  // namespace tovanel::web
