// The console input re-patch: what the console must change so that every
// input channel follows its source to the socket the band file now gives
// it, carrying 48 V (on or off) and gain along from the socket it came
// from. The band file's wish for 48 V never switches it on by itself: it
// is said instead. Only plans; the caller applies the changes (Apply)
// after a person agreed.

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

namespace {

// The groups whose sockets have phantom power and a preamp here.
bool Powered(std::string_view g) { return g == "LCL" || g == "A" || g == "B" || g == "C" || g == "SC"; }

// The current input as the console holds it: a number's integer part, a
// text as it is.
std::string InputText(const assistant::Values& v, const std::string& path) {
  const assistant::Value* x = v.Find(path);
  // No value gives "", which the caller takes as no current input.
  if (x == nullptr) return "";
  // The number has to match the band file's number as text: 3.0 becomes "3", while a text "8"
  // passes through below.
  if (std::holds_alternative<double>(*x))
    return fmt::format("{}", static_cast<int64_t>(std::trunc(std::get<double>(*x))));
  return v.Str(path);
}

}  // namespace

// Goes through the band file's sources once and adds, for each one that must move, its patch, then
// 48 V and gain per socket, then stereo. follow maps a source's port, written as in the band file,
// to the socket it left, such as "A.17" to "B.3"; a source without an entry gets no 48 V or gain
// change. A path missing from v means the console hasn't been read there: it is warned about where
// it matters, and no change is guessed from it.
ConsolePlan repatchSteps(const Service& svc, band::File& file, const assistant::Values& v,
                         const std::map<std::string, std::string>& follow) {
  ConsolePlan plan;
  StepBook step;
  // A set, since one socket can be added twice below: for the 48 V it should follow and for the 48
  // V the band file asks for.
  std::set<std::string> unreported;
  std::vector<std::string> unread;
  // Sources the band file says need 48 V that the plan leaves without it.
  std::vector<std::string> leftOff;
  bool phantomOff = false;
  for (const SrcRef& r : SourceRefs(file)) {
    if (r.Src == nullptr) continue;
    const band::Source& src = *r.Src;
    // Sources outside channels 1 to 40 are passed over without a warning.
    if (src.Channel < 1 || src.Channel > 40) continue;
    const std::optional<SocketRefParts> parts = MatchSocketRef(src.Port);
    if (!parts) continue;
    const std::string G(parts->Group);
    const std::string_view firstText = parts->First, secondText = parts->Last;
    auto first = base::ParseInt(firstText);
    if (!first || *first > kMaxSocketNumber) continue;
    // One number for a single socket, two for a pair: A.5-6 gives 5 and 6.
    std::vector<int64_t> numbers = {*first};
    if (!secondText.empty()) {
      auto second = base::ParseInt(secondText);
      if (!second || *second > kMaxSocketNumber) continue;
      numbers.push_back(*second);
    }
    const std::string ch = fmt::format("/ch/{}", src.Channel);
    // Without the current input there is no telling whether the channel has to move, so the whole
    // source is left out, its 48 V and stereo included.
    if (v.Find(ch + "/in/conn/grp") == nullptr) {
      unread.push_back(fmt::format("{}", src.Channel));
      continue;
    }
    const std::string curGrp = v.Str(ch + "/in/conn/grp");
    const std::string curIn = InputText(v, ch + "/in/conn/in");
    // Already there, so nothing at all is planned for this source; this is what makes a second
    // plan empty once the first is applied. The channel holds one input number, so a pair is
    // compared by its first: 5 for A.5-6.
    if (curGrp == G && curIn == fmt::format("{}", *first)) continue;

    plan.Changes.push_back({ch + "/in/conn/grp", G});
    plan.Changes.push_back({ch + "/in/conn/in", static_cast<int32_t>(*first)});
    const std::string name = ConsoleName(src.Name);
    // A group of OFF counts as no input even when a number stands beside it: the line then has no
    // "was" and nothing can follow.
    const bool had = !curGrp.empty() && curGrp != "OFF" && !curIn.empty();
    std::string line = fmt::format("Channel {} ({}) \u2190 {}", src.Channel, name, PlugWords(src.Port));
    if (had) line += fmt::format(", was {}", PlugWords(curGrp + "." + curIn));
    step("patch").Lines.push_back(std::move(line));

    // 48 V and gain come along, from the socket the source left, only
    // while the console still takes that socket; anything else keeps what
    // it has, since what is plugged in now may not take 48 V.
    bool follows = false;
    // The first socket the source left. It means something only while follows is true; the old
    // names built from it below are used only then.
    int64_t was = 0;
    if (auto it = follow.find(src.Port); it != follow.end() && had) {
      const SocketRef old = sockets(it->second);
      auto cur = base::ParseInt(curIn);
      // For C.1-2 the channel must be on group C with input 1; the second number isn't compared.
      if (!old.Numbers.empty() && old.Group == curGrp && fmt::format("{}", old.Numbers[0]) == curIn && cur) {
        follows = true;
        was = *cur;
      }
    }
    std::vector<std::string> off;  // this source's sockets left without the 48 V it needs
    if (Powered(G)) {
      for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string socket = socketName(G, numbers[i]);
        const std::string base = fmt::format("/io/in/{}/{}/", G, numbers[i]);
        // Sockets pair up by position: from C.1-2 to A.5-6, A.5 takes after C.1 and A.6 after C.2.
        const std::string oldSocket = socketName(curGrp, was + static_cast<int64_t>(i));
        const std::string oldBase = fmt::format("/io/in/{}/{}/", curGrp, was + static_cast<int64_t>(i));
        // An unread 48 V also makes on false below, so read is kept to tell "off" from "not
        // known".
        const bool read = v.Find(base + "vph") != nullptr;
        const auto now = NumberAt(v, base + "vph");
        bool on = now && *now != 0;
        if (follows) {
          // A group without phantom power gave the source none.
          std::optional<bool> had48;
          // had48 stays empty when the old socket's 48 V isn't known; the new socket then keeps
          // what it has.
          if (!Powered(curGrp)) {
            had48 = false;
          } else if (auto p = NumberAt(v, oldBase + "vph")) {
            had48 = *p != 0;
          }
          // An unread new socket counts as off here: it is reported if the old one had 48 V and
          // passed over if it had none.
          if (had48 && *had48 != on) {
            if (!read) {
              unreported.insert(socket);
            } else if (*had48) {
              plan.Changes.push_back({base + "vph", int32_t{1}});
              step("phantom").Lines.push_back(
                  fmt::format("{}: 48V on for {} (it had it where it was)", PlugWords(socket), name));
              plan.Phantom = true;
              // From here on tells what the plan leaves, not what the console has, so the check of
              // the band file's wish below sees the planned state.
              on = true;
            } else {
              plan.Changes.push_back({base + "vph", int32_t{0}});
              step("phantom-off")
                  .Lines.push_back(fmt::format("{}: 48V off for {}, as it was at {}", PlugWords(socket), name,
                                               PlugWords(oldSocket)));
              phantomOff = true;
              on = false;
            }
          }
        }
        if (src.Phantom && !read) {
          unreported.insert(socket);
        } else if (src.Phantom && !on) {
          off.push_back(socket);
        }
        if (follows) {
          auto oldGain = NumberAt(v, oldBase + "g");
          auto newGain = NumberAt(v, base + "g");
          // Both gains must be known. The 1e-9 lets a difference of 0.25 dB through when rounding
          // puts it a hair below: 30.25 against 30.0 is carried, 10.0 against 10.2 is not.
          if (oldGain && newGain && std::abs(*oldGain - *newGain) >= 0.25 - 1e-9) {
            plan.Changes.push_back({base + "g", *oldGain});
            step("gain").Lines.push_back(fmt::format("{}: gain {:.1f} dB \u2192 {:.1f} dB for {}, as it was at {}",
                                                     PlugWords(socket), *newGain, *oldGain, name,
                                                     PlugWords(oldSocket)));
          }
        }
      }
    }
    if (!off.empty()) {
      // If every socket of the source lacks 48 V its whole port is named, else the one that does.
      leftOff.push_back(fmt::format("{} ({})", name, PlugWords(off.size() == numbers.size() ? src.Port : off.front())));
    }
    if (src.Stereo) {
      // The pair's mode is read and set at its first socket only, and it doesn't depend on
      // follows.
      const std::string mode = fmt::format("/io/in/{}/{}/mode", G, *first);
      if (v.Find(mode) == nullptr) {
        unreported.insert(src.Port);
      } else if (v.Str(mode) != "ST") {
        plan.Changes.push_back({mode, std::string("ST")});
        step("stereo").Lines.push_back(fmt::format("{}: stereo ({})", PlugWords(src.Port), name));
      }
    }
  }
  // The order here is the order of the steps, whatever order the lines came in. The first
  // placeholder takes the count, the second the plural "s".
  step.Into(plan, {{"patch", "Patch {} channel{} to their new inputs"},
                   {"phantom", "Turn phantom power on at {} input{}"},
                   {"phantom-off", "Turn phantom power off at {} input{}"},
                   {"gain", "Keep {} gain{} as they were"},
                   {"stereo", "Set {} input pair{} to stereo"}});

  if (!unreported.empty()) {
    std::vector<std::string> ports(unreported.begin(), unreported.end());
    // The set is in text order, where "A.10" stands before "A.9", so the ports are sorted again by
    // portLess.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const std::string& a, const std::string& b) { return portLess(a, b); });
    std::string words;
    for (const std::string& p : ports) words += (words.empty() ? "" : "; ") + PlugWords(p);
    plan.Warnings.push_back(fmt::format(
        "Tovanel hasn't read the phantom or stereo setting of {} yet, so those are left alone. Try again once the "
        "console is read.",
        words));
  }
  if (!unread.empty()) {
    const bool one = unread.size() == 1;
    plan.Warnings.push_back(fmt::format(
        "Tovanel hasn't read which input channel {} {} on yet, so {} left alone. Try again once the console is read.",
        fmt::join(unread, ", "), one ? "is" : "are", one ? "it's" : "they're"));
  }
  if (!leftOff.empty()) {
    const bool one = leftOff.size() == 1;
    plan.Warnings.push_back(fmt::format(
        "48V stays off for {}, though the band file says {} it: a re-patch only carries 48V from the socket a "
        "source came from. Turn it on at the console once you know what is plugged in there takes it.",
        JoinAnd(leftOff), one ? "it needs" : "they need"));
  }
  // One warning at most: with both kinds of switching in the plan, the one for "on" stands for
  // both.
  if (plan.Phantom) {
    plan.Warnings.push_back("Switching phantom power on makes a pop: turn the PA and monitors down first.");
  } else if (phantomOff) {
    plan.Warnings.push_back("Switching phantom power off makes a pop: turn the PA and monitors down first.");
  }

  // Comes after the last change is added, so that the whole list goes through it; its notes follow
  // the other warnings.
  Service::Unlocked kept = svc.SkipLocked(plan.Changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  return plan;
}

// Plans from the band file as loaded now and the console values the assistant holds; the plan is
// returned, not applied. Fails if the file doesn't load or there is no assistant.
base::Result<ConsolePlan> Repatch(const Service& svc, const std::map<std::string, std::string>& follow) {
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  band::File file = std::move(*loaded);
  if (!svc.Assistant)
    return std::unexpected(base::NewError("the console re-patch needs the assistant (on by default)"));
  const assistant::Model model = svc.Assistant->Model();
  ConsolePlan plan = repatchSteps(svc, file, *model.Values, follow);

  // Looks at the whole file, so two sources sharing a socket block the plan even if neither has to
  // move.
  std::vector<SocketConflict> conflicts = conflictsIn(&file, socketBoxesFor(svc, file));
  if (!conflicts.empty()) {
    plan.Blocked = ConflictWords(conflicts) +
                   ". Move one source of each, then patch the console: two inputs can't share a socket.";
    plan.Conflicts = std::move(conflicts);
    // Clearing only the changes leaves nothing to apply, while the steps and warnings stay to be
    // shown.
    plan.Changes.clear();
  }
  // Must come last: the token stands for the changes as the caller gets them, and is "none" for an
  // empty list.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

}  // namespace tovanel::stage::patch
