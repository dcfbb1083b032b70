// A musician profile from outside (a sign-up or edit page of the musician
// service): reading never aborts, the check tidies without failing loudly,
// a checked profile stays checked, and every rig it names becomes a player.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/profile/profile.h"

using namespace tovanel;

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = base::DecodeJSON<profile::Profile>(text, 1 << 20);
  if (!p) return 0;
  (void)profile::Handle(p->Name);
  for (const auto& rig : p->Rigs) {
    if (rig.Vocals) (void)profile::Condenser(rig.Vocals->Mic);
  }
  if (p->Check()) return 0;
  profile::Profile again = *p;
  if (base::Error err = again.Check()) Fail("a checked profile fails its check again", err.Message());
  if (!(again == *p)) Fail("a checked profile changes when checked again", p->Name);
  if (!p->Rigs.empty() && !p->Player("")) Fail("no player from the default rig", p->DefaultRig);
  for (const auto& rig : p->Rigs) {
    if (!p->Player(rig.ID)) Fail("no player from a rig", rig.ID);
  }
  return 0;
}
