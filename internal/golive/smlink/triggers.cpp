// Go Live from outside the pages: an OSC app, a console button or a Stream
// Deck steps today's run, switches the song's lead or presses a Go panel
// button, through the same moves and Go panel press as the Go Live page,
// and hears back a few words. And which links step the run.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/handoff/store.h"

namespace tovanel::golive::smlink {

namespace {

constexpr std::string_view kCues = "cues";

const base::Error kNotSetUp = base::NewError("Go Live isn't set up here (it needs the service plan and the assistant)");

bool setUp(const Outside& c) { return c.Go && !c.Go->Needs(); }

// The editions that step the service timeline from outside.
bool stepsTimeline(const Run& c) {
  const std::string e = c.Edition();
  return e.empty() || e == "church" || e == "standard";
}

// The Go panel's service: today's, else the next, else the latest.
Which panel() { return {.ID = "", .Panel = true}; }

// Sets the song's tempo when the step now current is an item with one;
// the words for it, "" for none.
std::string songTempo(const Outside& c, const assistant::Context& ctx, const std::optional<StepView>& current,
                      const serviceplan::Service& service) {
  if (!c.SetTempo || !current) return "";
  for (const serviceplan::Point& p : service.Timeline) {
    for (const serviceplan::Item& it : p.Items) {
      if (it.ID != current->ID || it.BPM == 0) continue;
      auto set = c.SetTempo(ctx, it.BPM, "from " + it.Name);
      if (!set) return "the tempo wasn't set: " + set.error().Message();
      // Unconfirmed, the console still took it: said as set, with the
      // warning beside it as the step's own words carry theirs.
      return fmt::format("{:g} BPM", it.BPM) + (set->empty() ? "" : " (" + *set + ")");
    }
  }
  return "";
}

}  // namespace

bool IsGoLink(const handoff::Link& l) { return l.Kind == kCues && l.Grant.Timeline; }

base::Result<std::string> Step(const Outside& c, const assistant::Context& ctx, std::string_view what,
                               std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  if (!stepsTimeline(*c.Go)) {
    return std::unexpected(
        base::NewError("this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"));
  }
  if (what == "lead") {
    auto switched = c.Go->Lead(ctx, panel(), {.Path = {}, .Name = std::string(name)});
    if (!switched) return std::unexpected(switched.error());
    return "lead: " + switched->Said;
  }
  if (what != "go" && what != "back") {
    // Asked only once a service is there, as the move itself would be.
    if (auto service = c.Go->Service(panel()); !service) return std::unexpected(service.error());
    return std::unexpected(base::Errorf("{}: go, back or lead", base::Quote(what)));
  }
  // From wherever the run is: an outside GO is never stale. The song's
  // tempo is set under the run's lock, so the next GO's tempo can't land
  // before this one's.
  std::string tempo;
  const auto setTempo = [&](Moved& done) { tempo = songTempo(c, ctx, done.Run.Current, done.Service); };
  auto moved = c.Go->Step(ctx, {.Which = panel(), .How = std::string(what), .To = {}, .At = std::nullopt, .Who = {}},
                          what == "go" ? std::function<void(Moved&)>(setTempo) : nullptr);
  if (!moved) return std::unexpected(moved.error());
  const Moved& done = *moved;
  std::string words = std::string(what) + ": " + done.Said;
  if (!done.Warning.empty()) words += " (" + done.Warning + ")";
  if (!tempo.empty()) words += ", " + tempo;
  return words;
}

base::Result<std::string> Press(const Outside& c, const assistant::Context& ctx, std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  auto pressed = c.Go->Press(ctx, panel(), {.ID = {}, .Name = std::string(name)}, "");
  if (!pressed) return std::unexpected(pressed.error());
  std::string words = "pressed: " + pressed->Said;
  if (!pressed->Warning.empty()) words += " (" + pressed->Warning + ")";
  return words;
}

std::vector<std::string> Buttons(const Outside& c) {
  std::vector<std::string> out;
  if (!setUp(c)) return out;
  auto service = c.Go->Service(panel());
  if (!service) return out;
  for (const serviceplan::Button& b : service->Panel) out.push_back(b.Label);
  return out;
}

bool StepsToday(const Outside& c) { return setUp(c) && stepsTimeline(*c.Go) && c.Go->Service(panel()).has_value(); }

}  // namespace tovanel::golive::smlink
