#include "internal/cloud/frames.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "internal/base/base64.h"
#include "internal/base/json.h"

namespace tovanel::cloud::frame {

namespace {

base::Json HeadersJSON(const HeaderList& h) {
  base::Json out = base::Json::array();
  for (const auto& [k, v] : h) out.push_back(base::Json::array({k, v}));
  return out;
}

bool ReadHeaders(const base::Json& j, HeaderList& out) {
  auto it = j.find("headers");
  if (it == j.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return false;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return true;
}

std::string Text(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Encoder {
  // The bytes go raw after the JSON: it only counts them.
  bool raw = false;

  base::Json operator()(const Hello& f) const {
    return {{"type", "hello"}, {"public_url", f.PublicURL}, {"address", f.Address}};
  }
  base::Json operator()(const Request& f) const {
    base::Json j = {{"type", "request"}, {"id", f.ID},           {"method", f.Method},
                    {"target", f.Target}, {"headers", HeadersJSON(f.Headers)}};
    if (!f.Body.empty()) Bytes(j, "body", f.Body);
    j["remote"] = f.Remote;
    if (f.Phone) j["phone"] = true;
    return j;
  }
  base::Json operator()(const Response& f) const {
    base::Json j = {{"type", "response"}, {"id", f.ID}, {"status", f.Status}, {"headers", HeadersJSON(f.Headers)}};
    if (!f.Data.empty()) Bytes(j, "data", f.Data);
    if (f.End) j["end"] = true;
    return j;
  }
  base::Json operator()(const Chunk& f) const {
    base::Json j = {{"type", "chunk"}, {"id", f.ID}};
    Bytes(j, "data", f.Data);
    return j;
  }
  base::Json operator()(const End& f) const { return {{"type", "end"}, {"id", f.ID}}; }
  base::Json operator()(const Cancel& f) const { return {{"type", "cancel"}, {"id", f.ID}}; }
  base::Json operator()(const Links& f) const {
    base::Json list = base::Json::array();
    for (const Link& l : f.List) list.push_back(l);
    return {{"type", "links"}, {"links", std::move(list)}};
  }
  base::Json operator()(const Plans&) const { return {{"type", "plans"}}; }
  base::Json operator()(const TunnelAsk& f) const { return {{"type", "tunnel_ask"}, {"port", f.Port}}; }
  base::Json operator()(const Tunnel& f) const {
    base::Json j = {{"type", "tunnel"}, {"host", f.Host}, {"token", f.Token}};
    if (!f.Error.empty()) j["error"] = f.Error;
    return j;
  }

  void Bytes(base::Json& j, const char* field, const std::string& bytes) const {
    if (raw) {
      j["raw"] = bytes.size();
    } else {
      j[field] = base::EncodeBase64(bytes);
    }
  }
};

const base::Error ErrFrame = base::NewError("relay: a frame Tovanel can't read");

}  // namespace

std::string Encode(const Any& f) {
  base::Json j = std::visit(Encoder{}, f);
  auto text = base::MarshalJSON(j);
  return text ? *text : std::string();
}

std::string EncodeRaw(const Any& f) {
  // The bytes the frame carries.
  const std::string* bytes = nullptr;
  if (const auto* r = std::get_if<Request>(&f)) {
    bytes = &r->Body;
  } else if (const auto* a = std::get_if<Response>(&f)) {
    bytes = &a->Data;
  } else if (const auto* c = std::get_if<Chunk>(&f)) {
    bytes = &c->Data;
  }
  if (bytes == nullptr || bytes->empty()) return Encode(f);
  auto text = base::MarshalJSON(std::visit(Encoder{.raw = true}, f));
  if (!text) return std::string();
  std::string out;
  out.reserve(text->size() + 1 + bytes->size());
  out += *text;
  out += '\n';
  out += *bytes;
  return out;
}

base::Result<Any> Decode(std::string_view text) {
  // Raw bytes after the JSON, if any, stand for its Base64 field.
  std::optional<std::string_view> raw;
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
    raw = text.substr(nl + 1);
    text = text.substr(0, nl);
  }
  auto parsed = base::ParseJSON(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(ErrFrame);
  const base::Json& j = *parsed;
  if (auto it = j.find("raw"); it != j.end() || raw) {
    if (!raw || it == j.end() || !it->is_number_unsigned() || it->get<uint64_t>() != raw->size()) {
      return std::unexpected(ErrFrame);
    }
  }
  // The bytes of field: raw, or its Base64; false when they can't be read.
  auto bytes = [&](const char* field, std::string& out) {
    if (raw) {
      if (j.contains(field)) return false;
      out.assign(*raw);
      return true;
    }
    std::string b = Text(j, field);
    if (b.empty()) return true;
    auto d = base::DecodeBase64(b);
    if (!d) return false;
    out = std::move(*d);
    return true;
  };
  const std::string type = Text(j, "type");
  if (raw && type != "request" && type != "response" && type != "chunk") return std::unexpected(ErrFrame);
  int64_t id = 0;
  const bool needs_id = type != "hello" && type != "links" && type != "plans" && type != "tunnel" &&
                        type != "tunnel_ask";
  if (needs_id) {
    auto it = j.find("id");
    if (it == j.end() || !it->is_number_integer()) return std::unexpected(ErrFrame);
    id = it->get<int64_t>();
  }
  try {
    if (type == "hello") return Hello{.PublicURL = Text(j, "public_url"), .Address = Text(j, "address")};
    if (type == "request") {
      Request r{.ID = id, .Method = Text(j, "method"), .Target = Text(j, "target")};
      if (r.Method.empty() || r.Target.empty() || r.Target[0] != '/') return std::unexpected(ErrFrame);
      if (!ReadHeaders(j, r.Headers) || !bytes("body", r.Body)) return std::unexpected(ErrFrame);
      r.Remote = Text(j, "remote");
      if (auto it = j.find("phone"); it != j.end() && it->is_boolean()) r.Phone = it->get<bool>();
      return r;
    }
    if (type == "response") {
      Response r{.ID = id};
      auto it = j.find("status");
      if (it == j.end() || !it->is_number_integer()) return std::unexpected(ErrFrame);
      r.Status = it->get<int>();
      if (!ReadHeaders(j, r.Headers) || !bytes("data", r.Data)) return std::unexpected(ErrFrame);
      if (auto e = j.find("end"); e != j.end() && e->is_boolean()) r.End = e->get<bool>();
      return r;
    }
    if (type == "chunk") {
      Chunk c{.ID = id};
      if (!bytes("data", c.Data)) return std::unexpected(ErrFrame);
      return c;
    }
    if (type == "end") return End{.ID = id};
    if (type == "cancel") return Cancel{.ID = id};
    if (type == "links") {
      Links l;
      if (auto it = j.find("links"); it != j.end() && it->is_array()) {
        for (const auto& e : *it) l.List.push_back(e.get<Link>());
      }
      return l;
    }
    if (type == "plans") return Plans{};
    if (type == "tunnel_ask") {
      auto it = j.find("port");
      return TunnelAsk{.Port = it != j.end() && it->is_number_integer() ? it->get<int>() : 0};
    }
    if (type == "tunnel") return Tunnel{.Host = Text(j, "host"), .Token = Text(j, "token"), .Error = Text(j, "error")};
  } catch (const std::exception&) {
    return std::unexpected(ErrFrame);
  }
  return std::unexpected(ErrFrame);
}

}  // namespace tovanel::cloud::frame
