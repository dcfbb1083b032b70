// Go Live from outside the pages: an OSC app, a console button or a Stream
// Deck steps today's run, switches the song's lead or presses a Go panel
// button, through the same step machine and Go panel handler as the Go
// Live page, and hears back a few words.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/request.h"
#include "internal/base/text.h"
#include "internal/cues/web/web.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/recorder.h"
#include "internal/serviceplan/store.h"
#include "internal/showweb/golivesm/golivesm.h"
#include "internal/showweb/golivesm/internal.h"
#include "internal/stage/service.h"

namespace tovanel::showweb::golivesm {

namespace {

// Gives outside triggers two ways into Go Live. StepGoLive picks the service, reads where its run
// stands and moves it or switches the lead, all under golive::Mu(). PressGoLive finds the button
// without that lock, then sends its ids through the page's own handler and turns the recorded
// answer back into words. Both pick the service with today(), and setUp() has to pass first
// because today() dereferences c.Go.Services. GoLiveButtons and StepsToday use the same lookups
// but turn a failure into an empty list or false.
const base::Error kNotSetUp = base::NewError("Go Live isn't set up here (it needs the service plan and the assistant)");

bool setUp(const Context& c) { return c.Go.Services && c.Go.Stage; }

// The editions that step the service timeline from outside.
bool stepsTimeline(const Context& c) {
  // An edition without an id counts as one that steps, so a setup that names none still answers
  // GO.
  const std::string e = Edition(c);
  return e.empty() || e == "church" || e == "standard";
}

// Today's service (else the next, else the latest): its error, or none.
base::Result<serviceplan::Service> today(const Context& c) {
  // Two different misses: the lookup itself failing keeps its own error, while a lookup that
  // worked but found nothing becomes NotPlanned, which tells the user where to plan one.
  auto chosen = cues::web::PanelService(*c.Go.Services);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::unexpected(NotPlanned(c));
  return std::move(**chosen);
}

// Sets the song's tempo when the step now current is an item with one;
// the words for it, "" for none.
std::string songTempo(const Context& c, const assistant::Context& ctx, const std::optional<golive::StepView>& current,
                      const serviceplan::Service& service) {
  if (!c.SetTempo || !current) return "";
  for (const serviceplan::Point& p : service.Timeline) {
    for (const serviceplan::Item& it : p.Items) {
      // A BPM of 0 means the item has no tempo: the search runs on, finds no other match and ends
      // in "", so the console's tempo is left alone.
      if (it.ID != current->ID || it.BPM == 0) continue;
      // By now the step has been taken, so a failed tempo becomes part of the words and not an
      // error; otherwise a GO that worked would be reported as failed.
      if (base::Error err = c.SetTempo(ctx, it.BPM, "from " + it.Name)) {
        return "the tempo wasn't set: " + err.Message();
      }
      // {:g} drops needless zeros: 120.0 reads "120 BPM" and 92.5 reads "92.5 BPM".
      return fmt::format("{:g} BPM", it.BPM);
    }
  }
  return "";
}

// Needs golive::Mu() held by the caller, since the position Follow reads is handed on to StepFrom.
// The words build up in order: "go: Welcome", then a warning in brackets, then for "go" alone the
// tempo, as in "go: Welcome, 120 BPM". Stepping back leaves the tempo as it is.
base::Result<std::string> step(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                               std::string_view what) {
  auto [state, err] = golive::Follow(c.Go, service.ID);
  if (err) return std::unexpected(err);
  // From wherever the run is: an outside GO is never stale.
  golive::Stepped s = golive::StepFrom(c.Go, ctx, service, what, "", state.At, "");
  if (s.Status != 200) return std::unexpected(base::NewError(s.Error));
  const golive::RunView& run = s.Result.Run;
  std::string words = std::string(what) + ": " + (run.Current ? run.Current->Name : "");
  if (!s.Result.Warning.empty()) words += " (" + s.Result.Warning + ")";
  if (what == "go") {
    if (std::string tempo = songTempo(c, ctx, run.Current, service); !tempo.empty()) words += ", " + tempo;
  }
  return words;
}

// Matches part of a name, ignoring case: with leads labelled Ana and Ben, "be" picks Ben. The
// first match in the song's order wins. Needs golive::Mu() held, as step does.
base::Result<std::string> lead(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                               std::string_view name) {
  auto [state, err] = golive::Follow(c.Go, service.ID);
  if (err) return std::unexpected(err);
  const std::string want = base::ToLowerUnicode(base::TrimSpaceUnicode(name));
  const cues::Lead* match = nullptr;
  for (const cues::Lead& l : state.Leads) {
    if (base::ToLowerUnicode(l.Label).find(want) != std::string::npos) {
      match = &l;
      break;
    }
  }
  // Strip names are tried only after every label has missed, so a label late in the list still
  // beats a strip name early in it.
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
  auto switched = golive::SwitchLead(c.Go, ctx, service, match->Path);
  if (!switched) return std::unexpected(switched.error());
  return "lead: " + label;
}

// Holds copies, because the service goodButton searches is local to it and a reference to its
// button would not outlive the call.
struct Found {
  serviceplan::Service Service;
  serviceplan::Button Button;
};

base::Result<Found> goButton(const Context& c, std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  auto service = today(c);
  if (!service) return std::unexpected(service.error());
  const std::string_view want = base::TrimSpace(name);
  const std::string lower = base::ToLowerUnicode(want);
  // An id must match exactly, a label in any case; the first button in panel order that passes
  // either test wins.
  for (const serviceplan::Button& b : service->Panel) {
    if (b.ID == want || base::ToLowerUnicode(b.Label) == lower) return Found{*service, b};
  }
  return std::unexpected(base::Errorf("no Go panel button named {}", base::Quote(want)));
}

}  // namespace

base::Error NotPlanned(const Context& c) {
  const bool show = PlanWord(c) == "show";
  return base::Errorf("no {} is planned: plan one on the {} page", show ? "show" : "service",
                      show ? "Set list" : "Service");
}

base::Result<std::string> StepGoLive(const Context& c, const assistant::Context& ctx, std::string_view what,
                                     std::string_view name) {
  if (!setUp(c)) return std::unexpected(kNotSetUp);
  if (!stepsTimeline(c)) {
    return std::unexpected(
        base::NewError("this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"));
  }
  // Held from the lookup to the end of the step or switch, so no other holder of this lock can
  // move the run between reading its position and using it.
  base::MutexLock hold(golive::Mu());
  auto service = today(c);
  if (!service) return std::unexpected(service.error());
  if (what == "go" || what == "back") return step(c, ctx, *service, what);
  if (what == "lead") return lead(c, ctx, *service, name);
  return std::unexpected(base::Errorf("{}: go, back or lead", base::Quote(what)));
}

base::Result<std::string> PressGoLive(const Context& c, const assistant::Context& ctx, std::string_view name) {
  auto found = goButton(c, name);
  if (!found) return std::unexpected(found.error());
  // The request the Go Live page would send, answered in process; the
  // handler takes the Go Live lock and looks the service up again.
  const base::Json body{{"service_id", found->Service.ID}, {"id", found->Button.ID}};
  auto r = httpd::Request::New("POST", "/api/golive/press", body.dump());
  if (!r) return std::unexpected(r.error());
  r->Header.Set("Content-Type", "application/json");
  r->SetStop(ctx.Stop);
  // The caller travels with the request when the context has one; without one the request carries
  // no caller value.
  if (auto caller = assistant::CallerFrom(ctx)) r->SetValue(admin::kCallerKey, *caller);
  httpd::ResponseRecorder w;
  golive::Press(c.Go, w, *r);
  std::string error, warning;
  if (auto j = base::ParseJSON(w.Body()); j && j->is_object()) {
    base::ReadField(*j, "error", error);
    base::ReadField(*j, "warning", warning);
  }
  // An error field from the handler is preferred; a body that isn't a JSON object leaves it empty,
  // and the raw text, trimmed, is used instead.
  if (w.Code() != 200) {
    return std::unexpected(base::NewError(error.empty() ? std::string(base::TrimSpace(w.Body())) : error));
  }
  std::string words = "pressed: " + found->Button.Label;
  if (!warning.empty()) words += " (" + warning + ")";
  return words;
}

std::vector<std::string> GoLiveButtons(const Context& c) {
  std::vector<std::string> out;
  if (!setUp(c)) return out;
  auto service = today(c);
  if (!service) return out;
  for (const serviceplan::Button& b : service->Panel) out.push_back(b.Label);
  return out;
}

// The order matters: setUp guards the dereference in today(). Since today() falls back to the next
// or latest service, this can be true on a day with none of its own.
bool StepsToday(const Context& c) { return setUp(c) && stepsTimeline(c) && today(c).has_value(); }

}  // namespace tovanel::showweb::golivesm
