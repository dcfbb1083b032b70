// Fuzzes the policy language from its YAML form: decoding, compiling and,
// when it compiles, deciding a few messages for every role. Nothing may
// crash; a compiled role decided through its automaton must agree with the
// same rules walked in order, and judging the message in place with
// deciding it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/policy/yaml.h"

namespace {

using namespace tovanel;

struct Doc {
  std::map<std::string, policy::RoleSpec> roles;
  std::vector<policy::UserSpec> users;
};

const base::YamlCodec<Doc>& DocYaml() {
  static const base::YamlCodec<Doc> codec = base::YamlRecord<Doc>("config.Config")
                                                .Field("roles", &Doc::roles, policy::RoleSpecYaml())
                                                .Field("users", &Doc::users, policy::UserSpecYaml());
  return codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Doc doc;
  if (base::DecodeYAML(in, DocYaml(), doc)) return 0;
  if (doc.roles.size() > 64) return 0;
  auto pol = policy::Compile(doc.roles, doc.users);
  if (!pol) return 0;
  const osc::Message msgs[] = {
      {"/ch/1/fdr", "f", {0.9f}},
      {"/ch/12/mix/3/lvl", "s", {std::string("1k00")}},
      {"/ch/1/name", "s", {std::string("caf\\e9")}},
      {"/*s", "", {}},
      {"/?", "", {}},
      {"/bus/2/fdr", "i", {int32_t{7}}},
      {"/main/1/fdr", "h", {int64_t{-5}}},
  };
  for (const auto& role : (*pol)->Roles()) {
    policy::Role hand;
    hand.Name = role->Name;
    hand.Rules = role->Rules;
    for (const auto& m : msgs) {
      policy::Decision a = role->Decide(m, true), b = hand.Decide(m, true);
      if (a.Allowed != b.Allowed || a.Rule != b.Rule || !(a.Message == b.Message)) std::abort();
      // Decide left the deciding rule in the role's cache: Judge finds it there.
      osc::Message here = m;
      policy::Verdict v = role->Judge(here, true);
      if (v.Allowed != a.Allowed || v.Rule != a.Rule || !(here == a.Message) || v.Reason(here.Address) != a.Reason) {
        std::abort();
      }
    }
    (void)role->Decide(osc::Message{}, false);
    (void)role->canSubscribe();
  }
  return 0;
}
