// The console tree and the effects models built into the engine: two
// gzip-compressed JSON files that builtin_data.S carries (both generated from
// our own tables by builtin_gen.cpp).

#include "internal/wingsim/builtin.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

extern "C" {
extern const char tovanel_wingsim_builtin[];
extern const char tovanel_wingsim_builtin_end[];
extern const char tovanel_wingsim_fx_models[];
extern const char tovanel_wingsim_fx_models_end[];
}

namespace tovanel::wingsim {

// Inflates in 64 KiB pieces, so the size of the result need not be known beforehand. On failure
// the pieces gathered so far are dropped and only the error is returned.
base::Result<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and check the gzip trailer; a bare zlib
  // stream is refused as invalid data.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(base::NewError("gzip: cannot start the decompressor"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  base::Error err;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is this round's output. It is
    // appended before rc is looked at because the Z_STREAM_END round can carry the last bytes.
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    // Input that stops early gives Z_BUF_ERROR once nothing is left to read. Empty input lands
    // here on the first round.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      err = base::NewError("unexpected EOF");
      break;
    }
    if (rc != Z_OK) {
      err = base::Errorf("gzip: {}", zs.msg ? zs.msg : "invalid data");
      break;
    }
  }
  inflateEnd(&zs);
  if (err) return std::unexpected(err);
  return out;
}

std::string_view BuiltinData() {
  // The size is the distance between the two labels, since compressed bytes can contain zeros and
  // strlen would stop there.
  return {tovanel_wingsim_builtin, static_cast<size_t>(tovanel_wingsim_builtin_end - tovanel_wingsim_builtin)};
}

std::string_view BuiltinFXData() {
  return {tovanel_wingsim_fx_models, static_cast<size_t>(tovanel_wingsim_fx_models_end - tovanel_wingsim_fx_models)};
}

base::Result<Snapshot> Builtin() {
  auto json = Gunzip(BuiltinData());
  if (!json) return std::unexpected(json.error());
  return DecodeSnapshot("built-in snapshot", *json);
}

base::Result<std::map<std::string, std::string>> BuiltinFXModels() {
  auto json = Gunzip(BuiltinFXData());
  if (!json) return std::unexpected(json.error());
  auto doc = base::ParseJSON(*json);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(base::NewError("effects models: not a JSON object"));
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : doc->items()) {
    if (!text.is_string()) return std::unexpected(base::Errorf("effects models: {}: not a text", name));
    out.emplace(name, text.get<std::string>());
  }
  return out;
}

}  // namespace tovanel::wingsim
