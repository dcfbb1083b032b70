// Go Live from outside the pages: an OSC app, a console button or a Stream
// Deck steps today's run, switches the song's lead or presses a Go panel
// button, through the same step machine and Go panel press as the Go Live
// page, and hears back a few words. And the stage manager's Go link: which
// links step the run, and a tap's move.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/handoff/store.h"
#include "internal/serviceplan/store.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

namespace {

constexpr std::string_view kCues = "cues";

const base::Error kNotSetUp = base::NewError("Go Live isn't set up here (it needs the service plan and the assistant)");

bool setUp(const GoOutside& c) { return c.Go && c.Go->Services && c.Go->Stage; }

std::string editionOf(const GoLive& c) {
  if (c.Edition) return c.Edition();
  if (c.Stage && c.Stage->Edition) return c.Stage->Edition();
  return "";
}

// The editions that step the service timeline from outside.
bool stepsTimeline(const GoLive& c) {
  const std::string e = editionOf(c);
  return e.empty() || e == "church" || e == "standard";
}

// Today's service (else the next, else the latest): its error, or none.
base::Result<serviceplan::Service> today(const GoLive& c) {
  auto chosen = PanelService(*c.Services);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::unexpected(NotPlanned(c));
  return std::move(**chosen);
}

// Sets the song's tempo when the step now current is an item with one;
// the words for it, "" for none.
std::string songTempo(const GoOutside& c, const assistant::Context& ctx, const std::optional<GoStepView>& current,
                      const serviceplan::Service& service) {
  if (!c.SetTempo || !current) return "";
  for (const serviceplan::Point& p : service.Timeline) {
    for (const serviceplan::Item& it : p.Items) {
      if (it.ID != current->ID || it.BPM == 0) continue;
      if (base::Error err = c.SetTempo(ctx, it.BPM, "from " + it.Name)) {
        return "the tempo wasn't set: " + err.Message();
      }
      return fmt::format("{:g} BPM", it.BPM);
    }
  }
  return "";
}

base::Result<std::string> step(const GoOutside& c, const assistant::Context& ctx, const serviceplan::Service& service,
                               std::string_view what) REQUIRES(c.Go->StepLock()) {
  auto [state, err] = FollowUndos(*c.Go, service.ID);
  if (err) return std::unexpected(err);
  // From wherever the run is: an outside GO is never stale.
  GoStepped s = GoStepFrom(*c.Go, ctx, service, what, "", state.At, "");
  if (s.Err) return std::unexpected(s.Err);
  const GoRunView& run = s.Result.Run;
  std::string words = std::string(what) + ": " + (run.Current ? run.Current->Name : "");
  if (!s.Result.Warning.empty()) words += " (" + s.Result.Warning + ")";
  if (what == "go") {
    if (std::string tempo = songTempo(c, ctx, run.Current, service); !tempo.empty()) words += ", " + tempo;
  }
  return words;
}

base::Result<std::string> lead(const GoOutside& c, const assistant::Context& ctx, const serviceplan::Service& service,
                               std::string_view name) REQUIRES(c.Go->StepLock()) {
  auto [state, err] = FollowUndos(*c.Go, service.ID);
  if (err) return std::unexpected(err);
  const std::string want = base::ToLowerUnicode(base::TrimSpaceUnicode(name));
  const cues::Lead* match = nullptr;
  for (const cues::Lead& l : state.Leads) {
    if (base::ToLowerUnicode(l.Label).find(want) != std::string::npos) {
      match = &l;
      break;
    }
  }
  if (!match && c.StripName) {
    for (const cues::Lead& l : state.Leads) {
      if (base::ToLowerUnicode(c.StripName(l.Path)).find(want) != std::string::npos) {
        match = &l;
        break;
      }
    }
  }
  if (!match) return std::unexpected(base::Errorf("{} isn't one of this song's leads", name));
  const std::string label = match->Label;
  auto switched = SwitchGoLead(*c.Go, ctx, service, match->Path);
  if (!switched) return std::unexpected(switched.error());
  return "lead: " + label;
}

struct Found {
  serviceplan::Service Service;
  serviceplan::Button Button;
};

base::Result<Found> goButton(const GoOutside& c, std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  auto service = today(*c.Go);
  if (!service) return std::unexpected(service.error());
  const std::string_view want = base::TrimSpace(name);
  const std::string lower = base::ToLowerUnicode(want);
  for (const serviceplan::Button& b : service->Panel) {
    if (b.ID == want || base::ToLowerUnicode(b.Label) == lower) return Found{*service, b};
  }
  return std::unexpected(base::Errorf("no Go panel button named {}", base::Quote(want)));
}

}  // namespace

bool IsGoLink(const handoff::Link& l) { return l.Kind == kCues && l.Grant.Timeline; }

base::Result<GoStepped> TapGoLink(const GoLive& c, const assistant::Context& ctx, std::string_view how,
                                  std::string_view at, std::string_view who) {
  GoLive::Hold hold(c);
  auto chosen = PanelService(*c.Services);
  if (!chosen || !*chosen) return std::unexpected(ErrGoNoService);
  return GoStepFrom(c, ctx, **chosen, how, "", at, who);
}

base::Error NotPlanned(const GoLive& c) {
  const GoPlanWords words = PlanWordsOf(c);
  return base::Errorf("no {} is planned: plan one on the {} page", words.Plan, words.Page);
}

base::Result<std::string> StepGoLive(const GoOutside& c, const assistant::Context& ctx, std::string_view what,
                                     std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  if (!stepsTimeline(*c.Go)) {
    return std::unexpected(
        base::NewError("this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"));
  }
  GoLive::Hold hold(*c.Go);
  auto service = today(*c.Go);
  if (!service) return std::unexpected(service.error());
  if (what == "go" || what == "back") return step(c, ctx, *service, what);
  if (what == "lead") return lead(c, ctx, *service, name);
  return std::unexpected(base::Errorf("{}: go, back or lead", base::Quote(what)));
}

base::Result<std::string> PressGoLive(const GoOutside& c, const assistant::Context& ctx, std::string_view name) {
  auto found = goButton(c, name);
  if (!found) return std::unexpected(found.error());
  // The press the Go Live page would make: it takes the Go Live lock and
  // looks the service up again.
  auto pressed = PressGoButton(*c.Go, ctx, found->Service.ID, found->Button.ID, "");
  if (!pressed) return std::unexpected(pressed.error());
  std::string words = "pressed: " + found->Button.Label;
  if (!pressed->Warning.empty()) words += " (" + pressed->Warning + ")";
  return words;
}

std::vector<std::string> GoLiveButtons(const GoOutside& c) {
  std::vector<std::string> out;
  if (!setUp(c)) return out;
  auto service = today(*c.Go);
  if (!service) return out;
  for (const serviceplan::Button& b : service->Panel) out.push_back(b.Label);
  return out;
}

bool StepsToday(const GoOutside& c) { return setUp(c) && stepsTimeline(*c.Go) && today(*c.Go).has_value(); }

}  // namespace tovanel::stage
