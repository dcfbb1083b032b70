// Addresses come from configuration files and from peers' answers: parsing
// any text must neither crash nor give an endpoint that does not read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "internal/base/log.h"
#include "internal/base/net.h"

using namespace tovanel::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto e = Endpoint::Parse(in)) {
    auto again = Endpoint::Parse(e->String());
    if (!again || *again != *e) std::abort();
  }
  if (auto hp = SplitHostPort(in)) {
    auto joined = SplitHostPort(JoinHostPort(hp->host, hp->port));
    if (joined && (joined->host != hp->host || joined->port != hp->port)) std::abort();
  }
  // Any text as a log message and value, in both forms: one line each.
  Attr attrs[] = {{in, in}};
  Record r{Time(), Level::kInfo, in, attrs, std::source_location::current()};
  for (LogFormat f : {LogFormat::kText, LogFormat::kJSON}) {
    std::string line = FormatRecord(r, f);
    if (line.find('\n') != line.size() - 1) std::abort();
  }
  return 0;
}
