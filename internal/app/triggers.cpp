// The "/proxy/" addresses: macros go to the macro manager; Go Live and the
// tempo are for clients whose role may run macros, and answer that they
// aren't available until a Go Live step or a tap tempo is handed in.

#include "internal/app/triggers.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/buttons/service.h"
#include "internal/macros/macros.h"

namespace tovanel::app {

namespace {

constexpr std::string_view kMacro = "/proxy/macro/";
constexpr std::string_view kGoLive = "/proxy/golive/";
constexpr std::string_view kTempo = "/proxy/tempo/";

// Whether the subject may use the Go Live and tempo rows: no role, or one
// with "macros: run".
bool mayRunMacros(const policy::Subject& who) { return !who.Role || who.Role->RunMacros; }

std::string roleName(const policy::Subject& who) { return who.Role ? who.Role->Name : std::string(); }

// The first argument when it is a text, else "".
std::string firstText(const osc::Message& m) {
  if (m.Args.empty()) return "";
  const auto* s = std::get_if<std::string>(&m.Args.front());
  return s ? *s : std::string();
}

// A trigger's change has no person behind it: the change service's own
// user and role stand for it, as for a macro run from OSC.
assistant::Context runContext(const base::Context& ctx) {
  assistant::Context run;
  static_cast<base::Context&>(run) = ctx;
  return run;
}

}  // namespace

base::Result<std::string> Triggers::tempo(const base::Context& ctx, const osc::Message& m) const {
  constexpr std::string_view kWho = "a trigger";
  const std::string_view action = std::string_view(m.Address).substr(kTempo.size());
  const assistant::Context run = runContext(ctx);
  if (action == "tap" || action == "go" || action == "songstart") {
    auto [words, err] = Tempo->RunAction(run, action, kWho);
    if (err) return std::unexpected(err);
    return words;
  }
  if (action == "bpm") {
    if (m.Args.size() != 1) return std::unexpected(base::NewError("send the tempo: /proxy/tempo/bpm ,f 120"));
    double bpm = 0;
    if (const auto* d = std::get_if<double>(&m.Args[0])) {
      bpm = *d;
    } else if (const auto* f = std::get_if<float>(&m.Args[0])) {
      bpm = *f;
    } else if (const auto* i = std::get_if<int32_t>(&m.Args[0])) {
      bpm = *i;
    } else {
      return std::unexpected(base::NewError("send the tempo as a number: /proxy/tempo/bpm ,f 120"));
    }
    auto set = Tempo->SetTempo(run, bpm, kWho);
    if (!set) return std::unexpected(set.error());
    // Unconfirmed, the console still took it: said as set, with the warning
    // beside it as a button's song start says it.
    return buttons::Beats(set->BPM) + (set->Warning.empty() ? "" : " (" + set->Warning + ")");
  }
  return std::unexpected(base::Errorf("{} isn't one of the tempo addresses ({}tap, {}bpm, {}go, {}songstart)", m.Address,
                                      kTempo, kTempo, kTempo, kTempo));
}

base::Result<std::string> Triggers::Handle(const base::Context& ctx, const policy::Subject& who,
                                           const osc::Message& m) const {
  const std::string_view a = m.Address;
  if (a.starts_with(kMacro)) {
    if (!Macros) return std::unexpected(base::NewError("macros aren't available"));
    return Macros->OSC(ctx, who.Role.get(), m);
  }
  if (a == "/proxy/golive/go" || a == "/proxy/golive/back" || a == "/proxy/golive/lead") {
    if (!mayRunMacros(who)) return std::unexpected(base::Errorf("role {} can't run Go Live: it needs macros: run", roleName(who)));
    if (!GoLiveStep) return std::unexpected(base::NewError("Go Live isn't available here"));
    const std::string step(a.substr(kGoLive.size()));
    const std::string arg = firstText(m);
    if (step == "lead" && base::TrimSpace(arg).empty()) {
      return std::unexpected(base::NewError("name the lead: /proxy/golive/lead ,s \"Orvena\""));
    }
    return GoLiveStep(ctx, step, arg);
  }
  if (a.starts_with(kTempo)) {
    if (!mayRunMacros(who)) {
      return std::unexpected(base::Errorf("role {} can't tap the tempo: it needs macros: run", roleName(who)));
    }
    if (!Tempo) return std::unexpected(base::NewError("the tap tempo isn't available here"));
    return tempo(ctx, m);
  }
  if (a == "/proxy/golive/press") {
    if (!mayRunMacros(who)) {
      return std::unexpected(base::Errorf("role {} can't press Go Live buttons: it needs macros: run", roleName(who)));
    }
    if (!GoLive) return std::unexpected(base::NewError("Go Live isn't available here"));
    if (m.Args.size() != 1) return std::unexpected(base::NewError("name the button: /proxy/golive/press ,s \"Service start\""));
    return GoLive(ctx, firstText(m));
  }
  return std::unexpected(base::Errorf("{} isn't one of Tovanel's addresses ({}go, {}back, {}run, {}press, {}go, {}back, {}lead)",
                                      a, kMacro, kMacro, kMacro, kGoLive, kGoLive, kGoLive, kGoLive));
}

}  // namespace tovanel::app
