// Role.Decide with clamping, on a policy of 20 roles and 200 rules, against
// osc::Decode of the same message: a decision must cost less than decoding
// the message it decides. Two forms are measured: Judge, which decides the
// message where it lies (clamping it in place) and writes no reason, and
// Decide, which moves the message through a Decision record with its texts.
// A role remembers the deciding rule of recent addresses, so the cases that
// send one address again measure that; many-paths sends thousands of
// addresses in turn and measures the walk through the role's globs.
// Prints decisions per second and, at the end, the ratios judge/decode and
// decide/decode per case (below 1 means the decision is cheaper).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"

namespace {

using namespace tovanel;

// Twenty roles of ten rules each; role r(i) extends r(i-1), so r19 checks
// 200 rules in order. The rules look like a real show's: ranges of
// channels, send levels, whole sections, denies, clamps.
std::shared_ptr<const policy::Policy> BuildPolicy() {
  std::map<std::string, policy::RoleSpec> roles;
  for (int i = 0; i < 20; ++i) {
    policy::RoleSpec def;
    if (i > 0) def.Extends = fmt::format("r{:02}", i - 1);
    for (int j = 0; j < 10; ++j) {
      policy::RuleSpec r;
      int n = i * 10 + j;
      switch (j) {
        case 0:
          r.Allow = {"set"};
          r.Paths = {fmt::format("/dca/{}/fdr", i + 1), "/dca/*/fdr"};
          r.Clamp = policy::ClampSpec{.Max = 0.75};
          break;
        case 1:
          r.Deny = {"set"};
          r.Paths = {fmt::format("/cfg/{}/**", n)};
          break;
        case 2:
          r.Allow = {"*"};
          r.Paths = {fmt::format("/ch/{}..{}/mix/*/lvl", n % 40 + 1, n % 40 + 8)};
          r.Clamp = policy::ClampSpec{.Min = -30, .Max = 6};
          break;
        case 3:
          r.Allow = {"read", "subscribe"};
          r.Paths = {"/bus/**", "/main/**"};
          break;
        case 4:
          r.Deny = {"*"};
          r.Paths = {fmt::format("/fx/{}/**", n % 16 + 1)};
          break;
        case 5:
          r.Allow = {"set"};
          r.Paths = {fmt::format("/ch/[a-z]*{}/name", n)};
          break;
        case 6:
          r.Allow = {"set"};
          r.Paths = {fmt::format("/ch/**/eq/{}/*", n % 6 + 1)};
          break;
        case 7:
          r.Deny = {"set"};
          r.Paths = {fmt::format("/mtx/{}/fdr", n % 8 + 1), fmt::format("/aux/{}/**", n % 8 + 1)};
          break;
        case 8:
          r.Allow = {"read"};
          r.Paths = {"/ch/*/fdr"};
          break;
        case 9:
          // The last rule of the whole chain (r00's) is the one that allows
          // channel faders, so a fader write to a channel walks all 200.
          r.Allow = {"set"};
          r.Paths = {i == 0 ? "/ch/1..40/fdr" : fmt::format("/io/{}/**", n)};
          if (i == 0) r.Clamp = policy::ClampSpec{.Min = 0, .Max = 0.75};
          break;
      }
      def.Rules.push_back(std::move(r));
    }
    roles.emplace(fmt::format("r{:02}", i), std::move(def));
  }
  auto p = policy::Compile(roles, {});
  if (!p) {
    std::fprintf(stderr, "policy: %s\n", p.error().Message().c_str());
    std::exit(1);
  }
  return *p;
}

struct Case {
  const char* name;
  const char* role;
  const char* text;  // the message in its typed text form
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // r19 checks all 200 rules in order.
      {"first-rule", "r19", "/dca/3/fdr ,f 0.9"},      // decided by its first rule, clamped
      {"rule-200", "r19", "/ch/12/fdr ,f 0.9"},        // decided by the 200th rule, clamped
      {"send-lvl", "r19", "/ch/5/mix/3/lvl ,f -40"},   // a range rule half-way down, clamped
      {"name", "r19", "/ch/12/name ,s \"Lead Vox\""},  // a text write no rule allows
      {"query", "r19", "/ch/12/fdr"},                  // a read allowed by its ninth rule
      // r00 has its own ten rules only.
      {"r00-fader", "r00", "/ch/12/fdr ,f 0.9"},       // its last rule, clamped
      {"r00-send", "r00", "/ch/5/mix/3/lvl ,f -40"},   // its third rule, clamped
      {"r00-query", "r00", "/main/1/fdr"},             // its fourth rule
  };
  return cases;
}

// Writes to 3,280 distinct addresses, far more than a role remembers, so
// that nearly every decision walks the role's globs: what a scene's worth
// of new addresses costs, beside the same address sent again and again.
std::vector<osc::Message> ManyWrites() {
  std::vector<osc::Message> out;
  for (int ch = 1; ch <= 40; ++ch) {
    for (int mix = 1; mix <= 16; ++mix) {
      for (const char* p : {"lvl", "on", "pan", "wid"}) {
        out.push_back(osc::Message{fmt::format("/ch/{}/mix/{}/{}", ch, mix, p), "f", {-40.0f}});
      }
    }
    for (int eq = 1; eq <= 6; ++eq) {
      for (const char* p : {"g", "f", "q"}) out.push_back(osc::Message{fmt::format("/ch/{}/eq/{}/{}", ch, eq, p), "f", {0.5f}});
    }
  }
  return out;
}

struct Fixture {
  std::shared_ptr<const policy::Policy> pol = BuildPolicy();
  std::vector<std::shared_ptr<const policy::Role>> roles;
  std::vector<osc::Message> msgs;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<osc::Message> many = ManyWrites();
  std::vector<std::vector<uint8_t>> manyPackets;
  Fixture() {
    for (const auto& m : many) manyPackets.push_back(*m.Encode());
    for (const auto& c : Cases()) {
      roles.push_back(pol->Role(c.role));
      auto m = osc::ParseText(c.text);
      if (!m) {
        std::fprintf(stderr, "%s: %s\n", c.text, m.error().Message().c_str());
        std::exit(1);
      }
      msgs.push_back(*m);
      packets.push_back(*m->Encode());
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// The relay hands the decoded message over and sends on the decision's
// message, so the message moves through the decision; only its argument is
// put back for the next round, as the clamp changes it in place.
void Decide(benchmark::State& state, size_t i) {
  const auto& role = *F().roles[i];
  const osc::Message& orig = F().msgs[i];
  osc::Message m = orig;
  for (auto _ : state) {
    if (!m.Args.empty()) m.Args[0] = orig.Args[0];
    policy::Decision d = role.Decide(std::move(m), true);
    benchmark::DoNotOptimize(d);
    m = std::move(d.Message);
  }
  state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The message decided where it lies and clamped in place; only its
// argument is put back for the next round.
void Judge(benchmark::State& state, size_t i) {
  const auto& role = *F().roles[i];
  const osc::Message& orig = F().msgs[i];
  osc::Message m = orig;
  for (auto _ : state) {
    if (!m.Args.empty()) m.Args[0] = orig.Args[0];
    policy::Verdict v = role.Judge(m, true);
    benchmark::DoNotOptimize(v);
  }
  state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Judge and Decode through the many addresses in turn (role r19).
void JudgeMany(benchmark::State& state) {
  const auto& role = *F().pol->Role("r19");
  const auto& orig = F().many;
  std::vector<osc::Message> ms = orig;
  size_t k = 0;
  for (auto _ : state) {
    osc::Message& m = ms[k];
    m.Args[0] = orig[k].Args[0];
    policy::Verdict v = role.Judge(m, true);
    benchmark::DoNotOptimize(v);
    if (++k == ms.size()) k = 0;
  }
  state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DecideMany(benchmark::State& state) {
  const auto& role = *F().pol->Role("r19");
  const auto& orig = F().many;
  std::vector<osc::Message> ms = orig;
  size_t k = 0;
  for (auto _ : state) {
    osc::Message& m = ms[k];
    m.Args[0] = orig[k].Args[0];
    policy::Decision d = role.Decide(std::move(m), true);
    benchmark::DoNotOptimize(d);
    m = std::move(d.Message);
    if (++k == ms.size()) k = 0;
  }
  state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DecodeMany(benchmark::State& state) {
  const auto& ps = F().manyPackets;
  size_t k = 0;
  for (auto _ : state) {
    auto m = osc::Decode(std::span<const uint8_t>(ps[k]));
    benchmark::DoNotOptimize(m);
    if (++k == ps.size()) k = 0;
  }
  state.counters["decodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Decode(benchmark::State& state, size_t i) {
  const auto& p = F().packets[i];
  for (auto _ : state) {
    auto m = osc::Decode(std::span<const uint8_t>(p));
    benchmark::DoNotOptimize(m);
  }
  state.counters["decodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void PrintRatios(const bench::TimesReporter& times) {
  std::printf("\n%-11s %-4s %-26s %9s %9s %9s %13s %12s %13s\n", "case", "role", "message", "judge ns", "decide ns",
              "decode ns", "judgements/s", "judge/decode", "decide/decode");
  for (size_t i = 0; i < Cases().size(); ++i) {
    const auto& c = Cases()[i];
    auto j = times.Time(std::string("Judge/") + c.name);
    auto d = times.Time(std::string("Decide/") + c.name);
    auto o = times.Time(std::string("Decode/") + c.name);
    if (!j || !d || !o) continue;
    policy::Decision dec = F().roles[i]->Decide(F().msgs[i], true);
    std::printf("%-11s %-4s %-26s %9.1f %9.1f %9.1f %13.0f %12.2f %13.2f   %s%s by %s\n", c.name, c.role, c.text, *j,
                *d, *o, 1e9 / *j, *j / *o, *d / *o, dec.Allowed ? "allowed" : "refused",
                dec.Clamped ? ", clamped," : "", dec.Rule.empty() ? "no rule" : std::string(dec.Rule).c_str());
  }
  auto j = times.Time("Judge/many-paths"), d = times.Time("Decide/many-paths"), o = times.Time("Decode/many-paths");
  if (j && d && o) {
    std::printf("%-11s %-4s %-26s %9.1f %9.1f %9.1f %13.0f %12.2f %13.2f   %zu addresses in turn, few remembered\n",
                "many-paths", "r19", "/ch/N/mix/M/lvl ... ,f", *j, *d, *o, 1e9 / *j, *j / *o, *d / *o, F().many.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t i = 0; i < Cases().size(); ++i) {
    std::string name = Cases()[i].name;
    benchmark::RegisterBenchmark(("Judge/" + name).c_str(), Judge, i);
    benchmark::RegisterBenchmark(("Decide/" + name).c_str(), Decide, i);
    benchmark::RegisterBenchmark(("Decode/" + name).c_str(), Decode, i);
  }
  benchmark::RegisterBenchmark("Judge/many-paths", JudgeMany);
  benchmark::RegisterBenchmark("Decide/many-paths", DecideMany);
  benchmark::RegisterBenchmark("Decode/many-paths", DecodeMany);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
