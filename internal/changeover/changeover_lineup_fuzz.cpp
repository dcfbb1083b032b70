// lineup.json as anyone may have left it: reading never aborts, and what
// reads writes back and reads again as the same line-up, so a store that
// loaded a file can always save it and its copies hold what a reload gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/changeover/lineup.h"
#include "internal/changeover/schedule.h"

using namespace tovanel;

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto l = changeover::DecodeLineup(text);
  if (!l) return 0;
  auto out = changeover::EncodeLineup(*l);
  if (!out) Fail("a line-up that read does not write", out.error().Message());
  auto back = changeover::DecodeLineup(*out);
  if (!back) Fail("a written line-up does not read", *out);
  if (!(*back == *l)) Fail("a line-up does not read back as itself", *out);
  for (changeover::Act a : l->Acts) (void)a.Check();
  (void)changeover::Locate(changeover::Slots(*l, base::Zone::Fixed(0)), base::Time::FromUnix(0), l->Current, "");
  return 0;
}
